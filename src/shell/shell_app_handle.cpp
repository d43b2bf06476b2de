/*
 * Lets worker threads use the desktop through the main loop: dialogs are posted and awaited on a
 * future, events are turned into text first and then posted.
 */
#include "shell_app_handle.hpp"

#include "lib/dispatcher.hpp"
#include "main_loop.hpp"

#include <future>
#include <memory>

namespace tnv::shell {

namespace {

using PathAnswer = std::expected<std::optional<std::string>, std::string>;

// Runs a dialog on the main loop and waits for its answer; a failed dialog counts as closed.
std::optional<std::filesystem::path>
wait_for_dialog(std::function<void(Done<std::optional<std::string>>)> show) {
    // Shared because the callbacks holding the promise are copyable, and a promise is not.
    auto answer = std::make_shared<std::promise<PathAnswer>>();
    auto f = answer->get_future();
    post_to_main([show = std::move(show), answer] {
        show([answer](PathAnswer a) { answer->set_value(std::move(a)); });
    });
    // On the main loop this would wait forever, since the posted dialog could not start until it
    // returned.
    PathAnswer a = f.get();
    if (!a || !*a) return std::nullopt;
    return std::filesystem::path(**a);
}

} // namespace

void ShellAppHandle::save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) {
    desktop_.save_file(r, [this, done = std::move(done)](PathAnswer a) {
        // Granted before done runs, so whoever receives the path can already write to it; a closed
        // or failed dialog grants nothing.
        if (a && *a) grant_save_path(**a);
        done(std::move(a));
    });
}

std::optional<std::filesystem::path> ShellAppHandle::save_dialog(const FileDialogRequest& r) {
    return wait_for_dialog([this, r](auto done) { save_file(r, std::move(done)); });
}

std::optional<std::filesystem::path> ShellAppHandle::open_dialog(const FileDialogRequest& r) {
    return wait_for_dialog([this, r](auto done) { desktop_.open_file(r, std::move(done)); });
}

void ShellAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
    post_to_main(
        [this, event, text = answer_text(payload)] { desktop_.deliver_event(event, text); });
}

} // namespace tnv::shell
