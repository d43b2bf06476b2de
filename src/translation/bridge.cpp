#include "../lib/commands.hpp"

namespace tnv {

void add_translation_commands(BodyTable&) {}

} // namespace tnv
