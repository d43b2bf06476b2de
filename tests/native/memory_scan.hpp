#pragma once
// Looking for copies of texts in the test process's own writable memory: the stacks, the heap
// and what the allocator keeps of freed blocks included.
#include "lib/crypto/secret.hpp"
#include "lib/dispatcher.hpp"
#include "lib/files.hpp"
#include "lib/platform.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace tnv::test {

// Byte strings looked for in the process's own writable memory. Each is held XOR-ed with a
// random mask, so that the search never finds the needle it holds; the pages it reads go into
// a buffer of its own, left out of the search and wiped afterwards.
class MemoryScan {
  public:
    MemoryScan() {
        buf_ = static_cast<std::uint8_t*>(
            ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (buf_ == MAP_FAILED) throw std::runtime_error("mmap");
    }
    ~MemoryScan() {
        std::memset(buf_, 0, kChunk);
        ::munmap(buf_, kChunk);
    }
    MemoryScan(const MemoryScan&) = delete;
    MemoryScan& operator=(const MemoryScan&) = delete;

    // Takes the bytes masked; the caller wipes its own copy.
    void add(std::string name, std::span<const std::uint8_t> plain) {
        Needle n{std::move(name), std::vector<std::uint8_t>(plain.size()),
                 std::vector<std::uint8_t>(plain.size())};
        platform().random_bytes(n.mask);
        for (std::size_t i = 0; i < plain.size(); ++i) n.masked[i] = plain[i] ^ n.mask[i];
        needles_.push_back(std::move(n));
    }

    // "name: count" for every needle found at least once, and the number of bytes read.
    std::pair<std::string, std::uint64_t> copies() {
        std::vector<std::size_t> found(needles_.size(), 0);
        std::uint64_t read = 0;
        std::size_t longest = 0;
        for (const auto& n : needles_) longest = std::max(longest, n.masked.size());
        UniqueFd mem(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
        if (!mem) throw std::runtime_error("/proc/self/mem");
        for (auto [lo, hi] : writable_ranges()) {
            for (auto [a, b] : {std::pair{lo, std::min(hi, addr(buf_))},
                                std::pair{std::max(lo, addr(buf_ + kChunk)), hi}}) {
                // Read in chunks that overlap by a needle's length, so none is cut in two.
                for (std::uintptr_t at = a; at < b;) {
                    const std::size_t want = std::min<std::uintptr_t>(kChunk, b - at);
                    const ssize_t got = ::pread(mem.get(), buf_, want, static_cast<off_t>(at));
                    if (got <= 0) {
                        at += 4096; // a page the kernel does not give out
                        continue;
                    }
                    read += static_cast<std::uint64_t>(got);
                    const std::size_t n = static_cast<std::size_t>(got);
                    // A copy that starts in the last bytes is counted by the next chunk.
                    const bool last = at + n >= b || n < longest;
                    const std::size_t starts = last ? n : n - (longest - 1);
                    for (std::size_t k = 0; k < needles_.size(); ++k)
                        found[k] += count_in(needles_[k], n, starts);
                    at += starts;
                }
            }
        }
        std::memset(buf_, 0, kChunk);
        std::string report;
        for (std::size_t k = 0; k < needles_.size(); ++k)
            if (found[k] != 0) report += needles_[k].name + ": " + std::to_string(found[k]) + " ";
        return {report, read};
    }

  private:
    static constexpr std::size_t kChunk = std::size_t{4} << 20;
    struct Needle {
        std::string name;
        std::vector<std::uint8_t> masked, mask;
    };

    static std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

    // Copies in buf_[0, n) that start before `starts`.
    std::size_t count_in(const Needle& nd, std::size_t n, std::size_t starts) const {
        const std::size_t len = nd.masked.size();
        const std::uint8_t first = nd.masked[0] ^ nd.mask[0];
        std::size_t count = 0;
        for (std::size_t i = 0; i < starts;) {
            auto* p = static_cast<const std::uint8_t*>(std::memchr(buf_ + i, first, starts - i));
            if (p == nullptr) break;
            i = static_cast<std::size_t>(p - buf_);
            if (i + len > n) break;
            bool same = true;
            for (std::size_t j = 1; j < len && same; ++j)
                same = (buf_[i + j] ^ nd.mask[j]) == nd.masked[j];
            count += same ? 1 : 0;
            ++i;
        }
        return count;
    }

    // Every mapping that is both readable and writable. Under AddressSanitizer its shadow is
    // left out: it holds only the sanitizer's marks, computed from addresses, never data.
    static std::vector<std::pair<std::uintptr_t, std::uintptr_t>> writable_ranges() {
        std::uintptr_t shadow_lo = 0, shadow_hi = 0;
#if defined(__SANITIZE_ADDRESS__)
        std::size_t scale = 0, offset = 0;
        __asan_get_shadow_mapping(&scale, &offset);
        shadow_lo = offset;
        shadow_hi = offset + ((std::uintptr_t{1} << 47) >> scale);
#endif
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream in(line);
            std::string range, perms;
            in >> range >> perms;
            if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
            const auto dash = range.find('-');
            const std::uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
            const std::uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
            if (lo >= shadow_lo && hi <= shadow_hi && shadow_hi != 0) continue;
            out.emplace_back(lo, hi);
        }
        return out;
    }

    std::vector<Needle> needles_;
    std::uint8_t* buf_ = nullptr;
};

// A secret made at run time (letters and digits, as the PIN rule takes them) and kept masked
// like the needles; it is written straight into the text of a call's argument. The tests keep
// their secrets under 16 characters, as the page's PINs are: such a text lies inside its string
// object, which the allocator's marks on a freed block do not overwrite.
class MaskedSecret {
  public:
    explicit MaskedSecret(std::size_t n) : masked_(n), mask_(n) {
        static constexpr char alphabet[] =
            "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
        std::vector<std::uint8_t> pick(n);
        platform().random_bytes(pick);
        platform().random_bytes(mask_);
        for (std::size_t i = 0; i < n; ++i)
            masked_[i] = static_cast<std::uint8_t>(alphabet[pick[i] % (sizeof alphabet - 1)]) ^
                         mask_[i];
        wipe(pick.data(), pick.size());
    }
    // Fills `out` (already long enough) in place, from `at` on.
    void write_into(std::string& out, std::size_t at = 0) const {
        for (std::size_t i = 0; i < masked_.size(); ++i)
            out[at + i] = static_cast<char>(masked_[i] ^ mask_[i]);
    }
    // Adds {key: secret} to the arguments, the text written where the value lies.
    json args(const char* key, json a = json::object()) const {
        a[key] = std::string(masked_.size(), '.');
        write_into(a[key].get_ref<std::string&>());
        return a;
    }
    SecretBytes plain() const {
        SecretBytes s(masked_.size());
        for (std::size_t i = 0; i < masked_.size(); ++i) s.data()[i] = masked_[i] ^ mask_[i];
        return s;
    }
    void add_to(MemoryScan& scan, std::string name) const { scan.add(std::move(name), plain().span()); }

  private:
    std::vector<std::uint8_t> masked_, mask_;
};

} // namespace tnv::test
