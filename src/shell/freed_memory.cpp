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

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// glibc fills a freed block (0xFF here) only when it leaves the per-thread cache and the fast
// bins aside: blocks up to about 1 KiB would keep their bytes in the cache, and a fast bin
// never writes over a block's last 8 bytes. The web engine serves its own strings from its
// own heap unless "Malloc" sends it to malloc. All of these are read once, as the process
// starts, so the process starts itself again with them set.
constexpr const char* ours = "glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0:glibc.malloc.perturb=255";
// Set in the started-again process only: what the first one found, so that the engine's own
// processes, started later, get the environment the user gave (their speed matters, and they
// end at every page switch anyway). Its first character says whether "Malloc" is ours, the
// second whether the user had set tunables, the rest are those.
constexpr const char* marker = "TNV_FREED_FILL";

void restore_environment(const char* found) {
    const std::string was(found);
    unsetenv(marker);
    if (was.size() < 2) return;
    if (was[0] == '1') unsetenv("Malloc");
    if (was[1] == '1')
        setenv("GLIBC_TUNABLES", was.c_str() + 2, 1);
    else
        unsetenv("GLIBC_TUNABLES");
}

// Runs before main (glibc hands the arguments to constructors), after the libraries' own
// start-up, which is where the engine reads "Malloc". When the start again fails, the process
// goes on with the fill of larger blocks alone.
[[gnu::constructor]] void fill_freed_blocks(int, char** argv, char**) {
    mallopt(M_PERTURB, 0xFF);
    if (const char* found = getenv(marker)) {
        restore_environment(found);
        return;
    }
    const char* tunables = getenv("GLIBC_TUNABLES");
    const bool malloc_ours = getenv("Malloc") == nullptr;
    std::string was = std::string(malloc_ours ? "1" : "0") + (tunables ? "1" : "0") +
                      (tunables ? tunables : "");
    const std::string all = tunables && *tunables ? std::string(tunables) + ":" + ours : ours;
    setenv(marker, was.c_str(), 1);
    setenv("GLIBC_TUNABLES", all.c_str(), 1);
    if (malloc_ours) setenv("Malloc", "1", 1);
    // By its own name, which the process then carries (the name of the link would be "exe").
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        execv(self, argv);
    }
    execv("/proc/self/exe", argv);
    restore_environment(was.c_str());
}

} // namespace
#endif
