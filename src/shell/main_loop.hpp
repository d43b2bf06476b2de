#pragma once
// Hands work to the main loop (the default GLib main context) from any thread.
#include <functional>

namespace tnv::shell {

// Runs fn on the main loop later, never inside the caller.
void post_to_main(std::function<void()> fn);

} // namespace tnv::shell
