#include "commands.hpp"

namespace tnv {

void add_settings_commands(BodyTable&) {}

} // namespace tnv
