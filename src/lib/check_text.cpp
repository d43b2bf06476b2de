/*
 * Decodes UTF-8 one code point at a time with ICU's U8_NEXT; counting, validation and trimming all
 * loop on that step. The property tests take its result directly, errors included. Only to_lower
 * leaves this path and converts the whole string at once.
 */
#include "check_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tnv::text {

std::int32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    auto pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    // Reads a byte before checking the length, so i must be below s.size(). It moves on even after
    // an error, which is what ends the callers' loops.
    U8_NEXT(p, pos, len, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// An ill-formed sequence counts as one, like a valid code point.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        next_code_point(s, i);
    return n;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (next_code_point(s, i) < 0) return at;
    }
    return std::nullopt;
}

bool is_white_space(std::int32_t c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

bool is_alphabetic(std::int32_t c) {
    return c >= 0 && u_isUAlphabetic(c);
}

// The result is a view into s. For "  a b " begin stops at 2 and end moves to 3, then 5, giving "a
// b"; all-blank input leaves both at the end.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (!is_white_space(next_code_point(s, i))) break;
        begin = i;
    }
    // The end is the end of the last code point that is not white space.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        if (!is_white_space(next_code_point(s, i))) end = i;
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) {
    return trim(s).empty();
}

std::string to_lower(std::string_view s) {
    std::string out;
    // Ill-formed bytes come out as U+FFFD instead of failing.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

} // namespace tnv::text
