// A call on a stack of its own, wiped once the call has ended (Linux: a thread on our own
// mapping).
#include "lib/system.hpp"

#include <cstdint>
#include <pthread.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tnv {

namespace {

struct Call {
    void (*fn)(void*);
    void* arg;
};

void* run_call(void* arg) {
    auto& call = *static_cast<Call*>(arg);
    call.fn(call.arg);
    return nullptr;
}

} // namespace

// The call runs on a short-lived thread whose stack is a mapping of ours, overwritten with
// zeros and handed back once the thread has ended. The lowest page stays inaccessible, so that
// an overflow stops at once instead of writing past the mapping.
bool run_on_wiped_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = stack_bytes + page;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return false;
    auto* base = static_cast<std::uint8_t*>(map);
    Call call{fn, arg};
    bool ran = false;
    pthread_attr_t attr;
    if (::mprotect(base, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
        pthread_t t;
        ran = pthread_attr_setstack(&attr, base + page, stack_bytes) == 0 &&
              pthread_create(&t, &attr, run_call, &call) == 0;
        if (ran) pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
    }
    sodium_memzero(base + page, stack_bytes);
    ::munmap(map, size);
    return ran;
}

} // namespace tnv
