// The database file: creation, migration of integer identifiers, the safety copy, the guard.
#include "migration/database.hpp"
#include "support.hpp"

#include <fstream>
#include <sys/stat.h>

using namespace tnv;
using namespace tnv::db;
using tnv::test::TempDir;

namespace {

// Row order in sqlite_master follows creation, so the expected lists are written in the order the
// tables are created, not alphabetically.
std::vector<std::string> tables(Connection& c) {
    std::vector<std::string> out;
    auto st = Statement::prepare(c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
    while (*st->step()) out.push_back(st->column_text(0));
    return out;
}

// The settings table must already exist, because the prepared statement is used unchecked. Nothing
// is returned when the version row is absent.
std::optional<std::string> version(Connection& c) {
    auto st = Statement::prepare(c, "SELECT v FROM settings WHERE k='schema_version'");
    if (!*st->step()) return std::nullopt;
    return st->column_text(0);
}

// A file as an older release left it: record tables with integer identifiers.
void make_legacy(const std::filesystem::path& p, const std::string& id_type = "INTEGER",
                 const char* version_row = nullptr) {
    sqlite3* h = nullptr;
    // A failed ASSERT here leaves this helper but not the test that called it.
    ASSERT_EQ(sqlite3_open(p.c_str(), &h), SQLITE_OK);
    Connection c(h);
    // There is no audit_log yet. Consultation 1 points at patient 3, who has no row, and
    // consultation 2 has a NULL patient, so migration meets both. The ts values rise, which lets
    // the tests sort by them.
    std::string ddl =
        "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
        "CREATE TABLE patients (id " + id_type + " PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE consultations (id INTEGER PRIMARY KEY, patient_id INTEGER, data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE ordonnances (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE agenda (id INTEGER PRIMARY KEY, data BLOB NOT NULL, ts INTEGER NOT NULL);"
        "INSERT INTO settings VALUES ('argon2_salt', 'abc');"
        "INSERT INTO patients VALUES (7, x'0102', 100), (12, x'0304', 200);"
        "INSERT INTO consultations VALUES (1, 3, x'05', 300), (2, NULL, x'06', 400);"
        "INSERT INTO ordonnances VALUES (5, x'07', 500);"
        "INSERT INTO agenda VALUES (9, x'08', 600);";
    // A null version_row leaves the row out altogether. Other text goes in untouched, so near
    // misses such as "02" reach the version check as written.
    if (version_row)
        ddl += std::string("INSERT INTO settings VALUES ('schema_version', '") + version_row + "');";
    ASSERT_TRUE(c.exec(ddl.c_str()).has_value()) << c.errmsg();
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(OpenDb, NewFileHasSixTablesAndCurrentVersionWithoutCopy) {
    TempDir d;
    auto c = open_db(d / "tarnovelle.db");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(tables(*c), (std::vector<std::string>{"settings", "patients", "consultations",
                                                    "ordonnances", "agenda", "audit_log"}));
    EXPECT_EQ(version(*c), "2");
    // A new file has no earlier content to preserve, so creating it must not leave a copy.
    EXPECT_FALSE(std::filesystem::exists(d / "tarnovelle.db.bak.v1"));
    auto st = Statement::prepare(*c, "PRAGMA journal_mode");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_text(0), "wal");
}

TEST(OpenDb, FileAndCompanionsArePrivateWhateverTheFolderMode) {
    TempDir t;
    const auto dir = t.path() / "wide";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    // Under mask 022 a file created with the usual 0666 would end up 0644, so 0600 has to come
    // from open_db. The mask belongs to the whole process, hence the saved value.
    const mode_t old_mask = ::umask(022);
    {
        auto c = open_db(dir / "tarnovelle.db");
        ASSERT_TRUE(c.has_value()) << c.error();
        ASSERT_TRUE(c->exec("INSERT INTO settings VALUES ('k', 'v');").has_value());
        // Checked while the connection is open, after a write: SQLite normally removes the -wal
        // and -shm files when the last connection closes.
        for (const char* name : {"tarnovelle.db", "tarnovelle.db-wal", "tarnovelle.db-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
    ::umask(old_mask);
}

TEST(OpenDb, ReopeningCurrentFileWritesNothing) {
    TempDir d;
    { ASSERT_TRUE(open_db(d / "tarnovelle.db")); }
    auto c = open_db(d / "tarnovelle.db");
    ASSERT_TRUE(c);
    // Counts rows inserted, updated or deleted since the connection opened, so zero also covers
    // the work done inside open_db, such as rewriting the version row.
    EXPECT_EQ(sqlite3_total_changes(c->handle()), 0);
}

TEST(Migrate, IntegerIdentifiersBecomeTextAndCopyIsMade) {
    // SQLite keeps a declared type in the spelling used by CREATE TABLE, so the check for integer
    // identifiers has to ignore case.
    for (const std::string type : {"INTEGER", "integer", "InTeGeR"}) {
        SCOPED_TRACE(type);
        TempDir d;
        const auto p = d / "tarnovelle.db";
        make_legacy(p, type);
        const std::string before = read_file(p);
        auto c = open_db(p);
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(version(*c), "2");
        auto st = Statement::prepare(*c, "SELECT id, typeof(id), hex(data), ts FROM patients ORDER BY ts");
        std::vector<std::string> rows;
        while (*st->step())
            rows.push_back(st->column_text(0) + "|" + st->column_text(1) + "|" + st->column_text(2) +
                           "|" + std::to_string(st->column_int64(3)));
        // Only the identifier changes type: 7 becomes the text "7", while the blob and the
        // timestamp come through as they were.
        EXPECT_EQ(rows, (std::vector<std::string>{"7|text|0102|100", "12|text|0304|200"}));
        auto cs = Statement::prepare(*c, "SELECT id, typeof(patient_id), patient_id FROM consultations ORDER BY ts");
        ASSERT_TRUE(*cs->step());
        EXPECT_EQ(cs->column_text(0), "1");
        EXPECT_EQ(cs->column_text(1), "text");
        // The reference is converted like the identifiers, 3 becoming "3", even though no such
        // patient exists. The NULL one below must stay NULL and not become a text.
        EXPECT_EQ(cs->column_text(2), "3");
        ASSERT_TRUE(*cs->step());
        EXPECT_EQ(cs->column_text(1), "null");
        // Looks at the declared column type, since text values alone would not prove that the
        // table itself was rebuilt.
        auto info = Statement::prepare(*c, "SELECT type FROM pragma_table_info('agenda') WHERE name='id'");
        ASSERT_TRUE(*info->step());
        EXPECT_EQ(info->column_text(0), "TEXT");
        // The copy is the file from before, readable as a database with integer ids.
        auto copy = Connection::open(d / "tarnovelle.db.bak.v1");
        ASSERT_TRUE(copy);
        // The copy is opened with Connection::open because open_db would migrate it and hide the
        // integer identifiers.
        auto ct = Statement::prepare(*copy, "SELECT typeof(id) FROM patients LIMIT 1");
        ASSERT_TRUE(*ct->step());
        EXPECT_EQ(ct->column_text(0), "integer");
        (void)before;
    }
}

TEST(Migrate, ExistingCopyIsKeptByteForByte) {
    TempDir d;
    const auto p = d / "tarnovelle.db";
    make_legacy(p);
    {
        std::ofstream(d / "tarnovelle.db.bak.v1", std::ios::binary) << "earlier copy";
    }
    // The migration goes ahead with the copy that is already there. That file is not even a
    // database, so it is not examined as one.
    ASSERT_TRUE(open_db(p));
    EXPECT_EQ(read_file(d / "tarnovelle.db.bak.v1"), "earlier copy");
}

TEST(Migrate, StaleCopyIsDeletedAtNextOpen) {
    TempDir d;
    const auto p = d / "tarnovelle.db";
    make_legacy(p);
    ASSERT_TRUE(open_db(p));
    ASSERT_TRUE(std::filesystem::exists(d / "tarnovelle.db.bak.v1"));
    // The first open migrated and left the copy; this one finds a current version and removes it.
    ASSERT_TRUE(open_db(p));
    EXPECT_FALSE(std::filesystem::exists(d / "tarnovelle.db.bak.v1"));
}

TEST(Migrate, UndeletableCopyWritesB22AndStillOpens) {
    TempDir d;
    const auto p = d / "tarnovelle.db";
    ASSERT_TRUE(open_db(p));
    // A non-empty folder in the copy's place cannot be removed as a file.
    std::filesystem::create_directories(d / "tarnovelle.db.bak.v1" / "x");
    // Capture starts after the first open, so the text holds what the second one wrote.
    testing::internal::CaptureStderr();
    auto c = open_db(p);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.has_value());
    // The message ends with a system reason after the colon, so the search stops at the fixed
    // part.
    EXPECT_NE(err.find("[B22] Suppression du backup obsolète " + (d / "tarnovelle.db.bak.v1").string() +
                       " échouée : "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST(Migrate, IdentifierTypeRule) {
    struct Case {
        std::string type;
        const char* version_row;
        std::string expected_error; // empty: opens
        bool rebuilt;
    };
    // The version is compared as text: "2 " and "02" are not "2", so those files are migrated.
    // With an exact "2" even integer identifiers are left as they are. An undeclared type is
    // accepted without a rebuild, and the values remain integers.
    const std::vector<Case> cases = {
        {"BLOB", nullptr, "Type inattendu pour patients.id : BLOB (attendu INTEGER ou TEXT)", false},
        {"", nullptr, "", false},           // no declared type: only the version row
        {"INTEGER", "2 ", "", true},        // not current: migrated
        {"INTEGER", "02", "", true},
        {"INTEGER", "2", "", false},        // current: left alone
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type + "/" + (k.version_row ? k.version_row : "none"));
        TempDir d;
        const auto p = d / "tarnovelle.db";
        make_legacy(p, k.type, k.version_row);
        auto c = open_db(p);
        if (!k.expected_error.empty()) {
            ASSERT_FALSE(c);
            EXPECT_EQ(c.error(), k.expected_error);
            // A refused file yields no connection, so the checks below cannot run.
            continue;
        }
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(version(*c), "2");
        auto st = Statement::prepare(*c, "SELECT typeof(id) FROM patients LIMIT 1");
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->column_text(0), k.rebuilt ? "text" : "integer");
        // A copy goes with a rebuild: where just the version row is written, none is made.
        EXPECT_EQ(std::filesystem::exists(d / "tarnovelle.db.bak.v1"), k.rebuilt);
    }
}

TEST(Migrate, WithoutPathMakesNoCopy) {
    TempDir d;
    const auto p = d / "tarnovelle.db";
    make_legacy(p);
    auto c = Connection::open(p);
    // Runs the migration directly on a plain connection. Without a path it has nowhere to put a
    // copy, yet the version still moves to 2.
    ASSERT_TRUE(migrate(*c, std::nullopt));
    EXPECT_EQ(version(*c), "2");
    EXPECT_FALSE(std::filesystem::exists(d / "tarnovelle.db.bak.v1"));
}

TEST(OpenDb, NotADatabaseFails) {
    TempDir d;
    { std::ofstream(d / "tarnovelle.db") << std::string(4096, 'x'); }
    // SQLite does not read the header when it opens a file, so the refusal appears once a
    // statement touches the content.
    auto c = open_db(d / "tarnovelle.db");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "le fichier n'est pas une base de données");
}

TEST(ExclusiveTx, RollsBackOnReleaseAndOnFailedCommit) {
    TempDir d;
    auto c = open_db(d / "tarnovelle.db");
    ASSERT_TRUE(c);
    auto count = [&] {
        auto st = Statement::prepare(*c, "SELECT COUNT(*) FROM audit_log");
        (void)st->step();
        return st->column_int64(0);
    };
    {
        auto tx = ExclusiveTx::begin(*c);
        // The block ends without a commit, so releasing tx must undo the insert; the count of 0
        // shows it.
        ASSERT_TRUE(tx);
        ASSERT_TRUE(c->exec("INSERT INTO audit_log VALUES ('a','x',NULL,NULL,1);"));
    }
    EXPECT_EQ(count(), 0);
    {
        auto tx = ExclusiveTx::begin(*c);
        ASSERT_TRUE(c->exec("INSERT INTO audit_log VALUES ('b','x',NULL,NULL,1);"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(count(), 1);
    {
        // A deferred constraint makes the commit itself fail.
        ASSERT_TRUE(c->exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
        // A deferred reference is checked at commit, so inserting 42 without a parent succeeds
        // first. This needs foreign keys enabled on the connection, which SQLite leaves off by
        // default.
        auto tx = ExclusiveTx::begin(*c);
        ASSERT_TRUE(c->exec("INSERT INTO audit_log VALUES ('c','x',NULL,NULL,1);"
                            "INSERT INTO child VALUES (42);"));
        // After such a failure SQLite keeps the transaction open, so the rollback is still to be
        // done when tx is released.
        auto r = tx->commit();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "référence vers une donnée absente de la base");
    }
    EXPECT_EQ(count(), 1);
    // Non-zero means that no transaction is open any more, so the connection can begin another.
    EXPECT_TRUE(sqlite3_get_autocommit(c->handle()));
}

TEST(NowUnixSecs, ClockBeforeEpochGivesZero) {
    TempDir d;
    tnv::test::TestPlatform p(d.path());
    install_platform(&p);
    p.set_unix_time(-5);
    // Seconds before the epoch are clamped, so -5 gives 0 and not a negative timestamp.
    EXPECT_EQ(now_unix_secs(), 0);
    p.set_unix_time(1700000000);
    EXPECT_EQ(now_unix_secs(), 1700000000);
    // Uninstalled before p goes out of scope, so no pointer to a destroyed platform remains for
    // later tests.
    install_platform(nullptr);
}
