#include "stored_json.hpp"

#include "check_text.hpp"
#include "record_ids.hpp"
#include "record_tables.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tnv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The control characters that the writer escapes with a letter.
bool has_letter_escape(unsigned c) {
    return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
}

int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes that a string may hold as they stand: printable ASCII other than the quote and the
// backslash.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether eight bytes read as one word hold any byte that is not plain. Each test flags, in
// the byte's top bit, a byte that has it set, one below 0x20, a quote or a backslash; among
// bytes below 0x80 these tests are exact about whether such a byte occurs.
bool has_byte_not_plain(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t tops = ones * 0x80;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & tops; };
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & tops;
    return ((w & tops) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) !=
           0;
}

// The index of the first byte at or after t[i] that is not plain (or the text's size). Most of
// a record is plain text, taken a word at a time.
std::size_t skip_plain(std::string_view t, std::size_t i) {
    const std::size_t n = t.size();
    for (std::uint64_t w; i + sizeof w <= n; i += sizeof w) {
        std::memcpy(&w, t.data() + i, sizeof w);
        if (has_byte_not_plain(w)) break;
    }
    while (i < n && is_plain(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

// The length of the well-formed UTF-8 character at t[i] (a byte of 0x80 or more), or 0.
std::size_t utf8_length(std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // Two bytes, the form of every accented Latin, Cyrillic and Arabic letter.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < t.size() &&
        (static_cast<unsigned char>(t[i + 1]) & 0xC0) == 0x80)
        return 2;
    const std::size_t at = i;
    if (text::next_code_point(t, i) < 0) return 0;
    return i - at;
}

// A string token starting at t[i] == '"' in the writer's form: UTF-8, no raw control
// characters, and only the escapes the writer uses. Answers the index past the closing quote,
// or 0 when the token is in another form. `escaped` tells whether any escape occurs.
std::size_t scan_string(std::string_view t, std::size_t i, bool& escaped) {
    escaped = false;
    const std::size_t n = t.size();
    for (++i;;) {
        i = skip_plain(t, i);
        if (i >= n) return 0;
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == '"') return i + 1;
        if (c < 0x20) return 0;
        if (c >= 0x80) {
            const std::size_t len = utf8_length(t, i);
            if (len == 0) return 0;
            i += len;
            continue;
        }
        // An escape.
        escaped = true;
        if (i + 1 >= n) return 0;
        const char e = t[i + 1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            i += 2;
            continue;
        }
        if (e != 'u' || i + 6 > n || t[i + 2] != '0' || t[i + 3] != '0') return 0;
        const int hi = lower_hex(t[i + 4]);
        const int lo = lower_hex(t[i + 5]);
        if (hi < 0 || lo < 0) return 0;
        const auto v = static_cast<unsigned>(hi * 16 + lo);
        if (v >= 0x20 || has_letter_escape(v)) return 0;
        i += 6;
    }
}

// The content of a string token in the writer's form (quotes included in `token`).
std::string unescape(std::string_view token) {
    std::string out;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        char c = token[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = token[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            out += static_cast<char>(lower_hex(token[i + 3]) * 16 + lower_hex(token[i + 4]));
            i += 4;
            break;
        default: out += c; break; // '"' and '\\'
        }
    }
    return out;
}

// Whether an integer's digits fit the reader's 64-bit forms: up to 2^64 - 1, or down to -2^63.
bool integer_fits(std::string_view digits, bool negative) {
    const std::string_view max = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != max.size()) return digits.size() < max.size();
    return digits <= max;
}

struct NumberToken {
    std::size_t end = 0; // 0: not in the writer's form
    bool is_double = false;
    double value = 0;
};

// A number token at t[i] in the writer's form: an integer that the reader keeps as one of its
// integer forms, or a double written exactly as the writer writes that double.
NumberToken scan_number(std::string_view t, std::size_t i) {
    NumberToken r;
    const std::size_t n = t.size();
    std::size_t j = i;
    const bool negative = t[j] == '-';
    if (negative) ++j;
    const std::size_t digits_at = j;
    if (j < n && t[j] == '0') ++j;
    else if (j < n && t[j] >= '1' && t[j] <= '9')
        while (j < n && is_digit(t[j])) ++j;
    else
        return r;
    const std::size_t digits_end = j;
    if (j < n && t[j] == '.') {
        r.is_double = true;
        ++j;
        if (j >= n || !is_digit(t[j])) return r;
        while (j < n && is_digit(t[j])) ++j;
    }
    if (j < n && (t[j] == 'e' || t[j] == 'E')) {
        r.is_double = true;
        ++j;
        if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
        if (j >= n || !is_digit(t[j])) return r;
        while (j < n && is_digit(t[j])) ++j;
    }
    const std::string_view token = t.substr(i, j - i);
    if (!r.is_double) {
        const std::string_view digits = t.substr(digits_at, digits_end - digits_at);
        // "-0" reads as the integer 0 and is written back as 0.
        if (negative && digits == "0") return r;
        if (!integer_fits(digits, negative)) return r;
        r.end = j;
        return r;
    }
    const auto conv = std::from_chars(token.data(), token.data() + token.size(), r.value);
    if (conv.ec != std::errc() || conv.ptr != token.data() + token.size()) return r;
    if (nlohmann::json(r.value).dump() != token) return r;
    r.end = j;
    return r;
}

// One open object or array; for objects, the previous member name (to check the order) and
// whether the current member's name is id-like.
struct Frame {
    bool object = false;
    std::string_view prev_key;   // the previous name's token, quotes included
    std::string prev_decoded;    // its content, when it holds an escape
    bool prev_escaped = false;
    bool has_prev = false;
    bool id_member = false;
};

// Whether name token `b` comes after `a` in ascending byte order of their contents.
bool name_after(const Frame& f, std::string_view b, bool b_escaped) {
    if (!f.has_prev) return true;
    if (!f.prev_escaped && !b_escaped) return f.prev_key.substr(1, f.prev_key.size() - 2) <
                                              b.substr(1, b.size() - 2);
    const std::string a = f.prev_escaped ? f.prev_decoded : unescape(f.prev_key);
    return a < unescape(b);
}

// Walks a text in the writer's form and tells the sink what it meets:
//   open(object), close(object, depth), empty(object), key(token), comma(depth),
//   scalar(token, number, id_member, double_value_or_0, is_double).
template <class Sink> StoredScan walk(std::string_view t, Sink& sink) {
    std::vector<Frame> stack;
    const std::size_t n = t.size();
    std::size_t i = 0;
    enum class Want { Value, Key, After } want = Want::Value;
    for (;;) {
        if (want == Want::After) {
            if (stack.empty()) return i == n ? StoredScan::Done : StoredScan::OtherForm;
            if (i >= n) return StoredScan::OtherForm;
            Frame& top = stack.back();
            const char c = t[i];
            if (c == ',') {
                ++i;
                sink.comma(stack.size());
                want = top.object ? Want::Key : Want::Value;
                continue;
            }
            if (c != (top.object ? '}' : ']')) return StoredScan::OtherForm;
            ++i;
            sink.close(top.object, stack.size());
            stack.pop_back();
            continue;
        }
        if (i >= n) return StoredScan::OtherForm;
        if (want == Want::Key) {
            Frame& top = stack.back();
            bool escaped = false;
            if (t[i] != '"') return StoredScan::OtherForm;
            const std::size_t end = scan_string(t, i, escaped);
            if (end == 0 || end >= n || t[end] != ':') return StoredScan::OtherForm;
            const std::string_view token = t.substr(i, end - i);
            if (!name_after(top, token, escaped)) return StoredScan::OtherForm;
            top.has_prev = true;
            top.prev_key = token;
            top.prev_escaped = escaped;
            if (escaped) top.prev_decoded = unescape(token);
            top.id_member =
                is_id_member(escaped ? std::string_view(top.prev_decoded)
                                     : token.substr(1, token.size() - 2));
            sink.key(token);
            i = end + 1;
            want = Want::Value;
            continue;
        }
        // A value.
        const bool id_member = !stack.empty() && stack.back().object && stack.back().id_member;
        const char c = t[i];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            if (stack.size() >= kMaxJsonDepth) return StoredScan::TooDeep;
            if (i + 1 < n && t[i + 1] == (object ? '}' : ']')) {
                sink.empty(object);
                i += 2;
                want = Want::After;
                continue;
            }
            stack.emplace_back();
            stack.back().object = object;
            sink.open(object, stack.size());
            ++i;
            want = object ? Want::Key : Want::Value;
            continue;
        }
        std::size_t end = 0;
        if (c == '"') {
            bool escaped = false;
            end = scan_string(t, i, escaped);
            if (end == 0) return StoredScan::OtherForm;
            sink.scalar(t.substr(i, end - i), false, id_member, NumberToken{});
        } else if (c == '-' || is_digit(c)) {
            const NumberToken num = scan_number(t, i);
            if (num.end == 0) return StoredScan::OtherForm;
            end = num.end;
            sink.scalar(t.substr(i, end - i), true, id_member, num);
        } else {
            for (std::string_view lit : {"true", "false", "null"})
                if (t.substr(i, lit.size()) == lit) end = i + lit.size();
            if (end == 0) return StoredScan::OtherForm;
            sink.scalar(t.substr(i, end - i), false, false, NumberToken{});
        }
        i = end;
        want = Want::After;
    }
}

// Copies the text and replaces the numbers under id-like names by their number text.
struct ListSink {
    std::string_view text;
    std::string& out;
    std::size_t mark = 0;

    void open(bool, std::size_t) {}
    void close(bool, std::size_t) {}
    void empty(bool) {}
    void key(std::string_view) {}
    void comma(std::size_t) {}
    void scalar(std::string_view token, bool number, bool id_member, const NumberToken& num) {
        if (!number || !id_member) return;
        const auto at = static_cast<std::size_t>(token.data() - text.data());
        out.append(text, mark, at - mark);
        out += '"';
        if (num.is_double) out += double_text(num.value);
        else out += token; // an integer in the writer's form is its own number text
        out += '"';
        mark = at + token.size();
    }
};

// Writes the text in the indented form, `level` levels deep.
struct IndentSink {
    std::string& out;
    std::size_t level;

    void line(std::size_t depth) {
        out += '\n';
        out.append(2 * (level + depth), ' ');
    }
    void open(bool object, std::size_t depth) {
        out += object ? '{' : '[';
        line(depth);
    }
    void close(bool object, std::size_t depth) {
        line(depth - 1);
        out += object ? '}' : ']';
    }
    void empty(bool object) { out += object ? "{}" : "[]"; }
    void key(std::string_view token) {
        out += token;
        out += ": ";
    }
    void comma(std::size_t depth) {
        out += ',';
        line(depth);
    }
    void scalar(std::string_view token, bool, bool, const NumberToken&) { out += token; }
};

struct NoSink {
    void open(bool, std::size_t) {}
    void close(bool, std::size_t) {}
    void empty(bool) {}
    void key(std::string_view) {}
    void comma(std::size_t) {}
    void scalar(std::string_view, bool, bool, const NumberToken&) {}
};

// Finds the value of one member of the outermost object.
struct MemberSink {
    std::string_view name;
    std::size_t depth = 0;
    bool at_name = false;
    std::optional<std::string_view> token;
    bool is_number = false;
    NumberToken num;

    void open(bool, std::size_t d) {
        depth = d;
        at_name = false;
    }
    void close(bool, std::size_t d) { depth = d - 1; }
    void empty(bool) { at_name = false; }
    void key(std::string_view t) {
        at_name = depth == 1 && t.size() == name.size() + 2 && t.substr(1, name.size()) == name;
    }
    void comma(std::size_t) {}
    void scalar(std::string_view t, bool number, bool, const NumberToken& n) {
        if (at_name) {
            token = t;
            is_number = number;
            num = n;
        }
        at_name = false;
    }
};


} // namespace

std::string too_deep_reason() {
    return nesting_problem(kMaxJsonDepth);
}

StoredScan append_listed(std::string& out, std::string_view text) {
    const std::size_t before = out.size();
    ListSink sink{text, out};
    const StoredScan r = walk(text, sink);
    if (r != StoredScan::Done) {
        out.resize(before);
        return r;
    }
    out.append(text, sink.mark);
    return r;
}

StoredScan append_indented(std::string& out, std::string_view text, std::size_t level) {
    const std::size_t before = out.size();
    IndentSink sink{out, level};
    const StoredScan r = walk(text, sink);
    if (r != StoredScan::Done) out.resize(before);
    return r;
}

StoredScan scan_stored_form(std::string_view text) {
    NoSink sink;
    return walk(text, sink);
}

std::optional<std::string> stored_member_id(std::string_view object_text, std::string_view name) {
    if (object_text.empty() || object_text.front() != '{') return std::nullopt;
    MemberSink sink;
    sink.name = name;
    if (walk(object_text, sink) != StoredScan::Done || !sink.token) return std::nullopt;
    const std::string_view t = *sink.token;
    if (sink.is_number) return sink.num.is_double ? double_text(sink.num.value) : std::string(t);
    if (t.front() != '"' || t.size() == 2) return std::nullopt; // literals and the empty text
    return unescape(t);
}

std::string stored_too_deep_error() {
    return "JSON invalide après déchiffrement : " + too_deep_reason();
}

std::expected<nlohmann::json, std::string> read_stored_value(std::string_view text) {
    auto v = parse_depth_limited(text);
    if (v) return v;
    if (v.error().empty()) return std::unexpected(std::string("JSON invalide après déchiffrement"));
    return std::unexpected(stored_too_deep_error());
}

std::expected<nlohmann::json, std::string> parse_depth_limited(std::string_view text) {
    // The nesting is measured first, in one pass that only follows brackets and strings; the
    // reader then runs over a text known to stay within the limit (or to be no JSON at all).
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) return std::unexpected(too_deep_reason());
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::unexpected(std::string());
    return v;
}

std::string indented_text(const nlohmann::json& v, std::size_t level) {
    const std::string flat = v.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    std::string out;
    out.reserve(flat.size());
    for (char c : flat) {
        out += c;
        if (c == '\n') out.append(2 * level, ' ');
    }
    return out;
}

} // namespace tnv
