#pragma once
// The self-update of the installed program: the manifest fetched over HTTPS, the package
// downloaded with a size cap, verified against the configured minisign key, then put in place
// of the executable. Runs on the main loop (libsoup), answers on the main loop.
#include "desktop.hpp"
#include "lib/update/update.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupSession SoupSession;

namespace tnv::shell {

struct UpdaterSettings {
    std::string endpoint; // https:// address of the manifest
    std::string pubkey;   // Base64 text of a minisign public-key file
    std::string running_version;
    std::filesystem::path executable; // the installed program, resolved once at start
    std::uint64_t max_package_bytes = 0;
    // Longest a package download may take; zero: download_limit_for(max_package_bytes).
    std::chrono::seconds download_limit{0};
    // Certificates trusted in place of the system's (the test host's own test server only).
    std::optional<std::filesystem::path> trusted_certificates;
};

// A download event for the page: "Started" (with the announced length, if any), "Progress"
// (with the length of the chunk received) and "Finished".
struct UpdateProgress {
    std::string event;
    std::optional<std::uint64_t> content_length;
    std::uint64_t chunk_length = 0;
};

class Updater {
  public:
    // Throws std::runtime_error when the trusted certificates cannot be read.
    explicit Updater(UpdaterSettings settings);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The offer when the manifest names a newer version, nothing otherwise. Fails on a network
    // or server error, a refused answer, or when the time-out passes first.
    void check(std::chrono::milliseconds timeout, Done<std::optional<update::Offer>> done);
    // Downloads the offer's package, verifies it, and replaces the executable with it.
    void download_and_install(const update::Offer& offer,
                              std::function<void(const UpdateProgress&)> progress, Done<void> done);

    const UpdaterSettings& settings() const { return settings_; }

  private:
    UpdaterSettings settings_;
    SoupSession* session_ = nullptr;
    bool installing_ = false;
};

// The default longest time of a download: a minute plus the cap at 64 KiB per second.
std::chrono::seconds download_limit_for(std::uint64_t max_package_bytes);

// The path of the running executable, read once at start: after an update has renamed a new
// file into place, the system's own link names the old, removed one.
const std::filesystem::path& installed_executable();

} // namespace tnv::shell
