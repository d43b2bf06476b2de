#pragma once
// A thin RAII layer over SQLite's C API: a connection, a prepared statement and an online backup.
// Statement texts and open flags stay exactly as the callers write them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace tnv::db {

using Status = std::expected<void, std::string>;

class Connection {
  public:
    Connection() = default;
    explicit Connection(sqlite3* h) : h_(h) {}
    Connection(Connection&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // READWRITE | CREATE | URI | NOMUTEX, extended result codes, busy timeout 5000 ms.
    static std::expected<Connection, std::string> open(const std::filesystem::path& path);
    // Same settings, but the file must exist and is opened read-only.
    static std::expected<Connection, std::string> open_readonly(const std::filesystem::path& path);

    sqlite3* handle() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    std::string errmsg() const;
    // Runs a batch of statements.
    Status exec(const char* sql);
    void close();

  private:
    sqlite3* h_ = nullptr;
};

class Statement {
  public:
    Statement() = default;
    Statement(Statement&& o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    static std::expected<Statement, std::string> prepare(Connection& c, std::string_view sql);

    Status bind_text(int i, std::string_view v);
    Status bind_blob(int i, std::span<const std::uint8_t> v);
    Status bind_int64(int i, std::int64_t v);
    Status bind_null(int i);
    // true: a row is ready; false: done.
    std::expected<bool, std::string> step();
    // Steps to the end of a statement that yields no rows.
    Status run();

    int column_type(int i) const { return sqlite3_column_type(s_, i); }
    std::string column_text(int i) const;
    std::vector<std::uint8_t> column_blob(int i) const;
    std::span<const std::uint8_t> column_blob_view(int i) const;
    std::int64_t column_int64(int i) const { return sqlite3_column_int64(s_, i); }

  private:
    sqlite3_stmt* s_ = nullptr;
    sqlite3* db_ = nullptr;
};

// Copies the whole main database of `src` into `dst` with the online backup API, `pages` at a
// time. Only DONE ends a copy successfully; OK, BUSY and LOCKED are stepped again.
struct BackupError {
    enum Kind { Init, Step } kind;
    std::string text;
};
std::expected<void, BackupError> backup_copy(Connection& src, Connection& dst, int pages);

} // namespace tnv::db
