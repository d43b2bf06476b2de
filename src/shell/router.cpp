/*
 * Takes a call from the page as JSON and sees it through to its Reply. route_text and route check
 * the message and split application commands from built-ins. Commands wait in held_ until attach
 * supplies the dispatcher; their answers are then posted back to the main loop. Built-ins pass the
 * permission list, the table and the argument reader before their body runs, and the body either
 * answers at once or gives the desktop or the updater a callback that will. Offers found by
 * updater_check stay in Resources, where the page names them by rid.
 */
#include "router.hpp"

#include "lib/crypto/secret.hpp"
#include "lib/dispatcher.hpp"
#include "lib/files.hpp"
#include "lib/json_limits.hpp"
#include "lib/platform.hpp"
#include "main_loop.hpp"
#include "updater.hpp"

#include <algorithm>

namespace tnv::shell {

using json = nlohmann::json;

std::string envelope(bool ok, std::string json_text) {
    // Built around the answer where it lies when its buffer has the room: a large list is not
    // copied for its wrapping. A buffer left behind for a larger one is wiped first.
    const std::string_view head = ok ? "{\"ok\":true,\"value\":" : "{\"error\":";
    const std::string_view tail = ok ? "}" : ",\"ok\":false}";
    // For example, the answer null becomes {"ok":true,"value":null}: 19 bytes of head, 4 of text
    // and 1 of tail, so 24 are needed.
    const std::size_t size = head.size() + json_text.size() + tail.size();
    if (json_text.capacity() < size) {
        std::string room;
        // Reserving the full size keeps the insert and the append below from reallocating, which
        // would free a buffer still holding the answer.
        room.reserve(size);
        room += json_text;
        wipe(json_text);
        json_text = std::move(room);
    }
    json_text.insert(0, head);
    json_text += tail;
    return json_text;
}

std::string builtin_refused_error(std::string_view plugin, std::string_view cmd) {
    return "commande intégrée non autorisée : " + std::string(plugin) + "." + std::string(cmd);
}

std::string builtin_unavailable_error(std::string_view plugin, std::string_view cmd) {
    return "commande intégrée non disponible : " + std::string(plugin) + "." + std::string(cmd);
}

bool Resources::close(std::uint32_t id) {
    // erase counts what it removed, so an unknown or already closed number gives false. The object
    // itself lives on while a pointer from get still holds it.
    return items_.erase(id) > 0;
}

namespace {

void answer(const Reply& reply, const json& value) {
    reply(true, answer_text(value));
}
// The text is encoded as a JSON string, quotes and escapes included, because envelope pastes it in
// unchanged.
void fail(const Reply& reply, const std::string& text) {
    reply(false, answer_text(json(text)));
}

// How the built-ins' errors name them ("commande intégrée dialog.ask : ..."); a null value is
// a missing one.
constexpr ArgReading kBuiltinReading{"commande intégrée", true};

// One built-in call with its arguments and what it may use.
struct Call {
    // These references last only as long as the body runs: plugin, cmd and args belong to the
    // caller's frame. A callback that answers later must copy what it needs from them, or capture
    // objects that outlive the call.
    const std::string& plugin;
    const std::string& cmd;
    const Args& args;
    const AppConfig& config;
    ShellAppHandle& app;
    Resources& resources;
    std::uint64_t& next_listener;
    Updater* updater;

    Desktop& desktop() const { return app.desktop(); }

    std::string arg_error(std::string_view key, std::string_view reason) const {
        return tnv::arg_error(kBuiltinReading, plugin + "." + cmd, key, reason);
    }
};

// title, defaultPath and filters [{name, extensions: [...]}], each optional.
std::expected<FileDialogRequest, std::string> dialog_request(const Call& c) {
    // A request with {"name":"PDF","extensions":["pdf"]} in its filters gives one DialogFilter.
    // One malformed entry refuses the whole request, so no dialog opens with part of its filters.
    FileDialogRequest r;
    r.title = c.args.opt_text("title");
    r.default_path = c.args.opt_text("defaultPath");
    if (const json* f = c.args.opt_value("filters")) {
        const auto bad =
            c.arg_error("filters", "invalide : liste de { name, extensions } attendue");
        if (!f->is_array()) return std::unexpected(bad);
        for (const auto& e : *f) {
            // The contains tests must come first: indexing a const JSON object with a missing key
            // is undefined behaviour.
            if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
                !e.contains("extensions") || !e["extensions"].is_array())
                return std::unexpected(bad);
            DialogFilter df{e["name"].get<std::string>(), {}};
            for (const auto& x : e["extensions"]) {
                if (!x.is_string()) return std::unexpected(bad);
                df.extensions.push_back(x.get<std::string>());
            }
            r.filters.push_back(std::move(df));
        }
    }
    return r;
}

Done<std::optional<std::string>> path_answer(Reply reply) {
    // Three outcomes: an error fails the call, a dialog closed without a choice answers null, and
    // a chosen path answers its text.
    return [reply = std::move(reply)](std::expected<std::optional<std::string>, std::string> a) {
        if (!a) return fail(reply, a.error());
        answer(reply, *a ? json(**a) : json(nullptr));
    };
}

Done<void> null_answer(Reply reply) {
    return [reply = std::move(reply)](std::expected<void, std::string> a) {
        if (!a) return fail(reply, a.error());
        answer(reply, nullptr);
    };
}

void dialog_ask(const Call& c, Reply reply) {
    AskRequest r;
    r.message = c.args.text("message");
    r.title = c.args.opt_text("title");
    r.ok_label = c.args.opt_text("okLabel");
    r.cancel_label = c.args.opt_text("cancelLabel");
    // Without the argument, the kind that AskRequest starts with is kept.
    if (auto kind = c.args.opt_text("kind")) r.kind = *kind;
    c.desktop().ask(r, [reply](std::expected<bool, std::string> a) {
        if (!a) return fail(reply, a.error());
        answer(reply, a.value_or(false));
    });
}

void dialog_open(const Call& c, Reply reply) {
    auto r = dialog_request(c);
    if (!r) return fail(reply, r.error());
    c.desktop().open_file(*r, path_answer(std::move(reply)));
}

void dialog_save(const Call& c, Reply reply) {
    auto r = dialog_request(c);
    if (!r) return fail(reply, r.error());
    // Goes through the application handle, not straight to the desktop as dialog_open does,
    // because the handle also grants writing to the chosen path.
    c.app.save_file(*r, path_answer(std::move(reply)));
}

void opener_open_url(const Call& c, Reply reply) {
    const std::string& url = c.args.text("url");
    const auto& allowed = c.config.opener_url_prefixes;
    // The address must begin with one of the configured prefixes, compared byte for byte; with an
    // empty list every address is refused.
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const std::string& p) { return url.starts_with(p); }))
        return fail(reply, "lien refusé : " + url);
    c.desktop().open_url(url, null_answer(std::move(reply)));
}

// Only a folder is opened: a file handed to the system could be run.
void opener_open_path(const Call& c, Reply reply) {
    const std::string& p = c.args.text("path");
    if (auto bad = path_text_problem(p)) return fail(reply, *bad);
    const std::filesystem::path dir(p);
    std::error_code ec;
    if (!dir.is_absolute()) return fail(reply, "chemin absolu attendu : " + p);
    // With ec given, a path that is missing or cannot be examined yields false instead of
    // throwing, and gets the same refusal as a file.
    if (!std::filesystem::is_directory(dir, ec))
        return fail(reply, p + " n'est pas un dossier ; seul un dossier peut être ouvert");
    c.desktop().open_folder(dir, null_answer(std::move(reply)));
}

void opener_reveal(const Call& c, Reply reply) {
    const std::string& p = c.args.text("path");
    if (auto bad = path_text_problem(p)) return fail(reply, *bad);
    // Unlike opener_open_path, this accepts a file as well as a folder, and it does not check that
    // the path exists.
    if (!std::filesystem::path(p).is_absolute())
        return fail(reply, "chemin absolu attendu : " + p);
    c.desktop().reveal(p, null_answer(std::move(reply)));
}

void process_restart(const Call& c, Reply reply) {
    c.desktop().restart(null_answer(std::move(reply)));
}

// The event that carries an update's download progress to the page.
constexpr const char* kUpdateProgressEvent = "update-progress";

void updater_check(const Call& c, Reply reply) {
    std::uint64_t ms = 10000;
    if (auto t = c.args.opt_number("timeout")) {
        // Both ends are checked: 1 and 600000 pass, 0 and 600001 are refused. Without the argument
        // the 10000 ms above apply.
        if (*t == 0 || *t > 600000)
            return fail(reply, c.arg_error("timeout", "invalide : de 1 à 600000 ms"));
        ms = *t;
    }
    // The callback may run after the Call is gone, so it copies the version and the reply, and
    // refers to the router's own Resources rather than to c.
    c.updater->check(
        std::chrono::milliseconds(ms),
        [reply, &resources = c.resources,
         running = c.config.version](std::expected<std::optional<update::Offer>, std::string> r) {
            if (!r) return fail(reply, r.error());
            // No error and no offer means there is nothing to install, which the page sees as
            // null.
            if (!*r) return answer(reply, nullptr);
            json shown = {
                {"version", (*r)->version}, {"currentVersion", running}, {"body", (*r)->notes}};
            // The offer is moved into Resources only now, after its version and notes were read
            // for the answer. The page passes the rid back to download it, and closes it with
            // resources.close.
            shown["rid"] = resources.add(std::make_shared<update::Offer>(std::move(**r)));
            answer(reply, shown);
        });
}

void updater_download_and_install(const Call& c, Reply reply) {
    const std::uint64_t rid = c.args.number("rid");
    // A number that is unknown, closed, too large or held by an object of another type gives null
    // here.
    const auto offer = c.resources.get<update::Offer>(rid);
    if (offer == nullptr) return fail(reply, "ressource inconnue : " + std::to_string(rid));
    auto progress = [&desktop = c.desktop(), id = rid](const UpdateProgress& p) {
        // Only "Started" and "Progress" fill data; any other event carries an empty object. A
        // 4096-byte chunk under rid 1 arrives as event "Progress" with {"chunkLength":4096}. An
        // unknown total length is sent as null, not left out.
        json data = json::object();
        if (p.event == "Started")
            data["contentLength"] = p.content_length ? json(*p.content_length) : json(nullptr);
        if (p.event == "Progress") data["chunkLength"] = p.chunk_length;
        desktop.deliver_event(kUpdateProgressEvent,
                              answer_text({{"rid", id}, {"event", p.event}, {"data", data}}));
    };
    c.updater->download_and_install(*offer, progress, null_answer(std::move(reply)));
}

void app_version(const Call& c, Reply reply) {
    answer(reply, c.config.version);
}

// Where the application keeps its data (the login page names the database file in it).
void path_resolve_directory(const Call& c, Reply reply) {
    const std::string& d = c.args.text("directory");
    if (d != "appData") return fail(reply, c.arg_error("directory", "inconnu : " + d));
    auto dir = platform().data_dir();
    if (!dir) return fail(reply, dir.error());
    answer(reply, dir->string());
}

// The page keeps its handlers; the shell hands out the number that names one of them.
void event_listen(const Call& c, Reply reply) {
    // Numbers start at 1 and go up by one per call, whatever the event is called, so two listeners
    // on the same event get different numbers.
    answer(reply, c.next_listener++);
}

// The shell keeps no record of listeners, so there is nothing to remove and an unknown number is
// no error.
void event_unlisten(const Call&, Reply reply) {
    answer(reply, nullptr);
}

void resources_close(const Call& c, Reply reply) {
    const std::uint64_t id = c.args.number("rid");
    // The range is tested before the cast, which would turn 4294967297 into 1 and close another
    // object.
    if (id > UINT32_MAX || !c.resources.close(static_cast<std::uint32_t>(id)))
        return fail(reply, "ressource inconnue : " + std::to_string(id));
    answer(reply, nullptr);
}

void print_setup(const Call& c, Reply reply) {
    const std::string& layout = c.args.text("layout");
    if (std::none_of(std::begin(print_layouts), std::end(print_layouts),
                     [&](const PrintLayout& l) { return l.name == layout; }))
        return fail(reply, c.arg_error("layout", "inconnu : " + layout));
    c.desktop().set_print_layout(layout, null_answer(std::move(reply)));
}

// A built-in command: its name "plugin.cmd", its arguments in the order they are read, its
// body, and whether it is served only with an updater (without one it answers "non disponible"
// before its arguments are read).
struct Builtin : CommandSpec {
    void (*body)(const Call&, Reply);
    bool needs_updater = false;
};

// The built-in commands this shell serves; granted ones not listed here answer "non disponible".
const std::vector<Builtin>& builtins() {
    using enum ArgType;
    // A body may read only the arguments declared in its row, with matching types, so a new
    // argument must be added in both places.
    static const std::vector<Builtin> table = {
        {{"dialog.ask",
          {{"message", Text}, {"title", OptText}, {"okLabel", OptText}, {"cancelLabel", OptText},
           {"kind", OptText}}},
         dialog_ask},
        {{"dialog.open", {{"title", OptText}, {"defaultPath", OptText}, {"filters", OptJson}}},
         dialog_open},
        {{"dialog.save", {{"title", OptText}, {"defaultPath", OptText}, {"filters", OptJson}}},
         dialog_save},
        {{"opener.open_url", {{"url", Text}}}, opener_open_url},
        {{"opener.open_path", {{"path", Text}}}, opener_open_path},
        {{"opener.reveal_item_in_dir", {{"path", Text}}}, opener_reveal},
        {{"process.restart", {}}, process_restart},
        {{"updater.check", {{"timeout", OptNumber}}}, updater_check, true},
        {{"updater.download_and_install", {{"rid", Number}}}, updater_download_and_install, true},
        {{"app.version", {}}, app_version},
        {{"path.resolve_directory", {{"directory", Text}}}, path_resolve_directory},
        {{"event.listen", {{"event", Text}}}, event_listen},
        {{"event.unlisten", {{"event", Text}, {"eventId", Number}}}, event_unlisten},
        {{"resources.close", {{"rid", Number}}}, resources_close},
        {{"print.setup", {{"layout", Text}}}, print_setup},
    };
    return table;
}

} // namespace

Router::Router(const AppConfig& config, ShellAppHandle& app, Updater* updater)
    : config_(config), app_(app), updater_(updater) {}

void Router::attach(Dispatcher& d) {
    // Set before the replay, or command would put each call back into held_. The list is moved to
    // a local first, so the loop does not walk a vector that command can append to.
    dispatcher_ = &d;
    auto held = std::move(held_);
    held_.clear();
    for (auto& h : held)
        command(std::move(h.name), std::move(h.args), std::move(h.reply));
}

void Router::route_text(std::string_view message_text, Reply reply) {
    // Checked whole before the parser, which would stop at a NUL byte and recurse per level.
    if (auto problem = json_text_problem(message_text))
        return fail(reply, "requête invalide : " + *problem);
    // The false argument turns off exceptions: unreadable text gives a discarded value, tested
    // next.
    json m = json::parse(message_text, nullptr, false);
    if (m.is_discarded()) return fail(reply, "requête invalide : JSON illisible");
    route(std::move(m), std::move(reply));
}

void Router::route(json m, Reply reply) {
    if (!m.is_object()) return fail(reply, "requête invalide : objet attendu");
    auto cmd = m.find("cmd");
    if (cmd == m.end() || !cmd->is_string())
        return fail(reply, "requête invalide : « cmd » manquant");
    // Missing and null args both become an empty object, and a null plugin counts as no plugin.
    auto a = m.find("args");
    // Moved out, not copied: a call may carry a whole document or a PDF's bytes.
    json args = (a == m.end() || a->is_null()) ? json::object() : std::move(*a);
    auto plugin = m.find("plugin");
    if (plugin == m.end() || plugin->is_null())
        return command(cmd->get<std::string>(), std::move(args), std::move(reply));
    if (!plugin->is_string())
        return fail(reply, "requête invalide : « plugin » doit être un texte");
    builtin(plugin->get<std::string>(), cmd->get<std::string>(), args, std::move(reply));
}

void Router::command(std::string name, json args, Reply reply) {
    if (dispatcher_ == nullptr) {
        held_.push_back({std::move(name), std::move(args), std::move(reply)});
        return;
    }
    // The task answers on its worker; the answer travels back on the main loop.
    auto back = [reply](bool ok, std::string text) {
        // The lambda is mutable so that the text can be moved on into the reply; a const capture
        // would be copied.
        post_to_main([reply, ok, text = std::move(text)]() mutable { reply(ok, std::move(text)); });
    };
    // Copied because name is moved into the dispatcher, and the error text below still needs it.
    const std::string shown = name;
    if (!dispatcher_->invoke_handler(std::move(name), std::move(args), back))
        fail(reply, unknown_command_error(shown));
}

void Router::builtin(const std::string& plugin, const std::string& cmd, const json& args,
                     Reply reply) {
    // Permission comes before the table, so a name that is not granted is answered as refused
    // whether or not a built-in of that name exists.
    if (!permitted(config_.permissions, plugin, cmd))
        return fail(reply, builtin_refused_error(plugin, cmd));
    const std::string name = plugin + "." + cmd;
    const auto& table = builtins();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Builtin& b) { return b.name == name; });
    // The updater bodies use c.updater without a test; this condition is what guarantees that it
    // is set.
    if (it == table.end() || (it->needs_updater && updater_ == nullptr))
        return fail(reply, builtin_unavailable_error(plugin, cmd));
    auto a = read_args(*it, args, kBuiltinReading);
    if (!a) return fail(reply, a.error());
    try {
        // The body gets a copy of reply, which leaves this one usable in the catch below.
        it->body(Call{plugin, cmd, *a, config_, app_, resources_, next_listener_, updater_}, reply);
    } catch (const UndeclaredArgument& e) {
        fail(reply, internal_error(e.what()));
    }
}

} // namespace tnv::shell
