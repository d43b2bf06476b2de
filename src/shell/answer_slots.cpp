/*
 * Cuts a text into parts that share one buffer and hands out each part once, under a random token.
 * put() stores the parts and returns their paths; take() finds a part by its path and removes it
 * from the map. Each slot holds one reference to the shared buffer, and a slice handed out by
 * take() keeps the buffer alive too. Whichever reference goes last, from a slot or a slice,
 * triggers the wipe.
 */
#include "answer_slots.hpp"

#include "lib/crypto/secret.hpp"
#include "lib/platform.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tnv::shell {

namespace {

// 32 bytes of the system's random source, in hex.
std::string new_token() {
    std::array<std::uint8_t, 32> raw{};
    platform().random_bytes(raw);
    static const char* hex = "0123456789abcdef";
    std::string t;
    t.reserve(raw.size() * 2);
    for (std::uint8_t b : raw) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    wipe(raw.data(), raw.size());
    return t;
}

// Where a part that would end at `end` ends instead: not inside a character's bytes.
std::size_t part_end(const std::string& text, std::size_t end) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves forward to the next
    // character's first byte, or to the end of the text.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end;
}

GBytes* wiped_when_released(std::string&& text) {
    // The data pointer is taken from the heap string after the move, because a short string keeps
    // its bytes inside the object itself.
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) {
                                          auto* t = static_cast<std::string*>(p);
                                          wipe(*t);
                                          delete t;
                                      },
                                      owned);
}

} // namespace

std::string AnswerSlots::put(std::string&& text) {
    const std::size_t size = text.size();
    // Rounded up, then clamped: an empty text still gets one part, and 40 MiB would need 40 parts
    // but gets 16 of about 2.5 MiB.
    const std::size_t parts = std::clamp<std::size_t>((size + part_min - 1) / part_min, 1, parts_max);
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < parts; ++i) {
        const std::size_t end = part_end(text, size * i / parts);
        // A cut that doesn't advance past the previous one, or that reaches the end, is dropped,
        // so no empty part arises between cuts.
        if (end > (ends.empty() ? 0 : ends.back()) && end < size) ends.push_back(end);
    }
    ends.push_back(size);
    GBytes* whole = wiped_when_released(std::move(text));
    std::string paths;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        std::string token = new_token();
        while (slots_.contains(token))
            token = new_token();
        if (!paths.empty()) paths += ' ';
        paths.append(path_prefix).append(token);
        slots_.emplace(std::move(token), Part{g_bytes_ref(whole), begin, end - begin});
        begin = end;
    }
    // From here on the slots alone own the text.
    g_bytes_unref(whole);
    return paths;
}

GBytes* AnswerSlots::take(std::string_view path) {
    if (!path.starts_with(path_prefix)) return nullptr;
    const auto it = slots_.find(std::string(path.substr(path_prefix.size())));
    if (it == slots_.end()) return nullptr;
    const Part part = it->second;
    slots_.erase(it);
    // The slice takes its own reference before the slot's is released; the other way round, the
    // last part's text would be wiped before it could be read.
    GBytes* bytes = g_bytes_new_from_bytes(part.text, part.offset, part.length);
    g_bytes_unref(part.text);
    return bytes;
}

void AnswerSlots::clear() {
    for (auto& [token, part] : slots_)
        g_bytes_unref(part.text);
    slots_.clear();
}

} // namespace tnv::shell
