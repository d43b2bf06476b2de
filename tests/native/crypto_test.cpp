// The record cipher, the Argon2id derivations and the Base64 forms they are stored in.
#include "lib/crypto/crypto.hpp"
#include "support.hpp"

#include <regex>
#include <sodium.h>

using namespace tnv;

namespace {

// Each test gets its own folder and platform double. TearDown uninstalls the platform before the
// members are destroyed, so the installed pointer does not outlive plat.
class CryptoTest : public ::testing::Test {
  protected:
    void SetUp() override { install_platform(&plat); }
    void TearDown() override { install_platform(nullptr); }

    // Replaces the identifier under the platform's own mutex. Passing nullopt makes it
    // unavailable, which DerivationErrors relies on.
    void set_machine(std::optional<std::string> id) {
        std::lock_guard lk(plat.m);
        plat.machine = std::move(id);
    }

    // Must stay declared before plat: members are built in this order and plat takes tmp.path().
    // Destruction runs in reverse, so the folder outlives the platform.
    test::TempDir tmp;
    test::TestPlatform plat{tmp.path()};
};

Key32 key_of(std::uint8_t fill) {
    Key32 k;
    std::fill_n(k.data(), k.size(), fill);
    return k;
}

// A view, not a copy: the text behind it must outlive the span. The callers here pass string
// literals.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(std::span<const std::uint8_t> b) {
    // sodium_bin2hex writes two digits per byte and a terminating NUL, hence the extra character
    // that pop_back drops. A 32-byte key needs 65 characters and returns 64.
    std::string out(b.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), b.data(), b.size());
    out.pop_back();
    return out;
}

// A 16-byte salt as the account stores it.
const std::string kSalt = "c2VpemUtb2N0ZXRzLXNlbA"; // "seize-octets-sel"

} // namespace

TEST_F(CryptoTest, BlobIsNonceCiphertextTagAndRoundTrips) {
    const Key32 key = key_of(7);
    auto empty = encrypt_blob(key, {});
    ASSERT_TRUE(empty.has_value());
    // With no ciphertext, what remains is a 12-byte nonce and a 16-byte tag, so 28 is the smallest
    // sealed size.
    EXPECT_EQ(empty->size(), 28u);
    auto back = decrypt_blob(key, *empty);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(back->empty());

    auto a = encrypt_blob(key, bytes_of("ordonnance"));
    auto b = encrypt_blob(key, bytes_of("ordonnance"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 10u + 28u);
    // Compares just the 12 nonce bytes. Sealing the same text under the same key must still draw a
    // new nonce, as a repeated one would break the cipher's secrecy.
    EXPECT_FALSE(std::equal(a->begin(), a->begin() + 12, b->begin())) << "nonce reused";
    EXPECT_NE(*a, *b);
    for (const auto* blob : {&*a, &*b}) {
        auto plain = decrypt_blob(key, *blob);
        ASSERT_TRUE(plain.has_value()) << plain.error();
        EXPECT_EQ(plain->view(), "ordonnance");
    }
}

TEST_F(CryptoTest, RefusesShortAlteredAndForeignBlobs) {
    const std::string too_short = "blob chiffré trop court";
    const std::string corrupt = "déchiffrement échoué — clé ou données corrompues";
    const Key32 key = key_of(1);
    for (std::size_t n = 0; n <= 27; ++n) {
        SCOPED_TRACE(n);
        const Bytes junk(n, 0x5a);
        auto r = decrypt_blob(key, junk);
        ASSERT_FALSE(r.has_value());
        // Lengths 0 to 12 hold at most a nonce and are refused by size. From 13 to 27 something
        // follows the nonce, so the refusal comes from decryption instead.
        EXPECT_EQ(r.error(), n < 13 ? too_short : corrupt);
        auto j = decrypt_json(key, junk);
        ASSERT_FALSE(j.has_value());
        // decrypt_json must hand on the decryption error unchanged, not replace it with its own
        // JSON message.
        EXPECT_EQ(j.error(), r.error());
    }

    auto blob = encrypt_blob(key, bytes_of("abc"));
    ASSERT_TRUE(blob.has_value());
    // Sealed "abc" is 31 bytes: 0 to 11 nonce, 12 to 14 ciphertext, 15 to 30 tag. One flipped bit
    // at any of these positions must be enough for a refusal.
    for (std::size_t i = 0; i < blob->size(); ++i) { // nonce, ciphertext and tag alike
        SCOPED_TRACE(i);
        Bytes altered = *blob;
        altered[i] ^= 0x01;
        auto r = decrypt_blob(key, altered);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), corrupt);
    }
    // A wrong key gives the same text as altered data, so callers cannot tell the two apart from
    // the error.
    auto other = decrypt_blob(key_of(2), *blob);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), corrupt);
}

// A table is read through one opener: every blob, whatever came before it, opens as
// decrypt_blob opens it alone, and a refused one leaves nothing readable behind.
TEST_F(CryptoTest, OneOpenerReadsEachBlobAsDecryptBlobDoes) {
    const Key32 key = key_of(3);
    // EXPECT is used because a fatal ASSERT cannot return from a lambda that yields a value; a
    // failed seal falls back to an empty blob.
    auto seal = [&](std::string_view text) {
        auto b = encrypt_blob(key, bytes_of(text));
        EXPECT_TRUE(b.has_value());
        return b.value_or(Bytes{});
    };
    const std::string long_text(5000, 'e');
    Bytes altered = seal("consultation");
    // Index 14 lies past the 12-byte nonce, in the third ciphertext byte.
    altered[14] ^= 0x40;
    auto foreign = encrypt_blob(key_of(4), bytes_of("autre clé"));
    ASSERT_TRUE(foreign.has_value());
    // The order matters: an empty and a short text follow 5000 bytes, so leftovers would show. The
    // 5001-byte text needs more room than any before it, and the last entry must open right after
    // a refusal.
    const std::vector<Bytes> blobs = {seal(long_text), seal(""),          seal("TA 13/8"),
                                      altered,         Bytes(12, 0x01),   seal(long_text + "!"),
                                      *foreign,        seal("après l'échec")};
    // The opener and the output buffer live outside the loop on purpose, since what is tested is
    // their reuse from one blob to the next.
    BlobOpener opener(key);
    SecretBytes plain;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        SCOPED_TRACE(i);
        auto alone = decrypt_blob(key, blobs[i]);
        auto r = opener.open(blobs[i], plain);
        ASSERT_EQ(r.has_value(), alone.has_value());
        if (alone) {
            EXPECT_EQ(plain.view(), alone->view());
        } else {
            EXPECT_EQ(r.error(), alone.error());
            // At index 3 the buffer still held "TA 13/8" from the previous round, so a refusal has
            // to clear it and not just leave it alone.
            EXPECT_TRUE(plain.empty());
        }
    }
}

TEST_F(CryptoTest, JsonIsCompactWithSortedKeysAndMustBeOneText) {
    const Key32 key = key_of(3);
    auto blob = encrypt_json(key, nlohmann::json::parse(R"({ "b": 1, "a": [true, "é", null] })"));
    ASSERT_TRUE(blob.has_value());
    auto text = decrypt_blob(key, *blob);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view(), R"({"a":[true,"é",null],"b":1})");

    struct Case {
        std::string plain;
        std::optional<nlohmann::json> value; // nothing: refused
    };
    // Blanks around a value are accepted, but "1 2" is refused because a second value follows the
    // first. The empty text seals and decrypts normally, then fails as JSON.
    const std::vector<Case> cases = {
        {"null", nlohmann::json(nullptr)},
        {" [1] ", nlohmann::json::array({1})},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        auto sealed = encrypt_blob(key, bytes_of(c.plain));
        ASSERT_TRUE(sealed.has_value());
        auto v = decrypt_json(key, *sealed);
        if (c.value) {
            ASSERT_TRUE(v.has_value()) << v.error();
            EXPECT_EQ(*v, *c.value);
        } else {
            ASSERT_FALSE(v.has_value());
            EXPECT_EQ(v.error(), "JSON invalide après déchiffrement");
        }
    }

    // A string that is not UTF-8 cannot be written as JSON text; the writer's error is answered.
    auto bad = encrypt_json(key, nlohmann::json(std::string("\xff")));
    // The library's dump throws on invalid UTF-8 by default; encrypt_json has to turn that into an
    // error result.
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
}

// Known answer from the Argon2 reference implementation's command-line tool:
// argon2 randomsaltishard -id -t 3 -m 12 -p 1 -l 32, password "password".
TEST_F(CryptoTest, Argon2idMatchesTheReferenceImplementation) {
    // Memory is counted in KiB: the tool's -m 12 is an exponent, 2^12 = 4096. The second number is
    // the pass count, t=3.
    const Argon2Cost cost{4096, 3};
    const auto salt = bytes_of("randomsaltishard");
    auto h = argon2id(bytes_of("password"), salt, cost);
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(hex(h->span()), "0d8a236299d45923264edae4557c9a356546c4b9867b59fc54904f0dd1646e35");
    // PHC fields use standard Base64 without padding, so the 16-byte salt takes 22 characters and
    // the 32-byte hash 43.
    EXPECT_EQ(phc_string(salt, *h, cost), "$argon2id$v=19$m=4096,t=3,p=1$cmFuZG9tc2FsdGlzaGFyZA$"
                                          "DYojYpnUWSMmTtrkVXyaNWVGxLmGe1n8VJBPDdFkbjU");
}

TEST_F(CryptoTest, DeriveKekBindsSecretAndTrimmedMachineIdentifier) {
    set_machine("ab12\n");
    auto k1 = derive_kek("4829", kSalt);
    // U+3000 is the ideographic space, so trimming has to know Unicode blanks and not just the
    // ASCII ones, at both ends.
    set_machine(" \tab12\u3000");
    auto same = derive_kek("4829", kSalt);
    // The input is secret and identifier joined without separator.
    set_machine("9ab12");
    // "482" + "9ab12" and "4829" + "ab12" both give "4829ab12", hence the same key.
    auto joined = derive_kek("482", kSalt);
    set_machine("ab13");
    auto other = derive_kek("4829", kSalt);
    ASSERT_TRUE(k1 && same && joined && other);
    EXPECT_EQ(hex(k1->span()), hex(same->span()));
    EXPECT_EQ(hex(k1->span()), hex(joined->span()));
    EXPECT_NE(hex(k1->span()), hex(other->span()));
}

TEST_F(CryptoTest, HashSecretWritesTheReferencePhcString) {
    set_machine("ab12\n");
    // '+' and '/' belong to the PHC alphabet.
    auto h = hash_secret("4829", "++++////b2N0ZXRzLXNlbA");
    ASSERT_TRUE(h.has_value()) << h.error();
    // The salt must reappear exactly as passed in. The cost is 65536 KiB, that is 64 MiB, with
    // three passes.
    EXPECT_TRUE(std::regex_match(
        *h,
        std::regex(
            R"(\$argon2id\$v=19\$m=65536,t=3,p=1\$\+\+\+\+////b2N0ZXRzLXNlbA\$[A-Za-z0-9+/]{43})")))
        << *h;
    // An independent reader of the format agrees on every field and on the hash.
    EXPECT_EQ(crypto_pwhash_str_verify(h->c_str(), "4829ab12", 8), 0);
}

TEST_F(CryptoTest, DerivationErrors) {
    struct Case {
        bool kek; // derive_kek, else hash_secret
        std::optional<std::string> machine;
        std::string salt;
        std::string starts; // the whole text when `exact`
        bool exact;
    };
    // The two functions expect different Base64 alphabets: URL-safe for derive_kek, standard for
    // hash_secret. Twenty-two characters carry 132 bits for 128 of salt, so the last four must be
    // zero: a final A passes, a final B does not. "AAAAAA" decodes well, but Argon2 requires at
    // least 8 salt bytes, so its error carries the derivation prefix.
    const std::vector<Case> cases = {
        {true, std::nullopt, kSalt,
         "machine_uid indisponible — KEK non dérivable : lecture impossible", true},
        {true, "m", kSalt + "=", "base64 sel: ", false},
        {true, "m", "c2VpemU+b2N0ZXRzLXNlbA", "base64 sel: ", false}, // '+' is not URL-safe
        {true, "m", "c2VpemUtb2N0ZXRzLXNlbB", "base64 sel: ", false}, // impossible trailing bits
        {true, "m", "AAAAAA", "derive_key: ", false},                 // 4 bytes
        {false, std::nullopt, "++++////b2N0ZXRzLXNlbA",
         "machine_uid indisponible — l'app ne peut pas dériver de clé sûre : lecture impossible",
         true},
        {false, "m", "++++////b2N0ZXRzLXNlbA==", "sel invalide : ", false},
        {false, "m", "----c2VpemUtb2N0ZXRzLQ", "sel invalide : ", false}, // URL-safe form
        {false, "m", "AAAAAA", "dérivation Argon2 : ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.salt);
        set_machine(c.machine);
        std::string error;
        if (c.kek) {
            auto r = derive_kek("4829", c.salt);
            ASSERT_FALSE(r.has_value());
            error = r.error();
        } else {
            auto r = hash_secret("4829", c.salt);
            ASSERT_FALSE(r.has_value());
            error = r.error();
        }
        // A missing identifier has a fixed message. The other errors end with a reason from a
        // lower layer, so the prefix is compared and something must follow it.
        if (c.exact)
            EXPECT_EQ(error, c.starts);
        else {
            EXPECT_TRUE(error.starts_with(c.starts)) << error;
            EXPECT_GT(error.size(), c.starts.size()) << "no underlying reason";
        }
    }
}

TEST_F(CryptoTest, FreshSaltsInTheirAlphabets) {
    const std::string a = new_kdf_salt(), b = new_kdf_salt();
    const std::string c = new_salt_string(), d = new_salt_string();
    EXPECT_NE(a, b);
    EXPECT_NE(c, d);
    for (const auto& s : {a, b}) {
        // 16 bytes are 128 bits, which need 22 characters of six bits when padding is left out.
        EXPECT_TRUE(std::regex_match(s, std::regex("[A-Za-z0-9_-]{22}"))) << s;
        auto raw = base64url_decode(s);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->size(), 16u);
    }
    for (const auto& s : {c, d})
        EXPECT_TRUE(std::regex_match(s, std::regex("[A-Za-z0-9+/]{22}"))) << s;
}

TEST(Base64Url, StrictDecoding) {
    struct Case {
        std::string text;
        // An empty value differs from nothing: "" decodes successfully to zero bytes.
        std::optional<Bytes> bytes; // nothing: refused
    };
    // "-_8" stands for 62, 63 and 60, or 111110 111111 111100: the first 16 bits are fb ff and the
    // two spare bits are zero. In "AB" the four spare bits are 0001, hence the refusal.
    const std::vector<Case> cases = {
        {"", Bytes{}},
        {"AA", Bytes{0}},
        {"-_8", Bytes{0xfb, 0xff}},
        {"AAAA", Bytes{0, 0, 0}},
        {"AB", std::nullopt},   // trailing bits set
        {"A", std::nullopt},    // no whole byte
        {"AA==", std::nullopt}, // padding
        {"+/8", std::nullopt},  // standard alphabet
        {"AA AA", std::nullopt},
        {"AA\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = base64url_decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(*r, *c.bytes);
            // Encoding back must give the same text, so each accepted byte string has a single
            // spelling.
            EXPECT_EQ(base64url_encode(*r), c.text);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_FALSE(r.error().empty());
        }
    }
}
