/*
 * Encodes and decodes Base64 through libsodium, with the form mapped to the library's variant in
 * one place so both directions agree. Decoding reports only success or failure; refusal examines
 * the text again to find the reason, and is meant for text that decode has already rejected.
 */
#include "base64.hpp"

#include <sodium.h>

namespace tnv::base64 {

namespace {

int variant(Form form) {
    switch (form) {
    case Form::standard:
        return sodium_base64_VARIANT_ORIGINAL;
    case Form::standard_unpadded:
        return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Form::url_unpadded:
        break;
    }
    return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

bool in_alphabet(char c, Form form) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return form == Form::url_unpadded ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes, Form form) {
    const int v = variant(form);
    // The library's length counts a terminating NUL: one byte in an unpadded form needs 3, and 2
    // characters remain after pop_back.
    std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), v);
    out.pop_back(); // the terminating NUL
    return out;
}

std::optional<std::size_t> decode_into(std::string_view text, Form form,
                                       std::span<std::uint8_t> out) {
    // No characters to ignore, and the whole text must be read.
    std::size_t n = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                          variant(form)) != 0)
        return std::nullopt;
    return n;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Form form) {
    // Room for each full group of four plus a partial one: 6 unpadded characters get 6 bytes of
    // space and decode to 4, and the resize below trims the rest.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const auto n = decode_into(text, form, out);
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

std::string refusal(std::string_view text, Form form) {
    // Positions count bytes from 0, so an accented UTF-8 letter is reported at its first byte.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!in_alphabet(text[i], form)) return "caractère invalide en position " + std::to_string(i);
    // One leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return "longueur invalide (" + std::to_string(text.size()) + " caractères)";
    // Reached by elimination. "QQ" decodes to one byte, but "QR" leaves a 1 among its four spare
    // bits and is refused.
    return "bits de fin non nuls";
}

} // namespace tnv::base64
