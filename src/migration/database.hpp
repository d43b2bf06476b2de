#pragma once
// The database file: opening and configuring it, the schema, the one-time migration of files
// whose record identifiers were integers, and the exclusive-transaction guard.
#include "sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tnv::db {

std::expected<Connection, std::string> open_db(const std::filesystem::path& path);
// Creates the six tables with this version's declarations, where they are missing.
Status create_schema(Connection& c);
Status migrate(Connection& c, const std::optional<std::filesystem::path>& db_path);
Status set_schema_version(Connection& c);
// Path of the safety copy made before a migration: the extension becomes "db.bak.v1".
std::filesystem::path migration_copy_path(const std::filesystem::path& db_path);

// Whole Unix seconds from the platform clock; 0 before 1970.
std::int64_t now_unix_secs();

// An exclusive transaction that rolls back unless committed.
class ExclusiveTx {
  public:
    static std::expected<ExclusiveTx, std::string> begin(Connection& c);
    ExclusiveTx(ExclusiveTx&& o) noexcept : c_(o.c_), committed_(o.committed_) { o.c_ = nullptr; }
    ExclusiveTx& operator=(ExclusiveTx&&) = delete;
    ExclusiveTx(const ExclusiveTx&) = delete;
    ~ExclusiveTx();
    // On failure the guard still rolls back when it goes out of scope.
    Status commit();

  private:
    explicit ExclusiveTx(Connection& c) : c_(&c) {}
    Connection* c_;
    bool committed_ = false;
};

} // namespace tnv::db
