#pragma once
// Base64 in the forms the native side reads and writes, always strictly: a character outside
// the alphabet (a blank or a line end included), padding other than the form's, or unused
// bits that are not zero make the whole text refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tnv::base64 {

enum class Form {
    // The standard alphabet ("+", "/") with its exact "=" padding: minisign files, PNG data
    // URLs.
    standard,
    // The standard alphabet without padding: the salts and hashes of PHC strings.
    standard_unpadded,
    // The URL-safe alphabet ("-", "_") without padding: settings values, wrapped keys, KDF
    // salts.
    url_unpadded,
};

std::string encode(std::span<const std::uint8_t> bytes, Form form);

// The bytes of a text of the form, or nothing.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Form form);
// The same into `out`: how many bytes it holds, or nothing when the text is not of the form or
// its bytes do not fit (what `out` then holds is unspecified).
std::optional<std::size_t> decode_into(std::string_view text, Form form,
                                       std::span<std::uint8_t> out);

// Why decode refused a text of an unpadded form, in French: the first character outside the
// alphabet, a length no Base64 text has, or else the unused bits.
std::string refusal(std::string_view text, Form form);

} // namespace tnv::base64
