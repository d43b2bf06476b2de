#pragma once
// The passphrase-encrypted export container: "TNV1", version 1, salt, nonce, AES-256-GCM
// ciphertext and tag, under an Argon2id key of the passphrase alone.
#include "secret.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tnv {

inline constexpr std::size_t kContainerHeader = 33;
inline constexpr std::size_t kContainerMin = 49;

std::expected<std::vector<std::uint8_t>, std::string>
seal_export(std::span<const std::uint8_t> plain, std::string_view passphrase);
std::expected<SecretBytes, std::string> open_export(std::span<const std::uint8_t> container,
                                                    std::string_view passphrase);
// True when the bytes are laid out as a container (long enough and starting with "TNV1").
bool looks_like_container(std::span<const std::uint8_t> bytes);

// Sealing with a given salt and nonce; the public function draws them from the random source.
std::expected<std::vector<std::uint8_t>, std::string>
seal_export_with(std::span<const std::uint8_t> plain, std::string_view passphrase,
                 std::span<const std::uint8_t, 16> salt, std::span<const std::uint8_t, 12> nonce);

} // namespace tnv
