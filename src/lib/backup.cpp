#include "commands.hpp"

namespace tnv {

void add_backup_commands(BodyTable&) {}

} // namespace tnv
