// The local translation engine bridge: translate_ordonnance_local.
#include "bridge.hpp"

#include "../lib/check_text.hpp"
#include "../lib/commands/commands.hpp"
#include "../lib/error_texts.hpp"
#include "../lib/json_limits.hpp"
#include "../lib/platform.hpp"

#include <atomic>

namespace tnv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoResources = "Ressources locales introuvables";
// Answers every broken limit in check_translation_request, including an empty list of texts and an
// empty preserved term.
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

// Counted in characters, not bytes. The total binds well before the other two together: 160 texts
// of 4000 would be 640000 characters, while four such texts already reach 16000.
constexpr std::size_t kMaxTexts = 160;
constexpr std::size_t kMaxTextChars = 4000;
constexpr std::size_t kMaxTotalChars = 16000;
constexpr std::size_t kMaxTerms = 100;
constexpr std::size_t kMaxTermChars = 200;
constexpr std::size_t kMaxReplyBytes = 128000;
// One byte more than a reply may have, so that an oversized reply is recognised without
// reading the rest of it.
constexpr std::size_t kReadCap = kMaxReplyBytes + 1;
// Bytes of the decoded translations, so it lies below the cap on the raw reply, which also holds
// quotes, commas and escapes.
constexpr std::size_t kMaxTranslationBytes = 110000;

// Unicode characters of valid UTF-8: every byte that does not continue a sequence.
std::size_t char_count(std::string_view s) {
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 & C0 gives C0 and counts, A9 &
    // C0 gives 80 and does not, so the result is 1.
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
        // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass the
        // test below 0x20 and be escaped as a control character.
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
                // Multi-byte characters pass through one byte at a time and come out unchanged.
                put(std::string_view(&ch, 1));
            }
        }
    }
    put("\"");
}

// Runs twice per request, first to measure and then to write, so it must emit the same pieces both
// times and depend on nothing but r.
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


// Shared by all threads; set in TranslationSlot::try_take and cleared by the destructor of the
// slot that holds it.
std::atomic<bool> g_slot_taken{false};

// Steps from the engine files to the checked reply. Every local is gone when it returns: the
// engine process dropped first, then the request text wiped.
std::expected<json, std::string> run_engine(const fs::path& engine_dir, const Request& request) {
    // With an error code, a path that can't be examined counts as a missing engine instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(engine_dir / "python.exe", ec) ||
        !fs::is_regular_file(engine_dir / "model" / "model.bin", ec))
        return fail(kEngineMissing);

    // Built before the engine is started, so text that is not valid UTF-8 costs no process.
    auto text = translation_request_json(request);
    if (!text) return fail(kBadRequest);

    auto engine = start_engine(engine_dir);
    if (!engine) return fail(kCannotStart);

    ChildPipe in = engine->take_stdin();
    if (!in) return fail(kNoStdin);
    ChildPipe out = engine->take_stdout();
    if (!out) return fail(kNoStdout);

    auto reply = local_engine_exchange(*engine, std::move(in), std::move(out), *text,
                                       request.texts.size(), platform().translation_timeout());
    if (!reply) {
        // After a timeout the engine may still be running, so its processes are ended here, and it
        // is reaped only if that succeeded. The other errors leave the ending to the drop of
        // `engine`.
        if (reply.error().timed_out && engine->end_processes()) engine->reap();
        return fail(reply.error().text);
    }
    return std::move(*reply);
}

CommandResult translate_ordonnance_local(Context& ctx, const Args& args) {
    {
        // The inner scope lets go of the state before the engine runs; held across the
        // translation, it would keep other users of the state waiting for as long as the timeout.
        auto s = ctx.state.acquire();
        if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    }

    const fs::path resources = platform().resource_dir();
    if (resources.empty()) return fail(kNoResources);
    const fs::path engine_dir = resources / "translation";

    const Request request = Request::from_json(args.value("request"));
    // Limits come before the slot, so a request that breaks one gets that answer even while
    // another translation is running.
    if (auto ok = check_translation_request(request); !ok) return std::unexpected(ok.error());

    auto slot = TranslationSlot::try_take();
    if (!slot) return fail(kBusy);
    auto reply = run_engine(engine_dir, request);
    // Freed before the state is acquired again, so waiting for the state does not keep the next
    // translation out. On an exception the optional's destructor frees it instead.
    slot.reset();
    if (!reply) return std::unexpected(reply.error());

    // The session may have been locked while the engine ran, so it is checked afresh and a
    // finished translation is dropped rather than answered.
    auto s = ctx.state.acquire();
    if (!s->authenticated) return fail(kLockedMeanwhile);
    return std::move(*reply);
}

} // namespace

Request Request::from_json(const nlohmann::json& v) {
    Request r;
    // at() throws on a missing key and get_ref on an element that is not a string. get_ref yields
    // a reference, so the views point into v itself, which must stay alive and unchanged while the
    // Request is used.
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
        // An empty term is refused here, whereas an empty text passes the loop above.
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
    // One text "a" and no terms give {"texts":["a"],"preserve":[]}, so size becomes 29.
    request_text(r, [&](std::string_view piece) { size += piece.size(); });
    SecretBytes out;
    out.reserve(size);
    request_text(r, [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::expected<ChildProcess, std::string> start_engine(const fs::path& engine_dir) {
    // -I makes Python ignore its environment variables and the user's site packages, -B stops it
    // writing bytecode files, and -X utf8 sets its standard streams to UTF-8, the encoding of the
    // request.
    return start_child({engine_dir / "python.exe",
                        {"-I", "-B", "-X", "utf8", (engine_dir / "worker.py").string()},
                        engine_dir});
}

std::expected<nlohmann::json, ExchangeError>
local_engine_exchange(ChildProcess& engine, ChildPipe in, ChildPipe out, const SecretBytes& request,
                      std::size_t text_count, std::chrono::milliseconds limit) {
    // One fixed point in time shared by writing, reading and waiting, so a slow step leaves less
    // for the next.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto error = [](std::string_view text, bool timed_out = false) {
        return std::unexpected(ExchangeError{std::string(text), timed_out});
    };
    // The timed_out flag set here is what makes run_engine end the processes.
    auto io_error = [&](Transfer r, std::string_view text) {
        return r == Transfer::TimedOut ? error(kTimedOut, true) : error(text);
    };

    if (auto w = in.write_all(request.span(), deadline); w != Transfer::Done)
        return io_error(w, kInterrupted);
    // Gives the engine the end of its input; a worker that reads until then would otherwise wait
    // until the deadline.
    in.close();

    // Wiped over its whole size on every path out of here.
    SecretBytes reply(kReadCap);
    std::size_t got = 0;
    if (auto r = out.read_capped({reply.data(), reply.size()}, got, deadline);
        r != Transfer::Done)
        return io_error(r, kUnreadable);
    out.close();
    // 128000 bytes pass; 128001, the full buffer, means the reply was too long.
    if (got > kMaxReplyBytes) return error(kTooLarge);

    // A reply read in full still counts for nothing unless the engine also exits successfully.
    switch (engine.wait_exit(deadline)) {
    case ChildExit::Success:
        break;
    case ChildExit::Failure:
        return error(kEngineFailed);
    case ChildExit::WaitError:
        return error(kNotResponding);
    case ChildExit::TimedOut:
        return error(kTimedOut, true);
    }

    // Only the first `got` bytes were filled by the read; the rest of the buffer is not part of
    // the reply.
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
    // With exceptions turned off, a syntax error yields a discarded value, tested next.
    json doc = json::parse(reply, nullptr, false);
    if (doc.is_discarded()) return fail(kInvalidReply);

    if (!doc.is_object()) return fail(kIncomplete);
    const auto t = doc.find("translations");
    // The count must match exactly, since translations carry no key tying them to their texts.
    // Other members of the object are let through.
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
    // A failed exchange writes the current value into `free`, hence the local variable. The test
    // and the setting are one atomic step, so two threads can't both take the slot.
    if (!g_slot_taken.compare_exchange_strong(free, true)) return std::nullopt;
    // The temporary is moved into the optional, which clears its held_, so its destructor does not
    // free the slot just taken.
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
