// Account creation and one key derivation, each timed beside bare libsodium Argon2id runs of
// the same parameters, interleaved in the same iterations so drift hits both alike. "Time" is
// ours alone; the counter "ratio" is ours / bare.
#include "support.hpp"

namespace {

using tnv::bench::bare_argon2id;

// The machine identifier as the derivations append it (32 hexadecimal digits).
constexpr std::size_t kMachineIdLen = 32;

void BM_DeriveKek(benchmark::State& st) {
    tnv::bench::Native n;
    const std::string salt = tnv::new_kdf_salt();
    tnv::bench::Versus vs(st, "bare");
    for (auto _ : st) {
        vs.ours([&] {
            auto kek = tnv::derive_kek("482913", salt);
            if (!kek) st.SkipWithError(kek.error().c_str());
        });
        vs.ref([] { bare_argon2id(6 + kMachineIdLen); });
    }
    vs.report();
}

// create_account runs four derivations; the bare side runs four too.
void BM_CreateAccount(benchmark::State& st) {
    tnv::bench::Native n;
    tnv::bench::Versus vs(st, "bare");
    for (auto _ : st) {
        vs.ours([&] {
            auto r = n.disp->call("create_account", {{"password", "482913"}});
            if (!r) st.SkipWithError(r.error().c_str());
        });
        vs.ref([] {
            for (std::size_t len : {6, 6, 19, 19})
                bare_argon2id(len + kMachineIdLen);
        });

        auto s = n.state->acquire();
        s->close_session();
        (void)s->db.exec("DELETE FROM settings WHERE k <> 'schema_version';");
    }
    vs.report();
}

} // namespace

BENCHMARK(BM_DeriveKek)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_CreateAccount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
