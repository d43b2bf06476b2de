#pragma once
// The command dispatcher: the table of commands, reading of named arguments, one task per call
// on a pool of worker threads, and the JSON answer or the French error text.
#include "app_handle.hpp"
#include "state.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tnv {

using json = nlohmann::json;

// JSON text that a body has already written; it goes to the page as it stands.
struct JsonText {
    std::string text;
};
// What a body answers on success: a value, written as JSON by the dispatcher, or ready text.
using Answer = std::variant<json, JsonText>;
using BodyResult = std::expected<Answer, std::string>;
// What a caller of Dispatcher::call gets back: the answer read as a value, or the error text.
using CommandResult = std::expected<json, std::string>;

enum class ArgType { Text, OptText, Json, Flag, Bytes, Request };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    // A PIN, a recovery code or a passphrase: its text is wiped once the call is done.
    bool secret = false;
};

struct CommandSpec;

// The declared arguments of one call, already checked against their types.
class Args {
  public:
    explicit Args(json values) : v_(std::move(values)) {}
    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    // An optional text where it lies, without a copy; empty when absent.
    std::string_view opt_text_view(std::string_view key) const;
    const json& value(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    const json& all() const { return v_; }
    void wipe_secrets(const CommandSpec& spec);

  private:
    json v_;
};

struct Context {
    StateLock& state;
    AppHandle& app;
};

using Body = std::function<BodyResult(Context&, const Args&)>;

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
};

// The 29 commands and their arguments, in the order they are read.
const std::vector<CommandSpec>& command_table();

// Bodies by command name; each unit adds its own (see commands.hpp).
using BodyTable = std::map<std::string, Body, std::less<>>;

// Overwrites, where they lie in `args`, the texts of the arguments that the command's entry
// marks secret, so that no copy is left when the value is freed.
void wipe_secret_args(const CommandSpec& spec, json& args);

// Reads the declared arguments; the error is the shell's own text naming command, key and reason.
std::expected<Args, std::string> read_args(const CommandSpec& spec, const json& call_args);

// The shell's own rejection of a name that is not a command.
std::string unknown_command_error(std::string_view name);

// Answer of one call: ok with the JSON text of the value, or not ok with the JSON string of
// the error text.
using Resolver = std::function<void(bool ok, std::string json_text)>;

class TaskPool {
  public:
    explicit TaskPool(unsigned workers);
    ~TaskPool();
    void post(std::function<void()> task);

  private:
    void run();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class Dispatcher {
  public:
    // workers 0: one per logical processor.
    Dispatcher(StateLock& state, AppHandle& app, unsigned workers = 0);
    // Starts the call as a task and answers true, or false for an unknown name.
    bool invoke_handler(std::string name, json args, Resolver resolve);
    // For tests and the test host: runs a call and waits for its answer, as a value or as the
    // JSON text the page would get.
    CommandResult call(std::string_view name, json args = json::object());
    std::expected<std::string, std::string> call_text(std::string_view name,
                                                      json args = json::object());

  private:
    StateLock& state_;
    AppHandle& app_;
    BodyTable bodies_;
    std::map<std::string, const CommandSpec*, std::less<>> specs_;
    TaskPool pool_;
};

// Writes an answer value as JSON text (keys of every object in ascending byte order).
std::string answer_text(const json& v);
// The JSON text of a body's answer: ready text as it is, a value written by answer_text.
std::string answer_text_of(Answer&& a);

} // namespace tnv
