// Large pages for big buffers about to be written (Linux: transparent huge pages).
#include "lib/system.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace tnv {

void prefer_large_pages(void* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + n) & ~(kLargePage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

} // namespace tnv
