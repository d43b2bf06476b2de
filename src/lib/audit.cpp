#include "commands.hpp"

namespace tnv {

void add_audit_commands(BodyTable&) {}

} // namespace tnv
