#include "commands.hpp"

namespace tnv {

void add_unlock_commands(BodyTable&) {}

} // namespace tnv
