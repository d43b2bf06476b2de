#include "database.hpp"

#include "../lib/files.hpp"
#include "../lib/platform.hpp"
#include "../lib/record_tables.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace tnv::db {

namespace {

// WAL mode is remembered in the file, but foreign_keys belongs to the connection and has to be set
// at each opening. SQLite ignores it inside a transaction, so it runs before any is begun.
constexpr const char* kPragmas = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;";

// The settings, the record tables and the audit log, each created where it is missing.
const std::string& schema_sql() {
    // Built once, on first use, and kept until the program ends, so the returned reference and its
    // c_str() stay valid.
    static const std::string sql = [] {
        std::string s =
            "CREATE TABLE IF NOT EXISTS settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);";
        // Uses the same declarations as rebuild_sql, so a new file and a migrated one end with the
        // same record tables.
        for (const RecordTable& t : kRecordTables)
            s += "CREATE TABLE IF NOT EXISTS " + std::string(t.name) + " (" +
                 record_sql(t).declarations + ");";
        s += "CREATE TABLE IF NOT EXISTS audit_log (id TEXT PRIMARY KEY, action TEXT NOT NULL, "
             "entity_id TEXT, user_id TEXT, ts INTEGER NOT NULL);";
        return s;
    }();
    return sql;
}

// Each record table made again with text ids, in one transaction.
const std::string& rebuild_sql() {
    static const std::string sql = [] {
        std::string s = "BEGIN TRANSACTION;";
        for (const RecordTable& t : kRecordTables) {
            const std::string name(t.name);
            const RecordTableSql& q = record_sql(t);
            s += "CREATE TABLE " + name + "_new (" + q.declarations + ");";
            // INSERT ... SELECT pairs columns by position, so `columns` and `migrated` must list
            // the same fields in the same order.
            s += "INSERT INTO " + name + "_new (" + q.columns + ") SELECT " + q.migrated +
                 " FROM " + name + ";";
            // The old table must go before the rename, which needs its name to be free.
            s += "DROP TABLE " + name + ";";
            s += "ALTER TABLE " + name + "_new RENAME TO " + name + ";";
        }
        // A statement that fails before this one leaves the transaction open; migrate then sends
        // the ROLLBACK.
        s += "COMMIT;";
        return s;
    }();
    return sql;
}

constexpr std::string_view kVersionKey = "schema_version";
constexpr std::string_view kVersion = "2";

// SQLite reports a column type as it was written in the declaration, so "integer" must match
// "INTEGER" in migrate.
std::string upper_ascii(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// The declared type of patients.id; no row and any error both give the empty text.
std::string identifier_type(Connection& c) {
    auto st = Statement::prepare(c, "SELECT type FROM pragma_table_info('patients') WHERE name='id'");
    if (!st) return {};
    auto row = st->step();
    if (!row || !*row) return {};
    return st->column_text(0);
}

// A missing row is an empty optional, not an error: migrate treats it like an outdated version and
// looks at the tables themselves.
std::expected<std::optional<std::string>, std::string> read_version(Connection& c) {
    auto st = Statement::prepare(c, "SELECT v FROM settings WHERE k = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_text(1, kVersionKey); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->column_text(0)};
}

Status make_migration_copy(Connection& live, const std::filesystem::path& copy_path) {
    // The copy holds everything the database holds.
    create_private_file(copy_path);
    auto copy = Connection::open(copy_path);
    if (!copy) return std::unexpected("ouverture backup : " + copy.error());
    auto done = backup_copy(live, *copy, 5);
    if (!done) {
        const auto& e = done.error();
        return std::unexpected((e.kind == BackupError::Init ? "init backup SQLite : "
                                                            : "écriture backup : ") +
                               e.text);
    }
    return {};
}

} // namespace

// "data.db" and "data.sqlite" both give "data.db.bak.v1"; a name without extension gets the suffix
// appended, since replace_extension supplies the dot.
std::filesystem::path migration_copy_path(const std::filesystem::path& db_path) {
    auto p = db_path;
    p.replace_extension("db.bak.v1");
    return p;
}

std::expected<Connection, std::string> open_db(const std::filesystem::path& path) {
    create_private_file(path);
    auto c = Connection::open(path);
    if (!c) return std::unexpected(c.error());
    if (auto r = c->exec(kPragmas); !r) return std::unexpected(r.error());
    if (auto r = create_schema(*c); !r) return std::unexpected(r.error());
    if (auto r = migrate(*c, path); !r) return std::unexpected(r.error());
    // The explicit move is needed because *c is not a local variable by itself and would otherwise
    // be copied.
    return std::move(*c);
}

// IF NOT EXISTS leaves a table with integer ids untouched, which lets migrate still see its old
// type.
Status create_schema(Connection& c) {
    return c.exec(schema_sql().c_str());
}

Status set_schema_version(Connection& c) {
    // `k` is the primary key, so REPLACE keeps a single version row however often this runs.
    auto st = Statement::prepare(c, "INSERT OR REPLACE INTO settings (k, v) VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_text(1, kVersionKey); !b) return b;
    if (auto b = st->bind_text(2, kVersion); !b) return b;
    return st->run();
}

Status migrate(Connection& c, const std::optional<std::filesystem::path>& db_path) {
    auto version = read_version(c);
    if (!version) return std::unexpected(version.error());

    // The copy is removed only when a later call finds the version already recorded, so it
    // outlives the run that did the migration. A failed removal is just logged and does not keep
    // the database from opening.
    if (*version && **version == kVersion) {
        if (db_path) {
            const auto copy = migration_copy_path(*db_path);
            std::error_code ec;
            if (std::filesystem::exists(copy, ec)) {
                if (!std::filesystem::remove(copy, ec) || ec) {
                    std::fprintf(stderr, "[B22] Suppression du backup obsolète %s échouée : %s\n",
                                 copy.c_str(), ec.message().c_str());
                }
            }
        }
        return {};
    }

    // TEXT means that the ids already have the new form, and an empty type that none could be
    // read; both only get the version recorded. Any type besides INTEGER stops here, before tables
    // are changed.
    const std::string type = upper_ascii(identifier_type(c));
    if (type == "TEXT" || type.empty()) return set_schema_version(c);
    if (type != "INTEGER") {
        return std::unexpected("Type inattendu pour patients.id : " + type +
                               " (attendu INTEGER ou TEXT)");
    }

    if (db_path) {
        const auto copy = migration_copy_path(*db_path);
        std::error_code ec;
        // A copy that already exists is not written over. If a new one cannot be made, the
        // migration ends before any table is touched.
        if (!std::filesystem::exists(copy, ec)) {
            if (auto r = make_migration_copy(c, copy); !r) return r;
        }
    }
    if (auto r = c.exec(rebuild_sql().c_str()); !r) {
        // Discard the half-done rebuild now; the caller closes the connection anyway.
        (void)c.exec("ROLLBACK;");
        return std::unexpected("migration SQL échouée : " + r.error());
    }
    // Written after the rebuild's own COMMIT. Should this fail, the next call finds TEXT ids and
    // records the version without rebuilding again.
    return set_schema_version(c);
}

std::int64_t now_unix_secs() {
    const auto t = platform().now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// When BEGIN fails no guard exists, so nothing is rolled back. On success the temporary is moved
// into the result, which clears its pointer; otherwise its destructor would end the transaction at
// once.
std::expected<ExclusiveTx, std::string> ExclusiveTx::begin(Connection& c) {
    if (auto r = c.exec("BEGIN EXCLUSIVE;"); !r) return std::unexpected(r.error());
    return ExclusiveTx(c);
}

Status ExclusiveTx::commit() {
    if (auto r = c_->exec("COMMIT;"); !r) return r;
    // Set only after COMMIT has succeeded, so that a failed commit still leads to the destructor's
    // ROLLBACK.
    committed_ = true;
    return {};
}

ExclusiveTx::~ExclusiveTx() {
    // A null pointer marks a guard that was moved from; its transaction now belongs to the other
    // object. A destructor cannot return an error, so a failed ROLLBACK is only logged.
    if (c_ == nullptr || committed_) return;
    if (auto r = c_->exec("ROLLBACK;"); !r) {
        std::fprintf(stderr, "[B12] ROLLBACK automatique échoué : %s\n", r.error().c_str());
    }
}

} // namespace tnv::db
