// Settings rows and the commands get_setting, save_setting.
#include "settings.hpp"

#include "../crypto/crypto.hpp"
#include "commands.hpp"
#include "prescriptions.hpp"

#include <algorithm>

namespace tnv {

// Three outcomes: an error, an empty optional when the row does not exist, or the stored text.
// Callers therefore test twice, as get_setting does with !stored and then !*stored.
std::expected<std::optional<std::string>, std::string> settings_get(db::Connection& c,
                                                                    std::string_view key) {
    const auto fail = [] { return std::unexpected(std::string("settings_get")); };
    auto st = db::Statement::prepare(c, "SELECT v FROM settings WHERE k = ?1");
    if (!st || !st->bind_text(1, key)) return fail();
    auto row = st->step();
    if (!row) return fail();
    if (!*row) return std::optional<std::string>{};
    // SQLite would convert a number or a blob to text on request, so the type is checked before
    // the column is read; a NULL value is an error too, not an absent row.
    if (st->column_type(0) != SQLITE_TEXT) return fail();
    return std::optional<std::string>(st->column_text(0));
}

// Opens no transaction of its own, which lets rewrap_under_new_pin group several calls into one
// that commits or fails as a whole.
db::Status settings_set(db::Connection& c, std::string_view key, std::string_view value) {
    auto st = db::Statement::prepare(c, "INSERT OR REPLACE INTO settings (k, v) VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_text(1, key); !b) return b;
    if (auto b = st->bind_text(2, value); !b) return b;
    return st->run();
}

// The encrypted blob is binary while settings_get accepts only text values, hence the Base64 step
// after encryption.
std::expected<std::string, std::string> encode_setting_value(const Key32& key,
                                                             const nlohmann::json& value) {
    auto blob = encrypt_json(key, value);
    if (!blob) return std::unexpected(blob.error());
    return base64url_encode(*blob);
}

// Undoes encode_setting_value in reverse order and needs the same key. Text that is not valid
// Base64 is refused before any decryption is tried.
std::expected<nlohmann::json, std::string> decode_setting_value(const Key32& key,
                                                                std::string_view stored) {
    auto blob = base64url_decode(stored);
    if (!blob) return std::unexpected(blob.error());
    return decrypt_json(key, *blob);
}

namespace {

// Rows that are not page settings: writing an encoded value over them would break the account
// or the schema version.
bool is_reserved_key(std::string_view key) {
    return key == "schema_version" || std::ranges::find(kAccountKeys, key) != kAccountKeys.end();
}

CommandResult get_setting(Context& ctx, const Args& args) {
    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    auto dek = copy_dek(*s);
    if (!dek) return std::unexpected(dek.error());
    auto stored = settings_get(s->db, args.text("keyName"));
    if (!stored) return std::unexpected(stored.error());
    // An absent setting answers null, which the page cannot tell from a setting saved as JSON
    // null.
    if (!*stored) return json(nullptr);
    return decode_setting_value(*dek, **stored);
}

CommandResult save_setting(Context& ctx, const Args& args) {
    const std::string& key = args.text("keyName");
    const json& value = args.value("value");
    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    // Refused before the value is validated or encrypted. The account rows are read back as plain
    // text by the unlock commands: an encoded value over "argon2_hash", for example, would never
    // equal a computed verifier, so no PIN would match.
    if (is_reserved_key(key))
        return std::unexpected("Clé réservée : « " + key +
                               " » ne peut pas être écrite comme réglage");
    // Only this key has its value checked for content; under other unreserved keys the JSON is
    // stored as it comes.
    if (key == "halvexis_profil") {
        if (auto ok = validate_profile(value); !ok) return std::unexpected(ok.error());
    }
    auto dek = copy_dek(*s);
    if (!dek) return std::unexpected(dek.error());
    auto encoded = encode_setting_value(*dek, value);
    if (!encoded) return std::unexpected(encoded.error());
    if (auto w = settings_set(s->db, key, *encoded); !w) return std::unexpected(w.error());
    return json(nullptr);
}

} // namespace

void add_settings_commands(CommandList& c) {
    using enum ArgType;
    c.add("get_setting", {{"keyName", Text}}, get_setting, Effect::ReadsOnly);
    c.add("save_setting", {{"keyName", Text}, {"value", Json}}, save_setting);
}

} // namespace tnv
