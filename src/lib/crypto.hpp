#pragma once
// The record cipher (AES-256-GCM blobs: nonce, ciphertext, tag) and the Argon2id derivations
// bound to the machine identifier.
#include "secret.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tnv {

using Bytes = std::vector<std::uint8_t>;

std::expected<Bytes, std::string> encrypt_blob(const Key32& key, std::span<const std::uint8_t> plain);
std::expected<SecretBytes, std::string> decrypt_blob(const Key32& key, std::span<const std::uint8_t> blob);
// Compact JSON text, object keys in ascending byte order.
std::expected<Bytes, std::string> encrypt_json(const Key32& key, const nlohmann::json& value);
std::expected<nlohmann::json, std::string> decrypt_json(const Key32& key, std::span<const std::uint8_t> blob);

// Argon2id (v19, 64 MiB, t=3, p=1) over secret + machine identifier.
std::expected<Key32, std::string> derive_kek(std::string_view secret, std::string_view kdf_salt);
// PHC string "$argon2id$v=19$m=65536,t=3,p=1$<salt>$<hash>".
std::expected<std::string, std::string> hash_secret(std::string_view secret, std::string_view phc_salt);
std::string new_salt_string();
std::string new_kdf_salt();

// Compact JSON text as every native writer emits it.
std::string compact_json(const nlohmann::json& value);

} // namespace tnv
