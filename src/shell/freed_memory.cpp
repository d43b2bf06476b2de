// Every block the process frees is overwritten before the allocator keeps it for reuse: the
// texts of calls and answers pass through the engine's and the libraries' own buffers too,
// which no wipe of ours reaches, and a PIN or a record must not stay readable in them.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces glibc's; it fills a freed block itself when told the
// largest size to fill (an int: the whole block, whatever its size).
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=2147483647:free_fill_byte=0";
}
#else
#include <malloc.h>

namespace {
// Set before main, ahead of the first call's text. A freed block is filled with 0xFF, a new
// one with zeros.
[[gnu::constructor]] void fill_freed_blocks() {
    mallopt(M_PERTURB, 0xFF);
}
} // namespace
#endif
