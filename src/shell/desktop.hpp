#pragma once
// What differs between the real window and the test host: how dialogs are shown, how paths and
// links are handed to the system, how the process restarts and how events reach the page.
// Every member is called on the main loop and calls its completion once, on the main loop.
#include "lib/app_handle.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tnv::shell {

template <class T> using Done = std::function<void(std::expected<T, std::string>)>;

struct AskRequest {
    std::string message;
    std::optional<std::string> title;
    std::string kind = "warning";
    std::optional<std::string> ok_label, cancel_label;
};

// A prescription sheet on A5 portrait: "ordonnance" with margins of 12 mm at the top and
// bottom and 15 mm at the sides, "ordonnance-decor" without margins (its background image
// covers the whole page and the page keeps the text inside the same margins itself).
struct PrintLayout {
    std::string_view name;
    double top_mm, side_mm;
};
inline constexpr PrintLayout print_layouts[] = {{"ordonnance", 12, 15}, {"ordonnance-decor", 0, 0}};

class Desktop {
  public:
    virtual ~Desktop() = default;
    // A question with a confirming and a refusing button: true for the confirming one.
    virtual void ask(const AskRequest& r, Done<bool> done) = 0;
    // One file; nothing when the user closes the dialog.
    virtual void open_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) = 0;
    virtual void save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) = 0;
    // A link of an allowed scheme, for the system's default handler.
    virtual void open_url(const std::string& url, Done<void> done) = 0;
    // An existing folder, in the file manager.
    virtual void open_folder(const std::filesystem::path& dir, Done<void> done) = 0;
    // The file selected in its folder, or else the folder itself; the file is never opened.
    virtual void reveal(const std::filesystem::path& path, Done<void> done) = 0;
    // Replaces the process with a new start of the program; answers only on failure.
    virtual void restart(Done<void> done) = 0;
    // Sends a named event with its JSON payload text to the page.
    virtual void deliver_event(const std::string& name, const std::string& payload_json) = 0;
    // The paper of the page's next print, which the web view takes from its print operation and
    // not from the page's style: one of print_layouts(). Holds for that one print only.
    virtual void set_print_layout(const std::string& layout, Done<void> done) = 0;
};

} // namespace tnv::shell
