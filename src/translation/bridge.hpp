#pragma once
// The bridge to the local translation engine: a worker installed in the resource folder, started
// once per request as a child process that reads one JSON request on its standard input and
// writes one JSON reply on its standard output.
#include "../lib/child_process.hpp"
#include "../lib/crypto/secret.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

// Starts "python.exe" of the engine folder with "-I", "-B", "-X", "utf8" and the full path of
// "worker.py", in that folder, as a child process (standard input and output piped, standard
// error discarded, ended with all it started once dropped).
std::expected<ChildProcess, std::string> start_engine(const std::filesystem::path& engine_dir);

struct ExchangeError {
    std::string text;
    bool timed_out = false;
};

// Writes the request, reads the reply and waits for the engine, all within `limit`; answers the
// checked reply object.
std::expected<nlohmann::json, ExchangeError>
local_engine_exchange(ChildProcess& engine, ChildPipe in, ChildPipe out, const SecretBytes& request,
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
