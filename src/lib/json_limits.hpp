#pragma once
// The one nesting limit of every JSON text the native side takes from outside (the page's
// calls, import files, the translation engine's reply) and of every record it stores. The
// JSON library parses, copies and writes values recursively, so a deeper text is refused
// before anything recursive sees it.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tnv {

// Containers (arrays and objects) open at once: "1" has 0, "[]" 1, "{\"a\":[]}" 2.
inline constexpr std::size_t kMaxJsonDepth = 256;
// A stored record is exported inside two more levels (the document and its table), and the
// export must read back through the same limit.
inline constexpr std::size_t kMaxRecordDepth = kMaxJsonDepth - 2;

// Why the text cannot be handed to the parser, or nothing: a NUL byte (the parser would take
// it for the end of the text and drop what follows) or nesting beyond kMaxJsonDepth. A single
// pass without recursion; the reason is French, without a prefix, for instance
// "imbrication de plus de 256 niveaux".
std::optional<std::string> json_text_problem(std::string_view text);

// Containers open at once in a parsed value, counted without recursion.
std::size_t json_depth(const nlohmann::json& value);

// "imbrication de plus de {limit} niveaux".
std::string nesting_problem(std::size_t limit);

} // namespace tnv
