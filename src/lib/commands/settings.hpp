#pragma once
// The settings table: row functions, the value encoding (compact JSON, blob, unpadded URL-safe
// Base64) and the settings commands.
#include "../../migration/sqlite.hpp"
#include "../crypto/secret.hpp"

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tnv {

// The account's rows, stored as written rather than in the value encoding.
inline constexpr std::array<std::string_view, 8> kAccountKeys = {
    "argon2_salt",        "argon2_hash",        "kdf_salt",     "wrapped_dek",
    "recovery_code_salt", "recovery_code_hash", "rec_kdf_salt", "wrapped_dek_recovery"};

std::expected<std::optional<std::string>, std::string> settings_get(db::Connection& c,
                                                                    std::string_view key);
db::Status settings_set(db::Connection& c, std::string_view key, std::string_view value);

std::expected<std::string, std::string> encode_setting_value(const Key32& key,
                                                             const nlohmann::json& value);
std::expected<nlohmann::json, std::string> decode_setting_value(const Key32& key,
                                                                std::string_view stored);

} // namespace tnv
