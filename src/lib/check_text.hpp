#pragma once
// Unicode helpers of the record checks: lengths in code points, White_Space trimming, the
// Alphabetic property and the full lower-case mapping (ICU).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tnv::text {

// The code point starting at byte `i`, and `i` moved past it; an ill-formed sequence gives a
// negative value and moves past the bytes ICU reads as one error.
std::int32_t next_code_point(std::string_view s, std::size_t& i);
std::size_t code_points(std::string_view s);
// The byte offset of the first ill-formed UTF-8 sequence; nothing for valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);
bool is_white_space(std::int32_t c);
bool is_alphabetic(std::int32_t c);
// Without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
// Full lower-case mapping with the root locale's rules (one letter may become several).
std::string to_lower(std::string_view s);

} // namespace tnv::text
