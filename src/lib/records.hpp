#pragma once
// Record identifiers and the record commands.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tnv {

// A record's JSON id as text: a non-empty string as it is, a number as its number text;
// nothing otherwise.
std::optional<std::string> id_to_string(const nlohmann::json& id);
// Turns the numeric values of the id-like keys into their number text, at any depth.
void normalize_ids(nlohmann::json& v);

} // namespace tnv
