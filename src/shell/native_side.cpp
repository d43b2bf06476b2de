/*
 * Wires the native side in two stages: open builds what can take calls, attach adds what can serve
 * commands.
 */
#include "native_side.hpp"

#include "lib/commands/commands.hpp"
#include "lib/setup.hpp"

namespace tnv::shell {

void NativeSide::open(Desktop& desktop, std::optional<UpdaterSettings> update) {
    handle = std::make_unique<ShellAppHandle>(desktop);
    if (update) updater = std::make_unique<Updater>(std::move(*update));
    router = std::make_unique<Router>(config, *handle, updater.get());
}

std::expected<void, std::string> NativeSide::attach() {
    auto setup = setup_app();
    if (!setup) return std::unexpected(setup.error());
    state = std::move(setup->state);
    dispatcher = std::make_unique<Dispatcher>(*state, *handle, command_table());
    // Last, because attaching replays the held calls at once, through this dispatcher and its
    // state.
    router->attach(*dispatcher);
    return {};
}

} // namespace tnv::shell
