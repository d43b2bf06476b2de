// The system implementation on Linux: XDG data folder, /etc/machine-id, the real clocks,
// OpenSSL's random source, the folder of /proc/self/exe.
#include "lib/platform.hpp"

#include "lib/config.hpp"
#include "lib/error_texts.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <openssl/rand.h>
#include <sstream>

namespace tnv {

// Only absolute values count: an unset, empty or relative XDG_DATA_HOME falls through to HOME,
// which must pass the same test. With HOME=/home/u and no XDG_DATA_HOME, the result is
// /home/u/.local/share followed by the identifier. The folder is only named here, not created.
std::expected<std::filesystem::path, std::string> SystemPlatform::data_dir() {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        base = std::filesystem::path(h) / ".local" / "share";
    } else {
        return std::unexpected(std::string("ni XDG_DATA_HOME ni HOME ne désignent un dossier"));
    }
    return base / std::string(config::identifier);
}

// The file's bytes come back exactly as read, so a line end in the file is part of the result.
std::expected<std::string, std::string> SystemPlatform::machine_id() {
    std::ifstream in("/etc/machine-id", std::ios::binary);
    if (!in) return std::unexpected(std::string("/etc/machine-id : ") + system_error_text(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("/etc/machine-id : lecture impossible"));
    return ss.str();
}

std::chrono::system_clock::time_point SystemPlatform::now() {
    return std::chrono::system_clock::now();
}

// The steady clock never goes backwards, so differences between two readings hold even when the
// wall clock behind now() is set anew.
std::chrono::steady_clock::time_point SystemPlatform::monotonic_now() {
    return std::chrono::steady_clock::now();
}

void SystemPlatform::random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // A failing system random source leaves nothing safe to do.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

// Reading the link gives the executable's real location, even when the program was started through
// a symbolic link. If the link can't be read, the working directory takes its place.
std::filesystem::path SystemPlatform::resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

} // namespace tnv
