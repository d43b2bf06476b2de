// Account creation and one key derivation, each timed beside bare libsodium Argon2id runs of
// the same parameters, interleaved in the same iterations so drift hits both alike. "Time" is
// ours alone; the counter "ratio" is ours / bare.
#include "lib/app_handle.hpp"
#include "lib/crypto.hpp"
#include "lib/dispatcher.hpp"
#include "lib/platform.hpp"
#include "lib/settings.hpp"
#include "lib/setup.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <sodium.h>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The system platform with its data folder in a private temporary folder.
class BenchPlatform : public tnv::SystemPlatform {
  public:
    BenchPlatform() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tnv-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
    }
    ~BenchPlatform() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::expected<std::filesystem::path, std::string> data_dir() override { return root_ / "data"; }

  private:
    std::filesystem::path root_;
};

class NoDialogs : public tnv::AppHandle {
  public:
    std::optional<std::filesystem::path> save_dialog(const tnv::FileDialogRequest&) override {
        return {};
    }
    std::optional<std::filesystem::path> open_dialog(const tnv::FileDialogRequest&) override {
        return {};
    }
    void emit(const std::string&, const nlohmann::json&) override {}
};

// What a derivation costs without anything around it: Argon2id v19, 64 MiB, t=3, p=1.
void bare_argon2id(std::size_t input_len) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    std::vector<std::uint8_t> input(input_len, 'x');
    std::uint8_t salt[crypto_pwhash_SALTBYTES] = {1};
    std::uint8_t out[32];
    if (crypto_pwhash(out, sizeof out, reinterpret_cast<const char*>(input.data()), input.size(),
                      salt, tnv::kAccountCost.passes,
                      std::size_t{tnv::kAccountCost.memory_kib} * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("crypto_pwhash");
    benchmark::DoNotOptimize(out);
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State& st, double ours, double bare) {
    const auto n = static_cast<double>(st.iterations());
    st.counters["ours_ms"] = ours / n * 1000;
    st.counters["bare_ms"] = bare / n * 1000;
    st.counters["ratio"] = ours / bare;
}

// The machine identifier as the derivations append it (32 hexadecimal digits).
constexpr std::size_t kMachineIdLen = 32;

void BM_DeriveKek(benchmark::State& st) {
    BenchPlatform plat;
    tnv::install_platform(&plat);
    const std::string salt = tnv::new_kdf_salt();
    double ours = 0, bare = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        auto kek = tnv::derive_kek("482913", salt);
        const double mine = seconds_since(t0);
        ours += mine;
        st.SetIterationTime(mine);
        if (!kek) st.SkipWithError(kek.error().c_str());
        t0 = Clock::now();
        bare_argon2id(6 + kMachineIdLen);
        bare += seconds_since(t0);
    }
    report(st, ours, bare);
    tnv::install_platform(nullptr);
}

// create_account runs four derivations; the bare side runs four too.
void BM_CreateAccount(benchmark::State& st) {
    BenchPlatform plat;
    tnv::install_platform(&plat);
    auto setup = tnv::setup_app();
    if (!setup) {
        st.SkipWithError(setup.error().c_str());
        return;
    }
    NoDialogs app;
    tnv::Dispatcher disp(*setup->state, app, 1);
    double ours = 0, bare = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        auto r = disp.call("create_account", {{"password", "482913"}});
        const double mine = seconds_since(t0);
        ours += mine;
        st.SetIterationTime(mine);
        if (!r) st.SkipWithError(r.error().c_str());
        t0 = Clock::now();
        for (std::size_t len : {6, 6, 19, 19})
            bare_argon2id(len + kMachineIdLen);
        bare += seconds_since(t0);

        auto s = setup->state->acquire();
        s->close_session();
        (void)s->db.exec("DELETE FROM settings WHERE k <> 'schema_version';");
    }
    report(st, ours, bare);
    tnv::install_platform(nullptr);
}

} // namespace

BENCHMARK(BM_DeriveKek)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_CreateAccount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
