/*
 * Wipes buffers that hold secrets, also when they grow: growth goes through reserve, because a
 * vector reallocating by itself would free its old storage unwiped.
 */
#include "secret.hpp"

#include <cstring>
#include <sodium.h>

namespace tnv {

void wipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

void SecretBytes::reserve(std::size_t n) {
    if (n <= v_.capacity()) return;
    std::vector<std::uint8_t> bigger;
    bigger.reserve(n);
    bigger.assign(v_.begin(), v_.end());
    // Wipes the old storage while it is still owned; the move then frees it.
    clear();
    v_ = std::move(bigger);
}

void SecretBytes::resize(std::size_t n) {
    if (n > v_.capacity()) reserve(std::max(n, v_.capacity() * 2));
    v_.resize(n);
}

void SecretBytes::append(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t old = v_.size();
    resize(old + n);
    std::memcpy(v_.data() + old, p, n);
}

} // namespace tnv
