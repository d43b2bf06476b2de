#pragma once
// Checks of the print settings, the profile and prescription records. They are pure functions
// over JSON values: each answers success or the French text of the first rule that fails, and
// none changes the value it is given.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tnv {

using Check = std::expected<void, std::string>;

// ---- Whole values, as the saving and importing commands call them (prescriptions.cpp) ----

// The "halvexis_profil" value before it is stored: only its `ordonnance` block is examined.
Check validate_profile(const nlohmann::json& profile);
// A prescription record before it is stored: the Arabic name review and the translation review
// (both as for saving), then the `presentation` block.
Check validate_print_settings(const nlohmann::json& record);
// Import: the current profile with the imported prescription block added when the current one
// has none; nothing when there is no change to make.
std::expected<std::optional<nlohmann::json>, std::string>
merge_profile_ordonnance(const std::optional<nlohmann::json>& current,
                         const nlohmann::json& imported);

// ---- Print layout (print_checks.cpp) ----

// An absent key passes; otherwise a text of at most `limit` code points.
Check check_text_limit(const nlohmann::json& object, std::string_view key, std::size_t limit);
// The fields shared by the profile's prescription block and a record's presentation block.
Check check_print_layout(const nlohmann::json& block);
// A record's `presentation` block (absent passes).
Check check_presentation(const nlohmann::json& record);

// ---- Reviews of a sheet's Arabic name and translation (src/translation/checks.cpp) ----

// `forPrint` false: a review still in "review" only has to be well formed; true: every review
// present must be validated and still match the sheet.
Check check_patient_arabic_name(const nlohmann::json& record, bool forPrint);
Check check_translation_review(const nlohmann::json& record, bool forPrint);
// The texts of a translation document in order ("text": the one text; "meds": name, posology
// and duration of each item), or the text of the rule it breaks.
std::expected<std::vector<std::string>, std::string> translation_texts(const nlohmann::json& doc);
// Arabic-Indic and extended Arabic-Indic digits to ASCII, "," and U+066B to ".".
std::string normalize_digits(std::string_view text);
// The numbers ("n:...") and units ("u:...") of a text, in order.
std::vector<std::string> protected_tokens(std::string_view text);
// Date-time text: "YYYY-MM-DD", "T", "t" or a blank, "HH:MM:SS", an optional fraction, then "Z"
// or "+HH:MM" / "-HH:MM", every field within its range.
bool is_rfc3339_date_time(std::string_view text);

} // namespace tnv
