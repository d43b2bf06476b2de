// Test host: the native side, the router and the script object of the application, carried
// over HTTP on 127.0.0.1 instead of the window's message handler, with scripted dialog answers.
// It is built for the tests only and never installed.
//
//   tnv-test-host --data-dir DIR [--machine-id TEXT] [--resource-dir DIR] [--fixtures DIR]
//                 [--update-endpoint URL [--update-pubkey BASE64] [--update-trust PEM]
//                  [--update-executable PATH] [--update-max-bytes N]
//                  [--update-download-limit SECONDS]]
//
// Without --update-endpoint the updater's built-ins are not available, so no test reaches for
// the network; with it, they run against the test's own server, whose certificate
// --update-trust names, and install into the stand-in --update-executable.
//
// Prints "READY <url of the login page>" once it serves. Every URL lies under a random secret
// base path; see the README's section on testing the native side over HTTP.
#include "app_config.hpp"
#include "assets.hpp"
#include "desktop.hpp"
#include "lib/crypto/secret.hpp"
#include "lib/dispatcher.hpp"
#include "lib/platform.hpp"
#include "native_side.hpp"
#include "main_loop.hpp"
#include "router.hpp"
#include "scripts.hpp"
#include "shell_app_handle.hpp"
#include "updater.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <glib-unix.h>
#include <iostream>
#include <libsoup/soup.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tnv::shell {
namespace {

using json = nlohmann::json;

class HostPlatform : public SystemPlatform {
  public:
    std::filesystem::path data;
    std::optional<std::string> machine;
    std::optional<std::filesystem::path> resources;

    std::expected<std::filesystem::path, std::string> data_dir() override { return data; }
    std::expected<std::string, std::string> machine_id() override {
        if (machine) return *machine;
        return SystemPlatform::machine_id();
    }
    std::filesystem::path resource_dir() override {
        return resources ? *resources : SystemPlatform::resource_dir();
    }
};

// Dialogs answered from queues that the test fills; every request and system action is kept
// for the test to read back.
class ScriptedDesktop : public Desktop {
  public:
    std::map<std::string, std::deque<json>> answers; // "ask" | "open" | "save"
    json dialogs = json::array(), actions = json::array(), events = json::array();
    std::function<void(const std::string&)> broadcast;
    // The program a restart would run, when the updater has one.
    std::optional<std::string> executable;

    void ask(const AskRequest& r, Done<bool> done) override {
        dialogs.push_back({{"kind", "ask"},
                           {"message", r.message},
                           {"title", opt(r.title)},
                           {"type", r.kind},
                           {"okLabel", opt(r.ok_label)},
                           {"cancelLabel", opt(r.cancel_label)}});
        json a = next("ask", false);
        later([a, done] {
            if (a.is_object()) return done(std::unexpected(a.value("error", std::string())));
            done(a.is_boolean() && a.get<bool>());
        });
    }
    void open_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) override {
        file_dialog("open", r, std::move(done));
    }
    void save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) override {
        file_dialog("save", r, std::move(done));
    }
    void open_url(const std::string& url, Done<void> done) override {
        act({{"action", "open_url"}, {"url", url}}, std::move(done));
    }
    void open_folder(const std::filesystem::path& dir, Done<void> done) override {
        act({{"action", "open_path"}, {"path", dir.string()}}, std::move(done));
    }
    void reveal(const std::filesystem::path& p, Done<void> done) override {
        act({{"action", "reveal_item_in_dir"}, {"path", p.string()}}, std::move(done));
    }
    void restart(Done<void> done) override {
        json record = {{"action", "restart"}};
        if (executable) record["path"] = *executable;
        act(std::move(record), std::move(done));
    }
    void set_print_layout(const std::string& layout, Done<void> done) override {
        act({{"action", "print_layout"}, {"layout", layout}}, std::move(done));
    }
    void deliver_event(const std::string& name, const std::string& payload_json) override {
        const json payload = json::parse(payload_json, nullptr, false);
        events.push_back({{"event", name}, {"payload", payload}});
        if (broadcast) broadcast(answer_text({{"event", name}, {"payload", payload}}));
    }

  private:
    static json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
    static void later(std::function<void()> fn) { post_to_main(std::move(fn)); }
    json next(const std::string& kind, json fallback) {
        auto& q = answers[kind];
        if (q.empty()) return fallback;
        json a = q.front();
        q.pop_front();
        return a;
    }
    void file_dialog(const char* kind, const FileDialogRequest& r,
                     Done<std::optional<std::string>> done) {
        json filters = json::array();
        for (const auto& f : r.filters)
            filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
        dialogs.push_back({{"kind", kind},
                           {"title", opt(r.title)},
                           {"defaultPath", opt(r.default_path)},
                           {"filters", filters}});
        json a = next(kind, nullptr);
        later([a, done] {
            if (a.is_object()) return done(std::unexpected(a.value("error", std::string())));
            if (a.is_string()) return done(std::optional<std::string>(a.get<std::string>()));
            done(std::optional<std::string>());
        });
    }
    void act(json record, Done<void> done) {
        actions.push_back(std::move(record));
        later([done] { done({}); });
    }
};

struct Host {
    HostPlatform platform;
    ScriptedDesktop desktop;
    std::optional<UpdaterSettings> update;
    NativeSide native;
    std::optional<std::filesystem::path> fixtures;
    std::string token, base, authority, own_origin;
    std::vector<SoupWebsocketConnection*> sockets;
};

std::string random_token() {
    std::uint8_t b[16];
    platform().random_bytes(b);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += hex[x >> 4];
        s += hex[x & 15];
    }
    return s;
}

// The script object goes right after the doctype, so the page keeps its standards mode.
std::string with_shell_script(const Host& h, std::string html) {
    std::string transport(scripts::transport_http);
    transport.replace(transport.find("@BASE@"), 6, answer_text(h.base));
    const std::string tag =
        "<script>\n" + transport + "\n" + std::string(scripts::shell_object) + "\n</script>\n";
    std::size_t at = 0;
    const auto start = html.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    if (start != std::string::npos &&
        g_ascii_strncasecmp(html.c_str() + start, "<!doctype", 9) == 0)
        if (auto end = html.find('>', start); end != std::string::npos) at = end + 1;
    html.insert(at, (at > 0 ? "\n" : "") + tag);
    return html;
}

void respond(SoupServerMessage* msg, int status, std::string_view type, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

// A JSON answer handed to the server without a copy; the text is freed once it is sent.
void respond_owned(SoupServerMessage* msg, std::string&& body) {
    soup_server_message_set_status(msg, 200, nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_set_content_type(headers, "application/json", nullptr);
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) {
            auto* s = static_cast<std::string*>(p);
            wipe(*s);
            delete s;
        },
        owned);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

void respond_json(SoupServerMessage* msg, int status, const json& v) {
    respond(msg, status, "application/json", answer_text(v));
}

// Largest request body read: above the largest call a page makes (a PDF's bytes as a JSON
// list), low enough that a client cannot fill the memory. Tests of the cap set a smaller one
// with TNV_TEST_HOST_MAX_BODY (bytes).
std::size_t max_body_bytes() {
    static const std::size_t cap = [] {
        const char* v = std::getenv("TNV_TEST_HOST_MAX_BODY");
        return v != nullptr ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10))
                            : std::size_t{300} << 20;
    }();
    return cap;
}

// The body of one request, gathered by the early handler chunk by chunk straight into one
// buffer, so it is neither kept twice by the server nor copied once more.
struct Body {
    std::string text;
    bool too_large = false;
    // A call's text may carry a PIN or a passphrase.
    ~Body() { wipe(text); }
};

Body& body_of(SoupServerMessage* msg) {
    static Body none; // a message the early handler did not see has no body; never written
    auto* b = static_cast<Body*>(g_object_get_data(G_OBJECT(msg), "tnv-body"));
    return b != nullptr ? *b : none;
}

void gather_body(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    auto* body = new Body;
    g_object_set_data_full(G_OBJECT(msg), "tnv-body", body,
                           [](gpointer b) { delete static_cast<Body*>(b); });
    // The server keeps nothing of the body; a body over the cap is read and dropped.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    auto* headers = soup_server_message_get_request_headers(msg);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        const goffset declared = soup_message_headers_get_content_length(headers);
        if (declared < 0 || static_cast<std::uint64_t>(declared) > max_body_bytes())
            body->too_large = true;
        else
            body->text.reserve(static_cast<std::size_t>(declared));
    }
    g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer) {
                         Body& b = body_of(m);
                         gsize n = 0;
                         auto* p = static_cast<char*>(const_cast<void*>(g_bytes_get_data(chunk, &n)));
                         // The server keeps no other use of the chunk (no accumulation).
                         const auto drop = [&] { if (p != nullptr) wipe(p, n); };
                         if (b.too_large) return drop();
                         if (b.text.size() + n > max_body_bytes()) {
                             b.too_large = true;
                             wipe(b.text);
                             std::string().swap(b.text);
                             return drop();
                         }
                         b.text.append(p, n);
                         drop();
                     }),
                     nullptr);
}

// A paused request answered later on the main loop; a client that went away is skipped.
struct Pending {
    SoupServerMessage* msg;
    bool finished = false;
};

void serve_invoke(Host& h, SoupServerMessage* msg) {
    auto p = std::make_shared<Pending>(Pending{msg});
    g_object_ref(msg);
    auto* keep = new std::shared_ptr<Pending>(p);
    g_signal_connect_data(
        msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
            (*static_cast<std::shared_ptr<Pending>*>(d))->finished = true;
        }),
        keep, [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(d); },
        GConnectFlags(0));
    soup_server_message_pause(msg);
    // The text is parsed where it lies; the router keeps nothing of it.
    h.native.router->route_text(body_of(msg).text, [p](bool ok, std::string text) {
        if (!p->finished) {
            respond_owned(p->msg, envelope(ok, std::move(text)));
            soup_server_message_unpause(p->msg);
        }
        g_object_unref(p->msg);
    });
}

void serve_control(Host& h, SoupServerMessage* msg, const std::string& what, bool post) {
    if (what == "requests" && !post) {
        return respond_json(msg, 200,
                            {{"actions", h.desktop.actions},
                             {"dialogs", h.desktop.dialogs},
                             {"events", h.desktop.events}});
    }
    if (!post) return respond_json(msg, 405, "méthode non autorisée");
    const json body = json::parse(body_of(msg).text, nullptr, false);
    if (!body.is_object()) return respond_json(msg, 400, "objet JSON attendu");
    if (what == "dialog") {
        const std::string kind = body.value("kind", std::string());
        if (kind != "ask" && kind != "open" && kind != "save")
            return respond_json(msg, 400, "kind : ask, open ou save attendu");
        h.desktop.answers[kind].push_back(body.contains("answer") ? body["answer"] : json(nullptr));
        return respond_json(msg, 200, nullptr);
    }
    if (what == "emit") {
        if (!body.contains("event") || !body["event"].is_string())
            return respond_json(msg, 400, "event : texte attendu");
        h.native.handle->emit(body["event"].get<std::string>(), body.value("payload", json(nullptr)));
        return respond_json(msg, 200, nullptr);
    }
    respond_json(msg, 404, "inconnu");
}

// Test pages from --fixtures, beside the served assets and with the same script object. Only
// a regular file whose resolved path lies inside the fixtures folder is served.
void serve_fixture(Host& h, SoupServerMessage* msg, const std::string& rel) {
    namespace fs = std::filesystem;
    if (!h.fixtures || rel.empty()) return respond(msg, 404, "text/plain", "");
    std::error_code ec;
    const fs::path root = fs::canonical(*h.fixtures, ec);
    if (ec || fs::path(rel).is_absolute()) return respond(msg, 404, "text/plain", "");
    const fs::path file = fs::canonical(root / rel, ec);
    if (ec || !fs::is_regular_file(file, ec)) return respond(msg, 404, "text/plain", "");
    const auto inside = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (inside.first != root.end()) return respond(msg, 404, "text/plain", "");
    std::ifstream in(file, std::ios::binary);
    if (!in) return respond(msg, 404, "text/plain", "");
    std::ostringstream ss;
    ss << in.rdbuf();
    const auto type = content_type_for(rel);
    respond(msg, 200, type,
            type.starts_with("text/html") ? with_shell_script(h, ss.str()) : ss.str());
}

void handle(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable*, gpointer data) {
    Host& h = *static_cast<Host*>(data);
    auto* headers = soup_server_message_get_request_headers(msg);
    const char* host_header = soup_message_headers_get_one(headers, "Host");
    // Loopback name and port only: a page from elsewhere cannot rebind a name onto us.
    if (host_header == nullptr || h.authority != host_header)
        return respond(msg, 403, "text/plain", "");
    const std::string path = raw_path;
    if (!path.starts_with(h.base)) return respond(msg, 403, "text/plain", "");
    char* decoded = g_uri_unescape_string(path.c_str() + h.base.size(), nullptr);
    if (decoded == nullptr) return respond(msg, 400, "text/plain", "");
    const std::string rest = decoded;
    g_free(decoded);
    const std::string method = soup_server_message_get_method(msg);
    const bool post = method == "POST";
    if (body_of(msg).too_large) return respond(msg, 413, "text/plain", "");
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (post && origin != nullptr && h.own_origin != origin)
        return respond(msg, 403, "text/plain", "");

    if (rest == "_shell/invoke") {
        if (!post) return respond_json(msg, 405, "méthode non autorisée");
        return serve_invoke(h, msg);
    }
    if (rest.starts_with("_control/")) return serve_control(h, msg, rest.substr(9), post);
    if (method != "GET" && method != "HEAD") return respond(msg, 405, "text/plain", "");
    if (rest.starts_with("_test/")) return serve_fixture(h, msg, rest.substr(6));
    auto asset = load_asset(rest);
    if (!asset) return respond(msg, 404, "text/plain", "");
    if (asset->content_type.starts_with("text/html"))
        asset->body = with_shell_script(h, std::move(asset->body));
    respond(msg, 200, asset->content_type, asset->body);
}

void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
               gpointer data) {
    Host& h = *static_cast<Host*>(data);
    const char* host_header =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    if (host_header == nullptr || h.authority != host_header) {
        soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
        return;
    }
    g_object_ref(conn);
    h.sockets.push_back(conn);
    g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer d) {
                         auto& v = static_cast<Host*>(d)->sockets;
                         std::erase(v, c);
                         g_object_unref(c);
                     }),
                     data);
}

[[noreturn]] void fail_start(const std::string& text) {
    std::cerr << "échec du démarrage de l'hôte de test : " << text << std::endl;
    _exit(101);
}

void update_option(Host& h, const std::string& option, const std::string& value) {
    if (!h.update) h.update.emplace();
    auto& u = *h.update;
    if (option == "--update-endpoint")
        u.endpoint = value;
    else if (option == "--update-pubkey")
        u.pubkey = value;
    else if (option == "--update-trust")
        u.trusted_certificates = value;
    else if (option == "--update-executable")
        u.executable = value;
    else if (option == "--update-max-bytes")
        u.max_package_bytes = std::strtoull(value.c_str(), nullptr, 10);
    else if (option == "--update-download-limit")
        u.download_limit = std::chrono::seconds(std::strtoull(value.c_str(), nullptr, 10));
    else
        fail_start("option inconnue : " + option);
}

int run(int argc, char** argv) {
    static Host h; // lives until the process ends
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) fail_start("valeur manquante après " + a);
        const std::string v = argv[++i];
        if (a == "--data-dir")
            h.platform.data = v;
        else if (a == "--machine-id")
            h.platform.machine = v;
        else if (a == "--resource-dir")
            h.platform.resources = v;
        else if (a == "--fixtures")
            h.fixtures = v;
        else if (a.starts_with("--update-"))
            update_option(h, a, v);
        else
            fail_start("option inconnue : " + a);
    }
    if (h.platform.data.empty()) fail_start("--data-dir est obligatoire");
    install_platform(&h.platform);

    // Built on the main thread: the window's own start-up contract (a thread of 8 MiB, exit
    // status 101) is not the test host's, which fails with its own message.
    auto& native = h.native;
    native.config = build_config();
    if (h.update) {
        if (h.update->endpoint.empty()) fail_start("--update-endpoint est obligatoire");
        if (h.update->pubkey.empty()) h.update->pubkey = native.config.updater.pubkey;
        if (h.update->max_package_bytes == 0)
            h.update->max_package_bytes = native.config.updater.max_package_bytes;
        h.update->running_version = native.config.version;
        if (!h.update->executable.empty()) h.desktop.executable = h.update->executable.string();
    }
    try {
        native.open(h.desktop, h.update);
    } catch (const std::exception& e) {
        fail_start(std::string("--update-trust : ") + e.what());
    }
    if (auto attached = native.attach(); !attached) fail_start(attached.error());

    SoupServer* server = soup_server_new("server-header", "tnv-test-host", nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err))
        fail_start(std::string("écoute HTTP : ") + err->message);
    GSList* uris = soup_server_get_uris(server);
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    h.token = random_token();
    h.base = "/" + h.token + "/";
    h.authority = "127.0.0.1:" + std::to_string(port);
    h.own_origin = "http://" + h.authority;
    h.desktop.broadcast = [](const std::string& text) {
        for (auto* c : h.sockets)
            if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_send_text(c, text.c_str());
    };
    soup_server_add_early_handler(server, nullptr, gather_body, nullptr, nullptr);
    soup_server_add_handler(server, nullptr, handle, &h, nullptr);
    soup_server_add_websocket_handler(server, (h.base + "_shell/events").c_str(),
                                      h.own_origin.c_str(), nullptr, on_socket, &h, nullptr);

    // Ends with its parent: a termination signal, or the end of a piped standard input.
    struct stat in_st {};
    if (::fstat(0, &in_st) == 0 && S_ISFIFO(in_st.st_mode))
        g_unix_fd_add(
            0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int fd, GIOCondition, gpointer) -> gboolean {
                char buf[256];
                if (::read(fd, buf, sizeof buf) <= 0) _exit(0);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    for (int sig : {SIGTERM, SIGINT})
        g_unix_signal_add(
            sig, [](gpointer) -> gboolean { _exit(0); }, nullptr);

    std::cout << "READY " << h.own_origin << h.base << h.native.config.window.page << std::endl;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

} // namespace
} // namespace tnv::shell

int main(int argc, char** argv) {
    return tnv::shell::run(argc, argv);
}
