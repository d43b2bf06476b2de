// The updater's offline half: version order, the manifest, minisign keys and signatures (made
// here with libsodium in both the plain and the pre-hashed form) and the executable swap.
#include "lib/update/update.hpp"
#include "support.hpp"

#include <csignal>
#include <fstream>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tnv;
using namespace tnv::update;
using json = nlohmann::json;

namespace {

// The span copies nothing, so the text must outlive it. A literal's closing zero byte is not
// included.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The length libsodium gives includes a closing zero byte, which pop_back removes: 3 bytes need 5
// places and leave 4 characters. The variant is the standard alphabet with padding.
std::string b64(std::span<const std::uint8_t> b) {
    std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// A signing key as the minisign tool lays its files out.
struct SigningKey {
    // The secret key has libsodium's 64-byte Ed25519 form. The id is no part of the cryptography:
    // it is a label stored in both key and signature, so a mismatch can be reported before any
    // signature is checked.
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    std::array<std::uint8_t, 8> id{};

    SigningKey() {
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(id.data(), id.size());
    }

    // The configured form: Base64 of the whole public-key file.
    std::string config_text() const {
        // The tag, 8 bytes of id and 32 of key make 42 bytes, or 56 Base64 characters. The file
        // text around them is then encoded once more, so a reader has to decode twice.
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk.begin(), pk.end());
        const std::string file = "untrusted comment: minisign public key\n" + b64(raw) + "\n";
        return b64(bytes_of(file));
    }

    // Makes two signatures: one over the data, or over its 64-byte BLAKE2b digest when prehashed,
    // and one that ties the trusted comment to the first. The result has four lines, two comments
    // and two Base64 values.
    std::string sign(std::string_view data, bool prehashed,
                     std::string trusted = "timestamp:1700000000\tfile:tarnovelle") const {
        std::array<std::uint8_t, 64> digest{};
        auto msg = bytes_of(data);
        if (prehashed) {
            crypto_generichash(digest.data(), digest.size(), msg.data(), msg.size(), nullptr, 0);
            // msg now points into digest, which is why digest is declared outside this block: it
            // must still exist when the signature is made.
            msg = digest;
        }
        std::array<std::uint8_t, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
        // The letter's case tells the verifier which form was signed, 'D' for the digest and 'd'
        // for the data itself. With id and signature the line holds 74 bytes.
        std::vector<std::uint8_t> raw{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), sig.begin(), sig.end());
        // Covers the 64 signature bytes without tag or id, then the comment without its "trusted
        // comment: " label. A changed comment therefore breaks this second signature and leaves
        // the first one valid.
        std::vector<std::uint8_t> global(sig.begin(), sig.end());
        global.insert(global.end(), trusted.begin(), trusted.end());
        std::array<std::uint8_t, 64> gsig{};
        crypto_sign_detached(gsig.data(), nullptr, global.data(), global.size(), sk.data());
        return "untrusted comment: signature from minisign secret key\n" + b64(raw) +
               "\ntrusted comment: " + trusted + "\n" + b64(gsig) + "\n";
    }
};

// Takes the configured key apart from the signature, so a test can pair a signature with a key
// that did not make it. Parsing and verifying errors come back the same way, and callers search
// the text for the reason.
std::expected<void, std::string> check(const SigningKey& configured, std::string_view sig_text,
                                       std::string_view package) {
    auto key = parse_public_key(configured.config_text());
    EXPECT_TRUE(key.has_value());
    auto sig = parse_signature(sig_text);
    if (!sig) return std::unexpected(sig.error());
    return verify(*key, *sig, bytes_of(package));
}

TEST(UpdateVersion, OrdersNumericallyAndByPreRelease) {
    // Each version is lower than the next (the precedence example of semantic versioning, and
    // numbers that a text comparison would order the other way).
    const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                                "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                                "1.0.0-rc.1",  "1.0.0",         "1.1.2",
                                                "1.1.10",      "1.2.0",         "1.10.0",
                                                "2.0.0",       "10.0.0"};
    // Compares neighbours in both directions, so a comparison that always answered "less" would
    // fail. As text, "1.1.10" would come before "1.1.2"; as numbers, 10 is above 2.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ascending[i];
        EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << ascending[i];
    }
    // Build metadata after the plus sign has no part in the order.
    EXPECT_EQ(compare(*parse_version("1.1.2+build.7"), *parse_version("1.1.2")),
              std::strong_ordering::equal);
}

TEST(UpdateVersion, RefusesWhatIsNotASemanticVersion) {
    // Among these are missing and surplus parts, leading zeros, empty identifiers, stray blanks
    // and a letter outside ASCII. The long number is 2^64, one more than an unsigned 64-bit part
    // can hold.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1..3",
                            "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3 ", " 1.2.3",
                            "1.2.-3", "1.2.3-é", "18446744073709551616.0.0", "1.2.3\n"})
        EXPECT_FALSE(parse_version(bad).has_value()) << '"' << bad << '"';
    // The largest 64-bit value is still accepted. A lone 0 is a valid pre-release identifier
    // although "01" is not, and hyphens may stand inside one.
    EXPECT_TRUE(parse_version("18446744073709551615.0.0-0.x-y.Z9+sha.5114f85").has_value());
}

TEST(UpdateUrl, OnlyHttpsWithAHost) {
    // The scheme may be in capitals, and a port, a query or a numeric host is allowed.
    for (const char* good :
         {"https://updates.example/p", "HTTPS://h:8443/a?b=c", "https://127.0.0.1/x"})
        EXPECT_TRUE(is_https_url(good)) << good;
    // Besides other schemes, this refuses an empty host, blanks and control characters anywhere in
    // the address, and a scheme without its two slashes.
    for (const char* bad : {"http://updates.example/p", "https://", "https:///p", "file:///bin/sh",
                            "https://h/a b", "https://h/\n", "ftp://h/p", "//h/p", "https:h/p"})
        EXPECT_FALSE(is_https_url(bad)) << bad;
}

class Manifest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each one has its own random key.
    SigningKey key;

    // The package's entry as the release signer makes it: the trusted comment names the version.
    json entry(const std::string& version) const {
        // Ed25519 signatures are deterministic: calling this twice with one version gives the same
        // text. The comparison of signatures in OffersOnlyANewerVersion depends on that.
        return {
            {"url", "https://updates.example/tarnovelle-" + version},
            {"signature", key.sign("package", true,
                                   "timestamp:1700000000\tfile:tarnovelle\tversion:" + version)}};
    }
    json manifest(const std::string& version) const {
        return {{"version", version},
                {"notes", "Corrections"},
                {"platforms", {{"linux-x86_64", entry(version)}}}};
    }
    // Passes the manifest as text, as a download would arrive, with 1.1.2 as the running version.
    auto read(const json& m) const { return read_manifest(m.dump(), "1.1.2", "linux-x86_64"); }
};

TEST_F(Manifest, OffersOnlyANewerVersion) {
    // The result has two layers: an error for a bad manifest, and within a success an empty value
    // when there is nothing newer. Both must be checked before the offer is read.
    auto offer = read(manifest("1.1.10"));
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.1.10");
    EXPECT_EQ((*offer)->notes, "Corrections");
    EXPECT_EQ((*offer)->url, entry("1.1.10")["url"]);
    EXPECT_EQ((*offer)->signature, entry("1.1.10")["signature"]);
    // Equal or older is no update, whatever else the manifest holds.
    for (const char* v : {"1.1.2", "1.1.2+rebuild", "1.1.1", "1.0.10", "1.1.2-rc.1"}) {
        json m = manifest(v);
        // A newer version with this value would be refused, since platforms must be an object.
        // Success here shows that the versions are compared first.
        m["platforms"] = "ignored";
        auto none = read(m);
        ASSERT_TRUE(none.has_value()) << v << ": " << none.error();
        EXPECT_FALSE(none->has_value()) << v;
    }
}

TEST_F(Manifest, NotesMayBeAbsent) {
    json m = manifest("1.2.0");
    m.erase("notes");
    auto offer = read(m);
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->notes, "");
}

TEST_F(Manifest, RefusesABadManifest) {
    // Applies one change to a fresh valid manifest, so the expected reason can come from nothing
    // else. It returns text because some cases below are not JSON at all.
    const auto with = [&](auto change) {
        json m = manifest("1.2.0");
        change(m);
        return m.dump();
    };
    // The oversized case is nothing but blanks: it must be refused for its size, before parsing
    // could complain of a missing object. The 300 nested brackets are well-formed JSON and are
    // refused for their depth.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "objet JSON attendu"},
        {"[]", "objet JSON attendu"},
        {with([](json& m) { m["version"] = 2; }), "« version » doit être un texte"},
        {with([](json& m) { m["version"] = "1.2"; }), "version « 1.2 » non conforme"},
        {with([](json& m) { m["notes"] = json::array(); }), "« notes » doit être un texte"},
        {with([](json& m) { m.erase("platforms"); }), "« platforms » doit être un objet"},
        {with([](json& m) {
             m["platforms"] = {{"windows-x86_64", m["platforms"]["linux-x86_64"]}};
         }),
         "aucun paquet pour linux-x86_64"},
        {with([](json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://updates.example/p"; }),
         "l'adresse du paquet doit être en https://"},
        {with([](json& m) { m["platforms"]["linux-x86_64"].erase("url"); }),
         "« platforms.linux-x86_64.url » doit être un texte"},
        {with([](json& m) { m["platforms"]["linux-x86_64"]["signature"] = "RWQ="; }),
         "signature de mise à jour invalide"},
        {std::string(kMaxManifestBytes + 1, ' '), "trop volumineux"},
        {std::string(300, '[') + std::string(300, ']'), "imbrication"},
    };
    for (const auto& [text, reason] : cases) {
        auto r = read_manifest(text, "1.1.2", "linux-x86_64");
        // Shortens the text shown on failure, as one case is larger than the manifest limit.
        ASSERT_FALSE(r.has_value()) << text.substr(0, 80);
        EXPECT_NE(r.error().find(reason), std::string::npos) << r.error();
    }
}

TEST_F(Manifest, TheSignedPackageMustBeTheVersionOffered) {
    // A validly signed package of another release, offered under a newer version number.
    const std::string named = "1.2.0";
    // The version must be a whole tab-separated field, appear once and match as text.
    // "1.2.0+rebuild" ranks equal to 1.2.0 in version order and is refused all the same.
    struct Case {
        std::string what;
        std::string trusted;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the version alone", "version:1.2.0", true},
        {"among other fields", "timestamp:1700000000\tversion:1.2.0\tfile:tarnovelle", true},
        {"no version (the signing tool's default)", "timestamp:1700000000\tfile:tarnovelle", false},
        {"an older version", "timestamp:1700000000\tversion:1.1.0", false},
        {"the same numbers with build metadata", "version:1.2.0+rebuild", false},
        {"a blank after the colon", "version: 1.2.0", false},
        {"not a field of its own", "tarnovelle version:1.2.0", false},
        {"another field that ends like it", "subversion:1.2.0", false},
        {"two versions", "version:1.2.0\tversion:1.1.0", false},
        {"an empty version", "version:", false},
    };
    auto configured = parse_public_key(key.config_text());
    ASSERT_TRUE(configured.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json m = manifest(named);
        m["platforms"]["linux-x86_64"]["signature"] = key.sign("package", true, c.trusted);
        // read_manifest is given no public key, so at this stage it can compare the comment's
        // version but not tell whether the comment is genuine. That takes verify, once the package
        // is there.
        auto offer = read(m);
        if (!c.accepted) {
            ASSERT_FALSE(offer.has_value());
            // Position 0 means the message starts with this prefix, so the refusal comes from the
            // version check and not from a malformed signature.
            EXPECT_EQ(offer.error().find("signature refusée : "), 0u) << offer.error();
            continue;
        }
        ASSERT_TRUE(offer.has_value()) << offer.error();
        ASSERT_TRUE(offer->has_value());
        auto sig = parse_signature((*offer)->signature);
        ASSERT_TRUE(sig.has_value());
        // The two checks complement each other: verify proves that package and comment were signed
        // by the configured key, and check_signed_version that the proven comment names the
        // offered version.
        EXPECT_TRUE(verify(*configured, *sig, bytes_of("package")).has_value());
        EXPECT_TRUE(check_signed_version(*sig, (*offer)->version).has_value());
    }

    // An older release's signature with its comment rewritten to the offered version passes
    // the manifest's reading, and is refused once the package's signatures are verified.
    std::string rewritten = key.sign("package", true, "version:1.1.0");
    // 13 is the length of "version:1.1.0". The new text is as long and the signature lines stay as
    // they were.
    rewritten.replace(rewritten.find("version:1.1.0"), 13, "version:1.2.0");
    json m = manifest(named);
    m["platforms"]["linux-x86_64"]["signature"] = rewritten;
    auto offer = read(m);
    ASSERT_TRUE(offer && *offer);
    auto sig = parse_signature((*offer)->signature);
    ASSERT_TRUE(sig.has_value());
    // Package and first signature still match, so the refusal comes from the second signature,
    // which covers the comment.
    auto r = verify(*configured, *sig, bytes_of("package"));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("commentaire de confiance altéré"), std::string::npos);
}

TEST(UpdateSignature, AcceptsBothFormsByTheConfiguredKey) {
    SigningKey key;
    for (bool prehashed : {false, true}) {
        const auto sig = key.sign("the new program", prehashed);
        auto parsed = parse_signature(sig);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Read from the tag's letter. verify depends on it to decide whether to hash the package
        // first.
        EXPECT_EQ(parsed->prehashed, prehashed);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:tarnovelle");
        auto ok = check(key, sig, "the new program");
        EXPECT_TRUE(ok.has_value()) << ok.error();
    }
}

TEST(UpdateSignature, RefusesAnyPackageOrKeyItWasNotMadeFor) {
    SigningKey key, other;
    // The other key under the configured key's number: only the signature check can tell.
    SigningKey impostor = other;
    // Keeps the other key pair and takes over the id, so the id comparison passes.
    impostor.id = key.id;
    std::string altered_comment = key.sign("pkg", true);
    altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
    // The reasons show the order of the checks: id first, then the package's signature, then the
    // comment's. The impostor's signatures are both wrong for the configured key, and the
    // package's is the one reported.
    const struct {
        const char* what;
        std::string sig;
        std::string package;
        const char* reason;
    } cases[] = {
        {"altered package, plain", key.sign("pkg", false), "pkh", "ne correspond pas"},
        {"altered package, pre-hashed", key.sign("pkg", true), "pkg ", "ne correspond pas"},
        {"another key", other.sign("pkg", true), "pkg", "pas signé par la clé"},
        {"another key, same number", impostor.sign("pkg", false), "pkg", "ne correspond pas"},
        {"altered trusted comment", altered_comment, "pkg", "commentaire de confiance"},
    };
    for (const auto& c : cases) {
        auto r = check(key, c.sig, c.package);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
    }
}

TEST(UpdateSignature, RefusesMalformedTexts) {
    SigningKey key;
    const std::string good = key.sign("pkg", false);
    // Cuts the text at its newlines. As it ends with one, this gives exactly four lines with
    // nothing left over, and join(lines) restores the original.
    const auto lines = [&] {
        std::vector<std::string> l;
        std::string s = good;
        for (std::size_t at; (at = s.find('\n')) != std::string::npos; s.erase(0, at + 1))
            l.push_back(s.substr(0, at));
        return l;
    }();
    const auto join = [](std::vector<std::string> l) {
        std::string s;
        for (auto& x : l)
            s += x + "\n";
        return s;
    };
    auto unknown_alg = lines;
    // The third Base64 character carries the low four bits of the tag's second byte. 'X' is 23,
    // binary 010111, which turns 0x64 'd' into 0x65 'e'. The line remains valid Base64 of the
    // right length, so the algorithm is what gets refused.
    unknown_alg[1][2] = 'X'; // the algorithm becomes "Ee"
    // Covers missing, swapped and surplus lines, wrong padding and a wrong comment label. Cutting
    // 4 characters from the last line leaves valid Base64 of 61 bytes where a signature has 64.
    for (const std::string& bad : {std::string(), join({lines[0], lines[1], lines[2]}),
                                   join({lines[1], lines[0], lines[2], lines[3]}),
                                   join({lines[0], lines[1] + "=", lines[2], lines[3]}),
                                   join({lines[0], lines[1], "comment: x", lines[3]}),
                                   join({lines[0], lines[1], lines[2], lines[3].substr(4)}),
                                   join(unknown_alg), good + "extra\n"})
        EXPECT_FALSE(parse_signature(bad).has_value()) << bad;
    // Windows line ends and a missing last newline are read as the same file.
    std::string crlf = join(lines);
    // The insertion moves the newline to at + 1, so the search must resume at at + 2. A step of
    // one would find the same newline again and never end.
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
        crlf.insert(at, "\r");
    EXPECT_TRUE(parse_signature(crlf).has_value());
    EXPECT_TRUE(parse_signature(good.substr(0, good.size() - 1)).has_value());
}

TEST(UpdatePublicKey, ReadsTheKeyFileAndRefusesOthers) {
    // The development key of the default build.
    auto dev =
        parse_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzVBOUZFMjdEN0Ey"
                         "RjRDRApSV1ROOUtMWEovNnB4U2dkZTU5L3RMekh6YXJVY2xKN1ozdkFCaDVLQkxlemlB"
                         "dGVMemg3NnJoZwo=");
    ASSERT_TRUE(dev.has_value()) << dev.error();
    const std::array<std::uint8_t, 8> id = {0xcd, 0xf4, 0xa2, 0xd7, 0x27, 0xfe, 0xa9, 0xc5};
    EXPECT_EQ(dev->key_id, id); // "C5A9FE27D7A2F4CD", stored little-endian
    // Adds the outer encoding, so the bad file texts get past the first decoding and are refused
    // for their content. "not base64!" is passed bare, to fail at that first step.
    const auto file_b64 = [](std::string_view text) { return b64(bytes_of(text)); };
    for (const std::string& bad :
         {std::string("not base64!"), file_b64("RWQAAAAAAAAAAA==\n"),
          file_b64("untrusted comment: k\nRWQAAAAA\n"),
          file_b64("untrusted comment: "
                   "k\nRWTN9KLXJ/6pxSgde59/tLzHzarUclJ7Z3vABh5KBLeziAteLzh76rhg\nmore\n")})
        EXPECT_FALSE(parse_public_key(bad).has_value()) << bad;
}

class ReplaceExecutable : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Built from dir, so it must be declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path exe = dir / "tarnovelle";

    void SetUp() override {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the test reads or replaces it.
        std::ofstream(exe) << "old program";
        std::filesystem::permissions(exe, std::filesystem::perms(0755));
    }
    std::string content() const {
        std::ifstream in(exe, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The inode number tells a file that was replaced from one that was overwritten in place,
    // which the content alone cannot show.
    ino_t inode() const {
        struct stat st {};
        ::stat(exe.c_str(), &st);
        return st.st_ino;
    }
    // Counts the folder's entries. One means that the program is there and no temporary file was
    // left beside it.
    std::size_t files_in_folder() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }
};

TEST_F(ReplaceExecutable, RenamesANewFileIntoPlace) {
    const auto before = inode();
    // A process running the old program keeps its file: the new one is another file.
    std::ifstream held(exe);
    ASSERT_TRUE(replace_executable(exe, bytes_of("new program")).has_value());
    EXPECT_EQ(content(), "new program");
    EXPECT_NE(inode(), before);
    // The new file must have the old one's mode, or the program could no longer be started.
    EXPECT_EQ(std::filesystem::status(exe).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(files_in_folder(), 1u);
    // Nothing was read from held before the swap, so this text comes from the old file, which
    // stays readable while it is open even though its name now leads to the new one.
    std::string old{std::istreambuf_iterator<char>(held), {}};
    EXPECT_EQ(old, "old program");
}

TEST_F(ReplaceExecutable, AFailedWriteLeavesTheProgramAsItWas) {
    // A file-size limit makes the write fail half-way, as a full disk would.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone; an unprivileged process could not raise the hard one again. Of
    // the 100000 bytes below, at most 4096 fit.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(100000, 'x');
    auto r = replace_executable(exe, bytes_of(big));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit, so the signal is never active while the limit is low. Both are
    // restored before the first ASSERT, which may leave the test early.
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("installation impossible"), std::string::npos) << r.error();
    // The system's reason is the French one, never its English text.
    EXPECT_EQ(r.error().find("File too large"), std::string::npos) << r.error();
    // The failure must strike the new file and not the program, and the part already written must
    // be removed again.
    EXPECT_EQ(content(), "old program");
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(ReplaceExecutable, RefusesWhatIsNotAnInstalledFile) {
    // The first target does not exist and the second is the folder itself. Replacing needs an
    // existing file, so neither call may create or change anything, as the file count below
    // confirms.
    for (const auto& target : {dir / "absent", dir.path()}) {
        auto r = replace_executable(target, bytes_of("new program"));
        EXPECT_FALSE(r.has_value()) << target;
    }
    EXPECT_EQ(content(), "old program");
    EXPECT_EQ(files_in_folder(), 1u);
}

} // namespace
