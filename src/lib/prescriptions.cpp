#include "commands.hpp"

namespace tnv {

void add_prescription_commands(BodyTable&) {}

} // namespace tnv
