#include "prescriptions.hpp"

#include "commands.hpp"

namespace tnv {

// Placeholders until the checks are written: everything passes, no merge is made.
Check validate_profile(const nlohmann::json&) { return {}; }
Check validate_print_settings(const nlohmann::json&) { return {}; }
std::expected<std::optional<nlohmann::json>, std::string>
merge_profile_ordonnance(const std::optional<nlohmann::json>&, const nlohmann::json&) {
    return std::optional<nlohmann::json>{};
}

void add_prescription_commands(BodyTable&) {}

} // namespace tnv
