/*
 * Runs named commands on a pool of threads and answers each call with JSON text. A call is looked
 * up by name and queued; its task checks the arguments against the command's declared list, runs
 * the body, wipes the secret arguments and hands the answer to the resolver. The argument
 * accessors rely on that check and do not repeat it. Answers made ahead are kept beside this under
 * a change counter, which drops them whenever a command that may change data starts or ends.
 */
#include "dispatcher.hpp"

#include "crypto/secret.hpp"

#include <algorithm>
#include <future>

namespace tnv {

void AppHandle::grant_save_path(const std::filesystem::path& p) {
    std::lock_guard lk(m_);
    // Granting and checking must normalise alike, or two spellings of one path would not match:
    // "/x/./y/../z" becomes "/x/z". This works on the text alone, so symbolic links are not
    // followed. A grant stays after it has been checked.
    granted_.insert(p.lexically_normal());
}

bool AppHandle::save_path_granted(const std::filesystem::path& p) {
    std::lock_guard lk(m_);
    return granted_.contains(p.lexically_normal());
}

void CommandList::add(std::string_view name, std::vector<ArgSpec> args, Body body,
                      Effect effect) {
    Command c;
    c.name = name;
    c.args = std::move(args);
    c.effect = effect;
    c.body = std::move(body);
    commands_.push_back(std::move(c));
}

std::string arg_error(const ArgReading& how, std::string_view command, std::string_view key,
                      std::string_view reason) {
    return std::string(how.command_word) + " " + std::string(command) + " : argument « " +
           std::string(key) + " » " + std::string(reason);
}

namespace {

// The translation request: an object {texts, preserve} or the list [texts, preserve].
std::optional<std::string> request_problem(const json& v) {
    const json* texts = nullptr;
    const json* preserve = nullptr;
    if (v.is_object()) {
        auto t = v.find("texts");
        if (t == v.end()) return "invalide : clé « texts » manquante";
        texts = &*t;
        // A null "preserve" counts as absent, in the list form too, so it is not tested as a list.
        if (auto p = v.find("preserve"); p != v.end() && !p->is_null()) preserve = &*p;
    } else if (v.is_array() && v.size() == 2) {
        texts = &v[0];
        if (!v[1].is_null()) preserve = &v[1];
    } else {
        return "invalide : objet { texts, preserve } attendu";
    }
    auto all_strings = [](const json& a) {
        if (!a.is_array()) return false;
        for (const auto& e : a)
            if (!e.is_string()) return false;
        return true;
    };
    if (!all_strings(*texts)) return "invalide : « texts » doit être une liste de textes";
    if (preserve != nullptr && !all_strings(*preserve))
        return "invalide : « preserve » doit être une liste de textes";
    return std::nullopt;
}

// The request in its object form, `preserve` always present.
json normalize_request(const json& v) {
    // Call this only on a value that request_problem accepted: the const lookups below need
    // "texts", or both list items, to be there.
    json out = json::object();
    if (v.is_object()) {
        out["texts"] = v["texts"];
        auto p = v.find("preserve");
        out["preserve"] = (p == v.end() || p->is_null()) ? json::array() : *p;
    } else {
        out["texts"] = v[0];
        out["preserve"] = v[1].is_null() ? json::array() : v[1];
    }
    return out;
}

} // namespace

std::expected<Args, std::string> read_args(const CommandSpec& spec, const json& call_args,
                                           const ArgReading& how) {
    auto fault = [&](const ArgSpec& a, std::string_view reason) {
        return std::unexpected(arg_error(how, spec.name, a.key, reason));
    };
    // Only declared arguments are copied, so unknown keys are dropped without an error. When the
    // call's arguments are not an object, each required one is reported missing and the optional
    // ones are absent.
    json out = json::object();
    const bool is_obj = call_args.is_object();
    for (const auto& a : spec.args) {
        const std::string key(a.key);
        const json* v = nullptr;
        if (is_obj) {
            if (auto it = call_args.find(key); it != call_args.end()) v = &*it;
        }
        // Changes both the message and the outcome: a null Text is then reported as missing rather
        // than as the wrong type, and a null Json argument is refused instead of passed on.
        if (v != nullptr && v->is_null() && how.null_is_missing) v = nullptr;
        if (a.type == ArgType::OptText || a.type == ArgType::OptJson ||
            a.type == ArgType::OptNumber) {
            // An absent optional argument gets no key at all, which is how the optional accessors
            // recognise it.
            if (v == nullptr || v->is_null()) continue;
            if (a.type == ArgType::OptText && !v->is_string())
                return fault(a, "invalide : texte attendu");
            // The parser stores non-negative whole numbers as unsigned, so 5 passes while -1 and
            // 5.0 do not. A value built in C++ from a signed int is refused even when it is
            // positive.
            if (a.type == ArgType::OptNumber && !v->is_number_unsigned())
                return fault(a, "invalide : entier attendu");
            out[key] = *v;
            continue;
        }
        if (v == nullptr) return fault(a, "manquant");
        switch (a.type) {
        case ArgType::Text:
            if (!v->is_string()) return fault(a, "invalide : texte attendu");
            break;
        case ArgType::Flag:
            if (!v->is_boolean())
                return fault(a, "invalide : booléen attendu");
            break;
        case ArgType::Bytes: {
            if (!v->is_array())
                return fault(a, "invalide : liste d'octets attendue");
            for (const auto& e : *v) {
                // Unlike the Number check, this also takes signed integers, such as those built
                // from a C++ int. 0 and 255 pass; 256, -1 and 1.0 do not.
                const bool ok = (e.is_number_unsigned() && e.get<std::uint64_t>() <= 255) ||
                                (e.is_number_integer() && e.get<std::int64_t>() >= 0 &&
                                 e.get<std::int64_t>() <= 255);
                if (!ok)
                    return fault(a, "invalide : octet hors de 0 à 255 ou non entier");
            }
            break;
        }
        case ArgType::Request:
            if (auto p = request_problem(*v)) return fault(a, *p);
            // Stored in the object form, so bodies see one shape only; the continue keeps the raw
            // value from overwriting it at the end of the loop.
            out[key] = normalize_request(*v);
            continue;
        case ArgType::Number:
            if (!v->is_number_unsigned()) return fault(a, "invalide : entier attendu");
            break;
        case ArgType::Json:
        // The optional types were dealt with above and do not reach the switch; they are listed to
        // make it complete.
        case ArgType::OptText:
        case ArgType::OptJson:
        case ArgType::OptNumber:
            break;
        }
        out[key] = *v;
    }
    return Args(spec, how, std::move(out));
}

// Tells two cases apart: a key the command did not declare, or declared with another type, is a
// mistake in the command's code and throws, while a null result means an optional argument was not
// given. Required arguments are present once read_args has succeeded, so their accessors
// dereference the result directly.
const json* Args::declared(std::string_view key, std::initializer_list<ArgType> types,
                          std::string_view type_name) const {
    auto spec = std::find_if(spec_->args.begin(), spec_->args.end(),
                             [&](const ArgSpec& a) { return a.key == key; });
    if (spec == spec_->args.end())
        throw UndeclaredArgument(arg_error(how_, spec_->name, key, "non déclaré"));
    if (std::find(types.begin(), types.end(), spec->type) == types.end())
        throw UndeclaredArgument(
            arg_error(how_, spec_->name, key, "non déclaré comme " + std::string(type_name)));
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
}

// The reference points into this object's own JSON, so it lasts no longer than the Args and reads
// as zeros once wipe_secrets has cleared a secret argument.
const std::string& Args::text(std::string_view key) const {
    return declared(key, {ArgType::Text}, "texte")->get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const json* v = declared(key, {ArgType::OptText}, "texte facultatif");
    if (v == nullptr) return std::nullopt;
    return v->get<std::string>();
}

// Gives an empty view both for an absent argument and for an empty text; use opt_text where the
// difference matters. The view points into the Args.
std::string_view Args::opt_text_view(std::string_view key) const {
    const json* v = declared(key, {ArgType::OptText}, "texte facultatif");
    if (v == nullptr) return {};
    return v->get_ref<const std::string&>();
}

const json& Args::value(std::string_view key) const {
    return *declared(key, {ArgType::Json, ArgType::Request}, "valeur JSON");
}

const json* Args::opt_value(std::string_view key) const {
    return declared(key, {ArgType::OptJson}, "valeur JSON facultative");
}

bool Args::flag(std::string_view key) const {
    return declared(key, {ArgType::Flag}, "booléen")->get<bool>();
}

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    const json& a = *declared(key, {ArgType::Bytes}, "liste d'octets");
    std::vector<std::uint8_t> out;
    out.reserve(a.size());
    // read_args has limited each element to 0 to 255, so the narrowing loses nothing.
    for (const auto& e : a) out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    return out;
}

std::uint64_t Args::number(std::string_view key) const {
    return declared(key, {ArgType::Number}, "entier")->get<std::uint64_t>();
}

std::optional<std::uint64_t> Args::opt_number(std::string_view key) const {
    const json* v = declared(key, {ArgType::OptNumber}, "entier facultatif");
    if (v == nullptr) return std::nullopt;
    return v->get<std::uint64_t>();
}

void Args::wipe_secrets() { wipe_secret_args(*spec_, v_); }

// Overwrites the text in place, so the key stays in the object. Only string values are wiped; a
// missing argument or one of another type is passed over, which lets this run on arguments that
// failed the check.
void wipe_secret_args(const CommandSpec& spec, json& args) {
    if (!args.is_object()) return;
    for (const auto& a : spec.args) {
        if (!a.secret) continue;
        auto it = args.find(a.key);
        if (it == args.end() || !it->is_string()) continue;
        wipe(it->get_ref<std::string&>());
    }
}

std::string internal_error(std::string_view what) {
    return "erreur interne : " + std::string(what);
}

std::string unknown_command_error(std::string_view name) {
    return "commande inconnue : " + std::string(name);
}

std::string answer_text(const json& v) {
    // Bytes that are not UTF-8 become the replacement character instead of making the dump throw,
    // so an odd text in an answer or an error message can still be sent.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string answer_text_of(Answer&& a) {
    // This text is already serialised and is moved out as it is; dumping it again would quote it
    // as a JSON string.
    if (auto* t = std::get_if<JsonText>(&a)) return std::move(t->text);
    return answer_text(std::get<json>(a));
}

ReadyAnswers::~ReadyAnswers() { drop_all(); }

// Takes no lock itself, because count_change calls it with the mutex already held.
void ReadyAnswers::drop_all() {
    for (auto& [command, text] : ready_) wipe(text);
    ready_.clear();
}

std::uint64_t ReadyAnswers::changes() {
    std::lock_guard lk(m_);
    return changes_;
}

// The counter and the stored answers change under one lock, so no offer can slip in between the
// two.
void ReadyAnswers::count_change() {
    std::lock_guard lk(m_);
    ++changes_;
    drop_all();
}

void ReadyAnswers::offer(std::string_view command, std::uint64_t made_at, std::string text) {
    std::lock_guard lk(m_);
    // made_at is the counter as read before the answer was computed. If that was 4 and a change
    // has since made it 5, the answer may rest on old data and is wiped instead of stored.
    if (made_at != changes_) {
        wipe(text);
        return;
    }
    auto [it, added] = ready_.try_emplace(std::string(command));
    // An earlier answer to the same command is wiped before its text is replaced.
    if (!added) wipe(it->second);
    it->second = std::move(text);
}

// An answer is given once: it leaves the store here, and the next call must compute its own unless
// another is offered.
std::optional<std::string> ReadyAnswers::take(std::string_view command) {
    std::lock_guard lk(m_);
    auto it = ready_.find(command);
    if (it == ready_.end()) return std::nullopt;
    std::string text = std::move(it->second);
    ready_.erase(it);
    return text;
}

TaskPool::TaskPool(unsigned workers) {
    // hardware_concurrency may give 0 when the count is unknown, and a pool without threads would
    // never run a task.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lk(m_);
        // Set under the mutex, so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up. Tasks already queued still run before the threads are joined.
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lk(m_);
        q_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void TaskPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return stop_ || !q_.empty(); });
            // The wait ends with an empty queue only when stopping, so a worker leaves once
            // nothing is left to run. Work that a last task posts is still picked up, since its
            // worker comes back to this loop.
            if (q_.empty()) return;
            task = std::move(q_.front());
            q_.pop_front();
        }
        // Runs with the mutex released, so that tasks can post others and run side by side. An
        // exception leaving a task would end the program, so the posted functions catch their own.
        task();
    }
}

Dispatcher::Dispatcher(StateLock& state, AppHandle& app, const std::vector<Command>& commands,
                       unsigned workers)
    : state_(state), app_(app), pool_(workers) {
    // Holds pointers into the caller's vector, which must therefore outlive the dispatcher and not
    // be resized or moved from.
    for (const auto& c : commands) commands_.emplace(c.name, &c);
}

bool Dispatcher::invoke_handler(std::string name, json args, Resolver resolve) {
    auto found = commands_.find(name);
    // An unknown name returns false and the resolver is not called. After a true result the answer
    // arrives through the resolver, on a pool thread.
    if (found == commands_.end()) return false;
    // A call that may change the data is counted as it is made, before any later call can run,
    // and again as it ends: an answer made ahead in between is never given.
    const bool changes = found->second->effect == Effect::MayChange;
    if (changes) ready_.count_change();
    pool_.post([this, spec = found->second, body = &found->second->body, args = std::move(args),
                resolve = std::move(resolve), changes]() mutable {
        Context ctx{state_, app_, ready_};
        BodyResult r;
        auto a = read_args(*spec, args);
        if (!a) {
            r = std::unexpected(a.error());
        } else {
            try {
                r = (*body)(ctx, *a);
            } catch (const std::exception& e) {
                // Nothing may escape a command; an unexpected failure still answers a text.
                r = std::unexpected(internal_error(e.what()));
            }
            a->wipe_secrets();
        }
        // Both the page's arguments and their checked copy are freed with the task.
        wipe_secret_args(*spec, args);
        if (changes) ready_.count_change();
        // Queued before the answer goes, so that they come before the calls the answer brings.
        run_later(std::move(ctx.later));
        // An error also goes out as JSON, as a quoted string, so the receiver parses both outcomes
        // in the same way.
        if (r) resolve(true, answer_text_of(std::move(*r)));
        else resolve(false, answer_text(json(r.error())));
    });
    return true;
}

void Dispatcher::run_later(std::vector<Task> tasks) {
    for (auto& task : tasks) {
        pool_.post([this, task = std::move(task)] {
            // Each task gets a context of its own, and nothing here runs what it may add to that
            // context's later list.
            Context ctx{state_, app_, ready_};
            try {
                task(ctx);
            } catch (const std::exception&) {
                // Work done ahead only saves time: the call it was for does it again.
            }
        });
    }
}

// Blocks until the answer arrives, so it must not be called from a pool thread: with one worker,
// that thread would wait for a task only it could run.
std::expected<std::string, std::string> Dispatcher::call_text(std::string_view name, json args) {
    // Shared because the resolver is stored inside a std::function, which must be copyable, and a
    // promise is not.
    auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto f = p->get_future();
    if (!invoke_handler(std::string(name), std::move(args),
                        [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); })) {
        return std::unexpected(unknown_command_error(name));
    }
    auto [ok, text] = f.get();
    if (ok) return std::move(text);
    // Undoes the quoting that invoke_handler put on the error, giving back the plain message.
    return std::unexpected(json::parse(text).get<std::string>());
}

CommandResult Dispatcher::call(std::string_view name, json args) {
    auto text = call_text(name, std::move(args));
    if (!text) return std::unexpected(text.error());
    return json::parse(*text);
}

} // namespace tnv
