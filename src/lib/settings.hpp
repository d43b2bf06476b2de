#pragma once
// The settings table: row functions, the value encoding (compact JSON, blob, unpadded URL-safe
// Base64) and the settings commands.
#include "../migration/sqlite.hpp"
#include "secret.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tnv {

std::expected<std::optional<std::string>, std::string> settings_get(db::Connection& c, std::string_view key);
db::Status settings_set(db::Connection& c, std::string_view key, std::string_view value);

std::expected<std::string, std::string> encode_setting_value(const Key32& key, const nlohmann::json& value);
std::expected<nlohmann::json, std::string> decode_setting_value(const Key32& key, std::string_view stored);

} // namespace tnv
