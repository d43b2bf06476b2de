/*
 * Judges a candidate secret by a fixed sequence of rules, and separately builds a random recovery
 * code. check_secret_policy returns the outcome of the first rule that fails, policy_code turns
 * that outcome into its text code, and require_policy chains the two into an expected.
 * generate_recovery_code draws bytes from the platform and has hex_encode spell them out. Apart
 * from the constant word list the functions share no state, so calls need no particular order.
 */
#include "policy.hpp"

#include "../check_text.hpp"
#include "../crypto/crypto.hpp"
#include "../platform.hpp"

#include <algorithm>
#include <array>

namespace tnv {

namespace {

// Codes too common to protect anything, compared with the lower-cased secret.
constexpr std::array<std::string_view, 130> kWeakWords = {
    "password",   "passwd",     "password1",    "password123", "qwerty",   "qwerty1",  "qwerty12",
    "qwertyu",    "qwertyuiop", "azerty",       "azerty1",     "azertyui", "asdfgh",   "asdfghjkl",
    "asdfasdf",   "zxcvbn",     "zxcvbnm",      "letmein",     "welcome",  "welcome1", "admin1",
    "admin123",   "iloveyou",   "monkey1",      "dragon1",     "shadow1",  "football", "sunshine",
    "master1",    "starwars",   "trustno1",     "abcabc",      "abc123",   "abcd1234", "123abc",
    "qazwsx",     "qweasd",     "010101",       "121212",      "131313",   "141414",   "151515",
    "161616",     "171717",     "181818",       "191919",      "202020",   "232323",   "343434",
    "454545",     "565656",     "676767",       "787878",      "898989",   "909090",   "123123",
    "234234",     "345345",     "456456",       "567567",      "789789",   "112233",   "223344",
    "334455",     "445566",     "556677",       "667788",      "147258",   "258369",   "147741",
    "258852",     "369963",     "159753",       "159357",      "357159",   "753951",   "951753",
    "159951",     "147369",     "789456",       "010203",      "020304",   "102030",   "203040",
    "200800",     "201000",     "199900",       "198000",      "202000",   "202600",   "010180",
    "010190",     "010100",     "010120",       "311299",      "311220",   "314159",   "271828",
    "141421",     "161803",     "299792",       "196200",      "196201",   "183000",   "050762",
    "070562",     "010162",     "010754",       "150816",      "velmar",   "velmar1",  "velmar12",
    "tarnovelle", "medecin",    "medecin1",     "docteur",     "docteur1", "cabinet",  "cabinet1",
    "algerie",    "algerie1",   "algerie62",    "patient",     "patient1", "patients", "ordonnance",
    "consult",    "consult1",   "santealgerie", "santedz",
};

// Spelled out by ranges, so a byte of 0x80 or above fails whether char is signed or not, and the
// locale plays no part.
bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Consecutive characters going up or down by one at every step ("123456", "fedcba"); there is
// no wrap-around from "9" to "0" or "z" to "a".
bool is_run(std::string_view lower) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    // Digits and letters mixed are not a run, so "789abc" goes no further. An empty text would
    // count as a run; the caller has already required six characters.
    if (!std::ranges::all_of(lower, digit) && !std::ranges::all_of(lower, letter)) return false;
    for (int step : {1, -1}) {
        bool run = true;
        // Stops at the first wrong step: "fedcba" fails the rising pass at once, then holds -1
        // throughout the falling one.
        for (std::size_t i = 1; i < lower.size() && run; ++i)
            run = lower[i] - lower[i - 1] == step;
        if (run) return true;
    }
    return false;
}

} // namespace

PolicyOutcome check_secret_policy(std::string_view secret) {
    // The trimmed text serves the blank test only; every later rule sees the text as received.
    if (text::is_blank(secret)) return PolicyOutcome::Blank;
    // Both limits count bytes and are inclusive. "ééé" takes six bytes, so it gets past this line
    // and is refused as BadCharacters instead.
    if (secret.size() < 6) return PolicyOutcome::TooShort;
    if (secret.size() > 32) return PolicyOutcome::TooLong;
    // Bytes of multi-byte UTF-8 characters are never ASCII, so a byte test is a character test.
    if (!std::ranges::all_of(secret, is_ascii_alnum)) return PolicyOutcome::BadCharacters;
    // A repeated character has a step of 0, which is_run does not look for, so it needs its own
    // test. front() relies on the length check above.
    if (std::ranges::all_of(secret, [&](char c) { return c == secret.front(); }))
        return PolicyOutcome::TooWeak;
    std::string lower(secret);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    // The list is matched on the whole text: "Password1" is lowered to "password1" and refused,
    // but a longer text that merely contains a listed word is not. The result must be settled
    // before the wipe, since both tests read the copy.
    const bool weak =
        is_run(lower) || std::ranges::find(kWeakWords, lower) != kWeakWords.end();
    // A copy of the PIN, to be wiped like the PIN itself.
    wipe(lower.data(), lower.capacity());
    return weak ? PolicyOutcome::TooWeak : PolicyOutcome::Accepted;
}

std::string_view policy_code(PolicyOutcome outcome) {
    // There is no default case. An outcome added without a case here would give an empty code, and
    // require_policy would then fail with an empty text.
    switch (outcome) {
    case PolicyOutcome::Blank:
        return "PIN_EMPTY";
    case PolicyOutcome::TooShort:
        return "PIN_TOO_SHORT";
    case PolicyOutcome::TooLong:
        return "PIN_TOO_LONG";
    case PolicyOutcome::BadCharacters:
        return "PIN_INVALID_CHARSET";
    case PolicyOutcome::TooWeak:
        return "PIN_TOO_WEAK";
    case PolicyOutcome::Accepted:
        break;
    }
    return {};
}

std::expected<void, std::string> require_policy(std::string_view secret) {
    const PolicyOutcome o = check_secret_policy(secret);
    if (o != PolicyOutcome::Accepted) return std::unexpected(std::string(policy_code(o)));
    return {};
}

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        // For 0x3F the high half is 3 and the low half 15, giving "3F".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
}

std::string generate_recovery_code() {
    std::array<std::uint8_t, 8> raw{};
    platform().random_bytes(raw);
    std::string hex;
    hex_encode(raw, hex);
    // Eight bytes give sixteen digits, cut at 0, 4, 8 and 12. Another array size would need other
    // cuts.
    return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" +
           hex.substr(12, 4);
}

} // namespace tnv
