#pragma once
// Key material that is overwritten with zeros on every path out of scope.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tnv {

void wipe(void* p, std::size_t n) noexcept;
// The whole of a text's buffer, beyond its length included.
inline void wipe(std::string& s) noexcept { wipe(s.data(), s.capacity()); }

// Fixed-size key (the data key, key-encryption keys).
template <std::size_t N> class SecretArray {
  public:
    SecretArray() { bytes_.fill(0); }
    SecretArray(const SecretArray& o) : bytes_(o.bytes_) {}
    SecretArray& operator=(const SecretArray& o) {
        bytes_ = o.bytes_;
        return *this;
    }
    ~SecretArray() { wipe(bytes_.data(), N); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(bytes_); }
    std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
    void clear() { wipe(bytes_.data(), N); }

  private:
    std::array<std::uint8_t, N> bytes_;
};

using Key32 = SecretArray<32>;

// Growable secret buffer; the whole capacity is wiped, not only the used part.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : v_(n) {}
    SecretBytes(const std::uint8_t* p, std::size_t n) : v_(p, p + n) {}
    explicit SecretBytes(std::string_view s)
        : v_(reinterpret_cast<const std::uint8_t*>(s.data()),
             reinterpret_cast<const std::uint8_t*>(s.data()) + s.size()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) {}
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            clear();
            v_ = std::move(o.v_);
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    void clear() noexcept {
        wipe(v_.data(), v_.capacity());
        v_.clear();
    }
    // Appends without leaving an unwiped copy behind when the buffer grows.
    void append(const std::uint8_t* p, std::size_t n);
    void append(std::string_view s) { append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    void reserve(std::size_t n);
    void resize(std::size_t n);

    std::uint8_t* data() { return v_.data(); }
    const std::uint8_t* data() const { return v_.data(); }
    std::size_t size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }
    std::span<const std::uint8_t> span() const { return v_; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(v_.data()), v_.size()};
    }

  private:
    std::vector<std::uint8_t> v_;
};

} // namespace tnv
