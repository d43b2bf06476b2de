#include "commands.hpp"

namespace tnv {

void add_account_commands(BodyTable&) {}

} // namespace tnv
