#pragma once
// The window "main" with its web view, and the desktop services behind the built-ins: GTK
// dialogs, links and folders handed to the system, restart, events into the page.
#include "answer_slots.hpp"
#include "app_config.hpp"
#include "desktop.hpp"

#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace tnv::shell {

class Router;

class MainWindow : public Desktop {
  public:
    // argv is kept for the restart.
    MainWindow(const AppConfig& config, std::vector<std::string> argv);
    // Creates the window and its web view and starts loading the first page; calls are
    // handed to the router.
    void open(Router& router);

    void ask(const AskRequest& r, Done<bool> done) override;
    void open_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) override;
    void save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) override;
    void open_url(const std::string& url, Done<void> done) override;
    void open_folder(const std::filesystem::path& dir, Done<void> done) override;
    void reveal(const std::filesystem::path& path, Done<void> done) override;
    void restart(Done<void> done) override;
    void deliver_event(const std::string& name, const std::string& payload_json) override;
    void set_print_layout(const std::string& layout, Done<void> done) override;

  private:
    void file_dialog(GtkFileChooserAction action, const FileDialogRequest& r,
                     Done<std::optional<std::string>> done);
    bool our_page() const;
    void serve(WebKitURISchemeRequest* req);
    gboolean decide_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type);
    void hand_over(std::string uri);
    void receive_call(JSCValue* value);
    void script_dialog(WebKitScriptDialog* d);
    // A big answer's text is moved out; a small one is left as it is.
    void answer_call(const std::string& id, std::string& envelope_text);
    void send_big_answer(const std::string& id, std::string text);
    // The text is moved into its slots.
    void answer_from_slots(const std::string& id, std::string& text);
    void forget_answers();
    void preset_print(WebKitPrintOperation* op);
    void hold_tooltip();
    void watch_tooltip();

    const AppConfig& config_;
    std::vector<std::string> argv_;
    Router* router_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // The page the view is being handed over to in a new web process, while it loads.
    std::string handing_over_;
    // The big answers not yet fetched by the page shown.
    AnswerSlots answers_;
    // Counts the documents the view has shown: an answer sent to one is not sent again to the next.
    std::uint64_t document_ = 0;
    // Declared by the page for its next print; taken by that print.
    std::optional<std::string> print_layout_;
    // Set by a click or a key: no tooltip until the pointer moves from where it then was
    // (screen coordinates).
    bool tooltip_held_ = false;
    double held_x_ = 0;
    double held_y_ = 0;
};

// Our pages: "tarnovelle://app/...".
bool is_our_uri(std::string_view uri);

} // namespace tnv::shell
