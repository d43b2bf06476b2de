// Session commands: is_session_active, lock_session.
#include "commands.hpp"

namespace tnv {

namespace {

CommandResult is_session_active(Context& ctx, const Args&) {
    auto s = ctx.state.acquire();
    return json(s->authenticated);
}

// No require_session check comes first, so the command answers null whether or not a session was
// open, and the page may call it at any time.
CommandResult lock_session(Context& ctx, const Args&) {
    auto s = ctx.state.acquire();
    s->close_session();
    return json(nullptr);
}

} // namespace

void add_session_commands(CommandList& c) {
    c.add("is_session_active", {}, is_session_active, Effect::ReadsOnly);
    c.add("lock_session", {}, lock_session);
}

} // namespace tnv
