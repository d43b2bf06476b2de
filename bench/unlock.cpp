// verify_password with the right PIN, through the dispatcher on a real database file, timed
// beside two bare libsodium Argon2id runs of the same parameters in the same iterations (the
// right PIN costs one hash and one key derivation). "Time" is ours; "ratio" is ours / bare.
#include "support.hpp"

#include <benchmark/benchmark.h>

namespace {

using tnv::bench::bare_argon2id;
using tnv::bench::Clock;
using tnv::bench::seconds_since;

// PIN followed by the 32 hexadecimal digits of the machine identifier.
constexpr std::size_t kInputLen = 6 + 32;

void BM_VerifyPasswordRightPin(benchmark::State& st) {
    tnv::bench::Native n;
    if (auto r = n.disp->call("create_account", {{"password", "482913"}}); !r) {
        st.SkipWithError(r.error().c_str());
        return;
    }
    double ours = 0, bare = 0;
    for (auto _ : st) {
        (void)n.disp->call("lock_session");
        auto t0 = Clock::now();
        auto r = n.disp->call("verify_password", {{"password", "482913"}});
        const double mine = seconds_since(t0);
        if (!r || *r != nlohmann::json(true)) st.SkipWithError("verify_password failed");
        ours += mine;
        st.SetIterationTime(mine);
        t0 = Clock::now();
        bare_argon2id(kInputLen);
        bare_argon2id(kInputLen);
        bare += seconds_since(t0);
    }
    const auto iters = static_cast<double>(st.iterations());
    st.counters["ours_ms"] = ours / iters * 1000;
    st.counters["bare_ms"] = bare / iters * 1000;
    st.counters["ratio"] = ours / bare;
}

} // namespace

BENCHMARK(BM_VerifyPasswordRightPin)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
