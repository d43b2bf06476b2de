#pragma once
// The few things the native side takes from the machine. The shipped program installs the
// system implementation once at start; tests install their own (fixed clock, other machine id,
// temporary folders). Nothing in the shipped program can switch it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tnv {

class Platform {
  public:
    virtual ~Platform() = default;
    // The per-user application data folder of the identifier (not created here).
    virtual std::expected<std::filesystem::path, std::string> data_dir() = 0;
    // The machine identifier as the system gives it (callers trim it).
    virtual std::expected<std::string, std::string> machine_id() = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
    // Fills the span from the system's cryptographic random source.
    virtual void random_bytes(std::span<std::uint8_t> out) = 0;
    // Folder that holds the installed resources (the translation engine among them).
    virtual std::filesystem::path resource_dir() = 0;
    // Upper bound of one exchange with the local translation engine.
    virtual std::chrono::milliseconds translation_timeout() { return std::chrono::seconds(60); }
};

// The system implementation, one per operating system under src/platform/ (on Linux: XDG data
// folder, /etc/machine-id, the real clocks, OpenSSL's random source, the folder beside the
// executable).
class SystemPlatform : public Platform {
  public:
    std::expected<std::filesystem::path, std::string> data_dir() override;
    std::expected<std::string, std::string> machine_id() override;
    std::chrono::system_clock::time_point now() override;
    std::chrono::steady_clock::time_point monotonic_now() override;
    void random_bytes(std::span<std::uint8_t> out) override;
    std::filesystem::path resource_dir() override;
};

Platform& platform();
// Installs the process's platform; the pointer must outlive every use.
void install_platform(Platform* p);

} // namespace tnv
