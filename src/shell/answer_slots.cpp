#include "answer_slots.hpp"

#include "lib/crypto/secret.hpp"
#include "lib/platform.hpp"

#include <array>
#include <cstdint>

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

} // namespace

std::string AnswerSlots::put(std::string&& text) {
    std::string token = new_token();
    while (slots_.contains(token))
        token = new_token();
    std::string path = std::string(path_prefix) + token;
    slots_.emplace(std::move(token), std::move(text));
    return path;
}

GBytes* AnswerSlots::take(std::string_view path) {
    if (!path.starts_with(path_prefix)) return nullptr;
    const auto it = slots_.find(std::string(path.substr(path_prefix.size())));
    if (it == slots_.end()) return nullptr;
    auto* text = new std::string(std::move(it->second));
    slots_.erase(it);
    return g_bytes_new_with_free_func(text->data(), text->size(),
                                      [](gpointer p) {
                                          auto* t = static_cast<std::string*>(p);
                                          wipe(*t);
                                          delete t;
                                      },
                                      text);
}

void AnswerSlots::clear() {
    for (auto& [token, text] : slots_)
        wipe(text);
    slots_.clear();
}

} // namespace tnv::shell
