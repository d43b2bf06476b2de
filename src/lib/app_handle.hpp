#pragma once
// What command bodies may ask of the shell: native file dialogs and events to the page.
// The real window and the test host each provide one.
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tnv {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Shown on the main loop; the calling worker waits for the answer. Nothing: cancelled.
    virtual std::optional<std::filesystem::path> save_dialog(const FileDialogRequest& r) = 0;
    virtual std::optional<std::filesystem::path> open_dialog(const FileDialogRequest& r) = 0;
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

    // Paths the user chose in a save dialog of this process; a page-given output path is
    // accepted only when it is one of them.
    void grant_save_path(const std::filesystem::path& p);
    bool save_path_granted(const std::filesystem::path& p);

  private:
    std::mutex m_;
    std::set<std::filesystem::path> granted_;
};

} // namespace tnv
