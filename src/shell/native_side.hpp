#pragma once
// What every host of the native side builds, in one order: the application handle over the
// host's desktop, the updater, the router, then, once the setup hook has run, the state and the
// dispatcher that the router serves from. The window and the test host differ only in where the
// desktop, the configuration and the updater's settings come from, and in when setup runs (the
// window once its main loop turns, so the window shows first; the test host before it serves).
#include "app_config.hpp"
#include "desktop.hpp"
#include "lib/dispatcher.hpp"
#include "lib/state.hpp"
#include "router.hpp"
#include "shell_app_handle.hpp"
#include "updater.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tnv::shell {

struct NativeSide {
    AppConfig config;
    std::unique_ptr<ShellAppHandle> handle;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Router> router;
    std::unique_ptr<StateLock> state;
    std::unique_ptr<Dispatcher> dispatcher;

    // The shell's part, once `config` is set. Without settings there is no updater, and its
    // built-ins answer that they are not available. The updater's constructor may throw on
    // certificates it cannot read.
    void open(Desktop& desktop, std::optional<UpdaterSettings> update);
    // The setup hook, then the dispatcher; the calls the router has held until now are served.
    // Answers the setup hook's error text.
    std::expected<void, std::string> attach();
};

} // namespace tnv::shell
