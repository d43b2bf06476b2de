// The PIN rule and the recovery code.
#include "lib/commands/policy.hpp"
#include "support.hpp"

#include <regex>
#include <set>

using namespace tnv;

// Checks the secret rule through both of its entry points on one table, then the shape and spread
// of generated recovery codes and the hex encoding. Each row gives a secret and the refusal code
// that both check_secret_policy and require_policy must report. Rows that break two rules at once
// fix the order of the tests: blank before length, length before characters.
TEST(SecretPolicy, TableOfCases) {
    struct Case {
        std::string secret;
        std::string code; // empty: accepted
    };
    // Length is counted in bytes, from 6 to 32: three accented letters make six bytes, pass the
    // minimum and are refused for their characters.
    const std::vector<Case> cases = {
        {"", "PIN_EMPTY"},
        {" \t \t", "PIN_EMPTY"},
        {"\u00a0\u2003\u3000\n", "PIN_EMPTY"}, // Unicode white space
        {"48291", "PIN_TOO_SHORT"},
        {"é\u00e8", "PIN_TOO_SHORT"},                  // two characters, four bytes
        {"\u00e9\u00e8\u00e0", "PIN_INVALID_CHARSET"}, // three characters, six bytes
        {"\u00a0\u00a0\u00a0", "PIN_EMPTY"},           // blank is tried before the length
        {std::string(33, 'k'), "PIN_TOO_LONG"},
        {"4829" + std::string(27, 'q') + "\u00e9", "PIN_TOO_LONG"}, // 32 characters, 33 bytes
        {"q7Wm2xK9pL4tR8vN3bZ6cY1dF5gH0jS2", ""},                   // 32 characters
        {"482913", ""},
        {" 482913", "PIN_INVALID_CHARSET"}, // trimming serves only the blank test
        {"482913 ", "PIN_INVALID_CHARSET"},
        {"4829-13", "PIN_INVALID_CHARSET"},
        {"48291\u00e9", "PIN_INVALID_CHARSET"},
        {"777777", "PIN_TOO_WEAK"},
        {"aAaAaA", ""}, // not all equal, and every step after lower-casing is 0
        {"aaaaaaaaaaaa", "PIN_TOO_WEAK"},
        {"123456", "PIN_TOO_WEAK"},
        {"0123456789", "PIN_TOO_WEAK"},
        {"987654", "PIN_TOO_WEAK"},
        {"abcdef", "PIN_TOO_WEAK"},
        {"AbCdEfGh", "PIN_TOO_WEAK"},
        {"zyxwvu", "PIN_TOO_WEAK"},
        {"789012", ""}, // would need a wrap-around
        {"xyzabc", ""},
        {"123457", ""},
        {"abc123", "PIN_TOO_WEAK"}, // listed
        {"PASSWORD", "PIN_TOO_WEAK"},
        {"Tarnovelle", "PIN_TOO_WEAK"},
        {"SanteDZ", "PIN_TOO_WEAK"},
        {"passwordx", ""},
        {"1471471", ""},
        {"147741", "PIN_TOO_WEAK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        EXPECT_EQ(policy_code(check_secret_policy(c.secret)), c.code);
        auto r = require_policy(c.secret);
        if (c.code.empty())
            EXPECT_TRUE(r.has_value());
        else {
            // Ends the test if a secret due for refusal was accepted, since error() may not be
            // read on a result that holds a value.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.code);
        }
    }
}

TEST(RecoveryCode, FourGroupsOfUpperCaseHex) {
    test::TempDir tmp;
    test::TestPlatform plat(tmp.path());
    // The platform object is a local, so it is taken out again at the end, before it is destroyed.
    install_platform(&plat);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string code = generate_recovery_code();
        EXPECT_TRUE(
            std::regex_match(code, std::regex("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")))
            << code;
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 50u);
    install_platform(nullptr);

    // Starting from x shows that the encoder appends; 0x0f must give 0F, with its leading zero.
    std::string out = "x";
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    hex_encode(bytes, out);
    EXPECT_EQ(out, "x000FA5FF");
}
