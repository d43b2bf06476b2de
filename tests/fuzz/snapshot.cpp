// A snapshot file as the restore reads it: header, gzip member, the candidate database's
// checks, and the copy over the live database when it passes.
#include "fuzz_support.hpp"
#include "lib/commands/backup.hpp"
#include "lib/setup.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tnv;
    static std::unique_ptr<StateLock> state = [] {
        fuzz::fuzz_platform();
        auto setup = setup_app();
        if (!setup) std::abort();
        return std::move(setup->state);
    }();
    auto s = state->acquire();
    // A small cap keeps a crafted member from filling the temporary folder on every run.
    (void)restore_snapshot(s->db, std::span<const std::uint8_t>(data, size), 8u << 20);
    return 0;
}
