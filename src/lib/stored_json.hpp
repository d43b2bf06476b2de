#pragma once
// Passes over record texts as this program writes them: compact JSON with no white space, the
// members of every object in ascending byte order of their names and each name once, strings
// and numbers exactly as the JSON writer puts them. Such a text is answered and exported
// without being read into a value. A text in any other form is refused by these passes; the
// callers then take the road through a value, which gives the same result more slowly.
#include "json_limits.hpp"

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tnv {

// The French reason given for a text nested deeper than kMaxJsonDepth.
std::string too_deep_reason();

enum class StoredScan {
    Done,         // the text was in the writer's form and was handled
    OtherForm,    // valid or not, the text is not in that form; nothing usable was produced
    TooDeep,      // nested deeper than kMaxJsonDepth
};

// Appends the text to `out` with every number under an id-like member name, at any depth,
// replaced by its number text as a string (the rules of id_to_string). On anything but Done,
// `out` is left as it was.
StoredScan append_listed(std::string& out, std::string_view text);

// Appends the text in the export's indented form (two blanks a level, ": " after a name,
// "{}" and "[]" for empty ones), as if it stood `level` levels deep. On anything but Done,
// `out` is left as it was.
StoredScan append_indented(std::string& out, std::string_view text, std::size_t level);

// True when the text is in the writer's form (and so is stored as it stands).
StoredScan scan_stored_form(std::string_view text);

// The id text (the rules of id_to_string) of a member of the object that a text in the
// writer's form holds; nothing when the member is absent or gives no id, or the text is not
// such an object.
std::optional<std::string> stored_member_id(std::string_view object_text, std::string_view name);

// A stored record's text read into a value, for the texts the passes above refuse; the errors
// are those of reading a decrypted record ("JSON invalide après déchiffrement", with the
// reason when it is too deep).
std::expected<nlohmann::json, std::string> read_stored_value(std::string_view text);
// The error of a stored record nested too deep.
std::string stored_too_deep_error();

// A JSON text read into a value, refusing a nesting deeper than kMaxJsonDepth. The error is
// empty for a text that is not JSON and too_deep_reason() for one nested too deep.
std::expected<nlohmann::json, std::string> parse_depth_limited(std::string_view text);

// A value's indented text, as if it stood `level` levels deep (the writer's own form).
std::string indented_text(const nlohmann::json& v, std::size_t level);

} // namespace tnv
