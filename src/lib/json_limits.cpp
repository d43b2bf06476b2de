/*
 * Measures JSON nesting without recursion, so that the depth of the input cannot exhaust the call
 * stack. Raw text is scanned with a counter, and parsed values are walked with an explicit stack.
 */
#include "json_limits.hpp"

#include <utility>
#include <vector>

namespace tnv {

std::string nesting_problem(std::size_t limit) {
    return "imbrication de plus de " + std::to_string(limit) + " niveaux";
}

std::optional<std::string> json_text_problem(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') return "octet nul à la position " + std::to_string(i);
        // Brackets inside a string are text and must not count: "[[[" in quotes has depth 0.
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // Counted before the comparison: the 256th open container passes and the 257th is
            // refused.
            if (++depth > kMaxJsonDepth) return nesting_problem(kMaxJsonDepth);
            break;
        case ']':
        case '}':
            // An unbalanced text is the parser's to refuse.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

std::size_t json_depth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        // Copied out, because the entry is popped and the pushes below may reallocate the vector.
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        // A container counts itself: in {"a":[]} the object goes from 0 to 1, and its array from 1
        // to 2.
        ++depth;
        deepest = std::max(deepest, depth);
        for (const auto& child : *v)
            todo.emplace_back(&child, depth);
    }
    return deepest;
}

} // namespace tnv
