#include "commands.hpp"

namespace tnv {

void add_store_commands(BodyTable&) {}

} // namespace tnv
