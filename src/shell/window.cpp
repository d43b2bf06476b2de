#include "window.hpp"

#include "answer_slots.hpp"
#include "assets.hpp"
#include "lib/crypto/secret.hpp"
#include "lib/dispatcher.hpp"
#include "lib/error_texts.hpp"
#include "lib/platform.hpp"
#include "router.hpp"
#include "scripts.hpp"
#include "updater.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tnv::shell {

namespace {

const std::string& our_prefix() {
    static const std::string p = std::string(origin) + "/";
    return p;
}

// A C callback's user data that owns one completion.
template <class T> struct Boxed {
    Done<T> done;
    static gpointer make(Done<T> d) { return new Boxed{std::move(d)}; }
    static void finish(gpointer p, std::expected<T, std::string> v) {
        auto* b = static_cast<Boxed*>(p);
        b->done(std::move(v));
        delete b;
    }
};

std::string take_error(GError* e) {
    std::string s = e != nullptr ? e->message : "erreur inconnue";
    if (e != nullptr) g_error_free(e);
    return s;
}

// Finishes a request of our scheme with the body, or with 404 and nothing when there is none.
// Takes the body's reference.
void respond(WebKitURISchemeRequest* req, GBytes* body, std::string_view content_type) {
    const bool found = body != nullptr;
    const gsize size = found ? g_bytes_get_size(body) : 0;
    if (!found) body = g_bytes_new(nullptr, 0);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    if (found) {
        const std::string type(content_type);
        webkit_uri_scheme_response_set_content_type(resp, type.substr(0, type.find(';')).c_str());
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    } else {
        webkit_uri_scheme_response_set_content_type(resp, "text/plain");
        webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
    }
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(body);
}

GtkMessageType message_type(const std::string& kind) {
    if (kind == "error") return GTK_MESSAGE_ERROR;
    if (kind == "info") return GTK_MESSAGE_INFO;
    return GTK_MESSAGE_WARNING;
}

// A case-insensitive glob for one extension: "pdf" -> "*.[pP][dD][fF]".
std::string extension_pattern(const std::string& ext) {
    std::string p = "*.";
    for (unsigned char c : ext) {
        if (g_ascii_isalpha(c)) {
            p += '[';
            p += static_cast<char>(g_ascii_tolower(c));
            p += static_cast<char>(g_ascii_toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

void launch_uri(const std::string& uri, Done<void> done) {
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer p) {
            GError* e = nullptr;
            if (g_app_info_launch_default_for_uri_finish(res, &e))
                Boxed<void>::finish(p, {});
            else
                Boxed<void>::finish(p, std::unexpected(take_error(e)));
        },
        Boxed<void>::make(std::move(done)));
}

std::string folder_uri(const std::filesystem::path& dir) {
    GFile* f = g_file_new_for_path(dir.c_str());
    char* u = g_file_get_uri(f);
    std::string s = u;
    g_free(u);
    g_object_unref(f);
    return s;
}

// The page a URI names, without its query or fragment.
std::string_view page_path(std::string_view uri) {
    return uri.substr(0, uri.find_first_of("?#"));
}

// Creates `dir` and its missing parents private to the user, and narrows the rights of our own
// folders (`ours` and `dir` below it) where an earlier version made them readable by others:
// the web view's cache holds what the pages showed.
void make_private_folder(const std::filesystem::path& ours, const std::filesystem::path& dir) {
    g_mkdir_with_parents(dir.c_str(), 0700);
    for (const auto& p : {ours, dir}) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            (void)::fchmod(fd, st.st_mode & 0700);
        ::close(fd);
    }
}

// The folder of the window's module for its web processes (web_extension.cpp): beside the
// program in the build tree, under lib/tarnovelle once installed.
std::optional<std::filesystem::path> web_extension_dir() {
    const std::filesystem::path bin = platform().resource_dir();
    std::error_code ec;
    for (const auto& dir : {bin / "web-extension", bin.parent_path() / "lib/tarnovelle/web-extension"})
        if (std::filesystem::exists(dir / "libtnv-web-extension.so", ec)) return dir;
    return std::nullopt;
}

// A sealed memory file holding the text and a NUL after it, for the web process to map; -1 when
// it cannot be made.
int answer_file(std::string_view text) {
    const int fd = ::memfd_create("tnv-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // Grown with zeroes, so the byte after the text is its NUL.
    bool ok = ::ftruncate(fd, static_cast<off_t>(text.size() + 1)) == 0;
    for (std::size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::pwrite(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    ok = ok && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool is_our_uri(std::string_view uri) {
    return uri.starts_with(our_prefix());
}

MainWindow::MainWindow(const AppConfig& config, std::vector<std::string> argv)
    : config_(config), argv_(std::move(argv)) {}

bool MainWindow::our_page() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && is_our_uri(uri);
}

// Our scheme: the embedded assets, and the answers waiting for the page of our view. Any other
// path or host, and a slot asked for from anywhere else, is answered 404 and nothing more.
void MainWindow::serve(WebKitURISchemeRequest* req) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_NONE, nullptr);
    const bool app = uri != nullptr && g_strcmp0(g_uri_get_host(uri), "app") == 0;
    const std::string path = app ? g_uri_get_path(uri) : "";
    if (uri != nullptr) g_uri_unref(uri);
    if (path.starts_with(AnswerSlots::path_prefix)) {
        const bool ours = webkit_uri_scheme_request_get_web_view(req) == view_ && our_page();
        respond(req, ours ? answers_.take(path) : nullptr, "application/json; charset=utf-8");
        return;
    }
    const std::optional<Asset> asset = app ? load_asset(path) : std::nullopt;
    respond(req, asset ? g_bytes_new(asset->body.data(), asset->body.size()) : nullptr,
            asset ? asset->content_type : std::string_view());
}

// Only our own pages navigate; frames that scripts build in place (about:blank) are allowed.
// New windows are never opened here: the page's link script hands those links to the system.
// One of our pages leaving for another (the login page and the application page, either way)
// is handed over instead of navigated.
gboolean MainWindow::decide_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(d)))
            webkit_policy_decision_ignore(d);
        else
            webkit_policy_decision_use(d);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         (is_our_uri(uri) || uri == "about:blank" || uri == "about:srcdoc");
    if (!allowed) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    const char* shown = webkit_web_view_get_uri(view_);
    const bool leaves = is_our_uri(uri) && uri != handing_over_ && shown != nullptr &&
                        is_our_uri(shown) && page_path(shown) != page_path(uri);
    if (!leaves) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    webkit_policy_decision_ignore(d);
    // Not from inside the engine's own decision.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            auto* job = static_cast<std::pair<MainWindow*, std::string>*>(p);
            job->first->hand_over(std::move(job->second));
            return G_SOURCE_REMOVE;
        },
        new std::pair<MainWindow*, std::string>(this, uri),
        [](gpointer p) { delete static_cast<std::pair<MainWindow*, std::string>*>(p); });
    return TRUE;
}

// A page's strings outlive it in its web process (freed, never overwritten): a PIN typed into
// the login page, a passphrase and the records of the application page. The process that
// served the page is ended and the next page starts in a new one, so none of them stays
// readable while the window shows the other page.
void MainWindow::hand_over(std::string uri) {
    forget_answers();
    webkit_web_view_terminate_web_process(view_);
    handing_over_ = std::move(uri);
    webkit_web_view_load_uri(view_, handing_over_.c_str());
}

void MainWindow::open(Router& router) {
    router_ = &router;
    const WindowConfig& wc = config_.window;

    // The web view keeps its storage beside the database, its cache in the user's cache folder.
    // The engine creates its folders as soon as it starts; made here first, they and the data
    // folder are private to the user. A failure is the setup hook's to report.
    std::string data_base, cache_base;
    if (auto dir = platform().data_dir()) {
        data_base = (*dir / "webview").string();
        g_mkdir_with_parents(data_base.c_str(), 0700);
    }
    const auto app_cache = std::filesystem::path(g_get_user_cache_dir()) / config_.identifier;
    cache_base = (app_cache / "webview").string();
    make_private_folder(app_cache, cache_base);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_base.empty() ? nullptr : data_base.c_str(),
        "base-cache-directory", cache_base.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string sch(scheme);
    webkit_web_context_register_uri_scheme(
        ctx, sch.c_str(),
        +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<MainWindow*>(self)->serve(req); },
        this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, sch.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, sch.c_str());
    // Without its module the web process takes every big answer from slots.
    if (const auto dir = web_extension_dir())
        webkit_web_context_set_web_extensions_directory(ctx, dir->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        ctx, g_variant_new_string(our_prefix().c_str()));

    // The script object goes into our pages only, before their own scripts.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string source =
        std::string(scripts::transport_webkit) + "\n" + std::string(scripts::shell_object);
    const std::string pattern = our_prefix() + "*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* us =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    // A call arrives as its number, a line feed and the message; its answer goes back into the
    // page as a script (answer_call), never as a JavaScript value held while the command runs:
    // the engine drops the context its values live in after a few idle seconds, and a value
    // kept from the message outlives it (a long import or export, a dialog left open).
    webkit_user_content_manager_register_script_message_handler(ucm, "tnv");
    g_signal_connect(
        ucm, "script-message-received::tnv",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
            static_cast<MainWindow*>(self)->receive_call(
                webkit_javascript_result_get_js_value(result));
        }),
        this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                         "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_unref(ctx);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, wc.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Painted without the compositor: drawn in software (no graphics card, or Mesa's renderer),
    // the compositor works the page's filters (the blur under a dialog) out again at every frame.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                    WebKitPolicyDecisionType type, gpointer self) {
                         return static_cast<MainWindow*>(self)->decide_policy(d, type);
                     }),
                     this);
    // The page handed over to has begun to load: a later navigation to it is an ordinary one.
    // The answers that the document before it did not fetch are of no use to anyone now.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         if (e == WEBKIT_LOAD_COMMITTED) {
                             static_cast<MainWindow*>(self)->handing_over_.clear();
                             static_cast<MainWindow*>(self)->forget_answers();
                         }
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<MainWindow*>(self)->forget_answers();
                     }),
                     this);
    g_signal_connect(view_, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer self) {
                         static_cast<MainWindow*>(self)->script_dialog(d);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer self) {
                         static_cast<MainWindow*>(self)->preset_print(op);
                         return FALSE; // the web view's own print dialog follows
                     }),
                     this);

    watch_tooltip();

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_role(window_, wc.label.c_str());
    gtk_window_set_title(window_, wc.title.c_str());
    gtk_window_set_default_size(window_, wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, wc.resizable);
    gtk_window_set_icon_name(window_, config_.identifier.c_str());
    // A close request ends the process at once: no page handler, no clean-up. Every command
    // has committed before it answered, and SQLite recovers its log at the next open.
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { _exit(0); }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    webkit_web_view_load_uri(view_, (our_prefix() + wc.page).c_str());
}

// The engine learns an element's title from the pointer's moves only, and answers later: a
// click or a key that changes the page under a still pointer leaves the tooltip of what was
// there, or brings it up after the click, over the new screen. From a click or a key on, the
// view shows no tooltip until the pointer moves; GTK itself hides the one shown at the press.
void MainWindow::watch_tooltip() {
    auto hold = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->hold_tooltip();
        return FALSE;
    };
    g_signal_connect(view_, "button-press-event", G_CALLBACK(hold), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(hold), this);
    g_signal_connect(view_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer p) -> gboolean {
                         auto* self = static_cast<MainWindow*>(p);
                         if (std::abs(e->x_root - self->held_x_) >= 1 ||
                             std::abs(e->y_root - self->held_y_) >= 1)
                             self->tooltip_held_ = false;
                         return FALSE;
                     }),
                     this);
    // Runs before the engine's own answer, which it keeps from running while held.
    g_signal_connect(
        view_, "query-tooltip",
        G_CALLBACK(+[](GtkWidget* w, gint, gint, gboolean, GtkTooltip*, gpointer self) -> gboolean {
            if (static_cast<MainWindow*>(self)->tooltip_held_)
                g_signal_stop_emission_by_name(w, "query-tooltip");
            return FALSE;
        }),
        this);
}

void MainWindow::hold_tooltip() {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    gdk_device_get_position_double(pointer, nullptr, &held_x_, &held_y_);
    tooltip_held_ = true;
}

void MainWindow::ask(const AskRequest& r, Done<bool> done) {
    GtkWidget* dlg = gtk_message_dialog_new(
        window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(r.kind), GTK_BUTTONS_NONE, "%s", r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), r.title.value_or(config_.product_name).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dlg), r.cancel_label.value_or("Non").c_str(), GTK_RESPONSE_NO,
                           r.ok_label.value_or("Oui").c_str(), GTK_RESPONSE_YES, nullptr);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
                         gtk_widget_destroy(GTK_WIDGET(d));
                         Boxed<bool>::finish(p, response == GTK_RESPONSE_YES);
                     }),
                     Boxed<bool>::make(std::move(done)));
    gtk_widget_show(dlg);
}

// The page's alert, confirm and prompt, as dialogs of this window with the application's own
// title (the engine's own would be titled with the page's address).
void MainWindow::script_dialog(WebKitScriptDialog* d) {
    const auto type = webkit_script_dialog_get_dialog_type(d);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* dlg = gtk_message_dialog_new(
        window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(d));
    gtk_window_set_title(GTK_WINDOW(dlg), config_.product_name.c_str());
    if (!alert) gtk_dialog_add_button(GTK_DIALOG(dlg), "Annuler", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dlg), "OK", GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(d));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dlg));
        gtk_container_add(GTK_CONTAINER(area), entry);
        gtk_widget_show(entry);
    }
    // The engine waits for the answer; the dialog keeps its own reference until then.
    webkit_script_dialog_ref(d);
    g_object_set_data(G_OBJECT(dlg), "tnv-entry", entry);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* w, int response, gpointer p) {
                         auto* sd = static_cast<WebKitScriptDialog*>(p);
                         const bool ok = response == GTK_RESPONSE_OK;
                         switch (webkit_script_dialog_get_dialog_type(sd)) {
                         case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                             webkit_script_dialog_confirm_set_confirmed(sd, ok);
                             break;
                         case WEBKIT_SCRIPT_DIALOG_PROMPT:
                             // A closed prompt answers null, as in a browser.
                             if (ok) {
                                 auto* e = static_cast<GtkEntry*>(
                                     g_object_get_data(G_OBJECT(w), "tnv-entry"));
                                 webkit_script_dialog_prompt_set_text(sd, gtk_entry_get_text(e));
                             }
                             break;
                         default:
                             break;
                         }
                         gtk_widget_destroy(GTK_WIDGET(w));
                         webkit_script_dialog_close(sd);
                         webkit_script_dialog_unref(sd);
                     }),
                     d);
    gtk_widget_show(dlg);
}

void MainWindow::file_dialog(GtkFileChooserAction action, const FileDialogRequest& r,
                             Done<std::optional<std::string>> done) {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* n =
        gtk_file_chooser_native_new(r.title ? r.title->c_str() : nullptr, window_, action,
                                    save ? "_Enregistrer" : "_Ouvrir", "_Annuler");
    auto* chooser = GTK_FILE_CHOOSER(n);
    for (const auto& f : r.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (r.default_path) {
        const std::filesystem::path p(*r.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save)
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            else if (p.is_absolute())
                gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    g_signal_connect(n, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer p) {
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 path = f;
                                 g_free(f);
                             }
                         }
                         g_object_unref(d);
                         Boxed<std::optional<std::string>>::finish(p, path);
                     }),
                     Boxed<std::optional<std::string>>::make(std::move(done)));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(n), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
}

void MainWindow::open_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) {
    file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, r, std::move(done));
}

void MainWindow::save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) {
    file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, r, std::move(done));
}

void MainWindow::open_url(const std::string& url, Done<void> done) {
    launch_uri(url, std::move(done));
}

void MainWindow::open_folder(const std::filesystem::path& dir, Done<void> done) {
    launch_uri(folder_uri(dir), std::move(done));
}

namespace {

struct RevealJob {
    std::filesystem::path path;
    Done<void> done;
    // Without a file manager that answers, the containing folder opens instead.
    void open_folder_instead() {
        launch_uri(folder_uri(path.parent_path()), std::move(done));
        delete this;
    }
};

} // namespace

// The file manager's ShowItems selects the file in its folder; the file itself is not opened.
void MainWindow::reveal(const std::filesystem::path& path, Done<void> done) {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* res, gpointer p) {
            auto* job = static_cast<RevealJob*>(p);
            GDBusConnection* bus = g_bus_get_finish(res, nullptr);
            if (bus == nullptr) return job->open_folder_instead();
            const std::string uri = folder_uri(job->path);
            const char* uris[] = {uri.c_str(), nullptr};
            g_dbus_connection_call(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                [](GObject* src, GAsyncResult* r, gpointer p) {
                    auto* job = static_cast<RevealJob*>(p);
                    GError* e = nullptr;
                    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), r, &e);
                    if (v == nullptr) {
                        g_error_free(e);
                        return job->open_folder_instead();
                    }
                    g_variant_unref(v);
                    job->done({});
                    delete job;
                },
                job);
            g_object_unref(bus);
        },
        new RevealJob{path, std::move(done)});
}

void MainWindow::restart(Done<void> done) {
    std::vector<char*> args;
    for (auto& a : argv_)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    // The file installed now, which after an update is the new program.
    const auto& exe = installed_executable();
    ::execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), args.data());
    done(std::unexpected(std::string("redémarrage impossible : ") + tnv::system_error_text(errno)));
}

void MainWindow::set_print_layout(const std::string& layout, Done<void> done) {
    print_layout_ = layout;
    done({});
}

namespace {

// The GTK print-settings key file that TNV_PRINT_SETTINGS names, when set: the settings every
// print dialog of our pages starts from (a printer chosen beforehand, or "Print to File" with
// its output file, as the window tests print). Nothing without it.
GtkPrintSettings* preset_print_settings() {
    const char* file = std::getenv("TNV_PRINT_SETTINGS");
    if (file == nullptr || file[0] == '\0') return nullptr;
    GError* error = nullptr;
    GtkPrintSettings* read = gtk_print_settings_new_from_file(file, &error);
    if (read == nullptr)
        std::fprintf(stderr, "[tarnovelle] réglages d'impression ignorés (%s) : %s\n", file,
                     take_error(error).c_str());
    return read;
}

} // namespace

// A print the page declared gets its paper and margins here; any other print (the page's
// own print without a declaration) keeps the dialog's paper and margins.
void MainWindow::preset_print(WebKitPrintOperation* op) {
    auto layout = std::exchange(print_layout_, std::nullopt);
    if (!our_page()) return;
    GtkPrintSettings* settings = webkit_print_operation_get_print_settings(op);
    settings = settings != nullptr ? gtk_print_settings_copy(settings) : preset_print_settings();
    const auto* l = std::find_if(std::begin(print_layouts), std::end(print_layouts),
                                 [&](const PrintLayout& p) { return layout && p.name == *layout; });
    if (l == std::end(print_layouts)) {
        if (settings != nullptr) {
            webkit_print_operation_set_print_settings(op, settings);
            g_object_unref(settings);
        }
        return;
    }
    if (settings == nullptr) settings = gtk_print_settings_new();
    GtkPaperSize* a5 = gtk_paper_size_new(GTK_PAPER_NAME_A5);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, a5);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, l->top_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, l->top_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, l->side_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, l->side_mm, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(op, setup);
    gtk_print_settings_set_paper_size(settings, a5);
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    g_object_unref(setup);
    gtk_paper_size_free(a5);
}

namespace {

// The length of the text as a JavaScript string literal (script_string).
std::size_t script_string_size(std::string_view text) {
    std::size_t n = 2;
    for (unsigned char c : text)
        n += c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : 1;
    return n;
}

// Appends the text as a JavaScript string literal. Bytes are kept as they are; only what would
// end or break the literal is escaped.
void script_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The number the page's transport gives a call: its document's random name, ":" and a count.
bool call_id_ok(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return g_ascii_isxdigit(c) || c == '-' || c == ':';
    });
}

// "window.F && window.F(id, text);", written into one buffer of its final size, so that no
// larger answer leaves a copy behind.
std::string call_script(std::string_view function, std::string_view id, std::string_view text) {
    std::string script;
    script.reserve(2 * function.size() + 23 + script_string_size(id) + script_string_size(text));
    script.append("window.").append(function).append(" && window.").append(function).append("(");
    script_string(script, id);
    script += ", ";
    script_string(script, text);
    script += ");";
    return script;
}

// Runs an answer's script in the page, then wipes it.
void run_and_wipe(WebKitWebView* view, std::string script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    wipe(script);
}

} // namespace

// Main loop, inside the engine's signal: everything needed is read from the value here, and
// nothing of it is kept.
void MainWindow::receive_call(JSCValue* value) {
    // The native side serves our own pages only.
    if (!our_page() || !jsc_value_is_string(value)) return;
    // The whole string, NUL bytes included: the router refuses them instead of reading up to
    // the first one.
    // Every copy made here of a call and of its answer is wiped once handed on: the call's
    // text may carry a PIN or a passphrase, the answer the records.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes, &size)));
    std::string text(data != nullptr ? data : "", size);
    if (data != nullptr) wipe(data, size); // the only reference: the bytes are ours
    g_bytes_unref(bytes);
    const auto cut = text.find('\n');
    if (cut != std::string::npos && call_id_ok(std::string_view(text).substr(0, cut))) {
        router_->route_text(std::string_view(text).substr(cut + 1),
                            [this, id = text.substr(0, cut)](bool ok, std::string t) {
                                std::string e = envelope(ok, std::move(t));
                                answer_call(id, e);
                                wipe(e);
                            });
    }
    wipe(text);
}

// Main loop. The answer is handed to whatever document the view shows now: a document loaded
// since (the import reloads the page) has no call of that number and ignores it. A big answer
// as a script would be copied into the web process whole, then parsed as source before being
// parsed as JSON: it is sent to the web process's module instead (send_big_answer).
void MainWindow::answer_call(const std::string& id, std::string& envelope_text) {
    if (view_ == nullptr || !our_page()) return;
    if (envelope_text.size() >= AnswerSlots::threshold) {
        send_big_answer(id, std::move(envelope_text));
        return;
    }
    run_and_wipe(view_, call_script("__TNV_ANSWER__", id, envelope_text));
}

// Main loop. The text goes to the web process in a sealed memory file, which the module there
// parses into a value for the page, with no copy through the window's scheme. The text is kept
// until the module replies: when the page did not get the value (no module, a file that could
// not be made) and is still the document it was meant for, the text waits in slots, whose
// parts the page fetches side by side and parses once.
void MainWindow::send_big_answer(const std::string& id, std::string text) {
    struct Pending {
        MainWindow* window;
        std::uint64_t document;
        std::string id;
        std::string text;
        ~Pending() { wipe(text); }
    };
    const int fd = answer_file(text);
    if (fd < 0) {
        answer_from_slots(id, text);
        return;
    }
    auto* pending = new Pending{this, document_, id, std::move(text)};
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the descriptor
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        "tnv-answer",
        g_variant_new("(st)", pending->id.c_str(), static_cast<guint64>(pending->text.size())),
        fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(
        view_, message, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer p) {
            auto* pending = static_cast<Pending*>(p);
            WebKitUserMessage* reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
            GVariant* said = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
            const bool taken = said != nullptr && g_variant_is_of_type(said, G_VARIANT_TYPE_BOOLEAN) &&
                               g_variant_get_boolean(said);
            if (reply != nullptr) g_object_unref(reply);
            if (!taken && pending->document == pending->window->document_)
                pending->window->answer_from_slots(pending->id, pending->text);
            delete pending;
        },
        pending);
}

// The document the answers were meant for has gone.
void MainWindow::forget_answers() {
    answers_.clear();
    ++document_;
}

// Main loop: the page is told the addresses of the text's parts.
void MainWindow::answer_from_slots(const std::string& id, std::string& text) {
    if (view_ == nullptr || !our_page()) return;
    run_and_wipe(view_, call_script("__TNV_ANSWER_AT__", id, answers_.put(std::move(text))));
}

void MainWindow::deliver_event(const std::string& name, const std::string& payload_json) {
    if (view_ == nullptr || !our_page()) return;
    const std::string script = "window.__TNV_EVENT__ && window.__TNV_EVENT__(" + answer_text(name) +
                               ", " + payload_json + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

} // namespace tnv::shell
