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
#include <optional>
#include <stdexcept>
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

enum class ArgType {
    Text,      // a JSON string
    OptText,   // a JSON string; null or no key: absent
    Json,      // any JSON value, kept whole
    OptJson,   // any JSON value but null; null or no key: absent
    Flag,      // true or false
    Bytes,     // a list of integers 0 to 255
    Request,   // the translation request, kept in its object form
    Number,    // a whole number, 0 or more
    OptNumber, // a whole number, 0 or more; null or no key: absent
};

// Marks an argument whose text is wiped once the call is done.
inline constexpr bool kSecret = true;

struct ArgSpec {
    std::string_view key;
    ArgType type;
    // A PIN, a recovery code or a passphrase: its text is wiped once the call is done.
    bool secret = false;
};

// Whether a command may change the stored data or the session: every command may, unless its
// unit registers it as one that only reads.
enum class Effect { MayChange, ReadsOnly };

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    Effect effect = Effect::MayChange;
};

// How a reader names its command in its error texts ("commande get_setting : ..."), and whether
// a null value stands for a missing key.
struct ArgReading {
    std::string_view command_word = "commande";
    bool null_is_missing = false;
};

// The shell's own error text about one argument of a command.
std::string arg_error(const ArgReading& how, std::string_view command, std::string_view key,
                      std::string_view reason);

// The text of a failure that escaped a command's body.
std::string internal_error(std::string_view what);

// Thrown by Args when a body asks for an argument that its command does not declare, or
// declares with another type; the wrapper answers it as the call's failure.
class UndeclaredArgument : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// The declared arguments of one call, already checked against their types. Only the
// arguments that the command declares can be read, each with the accessor of its type.
class Args {
  public:
    Args(const CommandSpec& spec, const ArgReading& how, json values)
        : spec_(&spec), how_(how), v_(std::move(values)) {}
    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    // An optional text where it lies, without a copy; empty when absent.
    std::string_view opt_text_view(std::string_view key) const;
    // A JSON value or a translation request.
    const json& value(std::string_view key) const;
    // An optional JSON value; nullptr when absent.
    const json* opt_value(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    std::uint64_t number(std::string_view key) const;
    std::optional<std::uint64_t> opt_number(std::string_view key) const;
    const json& all() const { return v_; }
    void wipe_secrets();

  private:
    // The value under a key declared with one of the types; nullptr when an optional one is absent.
    const json* declared(std::string_view key, std::initializer_list<ArgType> types,
                         std::string_view type_name) const;
    const CommandSpec* spec_;
    ArgReading how_;
    json v_;
};

// Answers made ahead of their call (the record lists, read as soon as a session opens, while the
// page is still being changed over), each good for one call and only while no call that may
// change the data has begun or ended since it was made. Such a call drops them all at once:
// their texts are wiped, never left behind in freed memory.
class ReadyAnswers {
  public:
    ReadyAnswers() = default;
    ReadyAnswers(const ReadyAnswers&) = delete;
    ReadyAnswers& operator=(const ReadyAnswers&) = delete;
    ~ReadyAnswers();
    // How many times a call that may change the data has begun or ended so far.
    std::uint64_t changes();
    // A call that may change the data begins or ends: every answer made ahead is dropped.
    void count_change();
    // Keeps a command's answer, made when changes() was `made_at`; a text already out of date
    // is wiped instead.
    void offer(std::string_view command, std::uint64_t made_at, std::string text);
    // The command's answer made ahead and still good, given once.
    std::optional<std::string> take(std::string_view command);

  private:
    void drop_all();
    std::mutex m_;
    std::uint64_t changes_ = 0;
    std::map<std::string, std::string, std::less<>> ready_;
};

struct Context;
using Task = std::function<void(Context&)>;

struct Context {
    StateLock& state;
    AppHandle& app;
    ReadyAnswers& ready;
    // Work a body leaves for after its call: run on the pool once the call has ended (and its
    // change been counted), each with a context of its own.
    std::vector<Task> later = {};
    void then(Task task) { later.push_back(std::move(task)); }
};

using Body = std::function<BodyResult(Context&, const Args&)>;

// A command as its unit registers it: name, arguments in the order they are read, and body.
struct Command : CommandSpec {
    Body body;
};

// What the units register their commands into, one call per command.
class CommandList {
  public:
    void add(std::string_view name, std::vector<ArgSpec> args, Body body,
             Effect effect = Effect::MayChange);
    std::vector<Command> take() { return std::move(commands_); }

  private:
    std::vector<Command> commands_;
};

// Overwrites, where they lie in `args`, the texts of the arguments that the command's entry
// marks secret, so that no copy is left when the value is freed.
void wipe_secret_args(const CommandSpec& spec, json& args);

// Reads the declared arguments in their order; the error is the shell's own text naming
// command, key and reason.
std::expected<Args, std::string> read_args(const CommandSpec& spec, const json& call_args,
                                           const ArgReading& how = {});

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
    // Serves the commands given, which must outlive it (the application's: command_table() of
    // commands/commands.hpp). workers 0: one per logical processor.
    Dispatcher(StateLock& state, AppHandle& app, const std::vector<Command>& commands,
               unsigned workers = 0);
    // Starts the call as a task and answers true, or false for an unknown name.
    bool invoke_handler(std::string name, json args, Resolver resolve);
    // For tests and the test host: runs a call and waits for its answer, as a value or as the
    // JSON text the page would get.
    CommandResult call(std::string_view name, json args = json::object());
    std::expected<std::string, std::string> call_text(std::string_view name,
                                                      json args = json::object());

  private:
    void run_later(std::vector<Task> tasks);
    StateLock& state_;
    AppHandle& app_;
    std::map<std::string, const Command*, std::less<>> commands_;
    ReadyAnswers ready_;
    // Last, so that its workers have stopped before what their tasks use is destroyed.
    TaskPool pool_;
};

// Writes an answer value as JSON text (keys of every object in ascending byte order).
std::string answer_text(const json& v);
// The JSON text of a body's answer: ready text as it is, a value written by answer_text.
std::string answer_text_of(Answer&& a);

} // namespace tnv
