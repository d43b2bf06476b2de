#pragma once
// What the benchmarks share: the system platform over a private data folder, an application
// handle without dialogs, a started native side, and peak-memory readings.
#include "lib/app_handle.hpp"
#include "lib/crypto.hpp"
#include "lib/dispatcher.hpp"
#include "lib/platform.hpp"
#include "lib/setup.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sodium.h>
#include <stdexcept>
#include <string>

namespace tnv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The system platform with its data folder in a private temporary folder.
class BenchPlatform : public SystemPlatform {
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

class NoDialogs : public AppHandle {
  public:
    std::optional<std::filesystem::path> save_dialog(const FileDialogRequest&) override {
        return {};
    }
    std::optional<std::filesystem::path> open_dialog(const FileDialogRequest&) override {
        return {};
    }
    void emit(const std::string&, const nlohmann::json&) override {}
};

// The native side as the program starts it, on a database file in a temporary folder.
struct Native {
    Native() {
        install_platform(&plat);
        auto r = setup_app();
        if (!r) throw std::runtime_error(r.error());
        state = std::move(r->state);
        disp = std::make_unique<Dispatcher>(*state, app, 1);
    }
    ~Native() {
        disp.reset();
        state.reset();
        install_platform(nullptr);
    }
    BenchPlatform plat;
    NoDialogs app;
    std::unique_ptr<StateLock> state;
    std::unique_ptr<Dispatcher> disp;
};

// What a key derivation costs without anything around it: libsodium's Argon2id v19, 64 MiB,
// t=3, p=1, over an input of the given length.
inline void bare_argon2id(std::size_t input_len) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    std::vector<std::uint8_t> input(input_len, 'x');
    std::uint8_t salt[crypto_pwhash_SALTBYTES] = {1};
    std::uint8_t out[32];
    if (crypto_pwhash(out, sizeof out, reinterpret_cast<const char*>(input.data()), input.size(),
                      salt, kAccountCost.passes, std::size_t{kAccountCost.memory_kib} * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("crypto_pwhash");
    sodium_memzero(out, sizeof out);
}

// A memory figure of /proc/self/status ("VmRSS", "VmHWM"), in MiB.
inline double status_mib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}
inline double rss_mib() {
    return status_mib("VmRSS");
}
// The peak resident size since the last reset_peak_rss().
inline double peak_rss_mib() {
    return status_mib("VmHWM");
}
// Lets the next peak reading start from the present resident size.
inline void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace tnv::bench
