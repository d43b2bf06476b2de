/*
 * Turns SQLite's C calls into owning C++ objects whose failures come back as French text in
 * std::expected. A Connection owns the handle and lends it to each Statement, which keeps the raw
 * pointer only to read error texts. A statement is prepared, bound, stepped until no row is left,
 * and its columns are read between steps. The online backup works on two open connections and
 * reports whether starting or stepping it failed.
 */
#include "sqlite.hpp"

#include "../lib/error_texts.hpp"

namespace tnv::db {

namespace {
// SQLite's last failure on the connection, in French.
std::string failure(sqlite3* h) {
    return sqlite_error_text(sqlite3_extended_errcode(h), sqlite3_errmsg(h));
}

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::expected<Connection, std::string> open_with(const std::filesystem::path& path, int flags) {
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
    // Takes ownership before the result is checked, because SQLite usually hands back a handle
    // even when opening fails, and that handle must be closed too. The error text is built before
    // `c` closes it; a null handle leaves only `rc` to explain the failure.
    Connection c(h);
    if (rc != SQLITE_OK) {
        return std::unexpected(h != nullptr ? failure(h)
                                            : sqlite_error_text(rc, sqlite3_errstr(rc)));
    }
    sqlite3_extended_result_codes(h, 1);
    sqlite3_busy_timeout(h, 5000);
    return c;
}
} // namespace

Connection& Connection::operator=(Connection&& o) noexcept {
    // Without this test, a self-move would close the handle it is meant to keep.
    if (this != &o) {
        close();
        h_ = o.h_;
        o.h_ = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    // With statements still unfinalized, close_v2 defers the real closing until the last of them
    // is finalized.
    if (h_ != nullptr) sqlite3_close_v2(h_);
    h_ = nullptr;
}

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path) {
    return open_with(path, kOpenFlags);
}

std::expected<Connection, std::string> Connection::open_readonly(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

std::string Connection::errmsg() const {
    return h_ != nullptr ? failure(h_) : "base de données fermée";
}

Status Connection::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(h_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The text is copied into `msg` before SQLite's buffer is freed; freeing a null `err` does
        // nothing.
        std::string msg = err != nullptr ? sqlite_error_text(sqlite3_extended_errcode(h_), err)
                                         : failure(h_);
        sqlite3_free(err);
        return std::unexpected(msg);
    }
    return {};
}

Statement::~Statement() {
    if (s_ != nullptr) sqlite3_finalize(s_);
}

std::expected<Statement, std::string> Statement::prepare(Connection& c, std::string_view sql) {
    Statement st;
    st.db_ = c.handle();
    // The length is passed, so `sql` needs no terminating zero. Only the first statement in the
    // text is compiled; the null tail pointer drops the rest.
    int rc = sqlite3_prepare_v2(c.handle(), sql.data(), static_cast<int>(sql.size()), &st.s_,
                                nullptr);
    if (rc != SQLITE_OK) return std::unexpected(c.errmsg());
    return st;
}

// Returns from the enclosing method on both paths, so nothing placed after it would run.
#define TNV_BIND(call)                                                                             \
    if ((call) != SQLITE_OK) return std::unexpected(failure(db_));                                 \
    return {};

Status Statement::bind_text(int i, std::string_view v) {
    // Parameters count from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // the caller's buffer may go once this returns.
    TNV_BIND(sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind_blob(int i, std::span<const std::uint8_t> v) {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t empty = 0;
    TNV_BIND(sqlite3_bind_blob64(s_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
}
Status Statement::bind_int64(int i, std::int64_t v) { TNV_BIND(sqlite3_bind_int64(s_, i, v)); }
Status Statement::bind_null(int i) { TNV_BIND(sqlite3_bind_null(s_, i)); }
#undef TNV_BIND

std::expected<bool, std::string> Statement::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(failure(db_));
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

std::string Statement::column_text(int i) const {
    const unsigned char* p = sqlite3_column_text(s_, i);
    // Asked after the text, since fetching it may convert the value and change its byte count.
    int n = sqlite3_column_bytes(s_, i);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                        : std::string();
}

// The view points into SQLite's memory and ends with the next step or the statement's
// finalization; column_blob copies instead.
std::span<const std::uint8_t> Statement::column_blob_view(int i) const {
    const void* p = sqlite3_column_blob(s_, i);
    int n = sqlite3_column_bytes(s_, i);
    // NULL and a zero-length blob both give an empty view; column_type tells them apart.
    if (p == nullptr || n <= 0) return {};
    return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

std::vector<std::uint8_t> Statement::column_blob(int i) const {
    auto v = column_blob_view(i);
    return {v.begin(), v.end()};
}

std::expected<void, BackupError> backup_copy(Connection& src, Connection& dst, int pages) {
    sqlite3_backup* b = sqlite3_backup_init(dst.handle(), "main", src.handle(), "main");
    if (b == nullptr) return std::unexpected(BackupError{BackupError::Init, dst.errmsg()});
    int rc;
    do {
        // With 250 source pages and `pages` at 100, undisturbed steps return OK, OK, then DONE.
        rc = sqlite3_backup_step(b, pages);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        return std::unexpected(BackupError{BackupError::Step, sqlite_error_text(rc, sqlite3_errstr(rc))});
    }
    return {};
}

} // namespace tnv::db
