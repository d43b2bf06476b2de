// Account commands: check_account_exists, create_account.
#include "../crypto/crypto.hpp"
#include "../platform.hpp"
#include "commands.hpp"
#include "migration/database.hpp"
#include "policy.hpp"
#include "settings.hpp"

namespace tnv {

namespace {

CommandResult check_account_exists(Context& ctx, const Args&) {
    auto s = ctx.state.acquire();
    // The salt row alone stands for the account; its value is never read, only whether a row came
    // back.
    auto st = db::Statement::prepare(s->db, "SELECT v FROM settings WHERE k = 'argon2_salt'");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return json(*row);
}

// Stores two independent ways to the same random data key, one through the password and one
// through a recovery code, then opens the session and returns the code.
CommandResult create_account(Context& ctx, const Args& args) {
    const std::string& password = args.text("password");
    // Checked first, so a refused password costs neither the state nor a hash.
    if (auto ok = require_policy(password); !ok) return std::unexpected(ok.error());

    // Held until the function returns, so the existence check, the writes and the session opening
    // work on one acquired state.
    auto s = ctx.state.acquire();
    // Two layers: the outer result is a database failure, the inner one tells whether the setting
    // exists.
    auto existing = settings_get(s->db, "argon2_salt");
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return std::unexpected(std::string("Un compte existe déjà sur cet appareil"));

    // All eight rows or none: a half-written account could neither be unlocked nor replaced.
    auto tx = db::ExclusiveTx::begin(s->db);
    if (!tx) return std::unexpected(tx.error());

    const std::string salt = new_salt_string();
    auto hash = hash_secret(password, salt);
    if (!hash) return std::unexpected(hash.error());
    if (auto w = settings_set(s->db, "argon2_salt", salt); !w) return std::unexpected(w.error());
    if (auto w = settings_set(s->db, "argon2_hash", *hash); !w) return std::unexpected(w.error());

    // The data key is random, not derived from the password. That is what lets it be wrapped
    // twice, under unrelated secrets.
    Key32 dek;
    platform().random_bytes(dek.span());
    // A second salt, separate from the one used for the stored hash, so the hash in settings and
    // the key-encryption key are derived from the same password with different inputs.
    const std::string kdf_salt = new_kdf_salt();
    auto kek = derive_kek(password, kdf_salt);
    if (!kek) return std::unexpected(kek.error());
    if (auto w = settings_set(s->db, "kdf_salt", kdf_salt); !w) return std::unexpected(w.error());
    auto wrapped = wrap_key(*kek, dek);
    if (!wrapped) return std::unexpected(wrapped.error());
    if (auto w = settings_set(s->db, "wrapped_dek", *wrapped); !w)
        return std::unexpected(w.error());

    // The code is never written to settings: only its salted hash and the data key wrapped under
    // it are kept.
    const std::string code = generate_recovery_code();
    const std::string rec_salt = new_salt_string();
    auto rec_hash = hash_secret(code, rec_salt);
    if (!rec_hash) return std::unexpected(rec_hash.error());
    if (auto w = settings_set(s->db, "recovery_code_salt", rec_salt); !w)
        return std::unexpected(w.error());
    if (auto w = settings_set(s->db, "recovery_code_hash", *rec_hash); !w)
        return std::unexpected(w.error());

    const std::string rec_kdf_salt = new_kdf_salt();
    auto rec_kek = derive_kek(code, rec_kdf_salt);
    if (!rec_kek) return std::unexpected(rec_kek.error());
    if (auto w = settings_set(s->db, "rec_kdf_salt", rec_kdf_salt); !w)
        return std::unexpected(w.error());
    // Must wrap the same dek as above; with another key, the recovery code would open none of the
    // records saved under the password.
    auto rec_wrapped = wrap_key(*rec_kek, dek);
    if (!rec_wrapped) return std::unexpected(rec_wrapped.error());
    if (auto w = settings_set(s->db, "wrapped_dek_recovery", *rec_wrapped); !w)
        return std::unexpected(w.error());
    // Commit comes before the session opens. The other way round, a failed commit would leave a
    // session encrypting under a key that no stored row can give back.
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());

    // Both key-encryption keys and this copy of the data key wipe themselves on the way out.
    s->open_session(dek);
    // The plain code leaves here once; nothing stored can reproduce it.
    return json(code);
}

} // namespace

void add_account_commands(CommandList& c) {
    using enum ArgType;
    c.add("check_account_exists", {}, check_account_exists, Effect::ReadsOnly);
    c.add("create_account", {{"password", Text, kSecret}}, create_account);
}

} // namespace tnv
