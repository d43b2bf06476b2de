#pragma once
// Files named by the page or by a caller: checks on such paths, reading an input file whole,
// writing an output file so that a failure never leaves half a file, and private temporary
// folders for work files. The checks are shared (files.cpp); what speaks to the system has one
// implementation per system under src/platform/.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tnv {

// An open file descriptor, closed on every path out of scope.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives up the descriptor without closing it.
    void release() { fd_ = -1; }
    // Closes now and tells whether the close succeeded (a delayed write error shows up there).
    bool close_checked();

  private:
    int fd_;
};

// Writes all bytes, retrying short writes; false with errno set on failure.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
// Hands the descriptor's content to `chunk` piece by piece until the end. false with errno set
// on a read failure, or when `chunk` answers false (errno is then left as it was).
bool read_chunks(int fd, const std::function<bool(std::span<const std::uint8_t>)>& chunk);

// A path text holding NUL or another control character (C0 or DEL) is refused before any
// other check: the French reason, or nothing.
std::optional<std::string> path_text_problem(std::string_view text);

// The database file the application runs on (the data folder's "tarnovelle.db").
std::expected<std::filesystem::path, std::string> live_database_path();

// An output path must be free of control characters, absolute, and must not name the live database or one of its
// companion files (-wal, -shm, -journal). The error is a French reason.
std::expected<void, std::string> check_output_path(const std::filesystem::path& p);

// Opens a file for reading without following a link: the descriptor, or -1 with errno set.
int open_for_reading(const std::filesystem::path& p);
// The size of the open file, or nothing when the system cannot tell.
std::optional<std::uint64_t> file_size(int fd);

// What lies at a path, a link not followed.
enum class PathKind { missing, regular, other };
// The error is the system's error text.
std::expected<PathKind, std::string> path_kind(const std::filesystem::path& p);
// Reads up to out.size() bytes from the start of the file, without following a link or waiting
// for a writer; answers how many bytes were read (0 when it cannot be opened).
std::size_t read_head(const std::filesystem::path& p, std::span<std::uint8_t> out);

// Reads a whole input file: absolute path, not the live database or a companion, a regular
// file of at most max_bytes. The error is a French reason or the system's error text.
std::expected<std::vector<std::uint8_t>, std::string>
read_input_file(const std::filesystem::path& p, std::uint64_t max_bytes);

// What save_file does with the permission bits of the file it replaces.
enum class SaveMode {
    // A replaced regular file keeps its permission bits; anything else in its place (a link, a
    // FIFO, a socket, a device, a folder) is refused and left as it is. A new file is private
    // to the user.
    keep_mode,
    // The installed program: the target must be a regular file (a link is followed to it) and
    // the new file takes its read, write and execute bits, or the save fails.
    executable,
};

// The new content: written by `fill` into the new file's descriptor (false with errno set when
// it fails), or else that of `file`, a file open for reading and writing, which is linked into
// the target's folder when both lie on one file system and copied there otherwise.
struct SaveContent {
    std::function<bool(int fd)> fill;
    int file = -1;
};

// The step of save_file that failed (`target`: the executable could not be looked at;
// `not_regular`: it is no regular file; `folder`: the target's folder could not be opened or
// the target names none) and the system's error number.
enum class SaveStep { target, not_regular, folder, create, mode, write, flush, close, rename };
struct SaveFailure {
    SaveStep step;
    int error;
};

// Puts the content at `target` whole or not at all: in a new file in the target's folder,
// flushed to disk, then given the target's name, and the folder flushed after. The new file
// has no name until then where the file system allows it (nothing is left when the process is
// killed); elsewhere it has a work file's name (is_save_work_name), and each save removes
// those that a killed save left in its folder. On a failure the target is left as it was and
// the new file is removed.
std::expected<void, SaveFailure> save_file(const std::filesystem::path& target, SaveMode mode,
                                           const SaveContent& content);

// The name of a save's new file while it is written, where it has one: ".tnv-", 16
// lower-case hexadecimal digits, ".tmp".
bool is_save_work_name(std::string_view name);

// save_file in keep_mode with the bytes; the error is the system's error text, or a French
// reason when what lies at the target is not a regular file.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);
// The same with the content written by `fill` into the temporary file's descriptor; fill
// answers false with errno set when it fails.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   const std::function<bool(int fd)>& fill);

// A fresh folder (mode 0700, unique name) under the system's temporary folder, removed with
// everything in it when the object goes out of scope. The folder stays locked (flock) while the
// object lives, so that a later start can tell a folder left by a crash from one in use.
class PrivateTempDir {
  public:
    static std::expected<PrivateTempDir, std::string> create();
    PrivateTempDir(PrivateTempDir&& o) noexcept : p_(std::move(o.p_)), lock_(o.lock_.get()) {
        o.p_.clear();
        o.lock_.release();
    }
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    const std::filesystem::path& path() const { return p_; }
    // Creates a new empty file of that name in the folder, mode 0600, without following a
    // link; answers its open descriptor (the caller closes it). The name must be a work file's
    // (is_work_file_name), so that a start after a crash knows what to remove.
    std::expected<int, std::string> create_file(const std::string& name) const;
    // A new empty file in the folder, open for reading and writing, that has no name: the
    // system frees it when its descriptor is closed, also when the process is killed. Where
    // the file system has no such files, a work file that is unlinked at once.
    std::expected<int, std::string> create_unnamed_file() const;

  private:
    PrivateTempDir(std::filesystem::path p, int lock) : p_(std::move(p)), lock_(lock) {}
    std::filesystem::path p_;
    UniqueFd lock_;
};

// save_file in keep_mode with the content of a file open for reading and writing; the error is
// that of write_file_atomic.
std::expected<void, std::string> place_file(int fd, const std::filesystem::path& target);

// The names of the work files in a PrivateTempDir: the snapshot's and the restore's copies
// ("exp_*", "imp_*", SQLite's companions beside them included) and "export.tmp", the name that
// earlier versions gave the export's file.
bool is_work_file_name(std::string_view name);

// Creates the folder and its missing parents, private to the user; an existing folder is kept.
// The error is the path that failed and the system's error text.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Creates a missing file empty and private to the user, without following a link; an existing
// file is left as it is. Before SQLite opens a new database file: SQLite would create it with
// the default mode (0644 under the usual umask), and gives its journal, log and shared-memory
// companions the mode of the database file.
void create_private_file(const std::filesystem::path& path);

// Removes the work files that a process ended in the middle of its work left in its temporary
// folder, and the folder once empty. Folders still in use by a running process are left
// alone. Called at start-up.
void remove_stale_work_files();

} // namespace tnv
