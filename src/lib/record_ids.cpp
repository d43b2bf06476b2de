// Record identifiers: the text of an id value and of a double, and the rewriting of numeric
// id-like members.
#include "record_ids.hpp"

#include "record_tables.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace tnv {

// A double in its shortest round-trip digits: plain notation for decimal exponents -5..15
// (always with a fractional part), scientific notation with a signed exponent beyond.
std::string double_text(double d) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf)); // e.g. "-1.25e-07"
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits += c;
    std::string_view exp_text = s.substr(e + 1);
    const bool exp_negative = exp_text.front() == '-';
    exp_text.remove_prefix(1); // the sign; to_chars always writes one
    int exp = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (exp_negative) exp = -exp;

    if (digits == "0") return out + "0.0";
    const int n = static_cast<int>(digits.size());
    if (exp >= 0 && exp <= 15) {
        if (n > exp + 1) {
            out.append(digits, 0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exp + 1));
        } else {
            out += digits;
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        }
    } else if (exp < 0 && exp >= -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    } else {
        out += digits.front();
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exp < 0 ? "e-" : "e+";
        out += std::to_string(exp < 0 ? -exp : exp);
    }
    return out;
}

namespace {

// The number text of a JSON number; nothing for any other value (and for the non-finite
// doubles that no JSON text can hold).
std::optional<std::string> number_text(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return double_text(d);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> id_to_string(const nlohmann::json& id) {
    if (id.is_string()) {
        const auto& s = id.get_ref<const std::string&>();
        if (s.empty()) return std::nullopt;
        return s;
    }
    return number_text(id);
}

void normalize_ids(nlohmann::json& v) {
    if (v.is_array()) {
        for (auto& e : v)
            normalize_ids(e);
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (is_id_member(it.key()) && it->is_number()) {
                if (auto t = number_text(*it)) *it = std::move(*t);
                continue;
            }
            normalize_ids(*it);
        }
    }
}

} // namespace tnv
