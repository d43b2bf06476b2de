// The audit log: log_audit_action appends one clear-text row per destructive action.
#include "../../migration/database.hpp"
#include "../crypto/crypto.hpp"
#include "../platform.hpp"
#include "commands.hpp"

#include <array>

namespace tnv {

namespace {

// 12 random bytes as unpadded URL-safe Base64: 16 characters.
std::string new_audit_id() {
    // Twelve bytes are 96 bits, exactly 16 Base64 digits of 6 bits, so no padding arises.
    std::array<std::uint8_t, 12> raw{};
    platform().random_bytes(raw);
    return base64url_encode(raw);
}

// An absent value becomes SQL NULL, while an empty string stays an empty string.
db::Status bind_text_or_null(db::Statement& st, int i, const std::optional<std::string>& v) {
    return v ? st.bind_text(i, *v) : st.bind_null(i);
}

// Each step runs only if the one before succeeded, so r ends up holding the first error and the
// INSERT never runs with a parameter left unbound.
db::Status insert_entry(db::Connection& c, const Args& a) {
    const std::string id = new_audit_id();
    const std::int64_t ts = db::now_unix_secs();
    auto st = db::Statement::prepare(
        c,
        "INSERT INTO audit_log (id, action, entity_id, user_id, ts) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return std::unexpected(st.error());
    db::Status r = st->bind_text(1, id);
    if (r) r = st->bind_text(2, a.text("action"));
    if (r) r = bind_text_or_null(*st, 3, a.opt_text("entityId"));
    if (r) r = bind_text_or_null(*st, 4, a.opt_text("userId"));
    if (r) r = st->bind_int64(5, ts);
    if (r) r = st->run();
    return r;
}

// Needs an open session even though the row itself is not encrypted.
CommandResult log_audit_action(Context& ctx, const Args& a) {
    db::Status r;
    {
        // The state is held for the session check and the insert together, then released before
        // the result is turned into a reply.
        auto s = ctx.state.acquire();
        if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
        r = insert_entry(s->db, a);
    }
    if (!r) return std::unexpected(r.error());
    return json(nullptr);
}

} // namespace

void add_audit_commands(CommandList& c) {
    using enum ArgType;
    // The names must match those insert_entry looks up; action is required, the two identifiers
    // may be missing.
    c.add("log_audit_action", {{"action", Text}, {"entityId", OptText}, {"userId", OptText}},
          log_audit_action);
}

} // namespace tnv
