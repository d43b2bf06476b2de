#include "commands.hpp"

namespace tnv {

void add_records_commands(BodyTable&) {}

} // namespace tnv
