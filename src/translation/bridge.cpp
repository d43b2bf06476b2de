// The local translation engine bridge: translate_ordonnance_local.
#include "bridge.hpp"

#include "../lib/check_text.hpp"
#include "../lib/commands/commands.hpp"
#include "../lib/error_texts.hpp"
#include "../lib/json_limits.hpp"
#include "../lib/platform.hpp"

#include <atomic>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoResources = "Ressources locales introuvables";
constexpr std::string_view kTooLong =
    "Texte trop long pour la traduction locale. Réduisez la sélection.";
constexpr std::string_view kBusy = "Une traduction est déjà en cours.";
constexpr std::string_view kEngineMissing =
    "Le moteur de traduction local est absent de cette installation.";
constexpr std::string_view kBadRequest = "Requête de traduction invalide";
constexpr std::string_view kCannotStart =
    "Impossible de démarrer le moteur local. Vérifiez les composants Visual C++ de Windows.";
constexpr std::string_view kNoStdin = "Entrée du moteur indisponible";
constexpr std::string_view kNoStdout = "Sortie du moteur indisponible";
constexpr std::string_view kInterrupted = "Le moteur local a interrompu la requête";
constexpr std::string_view kUnreadable = "Réponse locale illisible";
constexpr std::string_view kTooLarge = "Réponse locale trop volumineuse";
constexpr std::string_view kNotResponding = "Le moteur local ne répond plus";
constexpr std::string_view kEngineFailed =
    "La traduction locale a échoué. Le texte original est conservé.";
constexpr std::string_view kInvalidReply = "Réponse locale invalide";
constexpr std::string_view kIncomplete = "Traduction locale incomplète";
constexpr std::string_view kTimedOut =
    "La traduction a dépassé une minute. Réduisez le texte puis réessayez.";
constexpr std::string_view kLockedMeanwhile = "Session verrouillée. Traduction abandonnée.";

constexpr std::size_t kMaxTexts = 160;
constexpr std::size_t kMaxTextChars = 4000;
constexpr std::size_t kMaxTotalChars = 16000;
constexpr std::size_t kMaxTerms = 100;
constexpr std::size_t kMaxTermChars = 200;
constexpr std::size_t kMaxReplyBytes = 128000;
// One byte more than a reply may have, so that an oversized reply is recognised without
// reading the rest of it.
constexpr std::size_t kReadCap = kMaxReplyBytes + 1;
constexpr std::size_t kMaxTranslationBytes = 110000;

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Unicode characters of valid UTF-8: every byte that does not continue a sequence.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool valid_utf8(std::string_view s) {
    return !text::first_invalid_utf8(s);
}

// One JSON string as the JSON writer escapes it: quotation mark, backslash and control
// characters escaped, everything else as itself. `put` receives the pieces.
template <class Put> void json_string(std::string_view s, Put&& put) {
    put("\"");
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\b':
            put("\\b");
            break;
        case '\f':
            put("\\f");
            break;
        case '\n':
            put("\\n");
            break;
        case '\r':
            put("\\r");
            break;
        case '\t':
            put("\\t");
            break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                put(std::string_view(esc, sizeof esc));
            } else {
                put(std::string_view(&ch, 1));
            }
        }
    }
    put("\"");
}

template <class Put> void request_text(const Request& r, Put&& put) {
    auto list = [&](std::string_view key, const std::vector<std::string_view>& items) {
        put("\"");
        put(key);
        put("\":[");
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i != 0) put(",");
            json_string(items[i], put);
        }
        put("]");
    };
    put("{");
    list("texts", r.texts);
    put(",");
    list("preserve", r.preserve);
    put("}");
}

// Blocks SIGPIPE in the calling thread while it writes to the engine, so that an engine that
// went away answers EPIPE instead of ending the application; a SIGPIPE raised meanwhile is
// consumed before the mask is restored.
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

enum class Io { Done, Failed, TimedOut };

// Waits until the descriptor is ready for `events` or the deadline has passed.
Io wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Io::TimedOut;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (r > 0) return Io::Done;
        if (r < 0 && errno != EINTR) return Io::Failed;
    }
}

Io write_all(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    SigpipeBlocked no_sigpipe;
    std::size_t off = 0;
    while (off < bytes.size()) {
        if (auto w = wait_ready(fd, POLLOUT, deadline); w != Io::Done) return w;
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0)
            off += static_cast<std::size_t>(n);
        else if (n == 0)
            return Io::Failed;
        else if (errno != EAGAIN && errno != EINTR)
            return Io::Failed;
    }
    return Io::Done;
}

// Reads to the end of the output or until the buffer is full; `got` counts what was read.
Io read_capped(int fd, SecretBytes& buf, std::size_t& got, Clock::time_point deadline) {
    while (got < buf.size()) {
        if (auto w = wait_ready(fd, POLLIN, deadline); w != Io::Done) return w;
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0)
            return Io::Done;
        else if (errno != EAGAIN && errno != EINTR)
            return Io::Failed;
    }
    return Io::Done;
}

// The engine's guard. A process that the engine starts may leave its process group and
// session (setsid), and then no signal to the group reaches it. So the engine runs under a
// guard: this same program started again with kGuardFlag, which makes itself the reaper of
// every orphan below it, starts the engine, reports on its control socket, and, once that
// socket closes (the command is done with the engine, or this process went away), ends and
// collects every process below it. The application's own process is never a reaper of
// orphans, so its other children are none of the guard's business.
//
// Messages on the control socket, guard to command, kMessageSize bytes each: 'S' and the
// errno of the engine's start (0: started), then 'E' and the engine's wait status.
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

[[noreturn]] void run_engine_guard(char** engine_argv) {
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
    pid_t engine = -1;
    const int rc = children < 0 ? errno
                                : ::posix_spawn(&engine, engine_argv[0], &actions, &attr,
                                                engine_argv, environ);
    if (!send_message(kControlFd, 'S', rc) || rc != 0) {
        end_every_descendant();
        ::_exit(127);
    }
    // Only the engine holds the pipes, so their ends are the engine's.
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
                if (r == engine) send_message(kControlFd, 'E', status);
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

// Before main: the guard's start is this program with kGuardFlag and the engine's command.
__attribute__((constructor)) void engine_guard_entry(int argc, char** argv, char**) {
    if (argc >= 3 && std::strcmp(argv[1], kGuardFlag) == 0) run_engine_guard(argv + 2);
}

// Reads one message of the guard within the deadline.
Io read_message(int fd, char& tag, int& value, Clock::time_point deadline) {
    char m[kMessageSize];
    for (std::size_t got = 0; got < sizeof m;) {
        if (auto w = wait_ready(fd, POLLIN, deadline); w != Io::Done) return w;
        const ssize_t n = ::recv(fd, m + got, sizeof m - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return Io::Failed;
    }
    tag = m[0];
    std::memcpy(&value, m + 1, sizeof value);
    return Io::Done;
}

std::atomic<bool> g_slot_taken{false};

// Steps from the engine files to the checked reply. Every local is gone when it returns: the
// engine process dropped first, then the request text wiped.
std::expected<json, std::string> run_engine(const fs::path& engine_dir, const Request& request) {
    std::error_code ec;
    if (!fs::is_regular_file(engine_dir / "python.exe", ec) ||
        !fs::is_regular_file(engine_dir / "model" / "model.bin", ec))
        return fail(kEngineMissing);

    auto text = translation_request_json(request);
    if (!text) return fail(kBadRequest);

    auto engine = start_engine(engine_dir);
    if (!engine) return fail(kCannotStart);

    UniqueFd in = engine->take_stdin();
    if (!in) return fail(kNoStdin);
    UniqueFd out = engine->take_stdout();
    if (!out) return fail(kNoStdout);

    auto reply = local_engine_exchange(*engine, std::move(in), std::move(out), *text,
                                       request.texts.size(), platform().translation_timeout());
    if (!reply) {
        if (reply.error().timed_out && engine->end_processes()) engine->reap();
        return fail(reply.error().text);
    }
    return std::move(*reply);
}

CommandResult translate_ordonnance_local(Context& ctx, const Args& args) {
    {
        auto s = ctx.state.acquire();
        if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    }

    const fs::path resources = platform().resource_dir();
    if (resources.empty()) return fail(kNoResources);
    const fs::path engine_dir = resources / "translation";

    const Request request = Request::from_json(args.value("request"));
    if (auto ok = check_translation_request(request); !ok) return std::unexpected(ok.error());

    auto slot = TranslationSlot::try_take();
    if (!slot) return fail(kBusy);
    auto reply = run_engine(engine_dir, request);
    slot.reset();
    if (!reply) return std::unexpected(reply.error());

    auto s = ctx.state.acquire();
    if (!s->authenticated) return fail(kLockedMeanwhile);
    return std::move(*reply);
}

} // namespace

Request Request::from_json(const nlohmann::json& v) {
    Request r;
    for (const auto& t : v.at("texts"))
        r.texts.emplace_back(t.get_ref<const std::string&>());
    for (const auto& p : v.at("preserve"))
        r.preserve.emplace_back(p.get_ref<const std::string&>());
    return r;
}

std::expected<void, std::string> check_translation_request(const Request& r) {
    if (r.texts.empty() || r.texts.size() > kMaxTexts) return fail(kTooLong);
    std::size_t total = 0;
    for (auto t : r.texts) {
        const std::size_t n = char_count(t);
        if (n > kMaxTextChars) return fail(kTooLong);
        total += n;
    }
    if (total > kMaxTotalChars) return fail(kTooLong);
    if (r.preserve.size() > kMaxTerms) return fail(kTooLong);
    for (auto p : r.preserve) {
        const std::size_t n = char_count(p);
        if (n < 1 || n > kMaxTermChars) return fail(kTooLong);
    }
    return {};
}

std::expected<SecretBytes, std::string> translation_request_json(const Request& r) {
    for (const auto* list : {&r.texts, &r.preserve})
        for (auto s : *list)
            if (!valid_utf8(s)) return fail(kBadRequest);
    // Sized exactly first, so the text is written into one buffer and never copied.
    std::size_t size = 0;
    request_text(r, [&](std::string_view piece) { size += piece.size(); });
    SecretBytes out;
    out.reserve(size);
    request_text(r, [&](std::string_view piece) { out.append(piece); });
    return out;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

EngineProcess::EngineProcess(EngineProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), control_(std::move(o.control_)), in_(std::move(o.in_)),
      out_(std::move(o.out_)) {
    o.pid_ = -1;
}

EngineProcess::~EngineProcess() {
    if (pid_ <= 0 || reaped_) return;
    if (end_processes()) {
        reap();
    } else {
        int status = 0;
        ::waitpid(pid_, &status, WNOHANG);
    }
}

EngineExit EngineProcess::wait_exit(Clock::time_point deadline) {
    char tag = 0;
    int status = 0;
    switch (read_message(control_.get(), tag, status, deadline)) {
    case Io::TimedOut:
        return EngineExit::TimedOut;
    case Io::Failed:
        return EngineExit::WaitError;
    case Io::Done:
        break;
    }
    if (tag != 'E') return EngineExit::WaitError;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? EngineExit::Success
                                                         : EngineExit::Failure;
}

bool EngineProcess::end_processes() {
    // The guard ends everything once its socket closes; it stays uncollected until then.
    if (pid_ <= 0 || reaped_ || !control_) return false;
    control_.reset();
    return true;
}

void EngineProcess::reap() {
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

std::expected<EngineProcess, std::string> start_engine(const fs::path& engine_dir) {
    std::string python = (engine_dir / "python.exe").string();
    std::string worker = (engine_dir / "worker.py").string();
    std::string isolated = "-I", no_bytecode = "-B", option = "-X", utf8 = "utf8";
    std::string guard_name = "tnv-engine-guard", guard_flag = kGuardFlag;
    // The guard is this very program (the link stays valid after an update replaced its file).
    const char* self = "/proc/self/exe";
    char* argv[] = {guard_name.data(), guard_flag.data(),  python.data(),
                    isolated.data(),   no_bytecode.data(), option.data(),
                    utf8.data(),       worker.data(),      nullptr};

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
    // Also a descriptor some library opened without close-on-exec stays out of the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
    posix_spawn_file_actions_addchdir_np(&actions, engine_dir.c_str());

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
    const int rc = ::posix_spawn(&pid, self, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(system_error_text(rc));
    control_guard.reset();
    in_read.reset();
    out_write.reset();
    // The transfers wait with poll against the deadline, never in a blocking call.
    for (int fd : {in_write.get(), out_read.get(), control_ours.get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    EngineProcess engine(pid, std::move(control_ours), std::move(in_write), std::move(out_read));

    // The guard answers at once whether the engine started; a guard gone without a word
    // counts as a failed start too. Dropping `engine` on failure collects the guard.
    char tag = 0;
    int started = -1;
    if (read_message(engine.control(), tag, started, Clock::time_point::max()) != Io::Done ||
        tag != 'S')
        return fail("le gardien du moteur n'a pas répondu");
    if (started != 0) return fail(system_error_text(started));
    return engine;
}

std::expected<nlohmann::json, ExchangeError>
local_engine_exchange(EngineProcess& engine, UniqueFd in, UniqueFd out, const SecretBytes& request,
                      std::size_t text_count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto error = [](std::string_view text, bool timed_out = false) {
        return std::unexpected(ExchangeError{std::string(text), timed_out});
    };
    auto io_error = [&](Io r, std::string_view text) {
        return r == Io::TimedOut ? error(kTimedOut, true) : error(text);
    };

    if (auto w = write_all(in.get(), request.span(), deadline); w != Io::Done)
        return io_error(w, kInterrupted);
    in.reset();

    // Wiped over its whole size on every path out of here.
    SecretBytes reply(kReadCap);
    std::size_t got = 0;
    if (auto r = read_capped(out.get(), reply, got, deadline); r != Io::Done)
        return io_error(r, kUnreadable);
    out.reset();
    if (got > kMaxReplyBytes) return error(kTooLarge);

    switch (engine.wait_exit(deadline)) {
    case EngineExit::Success:
        break;
    case EngineExit::Failure:
        return error(kEngineFailed);
    case EngineExit::WaitError:
        return error(kNotResponding);
    case EngineExit::TimedOut:
        return error(kTimedOut, true);
    }

    auto doc = check_engine_reply(
        std::string_view(reinterpret_cast<const char*>(reply.data()), got), text_count);
    if (!doc) return error(doc.error());
    return std::move(*doc);
}

std::expected<nlohmann::json, std::string> check_engine_reply(std::string_view reply,
                                                              std::size_t text_count) {
    // The reply is checked whole before the parser, which stops at a NUL byte and recurses
    // per level; the command answers the reply as it stands.
    if (json_text_problem(reply)) return fail(kInvalidReply);
    json doc = json::parse(reply, nullptr, false);
    if (doc.is_discarded()) return fail(kInvalidReply);

    if (!doc.is_object()) return fail(kIncomplete);
    const auto t = doc.find("translations");
    if (t == doc.end() || !t->is_array() || t->size() != text_count) return fail(kIncomplete);
    std::size_t total = 0;
    for (const auto& e : *t) {
        if (!e.is_string()) return fail(kIncomplete);
        total += e.get_ref<const std::string&>().size();
    }
    if (total > kMaxTranslationBytes) return fail(kIncomplete);
    return doc;
}

std::optional<TranslationSlot> TranslationSlot::try_take() {
    bool free = false;
    if (!g_slot_taken.compare_exchange_strong(free, true)) return std::nullopt;
    return TranslationSlot();
}

TranslationSlot::~TranslationSlot() {
    if (held_) g_slot_taken.store(false);
}

void add_translation_commands(CommandList& c) {
    using enum ArgType;
    c.add("translate_ordonnance_local", {{"request", Request}}, translate_ordonnance_local);
}

} // namespace tnv
