/*
 * Seals a text under a passphrase into a self-describing container and opens it again. Sealing
 * takes a salt and a nonce, derives an Argon2id key from the passphrase and the salt, and runs the
 * text through AES-256-GCM. The sealer keeps the 33 header bytes, which the caller writes ahead of
 * the ciphertext, with the tag last. Opening reads the salt and the nonce back from fixed offsets
 * in that header. One-shot sealing is built on the piecewise sealer, so both give the same bytes.
 */
#include "container.hpp"

#include "../platform.hpp"
#include "crypto.hpp"

#include <array>
#include <cstring>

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
    // The length is tested first, so that the comparison here and the fixed offsets in open_export
    // stay in range. 33 header bytes and a 16-byte tag make 49, the container of an empty text.
    return bytes.size() >= kContainerMin && std::memcmp(bytes.data(), kMagic.data(), 4) == 0;
}

ContainerSealer::ContainerSealer(GcmSealer gcm, std::span<const std::uint8_t, 16> salt,
                                 std::span<const std::uint8_t, 12> nonce)
    : gcm_(std::move(gcm)) {
    // Offsets 0 to 3 hold the magic, 4 the version, 5 to 20 the salt and 21 to 32 the nonce, which
    // fills the 33 bytes. open_export reads the same offsets, so the two must change together.
    std::memcpy(header_.data(), kMagic.data(), 4);
    header_[4] = kVersion;
    std::memcpy(header_.data() + 5, salt.data(), 16);
    std::memcpy(header_.data() + 21, nonce.data(), 12);
}

ContainerSealer::ContainerSealer(ContainerSealer&&) noexcept = default;
ContainerSealer& ContainerSealer::operator=(ContainerSealer&&) noexcept = default;
ContainerSealer::~ContainerSealer() = default;

std::expected<ContainerSealer, std::string>
ContainerSealer::start_with(std::string_view passphrase, std::span<const std::uint8_t, 16> salt,
                            std::span<const std::uint8_t, 12> nonce) {
    auto key = passphrase_key(passphrase, salt);
    if (!key) return std::unexpected(key.error());
    auto gcm = GcmSealer::start(*key, nonce);
    if (!gcm) return std::unexpected(std::string("chiffrement AES-GCM échoué"));
    return ContainerSealer(std::move(*gcm), salt, nonce);
}

std::expected<ContainerSealer, std::string> ContainerSealer::start(std::string_view passphrase) {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    // A new salt gives each container its own key even when the passphrase is used again; a GCM
    // key and nonce pair must not serve two texts.
    platform().random_bytes(salt);
    platform().random_bytes(nonce);
    return start_with(passphrase, salt, nonce);
}

bool ContainerSealer::update(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
    // GcmSealer::update refuses an output whose length differs from the piece's.
    out.resize(plain.size());
    return gcm_.update(plain, out);
}

bool ContainerSealer::finish(std::array<std::uint8_t, 16>& tag) {
    return gcm_.finish(tag);
}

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
    // Tested before the key derivation, which costs 64 MiB and three passes.
    if (c[4] != kVersion)
        return std::unexpected("version d'export " + std::to_string(c[4]) +
                               " non supportée par cette app");
    auto key = passphrase_key(passphrase, c.subspan(5, 16));
    if (!key) return std::unexpected(key.error());
    auto plain = aes256gcm_open(*key, c.subspan<21, 12>(), c.subspan(kContainerHeader));
    // A wrong passphrase and altered data both show up as a tag that does not match, so one
    // message covers the two.
    if (!plain) return std::unexpected(std::string("passphrase incorrecte ou fichier corrompu"));
    return std::move(*plain);
}

} // namespace tnv
