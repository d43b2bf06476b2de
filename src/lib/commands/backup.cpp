// Backup snapshots (export_local_backup, import_local_backup).
#include "backup.hpp"

#include "../../migration/database.hpp"
#include "../error_texts.hpp"
#include "../files.hpp"
#include "../record_tables.hpp"
#include "commands.hpp"
#include "settings.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <optional>
#include <zlib.h>

namespace tnv {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kWriteError = "Erreur d'écriture: ";
constexpr std::string_view kReadError = "Erreur lecture: ";
constexpr const char* kNotOurDatabase = "snapshot invalide : tables ou clés du compte absentes";
constexpr const char* kNotASnapshot =
    "le fichier existant n'est pas une sauvegarde et n'est pas remplacé";
constexpr const char* kUnexpectedSchema = "snapshot invalide : schéma inattendu";

// --- gzip (RFC 1952) --------------------------------------------------------------------------

constexpr std::size_t kZChunk = 32 * 1024;

// One gzip member with a fixed header (no name, time 0, maximum compression, unknown system),
// raw deflate at level 9 and the CRC-32 and length trailer, appended to `out`.
class GzipWriter {
  public:
    explicit GzipWriter(Bytes& out) : out_(out) {
        static constexpr std::uint8_t header[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x02, 0xFF};
        out_.insert(out_.end(), std::begin(header), std::end(header));
        ok_ = deflateInit2(&z_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        crc_ = crc32(0, nullptr, 0);
    }
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;
    ~GzipWriter() {
        if (ok_ || started_) deflateEnd(&z_);
    }

    bool update(std::span<const std::uint8_t> in) {
        crc_ = crc32(crc_, in.data(), static_cast<uInt>(in.size()));
        length_ += in.size();
        return pump(in, Z_NO_FLUSH);
    }

    bool finish() {
        if (!pump({}, Z_FINISH)) return false;
        put_le32(static_cast<std::uint32_t>(crc_));
        put_le32(static_cast<std::uint32_t>(length_ & 0xFFFFFFFFu));
        return true;
    }

  private:
    bool pump(std::span<const std::uint8_t> in, int flush) {
        if (!ok_) return false;
        started_ = true;
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        std::array<std::uint8_t, kZChunk> buf{};
        for (;;) {
            z_.next_out = buf.data();
            z_.avail_out = static_cast<uInt>(buf.size());
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) return ok_ = false;
            out_.insert(out_.end(), buf.data(), buf.data() + (buf.size() - z_.avail_out));
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return true;
        }
    }

    void put_le32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    Bytes& out_;
    z_stream z_{};
    bool ok_ = false;
    bool started_ = false;
    uLong crc_ = 0;
    std::uint64_t length_ = 0;
};

struct GunzipError {
    bool sink; // the output could not be written; text is empty then
    std::string text;
};
using Sink = std::function<bool(std::span<const std::uint8_t>)>;

constexpr const char* kGzTruncated = "flux gzip tronqué";
constexpr const char* kGzBadHeader = "en-tête gzip invalide";
constexpr const char* kGzBadMethod = "méthode de compression gzip inconnue";
constexpr const char* kGzDamaged = "flux deflate endommagé";
constexpr const char* kGzBadCrc = "somme de contrôle gzip incorrecte";
constexpr const char* kGzBadLength = "longueur gzip incorrecte";
constexpr const char* kGzTooLarge = "contenu décompressé trop volumineux";

std::uint32_t le32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Length of the member's header, checked field by field.
std::expected<std::size_t, std::string> gzip_header_length(std::span<const std::uint8_t> in) {
    static constexpr std::uint8_t magic[2] = {0x1F, 0x8B};
    for (std::size_t i = 0; i < 2 && i < in.size(); ++i)
        if (in[i] != magic[i]) return fail(kGzBadHeader);
    if (in.size() < 10) return fail(kGzTruncated);
    if (in[2] != 8) return fail(kGzBadMethod);
    const std::uint8_t flags = in[3];
    if ((flags & 0xE0) != 0) return fail(kGzBadHeader);
    std::size_t pos = 10;
    if (flags & 0x04) { // extra field
        if (in.size() < pos + 2) return fail(kGzTruncated);
        pos += 2 + (in[pos] | static_cast<std::size_t>(in[pos + 1]) << 8);
    }
    for (std::uint8_t text_flag : {0x08, 0x10}) { // file name, comment: zero-terminated
        if ((flags & text_flag) == 0) continue;
        while (pos < in.size() && in[pos] != 0)
            ++pos;
        ++pos;
    }
    if (flags & 0x02) { // header CRC: the low 16 bits of the CRC-32 of what precedes it
        if (in.size() < pos + 2) return fail(kGzTruncated);
        const auto crc = crc32(0, in.data(), static_cast<uInt>(pos)) & 0xFFFFu;
        if (crc != (in[pos] | static_cast<unsigned>(in[pos + 1]) << 8)) return fail(kGzBadHeader);
        pos += 2;
    }
    if (pos > in.size()) return fail(kGzTruncated);
    return pos;
}

// Decompresses one gzip member into `sink` through a 32 KiB buffer, refusing more than
// max_out bytes of output and checking the trailer. Bytes after the member are not read.
std::expected<void, GunzipError> gunzip(std::span<const std::uint8_t> in, std::uint64_t max_out,
                                        const Sink& sink) {
    auto data_error = [](const char* text) { return std::unexpected(GunzipError{false, text}); };
    auto header = gzip_header_length(in);
    if (!header) return std::unexpected(GunzipError{false, header.error()});

    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return data_error(kGzDamaged);
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};

    std::size_t pos = *header;
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    std::array<std::uint8_t, kZChunk> buf{};
    for (;;) {
        if (z.avail_in == 0 && pos < in.size()) {
            const std::size_t n = std::min<std::size_t>(in.size() - pos, std::size_t{1} << 30);
            z.next_in = const_cast<Bytef*>(in.data() + pos);
            z.avail_in = static_cast<uInt>(n);
            pos += n;
        }
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR)
            return data_error(kGzDamaged);
        const std::size_t got = buf.size() - z.avail_out;
        if (got > 0) {
            if (total + got > max_out) return data_error(kGzTooLarge);
            total += got;
            crc = crc32(crc, buf.data(), static_cast<uInt>(got));
            if (!sink(std::span<const std::uint8_t>(buf.data(), got)))
                return std::unexpected(GunzipError{true, {}});
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && pos == in.size())
            return data_error(kGzTruncated);
    }

    const std::size_t trailer = pos - z.avail_in;
    if (in.size() - trailer < 8) return data_error(kGzTruncated);
    if (le32(in.subspan(trailer, 4)) != static_cast<std::uint32_t>(crc))
        return data_error(kGzBadCrc);
    if (le32(in.subspan(trailer + 4, 4)) != static_cast<std::uint32_t>(total & 0xFFFFFFFFu))
        return data_error(kGzBadLength);
    return {};
}

// --- snapshots --------------------------------------------------------------------------------

void put_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
}

std::uint64_t be64(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | b[static_cast<std::size_t>(i)];
    return v;
}

std::optional<std::int64_t> single_integer(db::Connection& c, std::string_view sql) {
    auto st = db::Statement::prepare(c, sql);
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->column_int64(0);
}

// The columns of the six tables, in order. An identifier column may still be an integer in
// a snapshot of an older file; the migration turns it into text.
struct TableColumns {
    std::string table;
    std::vector<std::string_view> columns;
};
const std::vector<TableColumns>& app_tables() {
    static const std::vector<TableColumns> tables = [] {
        std::vector<TableColumns> all = {{"settings", {"k", "v"}}};
        for (const RecordTable& t : kRecordTables)
            all.push_back({std::string(t.name), record_columns(t)});
        all.push_back({"audit_log", {"id", "action", "entity_id", "user_id", "ts"}});
        return all;
    }();
    return tables;
}

// Nothing but the six tables, their columns and the indexes SQLite makes for their keys. A
// trigger, a view, a foreign key or anything else would go on acting on the live database
// after the restore (discarding saves, emptying the audit log), so such a file is refused.
bool only_app_schema(db::Connection& c) {
    auto objects = db::Statement::prepare(c, "SELECT type, name, tbl_name, sql IS NULL, "
                                             "ifnull(sql, '') FROM sqlite_master");
    if (!objects) return false;
    auto is_app_table = [](std::string_view name) {
        for (const auto& t : app_tables())
            if (name == t.table) return true;
        return false;
    };
    for (;;) {
        auto row = objects->step();
        if (!row) return false;
        if (!*row) break;
        const std::string type = objects->column_text(0), name = objects->column_text(1);
        const std::string table = objects->column_text(2), sql = objects->column_text(4);
        const bool no_sql = objects->column_int64(3) != 0;
        const bool plain_table = type == "table" && name == table && is_app_table(name) &&
                                 sql.starts_with("CREATE TABLE ");
        const bool key_index = type == "index" && no_sql && is_app_table(table) &&
                               name.starts_with("sqlite_autoindex_" + table + "_");
        if (!plain_table && !key_index) return false;
    }
    for (const auto& t : app_tables()) {
        auto cols = db::Statement::prepare(
            c, std::string("SELECT name FROM pragma_table_xinfo('") + t.table + "') ORDER BY cid");
        if (!cols) return false;
        std::vector<std::string> names;
        for (;;) {
            auto row = cols->step();
            if (!row) return false;
            if (!*row) break;
            names.push_back(cols->column_text(0));
        }
        if (!std::equal(names.begin(), names.end(), t.columns.begin(), t.columns.end()))
            return false;
        const auto keys = single_integer(
            c, std::string("SELECT COUNT(*) FROM pragma_foreign_key_list('") + t.table + "')");
        if (keys != 0) return false;
    }
    return true;
}

// A restore may only put a database of this application in place of the live one: a file
// SQLite reads without damage, with the six tables and nothing else, and the account keys.
// The records may be under another data key; that is the snapshot's account.
std::expected<void, std::string> check_candidate(db::Connection& c) {
    auto st = db::Statement::prepare(c, "PRAGMA quick_check");
    if (!st) return fail("erreur app src");
    auto row = st->step();
    if (!row || !*row || st->column_text(0) != "ok") return fail("erreur app src");

    std::string names;
    for (const auto& t : app_tables())
        names += (names.empty() ? "'" : ", '") + t.table + "'";
    const auto tables = single_integer(
        c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN (" + names + ")");
    if (tables != static_cast<std::int64_t>(app_tables().size())) return fail(kNotOurDatabase);
    if (!only_app_schema(c)) return fail(kUnexpectedSchema);
    const auto keys = single_integer(
        c, "SELECT COUNT(DISTINCT k) FROM settings WHERE k IN ('argon2_salt', 'argon2_hash', "
           "'kdf_salt', 'wrapped_dek', 'recovery_code_salt', 'recovery_code_hash', "
           "'rec_kdf_salt', 'wrapped_dek_recovery')");
    if (keys != 8) return fail(kNotOurDatabase);
    return {};
}

// The snapshot's rows, in a fresh file beside it whose six tables our own schema declares. The
// snapshot's declarations stay behind: a collation on an identifier, a check, an integer key or
// a default of its making would otherwise go on acting on every save after the restore. Rows
// that our declarations refuse (a missing value, an identifier given twice) refuse the snapshot.
std::expected<db::Connection, std::string>
rows_in_our_schema(const PrivateTempDir& dir, const std::string& snapshot_name,
                   std::int64_t page_size) {
    // Still an "imp_" name, which the start-up sweep removes after a crash.
    const std::string name = snapshot_name + ".rows";
    auto fd = dir.create_file(name);
    if (!fd) return fail("ecriture temp");
    UniqueFd{*fd}.reset();
    auto ours = db::Connection::open(dir.path() / name);
    if (!ours) return fail("ecriture temp");
    // The snapshot's own page size, as a page-by-page copy of it would have.
    const std::string size = "PRAGMA page_size = " + std::to_string(page_size) + ";";
    if (!ours->exec(size.c_str()) || !db::create_schema(*ours)) return fail("ecriture temp");

    auto attach = db::Statement::prepare(*ours, "ATTACH DATABASE ?1 AS snapshot");
    if (!attach || !attach->bind_text(1, (dir.path() / snapshot_name).string()) || !attach->run())
        return fail("erreur app src");
    if (!ours->exec("BEGIN;")) return fail("ecriture temp");
    for (const auto& t : app_tables()) {
        std::string columns;
        for (auto c : t.columns)
            columns += (columns.empty() ? "" : ", ") + std::string(c);
        const std::string copy = std::string("INSERT INTO main.") + t.table + " (" + columns +
                                 ") SELECT " + columns + " FROM snapshot." + t.table;
        if (ours->exec(copy.c_str())) continue;
        const int code = sqlite3_extended_errcode(ours->handle()) & 0xFF;
        (void)ours->exec("ROLLBACK;");
        return fail(code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH ? kUnexpectedSchema
                                                                         : "ecriture temp");
    }
    if (!ours->exec("COMMIT;") || !ours->exec("DETACH DATABASE snapshot;"))
        return fail("ecriture temp");
    return std::move(*ours);
}

} // namespace

std::expected<Bytes, std::string> snapshot_db(db::Connection& live) {
    const auto started = db::now_unix_secs();
    auto dir = PrivateTempDir::create();
    if (!dir) return fail("erreur temp");
    const std::string name = "exp_" + std::to_string(started) + ".db";
    const fs::path file = dir->path() / name;
    // Made here, private, so that SQLite opens it instead of creating it with default modes.
    auto fd = dir->create_file(name);
    if (!fd) return fail("erreur temp");
    UniqueFd{*fd}.reset();

    {
        auto copy = db::Connection::open(file);
        if (!copy) return fail("erreur temp");
        if (auto done = db::backup_copy(live, *copy, -1); !done)
            return fail(done.error().kind == db::BackupError::Init ? "init" : "sauvegarde");
    }

    UniqueFd in(open_for_reading(file));
    const auto bytes = in ? file_size(in.get()) : std::nullopt;
    if (!bytes) return fail("lecture temp");
    // Room for the header and for payloads that do not compress (encrypted records).
    const auto size = static_cast<std::size_t>(*bytes);
    Bytes out(8);
    out.reserve(8 + size + size / 1000 + 1024);
    GzipWriter gz(out);
    bool compressed = true;
    const bool read = read_chunks(in.get(), [&](std::span<const std::uint8_t> c) {
        compressed = gz.update(c);
        return compressed;
    });
    if (!read) return fail(compressed ? "lecture temp" : "compression");
    if (!gz.finish()) return fail("compression");

    put_be64(out.data(), static_cast<std::uint64_t>(db::now_unix_secs()));
    return out;
}

std::expected<std::uint64_t, std::string> restore_snapshot(db::Connection& live,
                                                           std::span<const std::uint8_t> snapshot,
                                                           std::uint64_t max_database_bytes) {
    if (snapshot.size() < 8) return fail("snapshot court");
    const std::uint64_t secs = be64(snapshot.first(8));

    auto dir = PrivateTempDir::create();
    if (!dir) return fail("ecriture temp");
    const std::string name = "imp_" + std::to_string(secs) + ".db";
    {
        auto fd = dir->create_file(name);
        if (!fd) return fail("ecriture temp");
        UniqueFd out(*fd);
        auto unpacked =
            gunzip(snapshot.subspan(8), max_database_bytes,
                   [&](std::span<const std::uint8_t> c) { return write_all(out.get(), c); });
        if (!unpacked) return fail(unpacked.error().sink ? "ecriture temp" : unpacked.error().text);
        if (!out.close_checked()) return fail("ecriture temp");
    }

    std::int64_t page_size = 0;
    {
        auto src = db::Connection::open(dir->path() / name);
        if (!src) return fail("erreur app src");
        if (auto ok = check_candidate(*src); !ok) return std::unexpected(ok.error());
        // A snapshot of an older file gets the present schema before it replaces the live one.
        if (auto m = db::migrate(*src, std::nullopt); !m) return std::unexpected(m.error());
        page_size = single_integer(*src, "PRAGMA page_size").value_or(0);
    }
    auto ours = rows_in_our_schema(*dir, name, page_size);
    if (!ours) return std::unexpected(ours.error());
    if (auto done = db::backup_copy(*ours, live, -1); !done)
        return fail(done.error().kind == db::BackupError::Init ? "init" : "restauration");
    return secs;
}

namespace {

// The caller names the path, so a snapshot replaces only a snapshot: an existing file there
// must begin with the 8-byte header followed by the gzip magic bytes.
std::expected<void, std::string> replaceable_by_snapshot(const fs::path& path) {
    auto kind = path_kind(path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == PathKind::missing) return {};
    std::array<std::uint8_t, 10> head{};
    bool snapshot = false;
    if (*kind == PathKind::regular) {
        const std::size_t got = read_head(path, head);
        snapshot = got == head.size() && head[8] == 0x1F && head[9] == 0x8B;
    }
    if (!snapshot) return std::unexpected(std::string(kNotASnapshot));
    return {};
}

CommandResult export_local_backup(Context& ctx, const Args& a) {
    const fs::path path = a.text("path");
    Bytes snapshot;
    {
        auto s = ctx.state.acquire();
        if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
        if (auto ok = check_output_path(path); !ok) return fail(kWriteError, ok.error());
        if (auto ok = replaceable_by_snapshot(path); !ok) return fail(kWriteError, ok.error());
        auto snap = snapshot_db(s->db);
        if (!snap) return std::unexpected(snap.error());
        snapshot = std::move(*snap);
    }
    if (auto w = write_file_atomic(path, snapshot); !w) return fail(kWriteError, w.error());
    return json(nullptr);
}

CommandResult import_local_backup(Context& ctx, const Args& a) {
    auto bytes = read_input_file(a.text("path"), kMaxSnapshotFileBytes);
    if (!bytes) return fail(kReadError, bytes.error());
    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    auto wrapped_before = settings_get(s->db, "wrapped_dek");
    if (!wrapped_before) return std::unexpected(wrapped_before.error());
    if (auto r = restore_snapshot(s->db, *bytes); !r) return std::unexpected(r.error());
    // Another account's snapshot: the key in memory opens none of its records, and anything
    // saved under it could never be read again. The page goes back to the login page.
    auto wrapped_after = settings_get(s->db, "wrapped_dek");
    if (!wrapped_after || *wrapped_after != *wrapped_before) s->close_session();
    try {
        ctx.app.emit("db-restored", nullptr);
    } catch (...) {
        // The page only reloads on this event; the restore itself is done.
    }
    return json(nullptr);
}

} // namespace

void add_backup_commands(CommandList& c) {
    using enum ArgType;
    c.add("export_local_backup", {{"path", Text}}, export_local_backup);
    c.add("import_local_backup", {{"path", Text}}, import_local_backup);
}

} // namespace tnv
