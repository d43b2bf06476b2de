#pragma once
// The application handle that native commands use: their dialogs are shown on the main loop
// while the calling worker waits, and their events go to the page.
#include "desktop.hpp"
#include "lib/app_handle.hpp"

namespace tnv::shell {

class ShellAppHandle : public AppHandle {
  public:
    explicit ShellAppHandle(Desktop& d) : desktop_(d) {}

    // Called from a worker thread; block until the user has answered.
    std::optional<std::filesystem::path> save_dialog(const FileDialogRequest& r) override;
    std::optional<std::filesystem::path> open_dialog(const FileDialogRequest& r) override;
    // Any thread.
    void emit(const std::string& event, const nlohmann::json& payload) override;

    // Main loop: the save dialog for every caller; a chosen path becomes writable for the
    // PDF command.
    void save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done);
    Desktop& desktop() { return desktop_; }

  private:
    Desktop& desktop_;
};

} // namespace tnv::shell
