// The file layer on POSIX systems (Linux's unnamed files and /proc among them): descriptors,
// reading and saving files, the private temporary folders.
#include "lib/files.hpp"

#include "lib/error_texts.hpp"
#include "lib/files_system.hpp"
#include "lib/platform.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tnv {

namespace fs = std::filesystem;

using files_system::canonical_or_normal;
using files_system::check_named_path;
using files_system::random_hex;

namespace {

constexpr const char* kNotRegular = "pas un fichier ordinaire";
constexpr const char* kTooLarge = "fichier trop volumineux";

std::string errno_text(int e = errno) {
    return system_error_text(e);
}

} // namespace

namespace files_system {

// True when p names the live database or a companion file, by name (links resolved) or,
// for files that exist, by identity (a hard link). Nothing is opened: a descriptor on the
// live file closed outside SQLite would drop SQLite's own locks on it.
std::expected<bool, std::string> names_live_database(const fs::path& p) {
    auto live = live_database_path();
    if (!live) return std::unexpected(live.error());
    const fs::path target = canonical_or_normal(p);
    struct stat ts {};
    const bool target_exists = ::stat(p.c_str(), &ts) == 0;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path f = live->string() + suffix;
        if (target == canonical_or_normal(f)) return true;
        struct stat fst {};
        if (target_exists && ::stat(f.c_str(), &fst) == 0 && fst.st_dev == ts.st_dev &&
            fst.st_ino == ts.st_ino)
            return true;
    }
    return false;
}

} // namespace files_system

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_chunks(int fd, const std::function<bool(std::span<const std::uint8_t>)>& chunk) {
    std::array<std::uint8_t, 64 * 1024> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!chunk(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n))))
            return false;
    }
}

std::expected<std::vector<std::uint8_t>, std::string> read_input_file(const fs::path& p,
                                                                      std::uint64_t max_bytes) {
    if (auto ok = check_named_path(p); !ok) return std::unexpected(ok.error());
    // Non-blocking, so that a FIFO is refused below instead of waiting for a writer.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::unexpected(errno_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(std::string(kTooLarge));

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    bool too_large = false;
    const bool read = read_chunks(fd.get(), [&](std::span<const std::uint8_t> c) {
        // The file may grow while it is read; the cap holds for what is actually read.
        too_large = out.size() + c.size() > max_bytes;
        if (!too_large) out.insert(out.end(), c.begin(), c.end());
        return !too_large;
    });
    if (too_large) return std::unexpected(std::string(kTooLarge));
    if (!read) return std::unexpected(errno_text());
    return out;
}

namespace {

std::unexpected<SaveFailure> save_failed(SaveStep step, int e) {
    return std::unexpected(SaveFailure{step, e});
}

constexpr std::string_view kSavePrefix = ".tnv-";
constexpr std::string_view kSaveSuffix = ".tmp";

std::string temp_name() {
    return std::string(kSavePrefix) + random_hex(8) + std::string(kSaveSuffix);
}

// Takes the writer's lock on a new file, without waiting: while a save holds it, the sweep of
// its folder leaves the file alone.
bool lock_new_file(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The new file of a save, in the target's folder, open in `fd`: without a name where the file
// system has such files, so that nothing of it is left when the process is killed; else under
// a work file's name, locked, which the next save into that folder removes if a crash left it.
// Answers that name, empty for a file without one, or the system's error number.
std::expected<std::string, int> create_new_file(int dfd, UniqueFd& fd) {
    fd.reset(::openat(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
        if (!lock_new_file(fd.get())) return std::unexpected(errno);
        return std::string();
    }
    // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(errno);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = temp_name();
        fd.reset(::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
        if (!fd && errno == EEXIST) continue;
        if (!fd) return std::unexpected(errno);
        // A sweep may have taken the file in the instant before the lock: then another one.
        struct stat st {};
        if (lock_new_file(fd.get()) && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0)
            return name;
        fd.reset();
    }
    return std::unexpected(EEXIST);
}

// Removes what a save killed before its rename left in the folder: regular files of ours,
// under a work file's name, that no running save holds. Links are never followed.
void remove_stale_saves(int dfd) {
    const int listing = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (!is_save_work_name(name)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        UniqueFd fd(::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || held.st_ino != st.st_ino ||
            held.st_dev != st.st_dev || !lock_new_file(fd.get()))
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

// Renames the new file `tmp` over `name` in the folder, or removes it.
std::expected<void, SaveFailure> rename_into_place(int dfd, const std::string& tmp,
                                                   const fs::path& name) {
    if (::renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dfd, tmp.c_str(), 0);
        return save_failed(SaveStep::rename, e);
    }
    // The rename is done; a failure to flush the folder entry does not undo it.
    (void)::fsync(dfd);
    return {};
}

// Gives the open file a name in the folder: the target's own when there is none yet, else a
// work file's that is renamed over it. Nothing when it cannot be linked there (another file
// system, or a file that cannot be linked again): it is to be copied.
std::optional<std::expected<void, SaveFailure>> link_into_place(int fd, int dfd,
                                                                const fs::path& name) {
    // A file without a name is given one through its descriptor's entry in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        (void)::fsync(dfd);
        return std::expected<void, SaveFailure>{};
    }
    if (errno != EEXIST) return std::nullopt;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string tmp = temp_name();
        if (::linkat(AT_FDCWD, self.c_str(), dfd, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        return rename_into_place(dfd, tmp, name);
    }
    return std::nullopt;
}

} // namespace

bool is_save_work_name(std::string_view name) {
    if (name.size() != kSavePrefix.size() + 16 + kSaveSuffix.size() ||
        !name.starts_with(kSavePrefix) || !name.ends_with(kSaveSuffix))
        return false;
    for (char c : name.substr(kSavePrefix.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::expected<void, SaveFailure> save_file(const fs::path& target, SaveMode mode,
                                           const SaveContent& content) {
    // The permission bits the new file takes, when there are any to keep.
    std::optional<mode_t> bits;
    if (mode == SaveMode::executable) {
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) return save_failed(SaveStep::target, errno);
        if (!S_ISREG(st.st_mode)) return save_failed(SaveStep::not_regular, EINVAL);
        bits = st.st_mode & 0777;
    }
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return save_failed(SaveStep::folder, EISDIR);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return save_failed(SaveStep::folder, errno);
    if (mode == SaveMode::keep_mode) {
        // Only a regular file is replaced: a FIFO, a socket, a device, a folder or a link in
        // its place stays as it is.
        struct stat old {};
        if (::fstatat(dfd.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(old.st_mode)) return save_failed(SaveStep::not_regular, EEXIST);
            bits = old.st_mode & 07777;
        }
    }
    remove_stale_saves(dfd.get());
    // Only the executable's bits must be set; a replaced file's are kept where the system lets.
    const auto set_bits = [&](int fd) {
        return !bits || ::fchmod(fd, *bits) == 0 || mode != SaveMode::executable;
    };

    std::function<bool(int)> fill = content.fill;
    if (content.file >= 0) {
        const int from = content.file;
        if (!set_bits(from)) return save_failed(SaveStep::mode, errno);
        if (::fsync(from) != 0) return save_failed(SaveStep::flush, errno);
        if (auto linked = link_into_place(from, dfd.get(), name)) return *linked;
        fill = [from](int to) {
            if (::lseek(from, 0, SEEK_SET) != 0) return false;
            return read_chunks(from,
                               [to](std::span<const std::uint8_t> c) { return write_all(to, c); });
        };
    }

    UniqueFd fd;
    auto created = create_new_file(dfd.get(), fd);
    if (!created) return save_failed(SaveStep::create, created.error());
    const std::string& tmp = *created;
    auto fail = [&](SaveStep step, int e) {
        fd.reset();
        if (!tmp.empty()) ::unlinkat(dfd.get(), tmp.c_str(), 0);
        return save_failed(step, e);
    };
    if (!set_bits(fd.get())) return fail(SaveStep::mode, errno);
    if (!fill(fd.get())) return fail(SaveStep::write, errno);
    if (::fsync(fd.get()) != 0) return fail(SaveStep::flush, errno);
    // The file stays open, and so locked, until it has its final name.
    if (!tmp.empty()) return rename_into_place(dfd.get(), tmp, name);
    if (auto linked = link_into_place(fd.get(), dfd.get(), name)) return *linked;
    return fail(SaveStep::rename, errno);
}

namespace {
constexpr std::string_view kTempPrefix = "tarnovelle-";
constexpr std::time_t kStaleAfterSeconds = 600;

// A shared lock, taken without waiting; the folder is ours or in use when it fails.
int lock_folder(const fs::path& dir, int how) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), how | LOCK_NB) != 0) return -1;
    const int out = fd.get();
    fd.release();
    return out;
}

} // namespace

std::expected<PrivateTempDir, std::string> PrivateTempDir::create() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(system_error_text(ec));
    // Another process starting up may take a folder in the instant between its making and its
    // lock, as it would take a stale one; then a new folder is made.
    int e = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string tmpl = (base / (std::string(kTempPrefix) + "XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(errno_text());
        const int lock = lock_folder(tmpl, LOCK_SH);
        if (lock >= 0) return PrivateTempDir(fs::path(tmpl), lock);
        e = errno;
        ::rmdir(tmpl.c_str());
    }
    return std::unexpected(errno_text(e));
}

void remove_stale_work_files() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::to_time_t(platform().now());
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const fs::path dir = entry.path();
        if (!dir.filename().string().starts_with(kTempPrefix)) continue;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // Also left alone while recent: an older build of ours works in such folders unlocked.
        if (st.st_mtime > now - kStaleAfterSeconds) continue;
        // A folder in use holds a shared lock; only a folder nobody holds is taken.
        UniqueFd lock(lock_folder(dir, LOCK_EX));
        if (!lock) continue;
        for (const auto& f : fs::directory_iterator(dir, ec))
            if (is_work_file_name(f.path().filename().string())) fs::remove(f.path(), ec);
        // Only once nothing else is left in it.
        ::rmdir(dir.c_str());
    }
}

std::expected<int, std::string> PrivateTempDir::create_file(const std::string& name) const {
    if (!is_work_file_name(name)) return std::unexpected(errno_text(EINVAL));
    const fs::path f = p_ / name;
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_text());
    return fd;
}

std::expected<int, std::string> PrivateTempDir::create_unnamed_file() const {
    const int fd = ::open(p_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(errno_text());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path f = p_ / ("exp_" + random_hex(8));
        const int named =
            ::open(f.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named < 0 && errno == EEXIST) continue;
        if (named < 0) return std::unexpected(errno_text());
        if (::unlink(f.c_str()) != 0) {
            const int e = errno;
            ::close(named);
            return std::unexpected(errno_text(e));
        }
        return named;
    }
    return std::unexpected(errno_text(EEXIST));
}

// Creates the folder and its missing parents, private to the user; an existing folder is kept.
std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
    fs::path cur;
    for (const auto& part : dir) {
        cur /= part;
        if (cur == cur.root_path()) continue;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(cur.string() + " : " + system_error_text(errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + " : " + system_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " : " + system_error_text(ENOTDIR));
    return {};
}

void create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

int open_for_reading(const fs::path& p) {
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

std::optional<std::uint64_t> file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<PathKind, std::string> path_kind(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return PathKind::missing;
        return std::unexpected(system_error_text(errno));
    }
    return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

std::size_t read_head(const fs::path& p, std::span<std::uint8_t> out) {
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::size_t got = 0;
    while (fd && got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace tnv
