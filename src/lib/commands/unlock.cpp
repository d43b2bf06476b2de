// Unlocking with the PIN and its lock-out, the PIN change and the reset with the recovery code.
#include "../../migration/database.hpp"
#include "../crypto/crypto.hpp"
#include "../error_texts.hpp"
#include "../platform.hpp"
#include "commands.hpp"
#include "policy.hpp"
#include "settings.hpp"

#include <chrono>
#include <sodium.h>

namespace tnv {

namespace {

using std::chrono::seconds;

// Lock-out after the count of wrong PINs has been raised; 0: none.
std::int64_t lockout_seconds(std::uint32_t failed) {
    if (failed >= 20) return 1800;
    if (failed >= 10) return 300;
    if (failed >= 3) return 30;
    return 0;
}

std::unexpected<std::string> locked(std::int64_t secs) {
    return std::unexpected("LOCKED:" + std::to_string(secs));
}

// Two PHC strings: equal length, then equal bytes.
bool same_phc(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Reads an account key whose absence the caller reports with its own text.
std::expected<std::string, std::string> required_key(db::Connection& c, std::string_view key,
                                                     std::string_view missing) {
    auto v = settings_get(c, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return fail(missing);
    return std::move(**v);
}

// Derives the key-encryption key of `secret` from its salt row and unwraps the data key stored
// under it. The key-encryption key is wiped on every path by its own destructor.
std::expected<Key32, std::string> unwrap_dek(db::Connection& c, std::string_view secret,
                                             std::string_view salt_key,
                                             std::string_view salt_missing,
                                             std::string_view wrapped_key,
                                             std::string_view wrapped_missing) {
    auto salt = required_key(c, salt_key, salt_missing);
    if (!salt) return std::unexpected(salt.error());
    auto kek = derive_kek(secret, *salt);
    if (!kek) return std::unexpected(kek.error());
    auto wrapped = required_key(c, wrapped_key, wrapped_missing);
    if (!wrapped) return std::unexpected(wrapped.error());
    auto blob = base64url_decode(*wrapped);
    if (!blob) return std::unexpected(blob.error());
    auto plain = decrypt_blob(*kek, *blob);
    if (!plain) return std::unexpected(plain.error());
    if (plain->size() != Key32::size()) return fail("DEK invalide");
    Key32 dek;
    std::copy(plain->data(), plain->data() + Key32::size(), dek.data());
    return dek;
}

// Gives the account a new PIN over the unchanged data key: new verifier salt and verifier,
// new key salt and the data key wrapped again. The four rows change in one transaction, so a
// failure part-way leaves the previous PIN working.
db::Status rewrap_under_new_pin(db::Connection& c, std::string_view pin, const Key32& dek) {
    const std::string salt = new_salt_string();
    auto verifier = hash_secret(pin, salt);
    if (!verifier) return std::unexpected(verifier.error());
    auto tx = db::ExclusiveTx::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = settings_set(c, "argon2_salt", salt); !r) return r;
    if (auto r = settings_set(c, "argon2_hash", *verifier); !r) return r;
    const std::string kdf_salt = new_kdf_salt();
    auto kek = derive_kek(pin, kdf_salt);
    if (!kek) return std::unexpected(kek.error());
    if (auto r = settings_set(c, "kdf_salt", kdf_salt); !r) return r;
    auto wrapped = wrap_key(*kek, dek);
    if (!wrapped) return std::unexpected(wrapped.error());
    if (auto r = settings_set(c, "wrapped_dek", *wrapped); !r) return r;
    return tx->commit();
}

CommandResult verify_password(Context& ctx, const Args& a) {
    const std::string& pin = a.text("password");
    auto s = ctx.state.acquire();

    // A lock-out in force is answered without looking at the PIN.
    if (s->locked_until) {
        const auto now = platform().monotonic_now();
        if (now < *s->locked_until) {
            const auto left = std::chrono::duration_cast<seconds>(*s->locked_until - now).count();
            return locked(left + 1);
        }
        s->locked_until.reset();
    }

    auto salt = settings_get(s->db, "argon2_salt");
    if (!salt) return std::unexpected(salt.error());
    if (!*salt) return json(false); // no account: nothing to count
    auto offered = hash_secret(pin, **salt);
    if (!offered) return std::unexpected(offered.error());
    auto stored = settings_get(s->db, "argon2_hash");
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return json(false);

    if (!same_phc(*offered, **stored)) {
        if (s->failed_attempts < UINT32_MAX) ++s->failed_attempts;
        const std::int64_t lock = lockout_seconds(s->failed_attempts);
        if (lock == 0) return json(false);
        s->locked_until = platform().monotonic_now() + seconds(lock);
        return locked(lock);
    }

    // The right PIN ends the count before anything else can fail.
    s->failed_attempts = 0;
    s->locked_until.reset();
    auto dek = unwrap_dek(s->db, pin, "kdf_salt", "kdf_salt manquant — compte corrompu",
                          "wrapped_dek", "wrapped_dek manquant — compte corrompu");
    if (!dek) return std::unexpected(dek.error());
    s->open_session(*dek);
    // The page changes over to the application next, which reads every list first.
    ctx.then(read_lists_ahead);
    return json(true);
}

CommandResult change_password(Context& ctx, const Args& a) {
    const std::string& old_pin = a.text("oldPassword");
    const std::string& new_pin = a.text("newPassword");
    if (auto ok = require_policy(new_pin); !ok) return std::unexpected(ok.error());

    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    auto salt = required_key(s->db, "argon2_salt", "Compte non initialisé");
    if (!salt) return std::unexpected(salt.error());
    auto offered = hash_secret(old_pin, *salt);
    if (!offered) return std::unexpected(offered.error());
    auto stored = required_key(s->db, "argon2_hash", "Hash introuvable");
    if (!stored) return std::unexpected(stored.error());
    // Not counted: the lock-out belongs to verify_password alone.
    if (!same_phc(*offered, *stored)) return fail("Code PIN actuel incorrect");
    auto dek = copy_dek(*s, "Clé de session absente");
    if (!dek) return std::unexpected(dek.error());

    if (auto r = rewrap_under_new_pin(s->db, new_pin, *dek); !r) return std::unexpected(r.error());
    return json(nullptr);
}

CommandResult reset_pin_with_recovery(Context& ctx, const Args& a) {
    const std::string& code = a.text("recoveryCode");
    const std::string& new_pin = a.text("newPin");
    if (auto ok = require_policy(new_pin); !ok) return std::unexpected(ok.error());

    auto s = ctx.state.acquire();
    auto salt = required_key(s->db, "recovery_code_salt", "Aucun code de récupération configuré");
    if (!salt) return std::unexpected(salt.error());
    auto stored = required_key(s->db, "recovery_code_hash", "Hash du code introuvable");
    if (!stored) return std::unexpected(stored.error());
    auto offered = hash_secret(code, *salt);
    if (!offered) return std::unexpected(offered.error());
    // A wrong code is not counted either.
    if (!same_phc(*offered, *stored)) return json(false);

    auto dek = unwrap_dek(s->db, code, "rec_kdf_salt", "rec_kdf_salt manquant",
                          "wrapped_dek_recovery", "wrapped_dek_recovery manquant");
    if (!dek) return std::unexpected(dek.error());
    if (auto r = rewrap_under_new_pin(s->db, new_pin, *dek); !r) return std::unexpected(r.error());
    s->open_session(*dek);
    // The page changes over to the application next, which reads every list first.
    ctx.then(read_lists_ahead);
    return json(true);
}

} // namespace

void add_unlock_commands(CommandList& c) {
    using enum ArgType;
    c.add("verify_password", {{"password", Text, kSecret}}, verify_password);
    c.add("change_password", {{"oldPassword", Text, kSecret}, {"newPassword", Text, kSecret}},
          change_password);
    c.add("reset_pin_with_recovery", {{"recoveryCode", Text, kSecret}, {"newPin", Text, kSecret}},
          reset_pin_with_recovery);
}

} // namespace tnv
