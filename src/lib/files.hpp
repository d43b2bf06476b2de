#pragma once
// Files named by the page or by a caller: checks on such paths, reading an input file whole,
// writing an output file so that a failure never leaves half a file, and private temporary
// folders for work files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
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

// The database file the application runs on (the data folder's "tarnovelle.db").
std::expected<std::filesystem::path, std::string> live_database_path();

// An output path must be absolute and must not name the live database or one of its
// companion files (-wal, -shm, -journal). The error is a French reason.
std::expected<void, std::string> check_output_path(const std::filesystem::path& p);

// Reads a whole input file: absolute path, not the live database or a companion, a regular
// file of at most max_bytes. The error is a French reason or the system's error text.
std::expected<std::vector<std::uint8_t>, std::string>
read_input_file(const std::filesystem::path& p, std::uint64_t max_bytes);

// Writes the bytes to a private temporary file in the target's folder, flushes it to disk and
// renames it over the target, so the target holds either its earlier content or all of the
// new one. A replaced file keeps its permission bits; a new one is private to the user.
// The error is the system's error text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);
// The same with the content written by `fill` into the temporary file's descriptor; fill
// answers false with errno set when it fails.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   const std::function<bool(int fd)>& fill);

// A fresh folder (mode 0700, unique name) under the system's temporary folder, removed with
// everything in it when the object goes out of scope.
class PrivateTempDir {
  public:
    static std::expected<PrivateTempDir, std::string> create();
    PrivateTempDir(PrivateTempDir&& o) noexcept : p_(std::move(o.p_)) { o.p_.clear(); }
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    const std::filesystem::path& path() const { return p_; }
    // Creates a new empty file of that name in the folder, mode 0600, without following a
    // link; answers its open descriptor (the caller closes it).
    std::expected<int, std::string> create_file(const std::string& name) const;

  private:
    explicit PrivateTempDir(std::filesystem::path p) : p_(std::move(p)) {}
    std::filesystem::path p_;
};

} // namespace tnv
