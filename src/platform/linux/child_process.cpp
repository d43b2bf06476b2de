// Child processes on Linux: posix_spawn under a guard process that reaps and ends whatever the
// child leaves behind, pipes made non-blocking and waited on with poll against the deadline.
#include "lib/child_process.hpp"

#include "lib/error_texts.hpp"
#include "lib/files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tnv {

namespace {

// Blocks SIGPIPE in the calling thread while it writes to the child, so that a child that went
// away answers EPIPE instead of ending the application; a SIGPIPE raised meanwhile is consumed
// before the mask is restored.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
    ~SigpipeBlocked() {
        if (!was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

// Waits until the descriptor is ready for `events` or the deadline has passed.
Transfer wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return Transfer::TimedOut;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (r > 0) return Transfer::Done;
        if (r < 0 && errno != EINTR) return Transfer::Failed;
    }
}

// The child's guard. A process that the child starts may leave its process group and session
// (setsid), and then no signal to the group reaches it. So the child runs under a guard: this
// same program started again with kGuardFlag, which makes itself the reaper of every orphan
// below it, starts the child, reports on its control socket, and, once that socket closes (the
// caller is done with the child, or this process went away), ends and collects every process
// below it. The application's own process is never a reaper of orphans, so its other children
// are none of the guard's business.
//
// Messages on the control socket, guard to caller, kMessageSize bytes each: 'S' and the errno
// of the child's start (0: started), then 'E' and the child's wait status.
constexpr const char* kGuardFlag = "--tnv-engine-guard";
constexpr int kControlFd = 3;
constexpr std::size_t kMessageSize = 1 + sizeof(int);

bool send_message(int fd, char tag, int value) {
    char m[kMessageSize];
    m[0] = tag;
    std::memcpy(m + 1, &value, sizeof value);
    for (std::size_t off = 0; off < sizeof m;) {
        const ssize_t n = ::send(fd, m + off, sizeof m - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// The pids whose parent is this process, from /proc.
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        char stat[512];
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const char* after = std::strrchr(stat, ')');
        char state = 0;
        int ppid = 0;
        if (after != nullptr && std::sscanf(after + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == self)
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return out;
}

// Kills every child, collects whatever ends, and starts again with the orphans that each end
// hands over, until no process is left below the guard.
void end_every_descendant() {
    for (;;) {
        for (pid_t c : own_children())
            ::kill(c, SIGKILL);
        int status = 0;
        const pid_t r = ::waitpid(-1, &status, 0);
        if (r < 0 && errno == ECHILD) return;
    }
}

[[noreturn]] void run_guard(char** child_argv) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
    // Ignored, children would vanish unreported; the application may have ignored it.
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, nullptr);
    const int children = ::signalfd(-1, &chld, SFD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t child = -1;
    const int rc = children < 0 ? errno
                                : ::posix_spawn(&child, child_argv[0], &actions, &attr,
                                                child_argv, environ);
    if (!send_message(kControlFd, 'S', rc) || rc != 0) {
        end_every_descendant();
        ::_exit(127);
    }
    // Only the child holds the pipes, so their ends are the child's.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);

    for (;;) {
        pollfd p[2] = {{children, POLLIN, 0}, {kControlFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p[0].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            while (::read(children, &info, sizeof info) < 0 && errno == EINTR) {
            }
            // Orphans handed over end here too; none is left a zombie.
            int status = 0;
            for (pid_t r; (r = ::waitpid(-1, &status, WNOHANG)) > 0;)
                if (r == child) send_message(kControlFd, 'E', status);
        }
        if (p[1].revents != 0) {
            char byte;
            const ssize_t n = ::recv(kControlFd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
    }
    end_every_descendant();
    ::_exit(0);
}

// Before main: the guard's start is this program with kGuardFlag and the child's command.
__attribute__((constructor)) void child_guard_entry(int argc, char** argv, char**) {
    if (argc >= 3 && std::strcmp(argv[1], kGuardFlag) == 0) run_guard(argv + 2);
}

// Reads one message of the guard within the deadline.
Transfer read_message(int fd, char& tag, int& value, Deadline deadline) {
    char m[kMessageSize];
    for (std::size_t got = 0; got < sizeof m;) {
        if (auto w = wait_ready(fd, POLLIN, deadline); w != Transfer::Done) return w;
        const ssize_t n = ::recv(fd, m + got, sizeof m - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return Transfer::Failed;
    }
    tag = m[0];
    std::memcpy(&value, m + 1, sizeof value);
    return Transfer::Done;
}

} // namespace

struct ChildProcess::Impl {
    pid_t pid = -1; // the guard's
    bool reaped = false;
    UniqueFd control;
    ChildPipe in, out;
};

ChildPipe& ChildPipe::operator=(ChildPipe&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = o.handle_;
        o.handle_ = kNone;
    }
    return *this;
}

void ChildPipe::close() noexcept {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

Transfer ChildPipe::write_all(std::span<const std::uint8_t> bytes, Deadline deadline) {
    const int fd = static_cast<int>(handle_);
    SigpipeBlocked no_sigpipe;
    std::size_t off = 0;
    while (off < bytes.size()) {
        if (auto w = wait_ready(fd, POLLOUT, deadline); w != Transfer::Done) return w;
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0)
            off += static_cast<std::size_t>(n);
        else if (n == 0)
            return Transfer::Failed;
        else if (errno != EAGAIN && errno != EINTR)
            return Transfer::Failed;
    }
    return Transfer::Done;
}

Transfer ChildPipe::read_capped(std::span<std::uint8_t> buf, std::size_t& got, Deadline deadline) {
    const int fd = static_cast<int>(handle_);
    while (got < buf.size()) {
        if (auto w = wait_ready(fd, POLLIN, deadline); w != Transfer::Done) return w;
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0)
            return Transfer::Done;
        else if (errno != EAGAIN && errno != EINTR)
            return Transfer::Failed;
    }
    return Transfer::Done;
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!impl_ || impl_->pid <= 0 || impl_->reaped) return;
    if (end_processes()) {
        reap();
    } else {
        int status = 0;
        ::waitpid(impl_->pid, &status, WNOHANG);
    }
}

ChildPipe ChildProcess::take_stdin() { return std::move(impl_->in); }
ChildPipe ChildProcess::take_stdout() { return std::move(impl_->out); }

ChildExit ChildProcess::wait_exit(Deadline deadline) {
    char tag = 0;
    int status = 0;
    switch (read_message(impl_->control.get(), tag, status, deadline)) {
    case Transfer::TimedOut:
        return ChildExit::TimedOut;
    case Transfer::Failed:
        return ChildExit::WaitError;
    case Transfer::Done:
        break;
    }
    if (tag != 'E') return ChildExit::WaitError;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildExit::Success
                                                         : ChildExit::Failure;
}

bool ChildProcess::end_processes() {
    // The guard ends everything once its socket closes; it stays uncollected until then.
    if (impl_->pid <= 0 || impl_->reaped || !impl_->control) return false;
    impl_->control.reset();
    return true;
}

void ChildProcess::reap() {
    if (impl_->pid <= 0 || impl_->reaped) return;
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->reaped = true;
}

std::expected<ChildProcess, std::string> start_child(const ChildCommand& command) {
    std::string program = command.program.string();
    std::string guard_name = "tnv-engine-guard", guard_flag = kGuardFlag;
    std::vector<std::string> args = command.args;
    // The guard is this very program (the link stays valid after an update replaced its file).
    const char* self = "/proc/self/exe";
    std::vector<char*> argv = {guard_name.data(), guard_flag.data(), program.data()};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Every descriptor of ours is close-on-exec; the child gets only the two pipe ends.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    UniqueFd in_read(in[0]), in_write(in[1]);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    UniqueFd out_read(out[0]), out_write(out[1]);
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
        return fail(system_error_text(errno));
    UniqueFd control_ours(control[0]), control_guard(control[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, control_guard.get(), kControlFd);
    // Also a descriptor some library opened without close-on-exec stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
    posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());

    // Its own process group, apart from the application's; the default signal mask and SIGPIPE
    // disposition, whatever the calling thread has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, pipe_only;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self, &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(system_error_text(rc));
    control_guard.reset();
    in_read.reset();
    out_write.reset();
    // The transfers wait with poll against the deadline, never in a blocking call.
    for (int fd : {in_write.get(), out_read.get(), control_ours.get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto impl = std::make_unique<ChildProcess::Impl>();
    impl->pid = pid;
    impl->control.reset(control_ours.get());
    control_ours.release();
    impl->in = ChildPipe(in_write.get());
    in_write.release();
    impl->out = ChildPipe(out_read.get());
    out_read.release();
    const int control_fd = impl->control.get();
    ChildProcess child(std::move(impl));

    // The guard answers at once whether the child started; a guard gone without a word counts
    // as a failed start too. Dropping `child` on failure collects the guard.
    char tag = 0;
    int started = -1;
    if (read_message(control_fd, tag, started, Deadline::max()) != Transfer::Done || tag != 'S')
        return fail("le gardien du moteur n'a pas répondu");
    if (started != 0) return fail(system_error_text(started));
    return child;
}

} // namespace tnv
