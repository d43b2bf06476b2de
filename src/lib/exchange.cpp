#include "commands.hpp"

namespace tnv {

void add_exchange_commands(BodyTable&) {}

} // namespace tnv
