// Output and input paths named by callers, atomic file writes and private temporary folders.
#include "lib/files.hpp"
#include "support.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tnv;
using tnv::test::NativeTest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class FilesTest : public NativeTest {
  protected:
    void SetUp() override {
        NativeTest::SetUp();
        out = tmp->path() / "out";
        fs::create_directory(out);
    }
    fs::path out;
};

TEST_F(FilesTest, AtomicWriteCreatesOrReplacesWholeFileAndLeavesNoTemporary) {
    const auto f = out / "rapport.pdf";
    ASSERT_TRUE(write_file_atomic(f, as_bytes("first content, rather long")).has_value());
    EXPECT_EQ(slurp(f), "first content, rather long");
    EXPECT_EQ(mode_of(f), 0600u);

    // A shorter content replaces everything; the replaced file keeps its permission bits.
    ::chmod(f.c_str(), 0640);
    ASSERT_TRUE(write_file_atomic(f, as_bytes("x")).has_value());
    EXPECT_EQ(slurp(f), "x");
    EXPECT_EQ(mode_of(f), 0640u);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"rapport.pdf"});
}

TEST_F(FilesTest, FailedWriteKeepsEarlierFileAndAnswersSystemText) {
    EXPECT_EQ(write_file_atomic(out / "absent" / "f.bin", as_bytes("abc")).error(),
              "fichier ou dossier introuvable");

    const auto f = out / "f.bin";
    put(f, "earlier");
    // A file-size limit makes the write itself fail part-way, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = write_file_atomic(f, as_bytes(std::string(100, 'n')));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "fichier trop volumineux");
    EXPECT_EQ(slurp(f), "earlier");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"f.bin"});

    // A directory in the way is not replaced.
    fs::create_directory(out / "d");
    EXPECT_FALSE(write_file_atomic(out / "d", as_bytes("abc")).has_value());
    EXPECT_TRUE(fs::is_directory(out / "d"));
}

TEST_F(FilesTest, OutputPathMustBeAbsoluteAndNotTheLiveDatabase) {
    const std::string live_name = db_path.filename().string();
    fs::create_directory_symlink(db_path.parent_path(), out / "via-link");
    fs::create_hard_link(db_path, out / "hard-link.db");

    struct Case {
        fs::path path;
        bool ok;
    } cases[] = {
        {"relatif.bak", false},
        {db_path, false},
        {db_path.string() + "-wal", false},
        {db_path.string() + "-shm", false},
        {db_path.string() + "-journal", false},
        {db_path.parent_path() / ".." / db_path.parent_path().filename() / live_name, false},
        {out / "via-link" / live_name, false},
        {out / "hard-link.db", false},
        {out / "copie.bak", true},
        {db_path.string() + ".bak", true},
    };
    for (const auto& c : cases) {
        auto r = check_output_path(c.path);
        EXPECT_EQ(r.has_value(), c.ok) << c.path;
    }
    EXPECT_EQ(check_output_path("relatif.bak").error(),
              "chemin relatif refusé (un chemin absolu est attendu)");
    EXPECT_EQ(check_output_path(db_path).error(),
              "le fichier de la base de données en service ne peut pas être utilisé");
}

TEST_F(FilesTest, InputMustBeARegularFileWithinTheCap) {
    put(out / "five.bin", "12345");
    fs::create_directory(out / "dir");
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);

    auto ok = read_input_file(out / "five.bin", 5);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(std::string(ok->begin(), ok->end()), "12345");

    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {out / "five.bin-absent", "fichier ou dossier introuvable"},
        {"five.bin", "chemin relatif refusé (un chemin absolu est attendu)"},
        {db_path, "le fichier de la base de données en service ne peut pas être utilisé"},
        {out / "dir", "pas un fichier ordinaire"},
        {out / "fifo", "pas un fichier ordinaire"},
    };
    for (const auto& c : cases) {
        auto r = read_input_file(c.path, 1000);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    EXPECT_EQ(read_input_file(out / "five.bin", 4).error(), "fichier trop volumineux");
}

TEST_F(FilesTest, PrivateTempDirIsPrivateUniqueAndRemovedWithItsContent) {
    fs::path kept;
    {
        auto a = PrivateTempDir::create();
        auto b = PrivateTempDir::create();
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(mode_of(a->path()), 0700u);

        auto fd = a->create_file("imp_1.db");
        ASSERT_TRUE(fd.has_value()) << fd.error();
        ::close(*fd);
        EXPECT_EQ(mode_of(a->path() / "imp_1.db"), 0600u);
        // An existing name, a planted link included, is never opened.
        EXPECT_FALSE(a->create_file("imp_1.db").has_value());
        fs::create_symlink(out / "elsewhere", a->path() / "imp_link.db");
        EXPECT_FALSE(a->create_file("imp_link.db").has_value());
        EXPECT_FALSE(fs::exists(out / "elsewhere"));
        // Only names that a start after a crash knows to remove.
        EXPECT_FALSE(a->create_file("notes.db").has_value());
        EXPECT_FALSE(fs::exists(a->path() / "notes.db"));

        put(a->path() / "imp_1.db-wal", "w");
        kept = a->path();
    }
    EXPECT_FALSE(fs::exists(kept));
}
