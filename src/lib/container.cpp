#include "container.hpp"

#include "crypto.hpp"
#include "platform.hpp"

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
    return bytes.size() >= kContainerMin && std::memcmp(bytes.data(), kMagic.data(), 4) == 0;
}

std::expected<std::vector<std::uint8_t>, std::string>
seal_export_with(std::span<const std::uint8_t> plain, std::string_view passphrase,
                 std::span<const std::uint8_t, 16> salt, std::span<const std::uint8_t, 12> nonce) {
    auto key = passphrase_key(passphrase, salt);
    if (!key) return std::unexpected(key.error());
    std::vector<std::uint8_t> out(kContainerHeader + plain.size() + 16);
    std::memcpy(out.data(), kMagic.data(), 4);
    out[4] = kVersion;
    std::memcpy(out.data() + 5, salt.data(), 16);
    std::memcpy(out.data() + 21, nonce.data(), 12);
    if (!aes256gcm_seal(*key, nonce, plain, std::span(out).subspan(kContainerHeader)))
        return std::unexpected(std::string("chiffrement AES-GCM échoué"));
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
    if (c[4] != kVersion)
        return std::unexpected("version d'export " + std::to_string(c[4]) +
                               " non supportée par cette app");
    auto key = passphrase_key(passphrase, c.subspan(5, 16));
    if (!key) return std::unexpected(key.error());
    auto plain = aes256gcm_open(*key, c.subspan<21, 12>(), c.subspan(kContainerHeader));
    if (!plain) return std::unexpected(std::string("passphrase incorrecte ou fichier corrompu"));
    return std::move(*plain);
}

} // namespace tnv
