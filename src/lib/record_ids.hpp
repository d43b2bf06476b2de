#pragma once
// Record identifiers: what a record's id is as text, for the record commands, the export and
// the import, and the passes over stored texts.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tnv {

// A record's JSON id as text: a non-empty string as it is, a number as its number text;
// nothing otherwise.
std::optional<std::string> id_to_string(const nlohmann::json& id);
// A double's number text: its shortest round-trip digits, in plain notation with a fractional
// part for decimal exponents -5 to 15, in scientific notation with a signed exponent beyond.
std::string double_text(double d);
// Turns the numeric values of the id-like keys into their number text, at any depth.
void normalize_ids(nlohmann::json& v);

} // namespace tnv
