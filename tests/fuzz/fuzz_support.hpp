#pragma once
// What the fuzz targets share: a platform over a private folder (on tmpfs when there is one,
// so the database's flushes cost nothing), a fixed machine identifier and the real clocks.
#include "lib/platform.hpp"

#include <cstdlib>
#include <filesystem>
#include <openssl/rand.h>
#include <string>
#include <unistd.h>

namespace tnv::fuzz {

class FuzzPlatform : public Platform {
  public:
    FuzzPlatform() {
        const char* shm = "/dev/shm";
        std::string tmpl =
            (std::filesystem::is_directory(shm) ? std::filesystem::path(shm)
                                                : std::filesystem::temp_directory_path()) /
            "tnv-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "tmp");
        // Snapshot and restore work files go here too.
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }
    ~FuzzPlatform() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::expected<std::filesystem::path, std::string> data_dir() override { return root / "data"; }
    std::expected<std::string, std::string> machine_id() override {
        return std::string("0123456789abcdef0123456789abcdef");
    }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic_now() override {
        return std::chrono::steady_clock::now();
    }
    void random_bytes(std::span<std::uint8_t> out) override {
        if (!out.empty() && RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
    }
    std::filesystem::path resource_dir() override { return root / "resources"; }

    std::filesystem::path root;
};

// Installed once, for the life of the fuzzing process.
inline FuzzPlatform& fuzz_platform() {
    static FuzzPlatform* p = [] {
        auto* fp = new FuzzPlatform;
        install_platform(fp);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzz_platform().root, ec);
        });
        return fp;
    }();
    return *p;
}

} // namespace tnv::fuzz
