#pragma once
// The passphrase-encrypted export container: "TNV1", version 1, salt, nonce, AES-256-GCM
// ciphertext and tag, under an Argon2id key of the passphrase alone.
#include "crypto.hpp"
#include "secret.hpp"

#include <array>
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

// A container sealed piece by piece, for a text too large to hold whole: header() first, then
// the ciphertext of each piece of the plain text in order, then the tag. The bytes are those
// that seal_export gives for the whole text.
class ContainerSealer {
  public:
    // Draws the salt and the nonce and derives the key; the errors are seal_export's.
    static std::expected<ContainerSealer, std::string> start(std::string_view passphrase);
    static std::expected<ContainerSealer, std::string>
    start_with(std::string_view passphrase, std::span<const std::uint8_t, 16> salt,
               std::span<const std::uint8_t, 12> nonce);
    ContainerSealer(ContainerSealer&&) noexcept;
    ContainerSealer& operator=(ContainerSealer&&) noexcept;
    ~ContainerSealer();

    std::span<const std::uint8_t> header() const { return header_; }
    // The ciphertext of the next piece, in `out` (resized to the piece's length).
    bool update(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out);
    // The 16-byte tag, once every piece went through update.
    bool finish(std::array<std::uint8_t, 16>& tag);

  private:
    ContainerSealer(GcmSealer gcm, std::span<const std::uint8_t, 16> salt,
                    std::span<const std::uint8_t, 12> nonce);
    GcmSealer gcm_;
    std::array<std::uint8_t, kContainerHeader> header_{};
};

// Sealing with a given salt and nonce; the public function draws them from the random source.
std::expected<std::vector<std::uint8_t>, std::string>
seal_export_with(std::span<const std::uint8_t> plain, std::string_view passphrase,
                 std::span<const std::uint8_t, 16> salt, std::span<const std::uint8_t, 12> nonce);

} // namespace tnv
