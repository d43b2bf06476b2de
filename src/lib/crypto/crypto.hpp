#pragma once
// The record cipher (AES-256-GCM blobs: nonce, ciphertext, tag) and the Argon2id derivations
// bound to the machine identifier.
#include "secret.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tnv {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

std::expected<Bytes, std::string> encrypt_blob(const Key32& key,
                                               std::span<const std::uint8_t> plain);
std::expected<SecretBytes, std::string> decrypt_blob(const Key32& key,
                                                     std::span<const std::uint8_t> blob);
// Opens the blobs of a whole table under one key: the cipher takes the key once and each blob
// only brings its nonce, and the plain text goes into a buffer whose room is used again.
class BlobOpener {
  public:
    explicit BlobOpener(const Key32& key);
    ~BlobOpener();
    BlobOpener(const BlobOpener&) = delete;
    BlobOpener& operator=(const BlobOpener&) = delete;

    // The plain text of one blob into `plain`; the errors are decrypt_blob's, and on one
    // `plain` is left empty.
    std::expected<void, std::string> open(std::span<const std::uint8_t> blob, SecretBytes& plain);

  private:
    struct Cipher;
    std::unique_ptr<Cipher> cipher_;
};
// AES-256-GCM with a given nonce and no associated data: `out` receives the ciphertext then
// the tag (plain.size() + 16 bytes). The export container uses these with its own layout.
bool aes256gcm_seal(const Key32& key, std::span<const std::uint8_t, kNonceBytes> nonce,
                    std::span<const std::uint8_t> plain, std::span<std::uint8_t> out);
std::optional<SecretBytes> aes256gcm_open(const Key32& key,
                                          std::span<const std::uint8_t, kNonceBytes> nonce,
                                          std::span<const std::uint8_t> sealed);
// AES-256-GCM sealing of a text given piece by piece, with a given nonce and no associated
// data: the ciphertext of each piece in turn, then the tag; the bytes are those aes256gcm_seal
// gives for the whole text. The export container seals its text so.
class GcmSealer {
  public:
    // Nothing when the cipher cannot be set up.
    static std::optional<GcmSealer> start(const Key32& key,
                                          std::span<const std::uint8_t, kNonceBytes> nonce);
    GcmSealer(GcmSealer&&) noexcept;
    GcmSealer& operator=(GcmSealer&&) noexcept;
    ~GcmSealer();

    // The ciphertext of the next piece into `out`, which has the piece's length.
    bool update(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out);
    // The tag, once every piece went through update.
    bool finish(std::span<std::uint8_t, kTagBytes> tag);

  private:
    struct Cipher;
    explicit GcmSealer(std::unique_ptr<Cipher> cipher);
    std::unique_ptr<Cipher> cipher_;
};
// Compact JSON text, object keys in ascending byte order.
std::expected<Bytes, std::string> encrypt_json(const Key32& key, const nlohmann::json& value);
std::expected<nlohmann::json, std::string> decrypt_json(const Key32& key,
                                                        std::span<const std::uint8_t> blob);

// Argon2id (v19, 64 MiB, t=3, p=1) over secret + machine identifier.
std::expected<Key32, std::string> derive_kek(std::string_view secret, std::string_view kdf_salt);
// PHC string "$argon2id$v=19$m=65536,t=3,p=1$<salt>$<hash>".
std::expected<std::string, std::string> hash_secret(std::string_view secret,
                                                    std::string_view phc_salt);
std::string new_salt_string();
std::string new_kdf_salt();

// A key sealed with encrypt_blob under a key-encryption key, as unpadded URL-safe Base64
// (80 characters): the stored form of a wrapped data key.
std::expected<std::string, std::string> wrap_key(const Key32& kek, const Key32& key);

// Compact JSON text as every native writer emits it. Throws nlohmann::json::type_error when a
// string is not UTF-8 (encrypt_json turns that into its error text).
std::string compact_json(const nlohmann::json& value);

// Base64 with the URL-safe alphabet and no padding: settings values, wrapped keys, KDF salts.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: padding, characters outside the alphabet and non-zero trailing bits are refused.
std::expected<Bytes, std::string> base64url_decode(std::string_view text);

// The Argon2id cost; every account derivation uses kAccountCost.
struct Argon2Cost {
    std::uint32_t memory_kib;
    std::uint32_t passes;
};
inline constexpr Argon2Cost kAccountCost{65536, 3};

// Argon2id v19, one lane, 32-byte output, no secret key or associated data.
std::expected<Key32, std::string> argon2id(std::span<const std::uint8_t> input,
                                           std::span<const std::uint8_t> salt,
                                           Argon2Cost cost = kAccountCost);
// The PHC string of such a result, in the reference encoding.
std::string phc_string(std::span<const std::uint8_t> salt, const Key32& hash,
                       Argon2Cost cost = kAccountCost);

} // namespace tnv
