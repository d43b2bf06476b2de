#pragma once
// A child process that the shared code talks to through its standard input and output: started
// with both piped and its standard error discarded, every transfer and wait bounded by a
// deadline, and ended with everything it started once the caller lets go. One implementation
// per system under src/platform/.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tnv {

using Deadline = std::chrono::steady_clock::time_point;

// How a transfer with a child ended.
enum class Transfer { Done, Failed, TimedOut };

// How the child itself ended, as far as its caller needs it.
enum class ChildExit { Success, Failure, WaitError, TimedOut };

// The program, the arguments after its own name, and the folder it runs in.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
};

// The caller's end of one of the child's pipes; closed when dropped.
class ChildPipe {
  public:
    ChildPipe() = default;
    // The system's handle of the pipe end (a descriptor on Linux); the pipe owns it.
    explicit ChildPipe(std::intptr_t handle) : handle_(handle) {}
    ChildPipe(ChildPipe&& o) noexcept : handle_(o.handle_) { o.handle_ = kNone; }
    ChildPipe& operator=(ChildPipe&& o) noexcept;
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;
    ~ChildPipe() { close(); }

    explicit operator bool() const { return handle_ != kNone; }
    void close() noexcept;

    // The child's standard input: writes every byte; a write that takes none is a failure.
    Transfer write_all(std::span<const std::uint8_t> bytes, Deadline deadline);
    // The child's standard output: reads into `buf` from `got` on, until the end of the output
    // or until the buffer is full; `got` counts what was read.
    Transfer read_capped(std::span<std::uint8_t> buf, std::size_t& got, Deadline deadline);

  private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// One started child. Dropping it ends every process the child started, whatever they did to
// leave its group or session (one of them may hold the output open), and collects them all.
class ChildProcess {
  public:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // Hands over the pipe ends; empty once taken.
    ChildPipe take_stdin();
    ChildPipe take_stdout();
    // Waits until the child has exited; whatever it started may still run.
    ChildExit wait_exit(Deadline deadline);
    // Asks the system to end the child and everything it started; false when there is nothing
    // to ask (already asked, or collected).
    bool end_processes();
    // Waits until they have ended and collects them.
    void reap();

  private:
    std::unique_ptr<Impl> impl_;
};

// Starts the program; the error is the system's reason, in French.
std::expected<ChildProcess, std::string> start_child(const ChildCommand& command);

} // namespace tnv
