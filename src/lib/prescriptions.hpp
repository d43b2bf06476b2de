#pragma once
// Checks of the print settings, the profile and prescription records. Each answers success or
// the French text of the first rule that fails.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tnv {

using Check = std::expected<void, std::string>;

// The "halvexis_profil" value before it is stored.
Check validate_profile(const nlohmann::json& profile);
// A prescription record before it is stored.
Check validate_print_settings(const nlohmann::json& record);
// Import: the current profile with the imported prescription block added when the current one
// has none; nothing when there is no change to make.
std::expected<std::optional<nlohmann::json>, std::string>
merge_profile_ordonnance(const std::optional<nlohmann::json>& current, const nlohmann::json& imported);

} // namespace tnv
