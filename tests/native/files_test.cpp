// Output and input paths named by callers, atomic file writes and private temporary folders.
#include "lib/files.hpp"
#include "support.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the library's file functions and the app's save commands on real files, then compares the
// answer text, the file contents and often the whole folder listing, so a forgotten temporary
// fails a test as surely as wrong content does. FilesTest gives its tests the folder `out`;
// KilledSaveTest builds on it with a child process that stops in mid-save, reports through a pipe
// and is killed. Expected errors are compared as exact French texts. Checks that need a device
// node, a change of owner or a second file system are left out where the system refuses them.
extern char** environ;

using namespace tnv;
using tnv::test::NativeTest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The unnamed stream is destroyed at the end of the statement, so the content is flushed and the
// file closed before the caller's next step. An existing file is truncated first.
void put(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// The span points into the string's own storage. A temporary built in a call's argument list lives
// until that call ends, so passing as_bytes("x") directly is fine, but a span kept from a
// temporary would dangle.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// stat follows links, so a link gives the mode of its target. The mask keeps the nine permission
// bits and drops the file type, so results compare directly with values such as 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Directory order is unspecified, hence the sort. Dot files are listed too, which is how a
// leftover work file shows up; subfolders appear by name but are not entered.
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
    // The base class must run first, because tmp is read on the next line. Tests compare the
    // listing of `out` as a whole, so it has to start empty.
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
    // One byte replaces 26: a write in place without truncation would leave "xirst content, rather
    // long".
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
    // By default SIGXFSZ ends the process. With it ignored, the write past the limit returns an
    // error that write_file_atomic can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, to 4 bytes against the 100 to be written. The hard limit
    // stays, so the old value can be put back without privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit applies to the whole process, so the result is only stored here and checked once
    // limit and handler are restored. An ASSERT placed in between would return early and leave
    // both changed for later tests.
    auto r = write_file_atomic(f, as_bytes(std::string(100, 'n')));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "fichier trop volumineux");
    EXPECT_EQ(slurp(f), "earlier");
    // The write failed after the work file could already hold some bytes; the listing shows that
    // this partial file is gone too.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"f.bin"});

    // A directory in the way is not replaced.
    fs::create_directory(out / "d");
    EXPECT_FALSE(write_file_atomic(out / "d", as_bytes("abc")).has_value());
    EXPECT_TRUE(fs::is_directory(out / "d"));
}

TEST_F(FilesTest, OutputPathMustBeAbsoluteAndNotTheLiveDatabase) {
    const std::string live_name = db_path.filename().string();
    fs::create_directory_symlink(db_path.parent_path(), out / "via-link");
    // A hard link shares no text with the database path, even once links and ".." are resolved.
    // Only comparing the identity of the files themselves can reveal it.
    fs::create_hard_link(db_path, out / "hard-link.db");

    // Paths that reach the live database by any spelling are refused, as are its three companion
    // names. With a database at /a/b/c.db, the sixth case is /a/b/../b/c.db. The last case shows
    // that a mere shared prefix is no reason to refuse: c.db.bak is accepted.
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
    // Opening a fifo for reading normally waits for a writer. There is none here, so a reader that
    // opened it plainly would hang instead of answering.
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);

    // The cap is inclusive: five bytes pass with a cap of 5, and the last check of this test
    // refuses them with a cap of 4.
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
        // A cap of 1000 is far above the five bytes of five.bin, so size cannot be the reason for
        // a refusal in this loop.
        auto r = read_input_file(c.path, 1000);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    EXPECT_EQ(read_input_file(out / "five.bin", 4).error(), "fichier trop volumineux");
}

TEST_F(FilesTest, PrivateTempDirIsPrivateUniqueAndRemovedWithItsContent) {
    // Declared outside the block because the path must outlive `a`, whose destructor removes the
    // folder at the closing brace.
    fs::path kept;
    {
        // Both folders exist at once; otherwise the second could reuse the first one's name
        // without the test noticing.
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
        // The link's target does not exist, so an open that followed the link and created the file
        // would make out/elsewhere appear. The check two lines below would catch that.
        fs::create_symlink(out / "elsewhere", a->path() / "imp_link.db");
        EXPECT_FALSE(a->create_file("imp_link.db").has_value());
        EXPECT_FALSE(fs::exists(out / "elsewhere"));
        // Only names that a start after a crash knows to remove.
        EXPECT_FALSE(a->create_file("notes.db").has_value());
        EXPECT_FALSE(fs::exists(a->path() / "notes.db"));

        // This file does not come from create_file, so removal has to take everything in the
        // folder and not just the files it handed out.
        put(a->path() / "imp_1.db-wal", "w");
        kept = a->path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

namespace {

// What lies at p, a link not followed: its type bits, and a link's target.
std::string kind_at(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "absent";
    std::string k = std::to_string(st.st_mode & S_IFMT);
    if (S_ISLNK(st.st_mode)) k += " -> " + fs::read_symlink(p).string();
    return k;
}

// A unix socket bound at p, as a running program leaves it.
bool make_socket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path must also hold the closing NUL, so a path as long as the array is already too long;
    // the copy below takes size + 1 bytes.
    if (fd < 0 || p.native().size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, p.c_str(), p.native().size() + 1);
    // bind creates the entry in the file system, and closing the descriptor does not remove it, so
    // the socket file stays for the test.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TEST_F(FilesTest, FileCommandsLeaveWhatIsNotARegularFileInTheirWay) {
    Key32 key;
    state->acquire()->open_session(key);
    fs::create_directory(out / "dossier");
    put(out / "notes.txt", "à garder");
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket(out / "sock"));
    std::vector<std::string> names = {"fifo", "sock", "dossier"};
    // A device of our own where the system lets us make one; never /dev/null itself.
    if (::mknod((out / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0)
        names.push_back("null");
    // Links are refused whatever they lead to. lien-notes points to an ordinary file and is still
    // not replaced, and notes.txt behind it must keep its text.
    for (const auto& [link, to] : std::vector<std::pair<std::string, fs::path>>{
             {"lien-fifo", out / "fifo"},
             {"lien-sock", out / "sock"},
             {"lien-null", "/dev/null"},
             {"lien-dossier", out / "dossier"},
             {"lien-notes", out / "notes.txt"}}) {
        fs::create_symlink(to, out / link);
        names.push_back(link);
    }
    const std::string refused =
        "l'emplacement choisi n'est pas un fichier ordinaire et n'est pas remplacé";
    struct Command {
        const char* name;
        std::string error;
    } commands[] = {
        {"save_pdf_bytes", "Erreur d'écriture: " + refused},
        {"export_json_with_dialog", refused},
        {"export_local_backup",
         "Erreur d'écriture: le fichier existant n'est pas une sauvegarde et n'est pas remplacé"},
    };
    // Taken once, before the loops: since every call must be refused, the folder has to look the
    // same after all of them. With the device node there are 9 names and so 27 calls, without it 8
    // and 24.
    const auto listing = names_in(out);
    for (const auto& c : commands) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(c.name) + " " + name);
            const fs::path p = out / name;
            const std::string before = kind_at(p);
            // The path is offered both as a granted save path and as the dialog's next answer, so
            // one loop serves commands that take it from their arguments and the export, whose
            // arguments are empty.
            app.grant_save_path(p);
            app.save_answers.push_back(p);
            json args = {{"path", p.string()}};
            if (std::string_view(c.name) == "save_pdf_bytes") args["bytes"] = {37, 80, 68, 70};
            if (std::string_view(c.name) == "export_json_with_dialog") args = json::object();
            auto r = call(c.name, args);
            ASSERT_FALSE(r.has_value()) << r->dump();
            EXPECT_EQ(r.error(), c.error);
            EXPECT_EQ(kind_at(p), before);
            // A command that never asks the dialog leaves its answer queued, and the next call
            // would then receive the wrong path.
            app.save_answers.clear();
        }
    }
    EXPECT_EQ(names_in(out), listing);
    EXPECT_EQ(slurp(out / "notes.txt"), "à garder");
    // One of the links leads to the real /dev/null. With enough privileges, a save that followed
    // it and renamed over the target would replace the device for the whole system.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(FilesTest, ASaveRemovesOnlyTheStaleWorkFilesBesideItsTarget) {
    // What saves killed before their rename leave, as written where the file system has no
    // files without a name, and what merely looks like it.
    put(out / ".tnv-0123456789abcdef.tmp", "moitié d'un rapport");
    put(out / ".tnv-00000000000000ff.tmp", "");
    const std::string held = ".tnv-1111111111111111.tmp";
    put(out / held, "en cours d'écriture");
    // A flock belongs to the open file description, so the save below meets this lock as a foreign
    // one even though it runs in the same process. The holder must stay in scope until that save
    // is done.
    UniqueFd holder(::open((out / held).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    // Collects the names expected to survive. The first two files are left out on purpose: one has
    // content and one is empty, and both must go.
    std::vector<std::string> kept = {held};
    const std::string foreign = ".tnv-2222222222222222.tmp";
    put(out / foreign, "à un autre utilisateur");
    // Changing the owner needs privileges. Where it is refused, the file would still be the
    // tester's own and count as stale, so it is taken out of the test.
    if (::chown((out / foreign).c_str(), 4242, 4242) == 0) kept.push_back(foreign);
    else fs::remove(out / foreign);
    put(out / "cible.txt", "cible d'un lien");
    fs::create_symlink(out / "cible.txt", out / ".tnv-3333333333333333.tmp");
    fs::create_directory(out / ".tnv-4444444444444444.tmp");
    // Each name misses the pattern in one way: 4 hex digits where the work files have 16, no
    // leading dot, capital letters, or something after ".tmp".
    for (const char* name : {".tnv-0123.tmp", "tnv-0123456789abcdef.tmp",
                             ".tnv-0123456789ABCDEF.tmp", ".tnv-0123456789abcdef.tmp.pdf"}) {
        put(out / name, "un fichier de l'utilisateur");
        kept.push_back(name);
    }
    // The second and third names fit the pattern exactly but belong to a link and a folder, so the
    // name alone must not decide. The link's target has to survive as well.
    for (const char* name : {"cible.txt", ".tnv-3333333333333333.tmp", ".tnv-4444444444444444.tmp"})
        kept.push_back(name);
    fs::create_directory(out / "voisin");
    // A perfect match one level down: the cleaning covers the target's own folder and does not
    // descend.
    put(out / "voisin" / ".tnv-5555555555555555.tmp", "un autre dossier");

    ASSERT_TRUE(write_file_atomic(out / "r.pdf", as_bytes("%PDF")).has_value());
    kept.push_back("r.pdf");
    kept.push_back("voisin");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(out), kept);
    EXPECT_EQ(slurp(out / "cible.txt"), "cible d'un lien");
    EXPECT_EQ(slurp(out / held), "en cours d'écriture");
    EXPECT_TRUE(fs::exists(out / "voisin" / ".tnv-5555555555555555.tmp"));
}

// A save killed with SIGKILL at the moment its new file beside the target holds the content:
// tnv-save-child runs the command on its own data folder and stops there.
class KilledSaveTest : public FilesTest {
  protected:
    struct Killed {
        bool paused = false;         // the child reached the moment
        bool work_file_open = false; // it had a file of the target's folder open
    };
    // Starts the child, waits for its line, looks at its open files, then kills and reaps it. The
    // look must come before the kill, because the descriptors vanish with the process. Failures
    // are recorded without ending the test, so the caller gets a Killed value in every case.
    Killed run_and_kill(const std::string& command, const fs::path& target, bool named) {
        std::vector<std::string> args = {TNV_SAVE_CHILD,
                                         (tmp->path() / ("child-" + command)).string(), command,
                                         target.string()};
        if (named) args.push_back("named");
        // These pointers lead into the strings of args, which must not be changed or destroyed
        // before the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipe_fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made onto
        // descriptor 1 does not carry the flag. The parent also closes its write end after the
        // spawn, so a child that dies silently gives end of file and not an endless wait.
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        Killed k;
        if (spawned != 0) {
            ::close(pipe_fds[0]);
            ADD_FAILURE() << "spawn: " << spawned;
            return k;
        }
        // The child writes one line: "paused" at the moment, or its answer if it never came.
        std::string line;
        char c = 0;
        // Stops at the newline, because the paused child keeps its output open and end of file
        // would not come. A child that ends without writing leaves the line empty, which fails the
        // check below.
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(pipe_fds[0]);
        k.paused = line == "paused";
        EXPECT_TRUE(k.paused) << line;
        // The closing slash keeps a sibling whose name merely starts the same from matching, such
        // as /x/pdf2 for /x/pdf.
        const std::string folder = target.parent_path().string() + "/";
        std::error_code ec;
        // Linux shows each open descriptor as a link to its file. A file without a name still
        // shows a path inside its folder, so the prefix test finds it although no listing would.
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            k.work_file_open |= fs::read_symlink(e.path(), ec).string().starts_with(folder);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Waiting first makes sure the child is gone before the caller lists the folder. The
        // status proves that the signal ended it and not an exit of its own.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        return k;
    }
    // A folder holding one file of the user's.
    fs::path folder_for(const std::string& name) {
        const fs::path f = out / name;
        fs::create_directory(f);
        put(f / "notes.txt", "à garder");
        return f;
    }
};

TEST_F(KilledSaveTest, LeavesNothingBesideTheTarget) {
    // The export waits for its dialog in the temporary folder; one on another file system makes
    // it copy its text beside the target, as it does when the user saves onto a USB key.
    std::error_code ec;
    std::string other_fs;
    if (fs::is_directory("/dev/shm", ec)) {
        std::string tmpl = "/dev/shm/tnv-test-XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) other_fs = tmpl;
    }
    for (const std::string command :
         {"save_pdf_bytes", "export_local_backup", "export_json_with_dialog"}) {
        SCOPED_TRACE(command);
        const bool exporting = command == "export_json_with_dialog";
        if (exporting && other_fs.empty()) continue;
        // The child inherits this through environ. It is unset again after the run, so that later
        // temporary folders of this process do not land there.
        if (exporting) ::setenv("TMPDIR", other_fs.c_str(), 1);
        const fs::path folder = folder_for(command);
        const auto k = run_and_kill(command, folder / "sortie", false);
        if (exporting) ::unsetenv("TMPDIR");
        // Without this check an empty folder would prove nothing: the child might have stopped
        // before it opened its work file.
        EXPECT_TRUE(k.work_file_open);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(slurp(folder / "notes.txt"), "à garder");
    }
    // The killed child had no chance to remove its own temporary folder, so everything below the
    // second location is cleared here.
    if (!other_fs.empty()) fs::remove_all(other_fs, ec);
}

TEST_F(KilledSaveTest, WhereFilesWithoutANameAreRefusedTheNextSaveRemovesWhatWasLeft) {
    const fs::path folder = folder_for("pdf");
    const auto k = run_and_kill("save_pdf_bytes", folder / "rapport.pdf", true);
    EXPECT_TRUE(k.work_file_open);
    // The killed save's file has a name there, and only that name.
    auto left = names_in(folder);
    // The user's notes.txt and the work file. The list is sorted and "." comes before "n", so the
    // work file is the first entry.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(is_save_work_name(left[0])) << left[0];
    // 2 << 20 is 2,097,152 bytes: the content was complete and only the rename to rapport.pdf was
    // still to come.
    EXPECT_EQ(fs::file_size(folder / left[0]), std::uintmax_t{2} << 20);

    // The target has another name than the killed save's, so the cleaning goes by the work file's
    // name and not by which target it was meant for.
    ASSERT_TRUE(write_file_atomic(folder / "suivant.pdf", as_bytes("%PDF")).has_value());
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"notes.txt", "suivant.pdf"}));
}
