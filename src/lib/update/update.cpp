/*
 * Decides whether a release manifest offers something newer, checks minisign signatures over
 * package bytes, and swaps the installed executable. read_manifest runs the version and
 * signature-text checks and yields an Offer that keeps the signature as text. That text has to go
 * through parse_signature again, and verify has to accept the downloaded bytes under a key from
 * parse_public_key, before replace_executable is called, because replace_executable checks no
 * signature itself. The functions share no state; each refusal comes back as a message or an empty
 * optional.
 */
#include "update.hpp"

#include "../crypto/base64.hpp"
#include "../error_texts.hpp"
#include "../files.hpp"
#include "../json_limits.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace tnv::update {

using json = nlohmann::json;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Plain ASCII ranges are used instead of std::isalnum, so the current locale cannot widen what a
// version may contain.
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The empty test matters because std::all_of is true for an empty range, and an empty part must
// not pass as a number.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric part: digits only, no leading zero, and within 64 bits.
std::optional<std::uint64_t> number_part(std::string_view s) {
    // "0" passes and "01" does not, so a value has a single spelling.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports an error when the digits exceed 64 bits: 18446744073709551615 is
    // accepted, 18446744073709551616 is refused instead of wrapping.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Gives at least one part, and keeps empty ones: "" gives one empty part and "1.2." gives "1", "2"
// and "". Callers rely on this to notice stray separators. The parts are views into the storage
// behind `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Dot-separated identifiers of a pre-release or build part; none may be empty.
bool identifiers(std::string_view s, bool numeric_without_leading_zero,
                 std::vector<std::string>* out) {
    // On a refusal `out` may already hold the identifiers before the bad one; parse_version then
    // returns nothing, so the partial list is dropped with its Version.
    for (auto id : split(s, '.')) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
        // Only purely numeric identifiers are concerned: "01" is refused while "0" and "01a" pass.
        // compare depends on this when it ranks numbers by their length.
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0')
            return false;
        if (out != nullptr) out->emplace_back(id);
    }
    return true;
}

// Standard Base64 with its padding, decoded strictly into exactly N bytes.
template <std::size_t N> bool decode_exact(std::string_view b64, std::array<std::uint8_t, N>& out) {
    return base64::decode_into(b64, base64::Form::standard, out) == N;
}

// The lines of a small text file; a last line without its newline counts, "\r\n" is taken too,
// and empty lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // "a\r\n\r\n" splits into "a\r", "\r" and "", and ends as the single line "a". The carriage
    // returns go first, otherwise the second line would not count as empty. Empty lines in the
    // middle stay and so change the line count the parsers test. The result points into `text`.
    auto lines = split(text, '\n');
    for (auto& l : lines)
        if (l.ends_with('\r')) l.remove_suffix(1);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Both prefixes include the space after the colon; parse_signature cuts exactly kTrusted.size()
// characters to reach the comment's own text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string manifest_error(std::string_view what) {
    return "manifeste de mise à jour invalide : " + std::string(what);
}

// `where` serves only the error message: it is the path in front of the key, such as
// "platforms.linux-x86_64.", and is empty for top-level fields. A missing key and a value of
// another type give the same error.
std::expected<std::string, std::string> text_field(const json& obj, std::string_view key,
                                                   std::string_view where) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::unexpected(
            manifest_error("« " + std::string(where) + std::string(key) + " » doit être un texte"));
    return it->get<std::string>();
}

} // namespace

// Parts are cut from the right-hand side inwards: "1.2.0-rc.1+b7" loses "b7", then yields the
// pre-release {"rc", "1"}, and leaves "1.2.0". The build part must go first because it may contain
// '-': in "1.0.0+a-b" the dash starts no pre-release. The pre-release must go before the split on
// dots because it may contain dots.
std::optional<Version> parse_version(std::string_view text) {
    Version v;
    auto core = text;
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        if (!identifiers(core.substr(plus + 1), false, nullptr)) return std::nullopt;
        core = core.substr(0, plus);
    }
    // The first dash is the separator, so later ones belong to the identifier: "1.0.0-a-b" has the
    // single pre-release identifier "a-b".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        if (!identifiers(core.substr(dash + 1), true, &v.pre)) return std::nullopt;
        core = core.substr(0, dash);
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    auto ma = number_part(parts[0]), mi = number_part(parts[1]), pa = number_part(parts[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

// Both versions are expected to come from parse_version, whose refusal of leading zeros the
// numeric branch needs. For 1.0.0-rc.2 and 1.0.0-rc.10 the "rc" parts tie, then "2" is shorter
// than "10", so the first ranks lower; a plain text comparison would give the reverse.
std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0)
        return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        // Numeric identifiers are never converted, so one with more digits than 64 bits can hold
        // still compares correctly.
        if (xn && yn) {
            // Same digits without leading zeros: the longer is the larger.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters or dashes: 1.0.0-1 comes before
            // 1.0.0-alpha.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // Every shared identifier is equal here, so the longer list wins: 1.0.0-rc is below
    // 1.0.0-rc.1. Two releases with equal numbers have empty lists and compare equal.
    return a.pre.size() <=> b.pre.size();
}

// Chosen when compiling, from the target processor. The text must match a member name under
// "platforms" in the manifest exactly.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // Besides requiring something after the scheme, this keeps url[i] in the loop below within
    // bounds.
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    const auto rest = url.substr(scheme.size());
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
    // The whole address is scanned. The bound 0x20 covers the space as well as tab, carriage
    // return and line feed, which could otherwise split a request line; bytes above 0x7f are let
    // through.
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>';
    });
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    const auto bad = [](std::string_view why) {
        return std::unexpected("clé publique de mise à jour invalide : " + std::string(why));
    };
    const auto decoded = base64::decode(base64_file, base64::Form::standard);
    if (!decoded) return bad("Base64 illisible");
    // `lines` holds views into this string, so it must stay alive until the key line has been
    // decoded.
    const std::string file(decoded->begin(), decoded->end());
    const auto lines = lines_of(file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return bad("une ligne de commentaire puis la ligne de la clé sont attendues");
    // The key line decodes to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the
    // Ed25519 key, hence the offsets 2 and 10 below.
    std::array<std::uint8_t, 42> raw{};
    if (!decode_exact(lines[1], raw)) return bad("ligne de la clé illisible");
    if (raw[0] != 'E' || raw[1] != 'd') return bad("algorithme inconnu");
    PublicKey k;
    std::copy_n(raw.begin() + 2, 8, k.key_id.begin());
    std::copy_n(raw.begin() + 10, 32, k.key.begin());
    return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const auto bad = [](std::string_view why) {
        return std::unexpected("signature de mise à jour invalide : " + std::string(why));
    };
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return bad("quatre lignes sont attendues (commentaire, signature, commentaire de "
                   "confiance, signature globale)");
    // The same layout as the key line, with a 64-byte signature in place of the key: 2 + 8 + 64 =
    // 74.
    std::array<std::uint8_t, 74> raw{};
    if (!decode_exact(lines[1], raw)) return bad("ligne de signature illisible");
    Signature s;
    if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) return bad("algorithme inconnu");
    s.prehashed = raw[1] == 'D';
    std::copy_n(raw.begin() + 2, 8, s.key_id.begin());
    std::copy_n(raw.begin() + 10, 64, s.signature.begin());
    // Stored without its prefix, because the global signature covers only the comment's text;
    // keeping the prefix would make verify fail.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    if (!decode_exact(lines[3], s.global_signature)) return bad("signature globale illisible");
    return s;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> package) {
    // The id only tells which key was used and proves nothing; testing it first gives a clearer
    // reason than a failed signature check.
    if (sig.key_id != key.key_id)
        return std::unexpected(
            "signature refusée : le paquet n'est pas signé par la clé de l'application");
    // Declared outside the branch because signed_bytes may point into it until the signature check
    // is over.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> signed_bytes = package;
    if (sig.prehashed) {
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr,
                           0);
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    key.key.data()) != 0)
        return std::unexpected("signature refusée : le paquet ne correspond pas à sa signature");
    // The global message is the 64 raw signature bytes followed directly by the comment. This
    // binds the comment to this very signature, so a comment taken from another release does not
    // verify. The version that check_signed_version reads is only proven once this passes.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return std::unexpected("signature refusée : commentaire de confiance altéré");
    return {};
}

// For a comment "file:app\tversion:1.2.0" the first field is skipped and "1.2.0" is compared with
// `version`. A second version field is refused even if it repeats the same text.
std::expected<void, std::string> check_signed_version(const Signature& sig,
                                                      std::string_view version) {
    constexpr std::string_view field = "version:";
    std::optional<std::string_view> named;
    for (auto f : split(sig.trusted_comment, '\t')) {
        if (!f.starts_with(field)) continue;
        if (named)
            return std::unexpected(std::string(
                "signature refusée : le commentaire de confiance nomme plusieurs versions"));
        named = f.substr(field.size());
    }
    // An empty optional differs from any text, so a comment without a version field is refused
    // here too. The comparison is on the text: "1.2.0+b1" does not match "1.2.0", although compare
    // ranks them equal.
    if (named != version)
        return std::unexpected("signature refusée : le paquet signé n'est pas la version " +
                               std::string(version) + " annoncée");
    return {};
}

std::expected<std::optional<Offer>, std::string>
read_manifest(std::string_view text, std::string_view running_version, std::string_view platform) {
    // The size is tested first, so that an oversized text costs no scanning; json_text_problem
    // then sees the raw text before the parser builds anything from it.
    if (text.size() > kMaxManifestBytes) return std::unexpected(manifest_error("trop volumineux"));
    if (auto problem = json_text_problem(text)) return std::unexpected(manifest_error(*problem));
    // The last argument turns parse exceptions off; malformed text gives a discarded value, caught
    // on the next line.
    const json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object())
        return std::unexpected(manifest_error("objet JSON attendu"));

    auto version_text = text_field(m, "version", "");
    if (!version_text) return std::unexpected(version_text.error());
    const auto offered = parse_version(*version_text);
    if (!offered)
        return std::unexpected(manifest_error("version « " + *version_text + " » non conforme"));
    const auto running = parse_version(running_version);
    if (!running) return std::unexpected("version de l'application non conforme");
    // An equal or older version is a success without an offer. It returns before notes, platforms
    // and signature are looked at, so mistakes in those go unreported for such a manifest.
    if (compare(*offered, *running) != std::strong_ordering::greater) return std::nullopt;

    Offer o;
    o.version = *version_text;
    // Absent and null notes both leave the text empty; any other type than text refuses the whole
    // manifest.
    if (auto n = m.find("notes"); n != m.end() && !n->is_null()) {
        auto notes = text_field(m, "notes", "");
        if (!notes) return std::unexpected(notes.error());
        o.notes = std::move(*notes);
    }
    auto platforms = m.find("platforms");
    if (platforms == m.end() || !platforms->is_object())
        return std::unexpected(manifest_error("« platforms » doit être un objet"));
    auto entry = platforms->find(platform);
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected(manifest_error("aucun paquet pour " + std::string(platform)));
    const std::string where = "platforms." + std::string(platform) + ".";
    auto url = text_field(*entry, "url", where);
    if (!url) return std::unexpected(url.error());
    if (!is_https_url(*url))
        return std::unexpected(manifest_error("l'adresse du paquet doit être en https://"));
    auto signature = text_field(*entry, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    auto sig = parse_signature(*signature);
    if (!sig) return std::unexpected(sig.error());
    // Refused before anything is asked; the comment itself is verified with the package.
    if (auto named = check_signed_version(*sig, o.version); !named)
        return std::unexpected(named.error());
    // `sig` owns copies of what it parsed, and the Offer keeps the original text because the full
    // signature is needed again at install.
    o.url = std::move(*url);
    o.signature = std::move(*signature);
    return o;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> package) {
    // The lambda copies the span, not the bytes, so the package must stay in memory until
    // save_file returns.
    auto saved = save_file(executable, SaveMode::executable,
                           {[package](int fd) { return write_all(fd, package); }});
    if (saved) return {};
    // Which step failed, in the installer's words.
    std::string what;
    // Each step is turned into the path or operation to name in the message. A target that is not
    // a regular file returns at once, without a system error text; the other steps share the final
    // message, which adds it.
    switch (saved.error().step) {
    case SaveStep::not_regular:
        return std::unexpected("installation impossible : " + executable.string() +
                               " n'est pas un fichier");
    case SaveStep::target:
        what = executable.string();
        break;
    // Both concern the folder, since the new file is created beside the executable; its path tells
    // the user where access is lacking.
    case SaveStep::folder:
    case SaveStep::create:
        what = executable.parent_path().string();
        break;
    case SaveStep::mode:
        what = "droits";
        break;
    case SaveStep::write:
    case SaveStep::close:
        what = "écriture";
        break;
    case SaveStep::flush:
        what = "écriture sur disque";
        break;
    case SaveStep::rename:
        what = "remplacement";
        break;
    }
    return std::unexpected("installation impossible (" + what +
                           ") : " + system_error_text(saved.error().error));
}

} // namespace tnv::update
