#pragma once
// Shared test fixtures: a platform with a settable clock and machine id in a temporary folder,
// an application handle with scripted dialog answers, and a dispatcher over a real database.
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "lib/platform.hpp"
#include "lib/setup.hpp"

#include <atomic>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tnv::test {

// A fresh private folder under the system's temporary folder, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return p_; }
    std::filesystem::path operator/(const std::string& name) const { return p_ / name; }

  private:
    std::filesystem::path p_;
};

class TestPlatform : public Platform {
  public:
    explicit TestPlatform(std::filesystem::path root);
    std::expected<std::filesystem::path, std::string> data_dir() override;
    std::expected<std::string, std::string> machine_id() override;
    std::chrono::system_clock::time_point now() override;
    std::chrono::steady_clock::time_point monotonic_now() override;
    void random_bytes(std::span<std::uint8_t> out) override;
    std::filesystem::path resource_dir() override;
    std::chrono::milliseconds translation_timeout() override;

    std::mutex m;
    std::filesystem::path data;
    std::filesystem::path resources;
    std::optional<std::string> machine = std::string("0123456789abcdef0123456789abcdef\n");
    std::string machine_error = "lecture impossible";
    // Unset: the real clock.
    std::optional<std::chrono::system_clock::time_point> fixed_now;
    // The monotonic clock starts at an arbitrary instant and moves only when told.
    std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    std::chrono::milliseconds translation_limit{60000};
    // How many times random bytes were drawn (a key derivation's salt among them).
    std::atomic<int> random_draws{0};

    void set_unix_time(std::int64_t secs);
    void advance_monotonic(std::chrono::milliseconds d);
};

class TestApp : public AppHandle {
  public:
    std::optional<std::filesystem::path> save_dialog(const FileDialogRequest& r) override;
    std::optional<std::filesystem::path> open_dialog(const FileDialogRequest& r) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;

    std::mutex m;
    // Answers given to the next dialogs, in order; an empty queue answers "cancelled".
    std::deque<std::optional<std::filesystem::path>> save_answers, open_answers;
    std::vector<FileDialogRequest> save_requests, open_requests;
    std::vector<std::string> events;
    // Called inside emit; lets a test look at the database at the moment of the event.
    std::function<void(const std::string&)> on_emit;
    // Called while a save dialog is shown, before it answers.
    std::function<void()> on_save_dialog;
};

// A started native side: temporary data folder, real database file, dispatcher with workers.
class NativeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Restarts as a new process would: new state and dispatcher over the same folder.
    void restart();
    CommandResult call(std::string_view name, nlohmann::json args = nlohmann::json::object());
    // Direct SQL on the live connection, under the state lock.
    void sql(const std::string& statement);
    std::int64_t count_rows(const std::string& table);

    std::unique_ptr<TempDir> tmp;
    std::unique_ptr<TestPlatform> plat;
    TestApp app;
    std::unique_ptr<StateLock> state;
    std::unique_ptr<Dispatcher> disp;
    std::filesystem::path db_path;
};

} // namespace tnv::test
