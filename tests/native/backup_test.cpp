// Backup snapshots (export_local_backup, import_local_backup, restore_snapshot) and
// save_pdf_bytes, on a real database file.
#include "lib/commands/backup.hpp"
#include "lib/files.hpp"
#include "migration/database.hpp"
#include "support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <zlib.h>

using namespace tnv;
using tnv::test::NativeTest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the file to its end. A file that cannot be opened gives an empty vector, not an error.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the bytes are on file before the next line reads them.
void put(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A gzip member made by zlib itself, independent of the code under test.
Bytes zlib_gzip(const Bytes& in) {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format. The buffer is sized from deflateBound, because the single Z_FINISH call below must
    // fit the entire output to end with Z_STREAM_END.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, in.size()) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's own gzip reader, which checks the CRC and length trailer.
std::optional<Bytes> zlib_gunzip(std::span<const std::uint8_t> in) {
    // Unpacks 16 KiB at a time until zlib reports something other than Z_OK. Only Z_STREAM_END
    // counts as success: cut input ends the loop with an error code, as does a wrong CRC or
    // length, and both give nullopt.
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    Bytes out;
    std::array<std::uint8_t, 16384> buf{};
    int rc;
    do {
        z.next_out = buf.data();
        z.avail_out = buf.size();
        rc = inflate(&z, Z_NO_FLUSH);
        // The part of the buffer in use is its size less avail_out, which matters for the last,
        // partly filled round.
        out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Puts the 8-byte time in front of a gzip member, most significant byte first. The loop fills from
// the end: for 1234 (0x04D2), byte 7 gets D2, byte 6 gets 04 and the others 0.
Bytes with_header(std::uint64_t secs, const Bytes& member) {
    Bytes out(8);
    for (int i = 7; i >= 0; --i, secs >>= 8)
        out[static_cast<std::size_t>(i)] = secs & 0xFF;
    out.insert(out.end(), member.begin(), member.end());
    return out;
}

// The eight account rows, stored as written.
std::string account_rows(const std::string& tag) {
    // Each value is the tag joined to its key, so a dump tells whose account is in place: the tag
    // "old" gives argon2_salt the value old-argon2_salt. Two files built with the same tag hold
    // the same account. REPLACE lets the rows go over existing ones.
    std::string sql = "INSERT OR REPLACE INTO settings (k, v) VALUES ";
    const char* keys[] = {"argon2_salt",  "argon2_hash",         "kdf_salt",
                          "wrapped_dek",  "recovery_code_salt",  "recovery_code_hash",
                          "rec_kdf_salt", "wrapped_dek_recovery"};
    for (std::size_t i = 0; i < 8; ++i)
        sql += std::string(i ? ", " : "") + "('" + keys[i] + "', '" + tag + "-" + keys[i] + "')";
    return sql + ";";
}

// A separate database file built with the given statements.
Bytes database_file(const fs::path& p, const std::string& statements) {
    {
        // The inner block closes the connection before slurp reads the file, so the bytes are
        // those of a finished database. Callers give a path that holds no database yet, or the
        // CREATE statements would fail.
        auto c = db::Connection::open(p);
        EXPECT_TRUE(c.has_value());
        auto r = c->exec(statements.c_str());
        EXPECT_TRUE(r.has_value()) << r.error();
    }
    return slurp(p);
}

// The six tables as a plain snapshot declares them. Several tests swap one declaration by
// searching for its exact text, so a change of spacing here must be made in their copies too. It
// has no schema_version row.
constexpr const char* kAppSchema =
    "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
    "CREATE TABLE patients (id TEXT PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
    "CREATE TABLE consultations (id TEXT PRIMARY KEY, patient_id TEXT, data BLOB NOT NULL, "
    "ts INTEGER NOT NULL);"
    "CREATE TABLE ordonnances (id TEXT PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
    "CREATE TABLE agenda (id TEXT PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
    "CREATE TABLE audit_log (id TEXT PRIMARY KEY, action TEXT NOT NULL, entity_id TEXT, "
    "user_id TEXT, ts INTEGER NOT NULL);";

// Shared by the cases where the content opens as a database but lacks the tables or the account
// keys.
constexpr const char* kNotOurDatabase = "snapshot invalide : tables ou clés du compte absentes";

} // namespace

// Runs the commands on a database file in the test's own folder. A typical test fills it with
// seed(), takes a dump() as reference, calls export or import, then compares a new dump and checks
// that no work file stays behind.
class BackupTest : public NativeTest {
  protected:
    // The base SetUp comes first because it makes the temporary folder that both paths below are
    // built on.
    void SetUp() override {
        NativeTest::SetUp();
        out = tmp->path() / "out";
        fs::create_directory(out);
        // Work files go to the system's temporary folder; point it at a folder we can watch.
        sys_tmp = tmp->path() / "system-tmp";
        fs::create_directory(sys_tmp);
        ::setenv("TMPDIR", sys_tmp.c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed before the next test can inherit
    // a folder that no longer exists.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        NativeTest::TearDown();
    }

    // A small application database with an open session.
    void seed() {
        // Puts at least one row in each of the six tables, so a table left out of a snapshot would
        // change the dump. The data columns hold short plain bytes, which is enough since the
        // tests compare them as they are. The session is opened last, as export and import need
        // it.
        sql(account_rows("live"));
        sql("INSERT INTO settings (k, v) VALUES ('halvexis_prefs', 'enc-prefs');"
            "INSERT INTO patients (id, data, ts) VALUES ('p1', x'0102', 10), ('p2', x'0304', 11);"
            "INSERT INTO consultations (id, patient_id, data, ts) VALUES ('c1', NULL, x'05', 12);"
            "INSERT INTO ordonnances (id, data, ts) VALUES ('o1', x'06', 13);"
            "INSERT INTO agenda (id, data, ts) VALUES ('a1', x'07', 14);"
            "INSERT INTO audit_log (id, action, entity_id, user_id, ts) "
            "VALUES ('l1', 'delete_patient', 'p0', NULL, 15);");
        open();
    }
    // Opens the session directly with a fixed data key, so no password or account is involved.
    // Tests call it again after restart().
    void open() {
        Key32 k;
        k.data()[0] = 42;
        state->acquire()->open_session(k);
    }

    // Every row of the six tables, as text.
    std::string dump() {
        // Takes the state's lock for the time of the dump. A test that already holds the lock
        // calls dump_of with its own connection instead, or it would wait for itself.
        auto s = state->acquire();
        return dump_of(s->db);
    }
    // Gives one line per row in key order, with "--" after each table, so equal content gives
    // equal text whatever the order of insertion. Patients also show the type of their id: text
    // '7' with data 77 and ts 1 reads "text:7:77:1", while an integer key would begin with
    // "integer". NULL is spelled out, because joining a NULL would make the entire line NULL.
    static std::string dump_of(db::Connection& c) {
        std::string out;
        for (const char* q :
             {"SELECT k || '=' || v FROM settings ORDER BY k",
              "SELECT typeof(id) || ':' || id || ':' || hex(data) || ':' || ts FROM patients "
              "ORDER BY id",
              "SELECT id || ':' || ifnull(patient_id, 'NULL') || ':' || hex(data) || ':' || ts "
              "FROM consultations ORDER BY id",
              "SELECT id || ':' || hex(data) || ':' || ts FROM ordonnances ORDER BY id",
              "SELECT id || ':' || hex(data) || ':' || ts FROM agenda ORDER BY id",
              "SELECT id || ':' || action || ':' || ifnull(entity_id, 'NULL') || ':' || ts FROM "
              "audit_log ORDER BY id"}) {
            auto st = db::Statement::prepare(c, q);
            // The error becomes the dump itself, so a missing table shows up as a difference in
            // the comparison.
            if (!st) return "error: " + st.error();
            while (auto row = st->step()) {
                if (!*row) break;
                out += st->column_text(0) + "\n";
            }
            out += "--\n";
        }
        return out;
    }

    // Lists folders as well as files, so an empty result means that the work folder itself was
    // removed, not just emptied.
    std::vector<std::string> sys_tmp_left() {
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(sys_tmp))
            left.push_back(e.path().string());
        return left;
    }

    CommandResult export_to(const fs::path& p) {
        return call("export_local_backup", {{"path", p.string()}});
    }
    CommandResult import_from(const fs::path& p) {
        return call("import_local_backup", {{"path", p.string()}});
    }

    // Where TMPDIR points during a test. Tests keep their own files in `out`, so what is found
    // here comes from work files.
    fs::path sys_tmp;
    fs::path out;
};

TEST_F(BackupTest, SnapshotIsTimeHeaderThenFixedGzipMemberOfTheDatabase) {
    seed();
    // Five different bytes, so the header check below shows the byte order as well as the three
    // leading zeros.
    plat->set_unix_time(0x0102030405);
    ASSERT_EQ(export_to(out / "s.bak"), json(nullptr));

    const Bytes snap = slurp(out / "s.bak");
    // 8 bytes of time and 10 of gzip header, the two ranges read below.
    ASSERT_GT(snap.size(), 18u);
    EXPECT_EQ(Bytes(snap.begin(), snap.begin() + 8), (Bytes{0, 0, 0, 1, 2, 3, 4, 5}));
    // The gzip header has no flags and a zero time field, so the time of the snapshot is found in
    // the first 8 bytes alone.
    EXPECT_EQ(Bytes(snap.begin() + 8, snap.begin() + 18),
              (Bytes{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF}));

    // Unpacked by zlib and not by the application's own reader, so an error made the same way in
    // writing and reading could not hide.
    auto database = zlib_gunzip(std::span(snap).subspan(8));
    ASSERT_TRUE(database.has_value()) << "not a gzip member with a sound trailer";
    // The copy goes into `out`, which leaves the check on the system's temporary folder
    // meaningful.
    put(out / "copy.db", *database);
    auto c = db::Connection::open(out / "copy.db");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(dump_of(*c), dump());
    EXPECT_TRUE(sys_tmp_left().empty());
}

TEST_F(BackupTest, RestoreBringsBackTheSnapshotAndTellsThePageUnderTheLock) {
    seed();
    const std::string before = dump();
    ASSERT_EQ(export_to(out / "s.bak"), json(nullptr));
    // Removes a row, adds one, changes one and adds to the log, so a restore that only inserted or
    // only replaced rows would not bring back `before`.
    sql("DELETE FROM patients WHERE id = 'p1';"
        "INSERT INTO patients (id, data, ts) VALUES ('p3', x'09', 20);"
        "UPDATE settings SET v = 'changed' WHERE k = 'halvexis_prefs';"
        "INSERT INTO audit_log (id, action, entity_id, user_id, ts) "
        "VALUES ('l2', 'delete_consultation', 'c9', NULL, 21);");
    ASSERT_NE(dump(), before);

    std::string at_event;
    bool lock_was_free = false;
    // Written by the waiting thread and read by the test's own, hence atomic.
    std::atomic<bool> got{false};
    std::thread waiter;
    // Called from inside the import, while that command still holds the lock. It must therefore
    // not take the lock on its own thread: the rows are read through a second connection, and the
    // lock is tried from another thread.
    app.on_emit = [&](const std::string&) {
        // The restored rows are in place when the page hears of it, and the lock is still
        // held: another task asking for it now has to wait.
        auto peek = db::Connection::open(db_path);
        // Kept for a check after the import. If the second connection fails, at_event stays empty
        // and that check fails.
        if (peek) at_event = dump_of(*peek);
        // The count is read before the thread starts, so that a rise means the thread has asked
        // for the lock.
        const auto asked = state->raw().tickets_issued();
        waiter = std::thread([&] {
            auto s = state->acquire();
            got = true;
        });
        // Without this wait, the thread might not have run at all yet, and "did not get the lock"
        // would prove nothing.
        while (state->raw().tickets_issued() == asked)
            std::this_thread::yield();
        // Time for the thread to get through if the lock were free. While the lock is held, `got`
        // stays false and so does lock_was_free.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock_was_free = got;
    };
    EXPECT_EQ(import_from(out / "s.bak"), json(nullptr));
    // The thread is started in the event handler, so this also shows that the event came. It can
    // be joined now because the import has returned and released the lock.
    ASSERT_TRUE(waiter.joinable());
    waiter.join();
    EXPECT_EQ(app.events, std::vector<std::string>{"db-restored"});
    EXPECT_EQ(at_event, before);
    EXPECT_FALSE(lock_was_free);
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(sys_tmp_left().empty());
    // The session is left as it was.
    EXPECT_EQ(call("is_session_active"), json(true));

    // The file stays a sound write-ahead-log database for the next start.
    restart();
    // A new start reads the file from disk, so this covers what was written and not what an open
    // connection still remembered.
    EXPECT_EQ(dump(), before);
    auto s = state->acquire();
    auto st = db::Statement::prepare(s->db, "PRAGMA journal_mode");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->column_text(0), "wal");
}

TEST_F(BackupTest, BadSnapshotsAreRefusedAndLeaveTheLiveDatabaseUnchanged) {
    seed();
    ASSERT_EQ(export_to(out / "good.bak"), json(nullptr));
    const Bytes good = slurp(out / "good.bak");
    // Changed after the snapshot, so a wrongly accepted snapshot would show.
    sql("INSERT INTO patients (id, data, ts) VALUES ('after', x'AA', 30);");
    const std::string live = dump();

    // Half of the file: the header and the start of the member are right, the end is missing.
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // A gzip member ends with 4 bytes of CRC and 4 of length. The byte at size - 8 is the first of
    // the CRC, and the one at size - 1 below is the last of the length. One changed bit in each
    // makes just that check fail.
    Bytes bad_crc = good;
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    Bytes bad_length = good;
    bad_length[bad_length.size() - 1] ^= 0x01;
    // A valid database of some other program: it unpacks and opens, and must be refused for its
    // tables.
    const Bytes foreign =
        database_file(out / "foreign.db", "CREATE TABLE notes (id INTEGER, body TEXT);"
                                          "INSERT INTO notes VALUES (1, 'autre logiciel');");
    // Has the right tables but no account rows, so nobody could unlock it once restored.
    const Bytes no_account = database_file(out / "no-account.db", kAppSchema);
    // Sound, but with a page size the live write-ahead-log database cannot take: the copy
    // step fails and must not be answered as a success.
    const Bytes small_pages =
        database_file(out / "small-pages.db",
                      std::string("PRAGMA page_size = 1024;") + kAppSchema + account_rows("other"));

    // The cases go from the outside inwards: the 8-byte header, the gzip header, the compressed
    // data, its trailer, then the database inside. Each has its own message, which shows how far
    // the snapshot got. Eight bytes alone are a full time header followed by an empty member,
    // hence "tronqué" and not "court". A member holding zero bytes opens as an empty database and
    // is refused for its missing tables.
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    } cases[] = {
        {"7 bytes", Bytes(7, 0), "snapshot court"},
        {"not gzip", with_header(1, bytes_of("ceci n'est pas du gzip")), "en-tête gzip invalide"},
        {"header only", Bytes(8, 0), "flux gzip tronqué"},
        {"other method", with_header(1, Bytes{0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 0xFF}),
         "méthode de compression gzip inconnue"},
        {"damaged deflate",
         with_header(1, Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "flux deflate endommagé"},
        {"truncated", truncated, "flux gzip tronqué"},
        {"flipped crc", bad_crc, "somme de contrôle gzip incorrecte"},
        {"flipped length", bad_length, "longueur gzip incorrecte"},
        {"text file", with_header(1, zlib_gzip(bytes_of("Bonjour, ceci est un texte.\n"))),
         "erreur app src"},
        {"empty file", with_header(1, zlib_gzip({})), kNotOurDatabase},
        {"foreign database", with_header(1, zlib_gzip(foreign)), kNotOurDatabase},
        {"no account keys", with_header(1, zlib_gzip(no_account)), kNotOurDatabase},
        {"page size", with_header(1, zlib_gzip(small_pages)), "restauration"},
    };
    // The live content is compared after each case, so a failure is reported under the name of the
    // snapshot that caused it.
    for (const auto& c : cases) {
        put(out / "bad.bak", c.file);
        auto r = import_from(out / "bad.bak");
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(dump(), live) << c.name;
        EXPECT_TRUE(sys_tmp_left().empty()) << c.name;
    }
    // The page must not be told of a restore that did not happen.
    EXPECT_TRUE(app.events.empty());
}

TEST_F(BackupTest, SnapshotHoldingMoreThanTheAppSchemaIsRefused) {
    seed();
    const std::string live = dump();
    // Complete and acceptable as it stands, as the end of the test shows, so a refusal below comes
    // from the single addition.
    const std::string ours = std::string(kAppSchema) + account_rows("other");
    // Triggers, views, tables, indexes and columns are each tried alone. A trigger would be the
    // worst to let in: it would go on running in the live database and undo later saves without an
    // error.
    struct Case {
        const char* name;
        std::string extra;
    } cases[] = {
        {"trigger discarding saves",
         "CREATE TRIGGER drop_saves AFTER INSERT ON patients BEGIN "
         "DELETE FROM patients WHERE id = NEW.id; END;"},
        {"trigger emptying the log",
         "CREATE TRIGGER wipe AFTER INSERT ON settings BEGIN DELETE FROM audit_log; END;"},
        {"view", "CREATE VIEW v AS SELECT id FROM patients;"},
        {"extra table", "CREATE TABLE notes (id TEXT);"},
        {"extra index", "CREATE INDEX by_ts ON patients (ts);"},
        {"extra column", "ALTER TABLE agenda ADD COLUMN note TEXT;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = out / (std::string(c.name) + ".db");
        put(out / "bad.bak", with_header(1, zlib_gzip(database_file(file, ours + c.extra))));
        EXPECT_EQ(import_from(out / "bad.bak").error(), "snapshot invalide : schéma inattendu");
        EXPECT_EQ(dump(), live);
        EXPECT_TRUE(sys_tmp_left().empty());
    }
    // A foreign key, which would cascade deletions, hidden in a table of the right shape.
    const std::string cascading =
        std::string(kAppSchema).replace(std::string(kAppSchema).find("patient_id TEXT"), 15,
                                        "patient_id TEXT REFERENCES patients (id) ON DELETE "
                                        "CASCADE") +
        account_rows("other");
    // The 15 characters replaced are the length of "patient_id TEXT", so the column keeps its name
    // and type and gains just the reference. A check limited to names and types would miss it.
    put(out / "bad.bak", with_header(1, zlib_gzip(database_file(out / "fk.db", cascading))));
    EXPECT_EQ(import_from(out / "bad.bak").error(), "snapshot invalide : schéma inattendu");
    EXPECT_EQ(dump(), live);
    EXPECT_TRUE(app.events.empty());

    // The plain schema, with its key indexes, is restored.
    put(out / "ok.bak", with_header(1, zlib_gzip(database_file(out / "ok.db", ours))));
    // Without this, an import that refused everything would pass the cases above.
    EXPECT_EQ(import_from(out / "ok.bak"), json(nullptr));
}

// What sqlite_master holds: every object with its stored statement.
std::string declarations_of(db::Connection& c) {
    // The indexes SQLite makes for a primary key have no stored statement. The ifnull keeps them
    // in the list, since joining a NULL would lose their line.
    auto st = db::Statement::prepare(
        c, "SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
    if (!st) return "error: " + st.error();
    std::string out;
    while (auto row = st->step()) {
        if (!*row) break;
        out += st->column_text(0) + "\n";
    }
    return out;
}

// open_db creates the application's own tables in a new file, which gives the declarations to
// compare with. An error is returned as text and so fails the comparison.
std::string fresh_declarations(const fs::path& p) {
    auto c = db::open_db(p);
    return c ? declarations_of(*c) : "error: " + c.error();
}

TEST_F(BackupTest, DeclarationsASnapshotBringsStayBehindAfterTheRestore) {
    seed();
    // Taken from a file the application made itself, so the test needs no change when its
    // declarations do.
    const std::string ours = fresh_declarations(out / "fresh.db");
    // This and the next text must be found character for character in kAppSchema, as the loop
    // searches for them.
    const std::string patients =
        "CREATE TABLE patients (id TEXT PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);";
    const std::string settings = "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);";
    // Each declaration would do harm after the restore. With NOCASE, saving "casex" would hit the
    // row "CaseX"; the CHECK on ts would refuse times from 1000 on; the integer key could not hold
    // "casex", and its snapshot already states version 2, so the version number alone does not
    // reveal it. The check on the settings would refuse values of 40 characters or more.
    struct Case {
        const char* name;
        std::string from, to; // a declaration of kAppSchema, and what the snapshot has instead
        std::string rows;
        // Binary order puts capitals before small letters and digits before both, so "CaseX" and
        // "7" come before "casex". Two entries show that the save added a row instead of replacing
        // the restored one.
        std::vector<std::string> ids_after_save;
    } cases[] = {
        {"collation on the identifier", patients,
         "CREATE TABLE patients (id TEXT COLLATE NOCASE PRIMARY KEY, data BLOB NOT NULL, "
         "ts INTEGER NOT NULL);",
         "INSERT INTO patients VALUES ('CaseX', x'01', 10);", {"CaseX", "casex"}},
        {"check refusing later saves", patients,
         "CREATE TABLE patients (id TEXT PRIMARY KEY, data BLOB NOT NULL, "
         "ts INTEGER NOT NULL CHECK (ts < 1000));",
         "INSERT INTO patients VALUES ('CaseX', x'01', 10);", {"CaseX", "casex"}},
        {"integer key with the current version", patients,
         "CREATE TABLE patients (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT "
         "NULL);",
         "INSERT INTO patients VALUES (7, x'01', 10);"
         "INSERT INTO settings VALUES ('schema_version', '2');",
         {"7", "casex"}},
        {"check on the settings", settings,
         "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL CHECK (length(v) < 40));",
         "", {"casex"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string schema = kAppSchema;
        schema.replace(schema.find(c.from), c.from.size(), c.to);
        const fs::path file = out / (std::string(c.name) + ".db");
        // The tag "live" is the one seed() used, so the snapshot is of the same account. The cases
        // share one live database, each import replacing what the last one left.
        put(out / "s.bak",
            with_header(1, zlib_gzip(database_file(file, schema + account_rows("live") + c.rows))));
        ASSERT_EQ(import_from(out / "s.bak"), json(nullptr));

        // As the next start finds the file.
        restart();
        open();
        // The stored statements must equal those of a fresh file, whatever the snapshot declared.
        EXPECT_EQ(declarations_of(state->acquire()->db), ours);
        // Saves through the real commands, because equal declarations matter for what later saves
        // do.
        EXPECT_EQ(call("save_patient_data", {{"patient", {{"id", "casex"}, {"nom", "B"}}}}),
                  json(nullptr));
        EXPECT_EQ(call("save_setting", {{"keyName", "halvexis_prefs"}, {"value", {{"a", 1}}}}),
                  json(nullptr));
        std::vector<std::string> ids;
        {
            // The block gives the lock back before the next round calls a command.
            auto s = state->acquire();
            auto st = db::Statement::prepare(s->db, "SELECT id FROM patients ORDER BY id");
            while (st && st->step().value_or(false))
                ids.push_back(st->column_text(0));
        }
        EXPECT_EQ(ids, c.ids_after_save);
    }
}

TEST_F(BackupTest, SnapshotWhoseRowsOurDeclarationsRefuseIsRefused) {
    seed();
    const std::string live = dump();
    // Here the snapshot's tables have looser rules than ours, so its file is valid in itself. The
    // first has no primary key and can hold "p1" twice; the second allows NULL data. Such rows
    // have no place in tables with our declarations, and the restore must refuse them as a whole,
    // not drop or merge some.
    struct Case {
        const char* name;
        std::string patients;
        std::string rows;
    } cases[] = {
        {"identifier given twice", "CREATE TABLE patients (id TEXT, data BLOB NOT NULL, ts INTEGER);",
         "INSERT INTO patients VALUES ('p1', x'01', 1), ('p1', x'02', 2);"},
        {"missing data", "CREATE TABLE patients (id TEXT PRIMARY KEY, data BLOB, ts INTEGER);",
         "INSERT INTO patients VALUES ('p1', NULL, 1);"},
    };
    const std::string patients =
        "CREATE TABLE patients (id TEXT PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string schema = kAppSchema;
        schema.replace(schema.find(patients), patients.size(), c.patients);
        const fs::path file = out / (std::string(c.name) + ".db");
        put(out / "bad.bak",
            with_header(1, zlib_gzip(database_file(file, schema + account_rows("other") + c.rows))));
        EXPECT_EQ(import_from(out / "bad.bak").error(), "snapshot invalide : schéma inattendu");
        // The live rows must all be there still, even if the refusal came after some rows had been
        // copied.
        EXPECT_EQ(dump(), live);
        EXPECT_TRUE(sys_tmp_left().empty());
    }
    EXPECT_TRUE(app.events.empty());
}

TEST_F(BackupTest, SnapshotOfADatabaseMigratedFromIntegerIdentifiersIsRestored) {
    // A live file of an older version, migrated at this start: its record tables were rebuilt
    // and renamed, so their stored statements differ from a fresh file's.
    disp.reset();
    // The state is let go before its files are removed and replaced. The -wal and -shm files go
    // too, since SQLite could otherwise take an old log for part of the new file.
    state.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(db_path.string() + suffix);
    // Integer keys throughout, no account rows and no audit log. The next start has to bring this
    // up to date before seed() can fill in the rest.
    database_file(db_path,
                  "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
                  "CREATE TABLE patients (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER "
                  "NOT NULL);"
                  "CREATE TABLE consultations (id INTEGER PRIMARY KEY, patient_id INTEGER, data "
                  "BLOB NOT NULL, ts INTEGER NOT NULL);"
                  "CREATE TABLE ordonnances (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts "
                  "INTEGER NOT NULL);"
                  "CREATE TABLE agenda (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER "
                  "NOT NULL);"
                  "INSERT INTO patients VALUES (7, x'77', 1);");
    restart();
    // Makes sure that the test has its subject: if migrated and fresh statements were equal, the
    // restore below would prove nothing about the difference.
    ASSERT_NE(declarations_of(state->acquire()->db), fresh_declarations(out / "fresh.db"));
    // Added after the migration, so the snapshot holds both a migrated row and new ones.
    seed();
    const std::string before = dump();
    // The integer 7 has become the text "7", with its data and time unchanged.
    ASSERT_NE(before.find("text:7:77:1\n"), std::string::npos) << before;
    ASSERT_EQ(export_to(out / "s.bak"), json(nullptr));
    sql("DELETE FROM patients;");

    ASSERT_EQ(import_from(out / "s.bak"), json(nullptr));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(call("save_patient_data", {{"patient", {{"id", "8"}}}}), json(nullptr));
    EXPECT_TRUE(sys_tmp_left().empty());
}

TEST_F(BackupTest, DecompressionStopsAtTheSizeCap) {
    seed();
    // Taken before the lock below, as dump() would need that same lock.
    const std::string live = dump();
    // 8 MiB of zeros in a few kilobytes.
    const Bytes bomb = with_header(1, zlib_gzip(Bytes(8u << 20, 0)));
    // Small enough that no limit on the file's own size could explain the refusal; the content is
    // 128 times this bound or more.
    ASSERT_LT(bomb.size(), 64u * 1024);
    // Calls the function directly to pass a limit of its own: 1 MiB against the 8 MiB of content.
    // The function works on the connection it is given, so the lock is held here and the dump is
    // made with dump_of.
    auto s = state->acquire();
    auto r = restore_snapshot(s->db, bomb, 1u << 20);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "contenu décompressé trop volumineux");
    EXPECT_EQ(dump_of(s->db), live);
    EXPECT_TRUE(sys_tmp_left().empty());
}

TEST_F(BackupTest, LegacySnapshotOfAnotherAccountIsRestoredAndMigrated) {
    seed();
    // Two patients with integer keys, one consultation that names a patient 3 who does not exist,
    // and one with no patient. The tag "old" makes it another account than the live one.
    const Bytes legacy = database_file(
        out / "legacy.db",
        "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
        "CREATE TABLE patients (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE consultations (id INTEGER PRIMARY KEY, patient_id INTEGER, "
        "data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE ordonnances (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT "
        "NULL);"
        "CREATE TABLE agenda (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE audit_log (id TEXT PRIMARY KEY, action TEXT NOT NULL, entity_id TEXT, "
        "user_id TEXT, ts INTEGER NOT NULL);" +
            account_rows("old") +
            "INSERT INTO patients VALUES (7, x'77', 1), (12, x'12', 2);"
            "INSERT INTO consultations VALUES (1, 3, x'C1', 3), (2, NULL, x'C2', 4);");
    put(out / "legacy.bak", with_header(1234, zlib_gzip(legacy)));

    ASSERT_EQ(import_from(out / "legacy.bak"), json(nullptr));
    const std::string d = dump();
    // The account comes from the snapshot with the rows, since it is what unlocks them.
    EXPECT_NE(d.find("argon2_salt=old-argon2_salt\n"), std::string::npos);
    EXPECT_NE(d.find("schema_version=2\n"), std::string::npos);
    // The keys are text after the migration, so "12" sorts before "7".
    EXPECT_NE(d.find("text:12:12:2\ntext:7:77:1\n"), std::string::npos) << d;
    // The link to the absent patient 3 is kept as it was, and NULL stays NULL instead of becoming
    // a text.
    EXPECT_NE(d.find("1:3:C1:3\n2:NULL:C2:4\n"), std::string::npos) << d;
    // Looks through the entire dump, so a seeded row "p1" left from before the import would be
    // found.
    EXPECT_EQ(d.find("p1"), std::string::npos);
    EXPECT_TRUE(sys_tmp_left().empty());
}

TEST_F(BackupTest, AnotherAccountsSnapshotClosesTheSessionAndItsAccountUnlocks) {
    // Uses real accounts, unlike the tests that call open(): the point is whether the data key in
    // memory still fits the restored rows.
    ASSERT_TRUE(call("create_account", {{"password", "482913"}}));
    ASSERT_EQ(call("save_patient_data", {{"patient", {{"id", "a1"}, {"nom", "Amrani"}}}}),
              json(nullptr));
    ASSERT_EQ(export_to(out / "a.bak"), json(nullptr));

    // Another installation with its own account and data key.
    plat->data = tmp->path() / "data-b";
    // Starts on the new data folder, where no account exists yet.
    restart();
    ASSERT_TRUE(call("create_account", {{"password", "739164"}}));
    ASSERT_EQ(call("save_patient_data", {{"patient", {{"id", "b1"}}}}), json(nullptr));

    ASSERT_EQ(import_from(out / "a.bak"), json(nullptr));
    EXPECT_EQ(app.events, std::vector<std::string>{"db-restored"});
    // The open session holds the second account's key. Saving with it would write rows that the
    // restored account could not read, so the session must be closed.
    EXPECT_EQ(call("is_session_active"), json(false));
    EXPECT_EQ(call("save_patient_data", {{"patient", {{"id", "b2"}}}}).error(), "Non authentifié");
    // The key must be gone from the state itself, not just hidden behind the session check.
    EXPECT_FALSE(state->acquire()->dek.has_value());

    // The first account's password now unlocks this installation, and its patient can be read,
    // with no trace of "b1".
    ASSERT_TRUE(call("verify_password", {{"password", "482913"}}));
    EXPECT_EQ(call("get_all_patients"), json::parse(R"([{"id":"a1","nom":"Amrani"}])"));

    // A snapshot of the same account keeps the session open.
    ASSERT_EQ(export_to(out / "a2.bak"), json(nullptr));
    ASSERT_EQ(import_from(out / "a2.bak"), json(nullptr));
    EXPECT_EQ(call("is_session_active"), json(true));
}

TEST_F(BackupTest, PathsThatAreRelativeTheLiveDatabaseOrNotFilesAreRefused) {
    seed();
    ASSERT_EQ(export_to(out / "good.bak"), json(nullptr));
    fs::create_directory(out / "dir");
    // A pipe with no writer. Opening it in the ordinary way to read would block, so a missing
    // check on the kind of file would hang the test.
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);
    const std::string live = dump();
    const std::string relative = "chemin relatif refusé (un chemin absolu est attendu)";
    const std::string live_db =
        "le fichier de la base de données en service ne peut pas être utilisé";

    // The write-ahead log beside the database is refused like the database itself, since
    // overwriting it would damage the live data too. The prefix of the error depends on the
    // command, the rest on the path.
    struct Case {
        const char* command;
        fs::path path;
        std::string error;
    } cases[] = {
        {"export_local_backup", "good.bak", "Erreur d'écriture: " + relative},
        {"export_local_backup", db_path, "Erreur d'écriture: " + live_db},
        {"export_local_backup", db_path.string() + "-wal", "Erreur d'écriture: " + live_db},
        {"export_local_backup", out / "absent" / "s.bak",
         "Erreur d'écriture: fichier ou dossier introuvable"},
        {"import_local_backup", "good.bak", "Erreur lecture: " + relative},
        {"import_local_backup", db_path, "Erreur lecture: " + live_db},
        {"import_local_backup", out / "absent.bak", "Erreur lecture: fichier ou dossier introuvable"},
        {"import_local_backup", out / "dir", "Erreur lecture: pas un fichier ordinaire"},
        {"import_local_backup", out / "fifo", "Erreur lecture: pas un fichier ordinaire"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, {{"path", c.path.string()}});
        ASSERT_FALSE(r.has_value()) << c.command << " " << c.path;
        EXPECT_EQ(r.error(), c.error) << c.command << " " << c.path;
        EXPECT_EQ(dump(), live);
    }
    // A missing folder is an error and must not be created on the way.
    EXPECT_FALSE(fs::exists(out / "absent"));
    EXPECT_TRUE(sys_tmp_left().empty());
    EXPECT_TRUE(app.events.empty());
}

TEST_F(BackupTest, PathsWithControlCharactersAreRefusedBeforeAnyOtherCheck) {
    seed();
    ASSERT_EQ(export_to(out / "good.bak"), json(nullptr));
    const Bytes good = slurp(out / "good.bak");
    const std::string live = dump();
    const std::string refused = "caractère de contrôle dans le chemin refusé";
    const std::string base = (out / "s.bak").string();
    // The system reads a path only up to a NUL byte: "s.bak" or the live database itself
    // would be the file written.
    const std::vector<std::string> paths = {
        base + std::string("\0.txt", 5),
        db_path.string() + std::string("\0", 1) + "-x",
        (out / "good.bak").string() + std::string("\0", 1),
        base + "\n.txt",
        base + "\x1b[0m",
        base + "\x7f",
        "relatif\t.bak",
    };
    // Grants the path that a cut at the NUL would lead to, so that save_pdf_bytes could really
    // write there if it went by the shortened name.
    app.grant_save_path(base);
    for (const auto& p : paths) {
        SCOPED_TRACE(json(p).dump());
        // Granted as well, so the refusal cannot come from a path that was not chosen. The last
        // path is also relative and must still get the message about the control character, which
        // shows that this check comes first.
        app.grant_save_path(p);
        EXPECT_EQ(call("export_local_backup", {{"path", p}}).error(), "Erreur d'écriture: " + refused);
        EXPECT_EQ(call("import_local_backup", {{"path", p}}).error(), "Erreur lecture: " + refused);
        EXPECT_EQ(call("save_pdf_bytes", {{"path", p}, {"bytes", {37}}}).error(),
                  "Erreur d'écriture: " + refused);
    }
    EXPECT_FALSE(fs::exists(base));
    // One entry, good.bak: no file with an odd name was created either.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 1);
    // One of the paths is good.bak followed by a NUL. An export to it would have replaced this
    // file.
    EXPECT_EQ(slurp(out / "good.bak"), good);
    EXPECT_EQ(dump(), live);
    EXPECT_TRUE(app.events.empty());
}

TEST_F(BackupTest, ExistingFileIsReplacedOnlyWhenItIsASnapshot) {
    seed();
    // The second export finds a file that is a snapshot and may replace it.
    ASSERT_EQ(export_to(out / "s.bak"), json(nullptr));
    ASSERT_EQ(export_to(out / "s.bak"), json(nullptr));
    put(out / "notes.txt", bytes_of("compte rendu du 3 mars, à garder"));
    put(out / "empty", {});
    // A gzip file without the 8-byte header is not a snapshot either.
    put(out / "plain.gz", zlib_gzip(bytes_of("texte")));
    fs::create_directory(out / "dir");
    // The link leads to a real snapshot, so a check that followed it would accept the export.
    fs::create_symlink(out / "s.bak", out / "link.bak");
    const std::string refused =
        "Erreur d'écriture: le fichier existant n'est pas une sauvegarde et n'est pas remplacé";
    for (const char* name : {"notes.txt", "empty", "plain.gz", "dir", "link.bak"}) {
        SCOPED_TRACE(name);
        // is_regular_file follows the link, so for link.bak the content compared is that of the
        // snapshot behind it. The folder has none and counts as empty.
        const auto before = fs::is_regular_file(out / name) ? slurp(out / name) : Bytes{};
        EXPECT_EQ(export_to(out / name).error(), refused);
        EXPECT_EQ(fs::is_regular_file(out / name) ? slurp(out / name) : Bytes{}, before);
    }
    // Still a link, so it was not replaced by a file either.
    EXPECT_TRUE(fs::is_symlink(out / "link.bak"));
    EXPECT_TRUE(sys_tmp_left().empty());
}

TEST_F(BackupTest, StartUpRemovesWorkFilesThatAKilledRestoreLeft) {
    // What a restore killed after unpacking leaves: its unlocked folder, the unpacked copy of
    // a database and SQLite's journal beside it; and the export's file of earlier versions,
    // a whole document in clear. An hour old.
    const fs::path dead = sys_tmp / "tarnovelle-Ab12Cd";
    fs::create_directory(dead);
    put(dead / "imp_1700000000.db", bytes_of("copie entière d'une base"));
    put(dead / "imp_1700000000.db-journal", bytes_of("journal"));
    put(dead / "exp_1700000001.db", bytes_of("copie"));
    put(dead / "export.tmp", bytes_of("{\"patients\": [{\"nom\": \"Benali\"}]}"));
    // Old and with a name like ours, but holding a file of another kind, so it must stay.
    const fs::path other = sys_tmp / "tarnovelle-Zz99Yy";
    fs::create_directory(other);
    put(other / "notes.txt", bytes_of("pas à nous"));
    // Left out of the ageing below: a work file this young may belong to a restore still running.
    const fs::path recent = sys_tmp / "tarnovelle-Rc0001";
    fs::create_directory(recent);
    put(recent / "imp_5.db", bytes_of("en cours"));
    // Stays alive to the end of the test and so keeps its folder in use, which must protect it
    // even when it looks an hour old.
    auto in_use = PrivateTempDir::create();
    ASSERT_TRUE(in_use.has_value());
    ::close(in_use->create_file("imp_9.db").value());
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Done after the files are in place, because adding a file sets its folder's time to now.
    for (const auto& d : {dead, other, in_use->path()})
        fs::last_write_time(d, hour_ago);

    restart();
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(other / "notes.txt"));
    EXPECT_TRUE(fs::exists(recent / "imp_5.db"));
    EXPECT_TRUE(fs::exists(in_use->path() / "imp_9.db"));
}

TEST_F(BackupTest, LockedSessionReadsAndWritesNothing) {
    seed();
    ASSERT_EQ(export_to(out / "good.bak"), json(nullptr));
    // Not in the snapshot, so an import that went through in spite of the lock would make this row
    // disappear.
    sql("INSERT INTO patients (id, data, ts) VALUES ('after', x'AA', 30);");
    const std::string live = dump();
    ASSERT_EQ(call("lock_session"), json(nullptr));
    // With the path granted, the closed session is the one reason left to refuse the second save
    // below, whose content is not empty.
    app.grant_save_path(out / "r.pdf");

    // The backup commands and save_pdf_bytes word the same refusal differently, so each text is
    // checked as it is.
    EXPECT_EQ(export_to(out / "new.bak").error(), "Non authentifié");
    EXPECT_EQ(import_from(out / "good.bak").error(), "Non authentifié");
    // The session check comes before the empty-content check.
    EXPECT_EQ(call("save_pdf_bytes", {{"path", (out / "r.pdf").string()}, {"bytes", json::array()}})
                  .error(),
              "Session non ouverte");
    EXPECT_EQ(call("save_pdf_bytes", {{"path", (out / "r.pdf").string()}, {"bytes", {37}}}).error(),
              "Session non ouverte");

    EXPECT_EQ(dump(), live);
    EXPECT_FALSE(fs::exists(out / "new.bak"));
    EXPECT_FALSE(fs::exists(out / "r.pdf"));
    EXPECT_TRUE(app.events.empty());
}

// A session is open from the start and `pdf` names a file that does not exist yet. The path is not
// granted here, so each test decides when it becomes writable.
class SavePdfTest : public NativeTest {
  protected:
    void SetUp() override {
        NativeTest::SetUp();
        Key32 k;
        state->acquire()->open_session(k);
        pdf = tmp->path() / "rapport.pdf";
    }
    CommandResult save(const fs::path& p, json bytes) {
        return call("save_pdf_bytes", {{"path", p}, {"bytes", std::move(bytes)}});
    }
    fs::path pdf;
};

TEST_F(SavePdfTest, WritesExactlyTheBytesToTheChosenPath) {
    // The path comes from the shell's save dialog, which grants it.
    app.save_answers.push_back(pdf);
    // Asking the dialog is what grants the path. The saves below rely on this one grant, which is
    // not used up by the first of them.
    ASSERT_EQ(app.save_dialog({}), pdf);

    ASSERT_EQ(save(pdf, {0x25}), json(nullptr));
    EXPECT_EQ(slurp(pdf), Bytes{0x25});

    // Six bytes, then two: the file must end up with the two alone, with no tail of the longer
    // content.
    ASSERT_EQ(save(pdf, {1, 2, 3, 4, 5, 6}), json(nullptr));
    ASSERT_EQ(save(pdf, {9, 8}), json(nullptr));
    EXPECT_EQ(slurp(pdf), (Bytes{9, 8}));

    // Refused before the file is touched, so the earlier content is still there.
    EXPECT_EQ(save(pdf, json::array()).error(), "Contenu PDF vide");
    EXPECT_EQ(slurp(pdf), (Bytes{9, 8}));
}

TEST_F(SavePdfTest, RefusesPathsAndBytesItMayNotWrite) {
    const auto never_chosen = tmp->path() / "autre.pdf";
    const auto missing_folder = tmp->path() / "absent" / "r.pdf";
    // This path and the next are granted, so their refusals have to come from the missing folder
    // and from the live database, not from the lack of a choice.
    app.grant_save_path(missing_folder);
    app.grant_save_path(db_path);

    EXPECT_EQ(save(never_chosen, {1}).error(),
              "Erreur d'écriture: chemin non choisi dans la boîte de dialogue d'enregistrement");
    EXPECT_EQ(save(missing_folder, {1}).error(), "Erreur d'écriture: fichier ou dossier introuvable");
    EXPECT_EQ(save(db_path, {1}).error(),
              "Erreur d'écriture: le fichier de la base de données en service ne peut pas être "
              "utilisé");
    // Not granted either, yet the answer is about the relative path, so that check comes before
    // the one on the grant.
    EXPECT_EQ(save("rapport.pdf", {1}).error(),
              "Erreur d'écriture: chemin relatif refusé (un chemin absolu est attendu)");
    // The path is not granted yet at this point, so the check for empty content comes before that
    // one too.
    EXPECT_EQ(save(pdf, json::array()).error(), "Contenu PDF vide");

    app.grant_save_path(pdf);
    // Values just above and just below the range of a byte, a fraction, and a number written as
    // text. None may be cut down or converted to fit.
    for (json bad : {json{256}, json{-1}, json{1.5}, json{"1"}}) {
        auto r = save(pdf, bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_TRUE(r.error().starts_with("commande save_pdf_bytes : argument « bytes »"))
            << r.error();
    }
    EXPECT_FALSE(fs::exists(never_chosen));
    // This path was granted before the loop, so its absence shows that the bytes were checked
    // before the file was created.
    EXPECT_FALSE(fs::exists(pdf));
    // The refused save carried a single byte; written over the database, it would have left a file
    // of size 1.
    EXPECT_GT(fs::file_size(db_path), 1u);
}
