#pragma once
// What the updater decides without the network: the update manifest, version order, minisign
// signatures and putting a verified package in place of the installed executable. Everything
// here reads untrusted bytes and answers a French reason when it refuses them.
//
// The manifest (JSON, at most kMaxManifestBytes):
//   { "version": "1.2.0", "notes": "text, may be empty",
//     "platforms": { "linux-x86_64": { "url": "https://…", "signature": "<.minisig text>" } } }
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tnv::update {

inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

// A semantic version (MAJOR.MINOR.PATCH, optional pre-release; build metadata is read and
// plays no part in the order). Numbers compare as numbers: 1.1.10 > 1.1.2.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre; // empty for a release
};
std::optional<Version> parse_version(std::string_view text);
std::strong_ordering compare(const Version& a, const Version& b);

// The key of the package this build installs, for instance "linux-x86_64".
std::string_view platform_key();

// An https:// address with a host, and nothing in it that a request line could not carry.
bool is_https_url(std::string_view url);

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};
// The configured key: the Base64 text of a minisign public-key file (a comment line, then the
// key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

struct Signature {
    bool prehashed = false; // "ED": the signature covers the package's BLAKE2b-512
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{}; // covers signature + trusted comment
};
// The text of a minisign signature file (four lines).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Both signatures, by the configured key.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> package);

// The manifest's version is covered by no signature, so the release signer names it in the
// trusted comment: among the comment's tab-separated fields, exactly one "version:<text>",
// whose text is the manifest's version as written. Anything else is refused, so that a signed
// older package cannot be offered as a newer one.
std::expected<void, std::string> check_signed_version(const Signature& sig,
                                                      std::string_view version);

struct Offer {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature; // checked to parse and to name `version`; verified at install
};
// Nothing when the manifest's version is not newer than the running one (no downgrade).
std::expected<std::optional<Offer>, std::string>
read_manifest(std::string_view text, std::string_view running_version, std::string_view platform);

// Writes the package into a new file beside the executable, with the executable's permission
// bits, flushed to disk, then renames it over the executable. On any failure the executable is
// left as it was and the new file is removed.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> package);

} // namespace tnv::update
