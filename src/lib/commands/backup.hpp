#pragma once
// Backup snapshots of the whole database file.
#include "../../migration/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tnv {

// Largest snapshot file read, and largest database a snapshot may unpack to: far above any
// practice's database, low enough that a crafted file cannot fill the disk or the memory.
inline constexpr std::uint64_t kMaxSnapshotFileBytes = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kMaxRestoredDatabaseBytes = std::uint64_t{4} << 30;

// A snapshot: the Unix seconds of its making as 8 bytes big-endian, then one gzip member of a
// copy of the whole database file. Called with the state lock held.
std::expected<std::vector<std::uint8_t>, std::string> snapshot_db(db::Connection& live);

// Replaces the whole content of the live database with the snapshot's database and answers the
// snapshot's seconds. The live database is changed only when the snapshot holds a sound
// database of this application (a legacy one is migrated first); its rows go into tables of
// our own schema's declarations. Called with the state lock held.
std::expected<std::uint64_t, std::string>
restore_snapshot(db::Connection& live, std::span<const std::uint8_t> snapshot,
                 std::uint64_t max_database_bytes = kMaxRestoredDatabaseBytes);

} // namespace tnv
