// verify_password with the right PIN, through the dispatcher on a real database file, timed
// beside two bare libsodium Argon2id runs of the same parameters in the same iterations (the
// right PIN costs one hash and one key derivation). "Time" is ours; "ratio" is ours / bare.
#include "support.hpp"

namespace {

using tnv::bench::bare_argon2id;

// PIN followed by the 32 hexadecimal digits of the machine identifier.
constexpr std::size_t kInputLen = 6 + 32;

void BM_VerifyPasswordRightPin(benchmark::State& st) {
    tnv::bench::Native n;
    if (auto r = n.disp->call("create_account", {{"password", "482913"}}); !r) {
        st.SkipWithError(r.error().c_str());
        return;
    }
    tnv::bench::Versus vs(st, "bare");
    for (auto _ : st) {
        (void)n.disp->call("lock_session");
        vs.ours([&] {
            auto r = n.disp->call("verify_password", {{"password", "482913"}});
            if (!r || *r != nlohmann::json(true)) st.SkipWithError("verify_password failed");
        });
        vs.ref([] {
            bare_argon2id(kInputLen);
            bare_argon2id(kInputLen);
        });
    }
    vs.report();
}

} // namespace

BENCHMARK(BM_VerifyPasswordRightPin)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
