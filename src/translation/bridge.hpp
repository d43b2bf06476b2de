#pragma once
// The bridge to the local translation engine: a worker installed in the resource folder, started
// once per request as a child process that reads one JSON request on its standard input and
// writes one JSON reply on its standard output.
#include "../lib/crypto/secret.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tnv {

// The command's argument; views into the call's argument object, which outlives the command.
struct Request {
    std::vector<std::string_view> texts;
    std::vector<std::string_view> preserve;

    // From the argument as the dispatcher hands it over: {texts, preserve}, both lists of texts.
    static Request from_json(const nlohmann::json& v);
};

// Every limit of a request; nothing is started for a request that breaks one.
std::expected<void, std::string> check_translation_request(const Request& r);

// The exact bytes handed to the engine: {"texts":[...],"preserve":[...]}, compact, UTF-8,
// no final line feed. Refuses text that is not valid UTF-8.
std::expected<SecretBytes, std::string> translation_request_json(const Request& r);

// A file descriptor closed when it goes out of scope.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

  private:
    int fd_ = -1;
};

// How the engine process ended, as far as the exchange needs it.
enum class EngineExit { Success, Failure, WaitError, TimedOut };

// One started engine: the guard process it runs under (see start_engine), the command's end of
// the guard's control socket, and the command's ends of the engine's two pipes. Dropping it
// ends every process the engine started, whatever it did to leave its group or session (a
// grandchild may hold the output open), and collects the guard, whatever state it is in.
class EngineProcess {
  public:
    EngineProcess(pid_t guard, UniqueFd control, UniqueFd in, UniqueFd out)
        : pid_(guard), control_(std::move(control)), in_(std::move(in)), out_(std::move(out)) {}
    EngineProcess(EngineProcess&& o) noexcept;
    EngineProcess& operator=(EngineProcess&&) = delete;
    ~EngineProcess();

    // The guard's pid.
    pid_t pid() const { return pid_; }
    int control() const { return control_.get(); }
    // Hands over the pipe ends; empty once taken.
    UniqueFd take_stdin() { return std::move(in_); }
    UniqueFd take_stdout() { return std::move(out_); }
    // Waits until the engine has exited, as its guard reports it; whatever the engine started
    // may still run.
    EngineExit wait_exit(std::chrono::steady_clock::time_point deadline);
    // Asks the guard to end every process the engine started, and then itself; false when
    // there is nothing to ask (already asked, or collected).
    bool end_processes();
    // Waits until the guard has ended and collects it.
    void reap();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd control_, in_, out_;
};

// Starts "python.exe" of the engine folder with "-I", "-B", "-X", "utf8" and the full path of
// "worker.py", in that folder, with standard input and output piped and standard error
// discarded; no other descriptor reaches it. It runs under a guard, this program started
// again, which reaps every orphan below it and ends them all when the command lets go.
std::expected<EngineProcess, std::string> start_engine(const std::filesystem::path& engine_dir);

struct ExchangeError {
    std::string text;
    bool timed_out = false;
};

// Writes the request, reads the reply and waits for the engine, all within `limit`; answers the
// checked reply object.
std::expected<nlohmann::json, ExchangeError>
local_engine_exchange(EngineProcess& engine, UniqueFd in, UniqueFd out, const SecretBytes& request,
                      std::size_t text_count, std::chrono::milliseconds limit);

// The engine's reply as read (at most 128,000 bytes): a JSON object whose "translations" is a
// list of one text per request text, within the size limit. The error is the French text the
// command answers.
std::expected<nlohmann::json, std::string> check_engine_reply(std::string_view reply,
                                                              std::size_t text_count);

// The process-wide translation slot: one translation at a time, taken without waiting.
class TranslationSlot {
  public:
    static std::optional<TranslationSlot> try_take();
    TranslationSlot(TranslationSlot&& o) noexcept : held_(o.held_) { o.held_ = false; }
    TranslationSlot& operator=(TranslationSlot&&) = delete;
    TranslationSlot(const TranslationSlot&) = delete;
    ~TranslationSlot();

  private:
    TranslationSlot() = default;
    bool held_ = true;
};

} // namespace tnv
