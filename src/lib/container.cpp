/*
 * Seals bytes into a passphrase-protected export and opens such exports again. Sealing derives a
 * key from the passphrase and a salt, then runs AES-256-GCM in steps: start, any number of update
 * calls, and one finish that yields the tag. The parts must be laid out as header, ciphertext,
 * tag, which seal_export_with does in memory. Opening reads salt and nonce back from the header,
 * derives the same key and gives out plaintext only if the tag matches.
 */
#include "container.hpp"

#include "crypto.hpp"
#include "platform.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <openssl/evp.h>

namespace tnv {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'N', 'V', '1'};
constexpr std::uint8_t kVersion = 1;

// Argon2id v19, 64 MiB, 3 passes, one lane, 32 bytes; the passphrase's bytes as given.
std::expected<Key32, std::string> passphrase_key(std::string_view passphrase,
                                                 std::span<const std::uint8_t> salt) {
    auto key = argon2id(
        {reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()}, salt);
    if (!key) return std::unexpected("dérivation passphrase : " + key.error());
    return key;
}

} // namespace

bool looks_like_container(std::span<const std::uint8_t> bytes) {
    // The minimum of 49 is the 33-byte header plus a 16-byte tag, the size of an export of
    // nothing. The length test comes first so that memcmp never reads past a short input. The
    // version byte is left out, so open_export can name an unsupported version.
    return bytes.size() >= kContainerMin && std::memcmp(bytes.data(), kMagic.data(), 4) == 0;
}

// Allocation may fail and leave ctx null; start_with tests for that before use, and freeing a null
// context does nothing.
struct ContainerSealer::Cipher {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Cipher() { EVP_CIPHER_CTX_free(ctx); } // also clears the key schedule
};

// Header layout: magic at 0 to 3, version at 4, salt at 5 to 20, nonce at 21 to 32, 33 bytes in
// all. open_export reads the same offsets, so the two must change together.
ContainerSealer::ContainerSealer(std::unique_ptr<Cipher> c, std::span<const std::uint8_t, 16> salt,
                                 std::span<const std::uint8_t, 12> nonce)
    : cipher_(std::move(c)) {
    std::memcpy(header_.data(), kMagic.data(), 4);
    header_[4] = kVersion;
    std::memcpy(header_.data() + 5, salt.data(), 16);
    std::memcpy(header_.data() + 21, nonce.data(), 12);
}

// Defaulted here, after Cipher is defined, because destroying a unique_ptr needs the complete
// type.
ContainerSealer::ContainerSealer(ContainerSealer&&) noexcept = default;
ContainerSealer& ContainerSealer::operator=(ContainerSealer&&) noexcept = default;
ContainerSealer::~ContainerSealer() = default;

std::expected<ContainerSealer, std::string>
ContainerSealer::start_with(std::string_view passphrase, std::span<const std::uint8_t, 16> salt,
                            std::span<const std::uint8_t, 12> nonce) {
    auto key = passphrase_key(passphrase, salt);
    if (!key) return std::unexpected(key.error());
    auto c = std::make_unique<Cipher>();
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, since the length must be known when the nonce is read. The context keeps
    // its own key schedule, so the local key may go once this returns.
    if (c->ctx == nullptr ||
        EVP_EncryptInit_ex(c->ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c->ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_EncryptInit_ex(c->ctx, nullptr, nullptr, key->data(), nonce.data()) != 1)
        return std::unexpected(std::string("chiffrement AES-GCM échoué"));
    return ContainerSealer(std::move(c), salt, nonce);
}

std::expected<ContainerSealer, std::string> ContainerSealer::start(std::string_view passphrase) {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    platform().random_bytes(salt);
    platform().random_bytes(nonce);
    return start_with(passphrase, salt, nonce);
}

// Replaces the contents of `out` rather than appending, so a caller feeding several pieces must
// store each result before the next call. GCM ciphertext is as long as its plaintext.
bool ContainerSealer::update(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
    out.resize(plain.size());
    std::size_t done = 0;
    while (done < plain.size()) {
        // OpenSSL takes the length as an int, so larger inputs go in pieces of at most
        // 1,073,741,823 bytes: 3 GiB takes three full pieces and a last one of 3 bytes.
        const int n = static_cast<int>(std::min<std::size_t>(plain.size() - done, INT_MAX / 2));
        int len = 0;
        if (EVP_EncryptUpdate(cipher_->ctx, out.data() + done, &len, plain.data() + done, n) != 1 ||
            len != n)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ContainerSealer::finish(std::array<std::uint8_t, 16>& tag) {
    std::uint8_t rest[16];
    int len = 0;
    // GCM holds back no partial block, so the final call must write nothing; the tag can be
    // fetched only after it.
    return EVP_EncryptFinal_ex(cipher_->ctx, rest, &len) == 1 && len == 0 &&
           EVP_CIPHER_CTX_ctrl(cipher_->ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
}

// A salt and nonce pair must not serve twice with the same passphrase, because GCM loses its
// protection when a key and nonce repeat. seal_export draws both afresh for each export.
std::expected<std::vector<std::uint8_t>, std::string>
seal_export_with(std::span<const std::uint8_t> plain, std::string_view passphrase,
                 std::span<const std::uint8_t, 16> salt, std::span<const std::uint8_t, 12> nonce) {
    auto sealer = ContainerSealer::start_with(passphrase, salt, nonce);
    if (!sealer) return std::unexpected(sealer.error());
    std::vector<std::uint8_t> body;
    std::array<std::uint8_t, 16> tag{};
    if (!sealer->update(plain, body) || !sealer->finish(tag))
        return std::unexpected(std::string("chiffrement AES-GCM échoué"));
    std::vector<std::uint8_t> out;
    // 100 plaintext bytes give 33 + 100 + 16 = 149.
    out.reserve(kContainerHeader + plain.size() + 16);
    out.insert(out.end(), sealer->header().begin(), sealer->header().end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string>
seal_export(std::span<const std::uint8_t> plain, std::string_view passphrase) {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    platform().random_bytes(salt);
    platform().random_bytes(nonce);
    return seal_export_with(plain, passphrase, salt, nonce);
}

std::expected<SecretBytes, std::string> open_export(std::span<const std::uint8_t> c,
                                                    std::string_view passphrase) {
    if (!looks_like_container(c))
        return std::unexpected(std::string("fichier non reconnu comme export chiffré Tarnovelle"));
    // The length check above guarantees at least 49 bytes, so this index and the fixed subspans
    // below stay in range.
    if (c[4] != kVersion)
        return std::unexpected("version d'export " + std::to_string(c[4]) +
                               " non supportée par cette app");
    auto key = passphrase_key(passphrase, c.subspan(5, 16));
    if (!key) return std::unexpected(key.error());
    // The last argument holds ciphertext and tag together. A wrong passphrase and an altered file
    // both end as a tag mismatch, hence one message for the two.
    auto plain = aes256gcm_open(*key, c.subspan<21, 12>(), c.subspan(kContainerHeader));
    if (!plain) return std::unexpected(std::string("passphrase incorrecte ou fichier corrompu"));
    return std::move(*plain);
}

} // namespace tnv
