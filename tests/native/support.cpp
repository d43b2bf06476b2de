/*
 * Builds the surroundings of the native tests: a scratch folder, a platform and an application
 * handle that answer from fields the tests set, and a fixture that runs the real setup over them.
 * The platform must be installed before restart(), because setup_app() gets its folder through it.
 * Commands go through call() to the dispatcher, while sql() and count_rows() use the database
 * directly under the state lock. The doubles guard their settable fields with a mutex, since
 * commands may read them from worker threads.
 */
#include "support.hpp"

#include "lib/commands/commands.hpp"
#include "migration/database.hpp"

#include <cstdlib>
#include <openssl/rand.h>

namespace tnv::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string and not the path itself.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tnv-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    p_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(p_, ec);
}

// The folders are named here but not created; creating the data folder is the setup's work.
TestPlatform::TestPlatform(std::filesystem::path root)
    : data(root / "data" / "org.tarnovelle.desktop"), resources(root / "resources") {}

std::expected<std::filesystem::path, std::string> TestPlatform::data_dir() {
    std::lock_guard lk(m);
    return data;
}

std::expected<std::string, std::string> TestPlatform::machine_id() {
    std::lock_guard lk(m);
    if (!machine) return std::unexpected(machine_error);
    return *machine;
}

std::chrono::system_clock::time_point TestPlatform::now() {
    std::lock_guard lk(m);
    return fixed_now ? *fixed_now : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point TestPlatform::monotonic_now() {
    std::lock_guard lk(m);
    return mono;
}

void TestPlatform::random_bytes(std::span<std::uint8_t> out) {
    ++random_draws;
    // The function has no way to report failure, so it aborts rather than hand out a buffer that
    // was not filled.
    if (!out.empty() && RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::filesystem::path TestPlatform::resource_dir() {
    std::lock_guard lk(m);
    return resources;
}

std::chrono::milliseconds TestPlatform::translation_timeout() {
    std::lock_guard lk(m);
    return translation_limit;
}

void TestPlatform::set_unix_time(std::int64_t secs) {
    std::lock_guard lk(m);
    // The system clock's epoch is the Unix epoch, so the seconds can be added directly.
    fixed_now = std::chrono::system_clock::time_point{} + std::chrono::seconds(secs);
}

void TestPlatform::advance_monotonic(std::chrono::milliseconds d) {
    std::lock_guard lk(m);
    mono += d;
}

std::optional<std::filesystem::path> TestApp::save_dialog(const FileDialogRequest& r) {
    // The hook is copied under the mutex and run outside it, because a hook that sets an answer
    // under the same mutex would otherwise deadlock.
    std::function<void()> hook;
    {
        std::lock_guard lk(m);
        hook = on_save_dialog;
    }
    if (hook) hook();
    std::lock_guard lk(m);
    save_requests.push_back(r);
    if (save_answers.empty()) return std::nullopt;
    auto a = save_answers.front();
    save_answers.pop_front();
    // A queued nullopt is a cancelled dialog and grants no path.
    if (a) grant_save_path(*a);
    return a;
}

std::optional<std::filesystem::path> TestApp::open_dialog(const FileDialogRequest& r) {
    std::lock_guard lk(m);
    open_requests.push_back(r);
    if (open_answers.empty()) return std::nullopt;
    auto a = open_answers.front();
    open_answers.pop_front();
    return a;
}

void TestApp::emit(const std::string& event, const nlohmann::json&) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lk(m);
        events.push_back(event);
        hook = on_emit;
    }
    if (hook) hook(event);
}

void NativeTest::SetUp() {
    tmp = std::make_unique<TempDir>();
    plat = std::make_unique<TestPlatform>(tmp->path());
    install_platform(plat.get());
    restart();
}

void NativeTest::restart() {
    // The dispatcher refers to the state, so it goes first. The state goes before the setup opens
    // the same database file again.
    disp.reset();
    state.reset();
    auto r = setup_app();
    ASSERT_TRUE(r.has_value()) << r.error();
    db_path = r->db_path;
    state = std::move(r->state);
    disp = std::make_unique<Dispatcher>(*state, app, command_table(), 4);
}

void NativeTest::TearDown() {
    disp.reset();
    state.reset();
    install_platform(nullptr);
    tmp.reset();
}

CommandResult NativeTest::call(std::string_view name, nlohmann::json args) {
    return disp->call(name, std::move(args));
}

void NativeTest::sql(const std::string& statement) {
    auto s = state->acquire();
    auto r = s->db.exec(statement.c_str());
    ASSERT_TRUE(r.has_value()) << r.error();
}

std::int64_t NativeTest::count_rows(const std::string& table) {
    auto s = state->acquire();
    auto st = db::Statement::prepare(s->db, "SELECT COUNT(*) FROM " + table);
    // -1 marks a failed query, which a count of 0 rows could not be told from.
    if (!st) return -1;
    auto row = st->step();
    return (row && *row) ? st->column_int64(0) : -1;
}

} // namespace tnv::test
