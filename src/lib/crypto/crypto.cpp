/*
 * Encrypts records with AES-256-GCM through OpenSSL and derives keys with Argon2id through
 * libsodium. A blob is nonce, ciphertext, tag; the JSON and key-wrapping functions are layers over
 * encrypt_blob and decrypt_blob, while the piecewise sealer and the blob opener keep one cipher
 * context across calls. Both directions start from start_gcm, and decrypted text is handed out
 * only once its tag has matched. The account derivations join the secret and the machine
 * identifier in a wiping buffer, decode the salt, and run Argon2id on a separate stack.
 */
#include "crypto.hpp"

#include "../check_text.hpp"
#include "../error_texts.hpp"
#include "../platform.hpp"
#include "../system.hpp"
#include "base64.hpp"

#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <sodium.h>

namespace tnv {

namespace {

constexpr std::string_view kEncryptFailed = "chiffrement AES échoué";
constexpr std::string_view kBlobTooShort = "blob chiffré trop court";
constexpr std::string_view kDecryptFailed = "déchiffrement échoué — clé ou données corrompues";
constexpr std::size_t kSaltBytes = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Starts AES-256-GCM with a 12-byte nonce in either direction.
CipherCtx start_gcm(const Key32& key, const std::uint8_t* nonce, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are the
    // key and nonce given, since the nonce is read with the length in force.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce, encrypt ? 1 : 0) != 1)
        return nullptr;
    return ctx;
}

// Unpadded Base64 of either alphabet, decoded strictly; the error names the first reason.
std::expected<Bytes, std::string> base64_decode(std::string_view text, base64::Form form) {
    auto out = base64::decode(text, form);
    if (!out) return std::unexpected(base64::refusal(text, form));
    return std::move(*out);
}

// The machine identifier, trimmed; the error is the platform's reading error.
std::expected<std::string, std::string> machine_identifier() {
    auto id = platform().machine_id();
    if (!id) return std::unexpected(id.error());
    return std::string(text::trim(*id));
}

// Secret immediately followed by the machine identifier; wipes itself.
SecretBytes derivation_input(std::string_view secret, std::string_view machine) {
    SecretBytes in;
    // Room for both parts at once, so that neither append has to move the secret to a larger
    // buffer.
    in.reserve(secret.size() + machine.size());
    in.append(secret);
    in.append(machine);
    return in;
}

// 16 random bytes come out as 22 unpadded Base64 characters in either alphabet.
std::string random_salt(base64::Form form) {
    std::uint8_t salt[kSaltBytes];
    platform().random_bytes(salt);
    return base64::encode(salt, form);
}

// sodium_init picks the vectorised Argon2 code; without it the portable one runs.
bool sodium_ready() {
    // The static makes this run once, even with several threads arriving together. sodium_init
    // gives 1 when the library was already set up, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// One Argon2id computation and where its result goes.
struct Derivation {
    std::span<const std::uint8_t> input;
    std::span<const std::uint8_t> salt;
    Argon2Cost cost;
    std::span<std::uint8_t, 32> out;
    // Starts as a failure, so a derivation that never ran is not taken for a success.
    int result = -1;
};

// Has the plain function-and-pointer shape that run_on_wiped_stack takes, so inputs and result
// travel through the Derivation. libsodium wants the memory in bytes: 65536 KiB times 1024 is
// 67108864, or 64 MiB.
void run_derivation(void* arg) {
    auto& d = *static_cast<Derivation*>(arg);
    d.result = crypto_pwhash(d.out.data(), d.out.size(),
                             reinterpret_cast<const char*>(d.input.data()), d.input.size(),
                             d.salt.data(), d.cost.passes,
                             static_cast<std::size_t>(d.cost.memory_kib) * 1024,
                             crypto_pwhash_ALG_ARGON2ID13);
}

// Argon2's frames with room to spare, the sanitizers' additions and the thread's own block
// (glibc keeps it at the top of the stack it is given) included.
constexpr std::size_t kDerivationStack = std::size_t{512} * 1024;

// libsodium leaves copies of its output, and of what it computed from its input, in the stack
// frames it used below its caller. So the derivation runs on a stack of its own, wiped once it
// has ended.
bool derive_on_own_stack(Derivation& d) {
    return run_on_wiped_stack(kDerivationStack, run_derivation, &d);
}

} // namespace

namespace {

// Encrypts `plain` into `out`, of its length, in pieces whose lengths the cipher's int carries.
bool encrypt_pieces(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> plain,
                    std::span<std::uint8_t> out) {
    if (out.size() != plain.size()) return false;
    std::size_t done = 0;
    while (done < plain.size()) {
        // The cipher takes an int length, so a longer text goes in pieces of at most 1073741823
        // bytes: 3 GiB takes three full pieces and a last one of 3 bytes. An empty text skips the
        // loop and succeeds.
        const int n = static_cast<int>(std::min<std::size_t>(plain.size() - done, INT_MAX / 2));
        int len = 0;
        // GCM gives out as many bytes as it takes in, so any other count would put the following
        // pieces at the wrong offset.
        if (EVP_EncryptUpdate(ctx, out.data() + done, &len, plain.data() + done, n) != 1 ||
            len != n)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Ends the message and gives its tag.
bool encrypt_tag(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t, kTagBytes> tag) {
    // GCM holds no bytes back, so the final call should write nothing; this buffer only gives it a
    // valid place to point to. The tag can be read only after that call.
    std::uint8_t rest[kTagBytes];
    int len = 0;
    return EVP_EncryptFinal_ex(ctx, rest, &len) == 1 && len == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                               tag.data()) == 1;
}

} // namespace

bool aes256gcm_seal(const Key32& key, std::span<const std::uint8_t, kNonceBytes> nonce,
                    std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
    // Keeps ciphertext and tag together within INT_MAX, the most that open_sealed accepts. The
    // output must fit exactly, because the tag's place is worked out from the text's length.
    if (plain.size() > static_cast<std::size_t>(INT_MAX) - kTagBytes ||
        out.size() != plain.size() + kTagBytes)
        return false;
    auto ctx = start_gcm(key, nonce.data(), true);
    return ctx && encrypt_pieces(ctx.get(), plain, out.first(plain.size())) &&
           encrypt_tag(ctx.get(), out.subspan(plain.size()).first<kTagBytes>());
}

// Defined here so that the header needs no OpenSSL types.
struct GcmSealer::Cipher {
    CipherCtx ctx;
};

GcmSealer::GcmSealer(std::unique_ptr<Cipher> cipher) : cipher_(std::move(cipher)) {}
GcmSealer::GcmSealer(GcmSealer&&) noexcept = default;
GcmSealer& GcmSealer::operator=(GcmSealer&&) noexcept = default;
GcmSealer::~GcmSealer() = default; // freeing the context also clears the key schedule

std::optional<GcmSealer> GcmSealer::start(const Key32& key,
                                          std::span<const std::uint8_t, kNonceBytes> nonce) {
    auto cipher = std::make_unique<Cipher>();
    cipher->ctx = start_gcm(key, nonce.data(), true);
    if (!cipher->ctx) return std::nullopt;
    return GcmSealer(std::move(cipher));
}

// Moving a sealer takes its cipher away, so update and finish may only be called on the object
// that now holds it. A false result leaves the message unfinished, and the caller should drop it.
bool GcmSealer::update(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
    return encrypt_pieces(cipher_->ctx.get(), plain, out);
}

bool GcmSealer::finish(std::span<std::uint8_t, kTagBytes> tag) {
    return encrypt_tag(cipher_->ctx.get(), tag);
}

namespace {

// Decrypts `sealed` (ciphertext, then tag) into `plain` with a context whose key and nonce are
// set, and checks the tag. On failure `plain` holds nothing that could be read.
bool open_sealed(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> sealed, SecretBytes& plain) {
    // The lower bound keeps the subtraction below from wrapping around; the upper one lets the
    // whole text go through a single call with an int length.
    if (sealed.size() < kTagBytes || sealed.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const std::size_t n = sealed.size() - kTagBytes;
    std::uint8_t tag[kTagBytes];
    // The tag is copied because OpenSSL's control call takes a pointer to non-const data.
    std::copy_n(sealed.data() + n, kTagBytes, tag);
    plain.resize(n);
    int len = 0;
    int fin = 0;
    // An empty text has no bytes to decrypt and its buffer may have no storage, so only the tag is
    // checked. Otherwise the text is written before the tag is verified: it counts as valid only
    // when EVP_DecryptFinal_ex succeeds, and clear wipes it if any step fails.
    if ((n != 0 && EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data(),
                                     static_cast<int>(n)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) != 1) {
        plain.clear();
        return false;
    }
    return true;
}

} // namespace

std::optional<SecretBytes> aes256gcm_open(const Key32& key,
                                          std::span<const std::uint8_t, kNonceBytes> nonce,
                                          std::span<const std::uint8_t> sealed) {
    auto ctx = start_gcm(key, nonce.data(), false);
    if (!ctx) return std::nullopt;
    SecretBytes plain;
    if (!open_sealed(ctx.get(), sealed, plain)) return std::nullopt;
    return plain;
}

struct BlobOpener::Cipher {
    CipherCtx ctx;
};

BlobOpener::BlobOpener(const Key32& key) : cipher_(std::make_unique<Cipher>()) {
    // Only fills the parameter while the key is set up; open gives each blob's own nonce before
    // decrypting. A constructor cannot return an error, so a failed setup leaves a null context,
    // which open reports as a decryption failure.
    const std::uint8_t no_nonce[kNonceBytes] = {};
    cipher_->ctx = start_gcm(key, no_nonce, false);
}

BlobOpener::~BlobOpener() = default;

std::expected<void, std::string> BlobOpener::open(std::span<const std::uint8_t> blob,
                                                  SecretBytes& plain) {
    // Rejects only blobs with nothing after the nonce. A 20-byte blob passes here, but its 8
    // remaining bytes cannot hold a tag, so open_sealed refuses it and the error is the decryption
    // one. decrypt_blob draws the same line.
    if (blob.size() < kNonceBytes + 1) {
        plain.clear();
        return std::unexpected(std::string(kBlobTooShort));
    }
    // A new nonce under the key already set up; the context starts a new message with it.
    EVP_CIPHER_CTX* ctx = cipher_->ctx.get();
    // A null cipher and key keep those already in the context, which saves the key setup for each
    // blob.
    if (!ctx || EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, blob.data(), 0) != 1 ||
        !open_sealed(ctx, blob.subspan(kNonceBytes), plain)) {
        plain.clear();
        return std::unexpected(std::string(kDecryptFailed));
    }
    return {};
}

std::expected<Bytes, std::string> encrypt_blob(const Key32& key,
                                               std::span<const std::uint8_t> plain) {
    // Tested before the allocation, so an oversized text costs no memory.
    if (plain.size() > static_cast<std::size_t>(INT_MAX) - kTagBytes)
        return std::unexpected(std::string(kEncryptFailed));
    // The whole blob is allocated once and the ciphertext written in place behind the nonce. The
    // nonce is drawn anew for each call, since GCM breaks down when one is repeated under the same
    // key.
    Bytes out(kNonceBytes + plain.size() + kTagBytes);
    platform().random_bytes(std::span(out.data(), kNonceBytes));
    if (!aes256gcm_seal(key, std::span<const std::uint8_t, kNonceBytes>(out.data(), kNonceBytes),
                        plain, std::span(out).subspan(kNonceBytes)))
        return std::unexpected(std::string(kEncryptFailed));
    return out;
}

std::expected<SecretBytes, std::string> decrypt_blob(const Key32& key,
                                                     std::span<const std::uint8_t> blob) {
    if (blob.size() < kNonceBytes + 1) return std::unexpected(std::string(kBlobTooShort));
    auto plain = aes256gcm_open(key, blob.first<kNonceBytes>(), blob.subspan(kNonceBytes));
    if (!plain) return std::unexpected(std::string(kDecryptFailed));
    return std::move(*plain);
}

std::expected<std::string, std::string> wrap_key(const Key32& kek, const Key32& key) {
    // 12 bytes of nonce, 32 of key and 16 of tag make 60, which Base64 turns into 80 characters
    // with no padding needed.
    auto blob = encrypt_blob(kek, key.span());
    if (!blob) return std::unexpected(blob.error());
    return base64url_encode(*blob);
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump();
}

std::expected<Bytes, std::string> encrypt_json(const Key32& key, const nlohmann::json& value) {
    std::string text;
    // A string that is not UTF-8 makes the dump throw; it is caught here so that callers get an
    // error value like any other failure.
    try {
        text = compact_json(value);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(json_exception_text(e));
    }
    return encrypt_blob(key,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<nlohmann::json, std::string> decrypt_json(const Key32& key,
                                                        std::span<const std::uint8_t> blob) {
    auto plain = decrypt_blob(key, blob);
    if (!plain) return std::unexpected(plain.error());
    // With exceptions turned off, the parser marks bad input as discarded instead of throwing. The
    // text is parsed from a view, so no unwiped copy of it is made first.
    auto value = nlohmann::json::parse(plain->view(), nullptr, false);
    if (value.is_discarded())
        return std::unexpected(std::string("JSON invalide après déchiffrement"));
    return value;
}

std::expected<Key32, std::string> argon2id(std::span<const std::uint8_t> input,
                                           std::span<const std::uint8_t> salt, Argon2Cost cost) {
    // libsodium's Argon2id takes salts of exactly 16 bytes, which is what every salt here has.
    if (salt.size() < 8) return std::unexpected(std::string("sel trop court (8 octets au moins)"));
    // The first test only gives very short salts their own message: 5 bytes stop there, 12 bytes
    // stop here.
    if (salt.size() != crypto_pwhash_SALTBYTES)
        return std::unexpected("sel de " + std::to_string(salt.size()) + " octets, 16 attendus");
    Key32 out;
    Derivation d{input, salt, cost, out.span()};
    // The order counts: d.result means something only after the derivation has run. On failure the
    // key is cleared, so no partial output remains.
    if (!sodium_ready() || !derive_on_own_stack(d) || d.result != 0) {
        out.clear();
        return std::unexpected(std::string("calcul Argon2id impossible (mémoire insuffisante ?)"));
    }
    return out;
}

// A 16-byte salt takes 22 characters and a 32-byte hash 43. The cost is written into the string,
// so it must be the one the hash was computed with.
std::string phc_string(std::span<const std::uint8_t> salt, const Key32& hash, Argon2Cost cost) {
    const auto form = base64::Form::standard_unpadded;
    return "$argon2id$v=19$m=" + std::to_string(cost.memory_kib) +
           ",t=" + std::to_string(cost.passes) + ",p=1$" + base64::encode(salt, form) + "$" +
           base64::encode(hash.span(), form);
}

// The machine identifier is part of the input, so the same secret and salt give another key on
// another machine. The salt is in the URL-safe alphabet, as new_kdf_salt writes it.
std::expected<Key32, std::string> derive_kek(std::string_view secret, std::string_view kdf_salt) {
    auto machine = machine_identifier();
    if (!machine)
        return std::unexpected("machine_uid indisponible — KEK non dérivable : " + machine.error());
    const SecretBytes input = derivation_input(secret, *machine);
    auto salt = base64url_decode(kdf_salt);
    if (!salt) return std::unexpected("base64 sel: " + salt.error());
    auto kek = argon2id(input.span(), *salt);
    if (!kek) return std::unexpected("derive_key: " + kek.error());
    return kek;
}

// Uses the same input as derive_kek, so only a different salt keeps the stored hash apart from the
// key. This salt is in the standard alphabet, as new_salt_string writes it, and goes back into the
// PHC string.
std::expected<std::string, std::string> hash_secret(std::string_view secret,
                                                    std::string_view phc_salt) {
    auto machine = machine_identifier();
    if (!machine)
        return std::unexpected(
            "machine_uid indisponible — l'app ne peut pas dériver de clé sûre : " +
            machine.error());
    const SecretBytes input = derivation_input(secret, *machine);
    auto salt = base64_decode(phc_salt, base64::Form::standard_unpadded);
    if (!salt) return std::unexpected("sel invalide : " + salt.error());
    auto hash = argon2id(input.span(), *salt);
    if (!hash) return std::unexpected("dérivation Argon2 : " + hash.error());
    return phc_string(*salt, *hash);
}

std::string new_salt_string() {
    return random_salt(base64::Form::standard_unpadded);
}

std::string new_kdf_salt() {
    return random_salt(base64::Form::url_unpadded);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return base64::encode(bytes, base64::Form::url_unpadded);
}

std::expected<Bytes, std::string> base64url_decode(std::string_view text) {
    return base64_decode(text, base64::Form::url_unpadded);
}

} // namespace tnv
