// Unlocking with the PIN and its lock-out, the PIN change and the reset with the recovery code.
#include "lib/commands/settings.hpp"
#include "lib/crypto/crypto.hpp"
#include "support.hpp"

using namespace tnv;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tnv::test::NativeTest;

namespace {

// kPin and kNewPin have to satisfy the PIN policy, since accounts are created with the first and
// changed to the second. kWrong is well formed but belongs to no account here.
constexpr const char* kPin = "482915";
constexpr const char* kBlankThenPin = " 482915";
constexpr const char* kWrong = "735102";
constexpr const char* kNewPin = "619374";

// Gives the error the same type as a command's answer, so one EXPECT_EQ checks both that the call
// failed and its exact text. An error never equals a JSON value, not even json(false).
CommandResult err(const std::string& s) {
    return std::unexpected(s);
}
// A lock-out is reported as an error, unlike a wrong PIN, which is the value false. For 30 seconds
// the text is "LOCKED:30".
CommandResult locked(int secs) {
    return err("LOCKED:" + std::to_string(secs));
}

class UnlockTest : public NativeTest {
  protected:
    // An account with kPin, its session locked again; keeps the recovery code and the data key.
    void make_account() {
        // A failed ASSERT in this helper returns from the helper alone; the test that called it
        // runs on with recovery and dek not renewed.
        auto code = call("create_account", {{"password", kPin}});
        ASSERT_TRUE(code.has_value()) << code.error();
        recovery = code->get<std::string>();
        {
            // The key must be copied while the session is still open, because create_account
            // leaves it there and the session is locked right after. The block drops the acquired
            // state before that next command.
            auto s = state->acquire();
            dek = *s->dek;
        }
        ASSERT_EQ(call("lock_session"), json(nullptr));
    }

    CommandResult verify(const std::string& pin) {
        return call("verify_password", {{"password", pin}});
    }
    CommandResult change(const std::string& old_pin, const std::string& new_pin) {
        return call("change_password", {{"oldPassword", old_pin}, {"newPassword", new_pin}});
    }
    CommandResult reset(const std::string& code, const std::string& new_pin) {
        return call("reset_pin_with_recovery", {{"recoveryCode", code}, {"newPin", new_pin}});
    }
    // A command that fails also counts as not open, because an error does not equal json(true).
    bool session_open() { return call("is_session_active") == json(true); }
    std::uint32_t failed() { return state->acquire()->failed_attempts; }
    // Compares the 32 bytes with the key kept by make_account, and is false when the session has
    // no key. This tells a data key that was wrapped again from one that was replaced.
    bool session_holds_account_key() {
        auto s = state->acquire();
        return s->dek && std::equal(s->dek->data(), s->dek->data() + 32, dek.data());
    }
    // Rows that are absent or can't be read are left out of the map. Comparing two maps therefore
    // shows removed rows as well as changed ones.
    std::map<std::string, std::string> account_rows() {
        std::map<std::string, std::string> out;
        auto s = state->acquire();
        for (auto k : kAccountKeys)
            if (auto v = settings_get(s->db, k); v && *v) out.emplace(k, **v);
        return out;
    }
    void delete_row(const std::string& key) { sql("DELETE FROM settings WHERE k = '" + key + "'"); }
    // Makes every later write of one settings key fail.
    void refuse_writes_of(const std::string& key) {
        // The trigger fires on INSERT, so it catches writes made that way and not a plain UPDATE.
        // ABORT undoes the statement and hands its message to the caller. The trigger stays in the
        // database, and its fixed name must be dropped before it can be created again.
        sql("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.k = '" + key +
            "' BEGIN SELECT RAISE(ABORT, 'écriture refusée'); END");
    }

    std::string recovery;
    Key32 dek;
};

} // namespace

TEST_F(UnlockTest, LockOutGrowsWithTheCountOfWrongPins) {
    make_account();
    EXPECT_EQ(verify(kWrong), json(false));
    // The PIN is not trimmed: with a blank in front it is another, wrong, PIN.
    EXPECT_EQ(verify(kBlankThenPin), json(false));
    // The third wrong PIN already gets the lock as its answer; the two before it got false.
    EXPECT_EQ(verify(kWrong), locked(30));

    // During the lock-out the PIN is not looked at, the right one included.
    plat->advance_monotonic(milliseconds(1));
    // The answer is the whole seconds left plus one: 29.999 s gives 30, exactly 29 s also gives
    // 30, and 0.5 s gives 1.
    EXPECT_EQ(verify(kPin), locked(30));
    EXPECT_FALSE(session_open());
    plat->advance_monotonic(milliseconds(999)); // 29 s left
    EXPECT_EQ(verify(kWrong), locked(30));
    plat->advance_monotonic(milliseconds(28500)); // 0.5 s left
    EXPECT_EQ(verify(kWrong), locked(1));
    // Still 3, because the three tries made during the lock-out, two of them wrong, were not
    // counted.
    EXPECT_EQ(failed(), 3u);

    // Once it has run out, every further wrong PIN locks again at once.
    for (std::uint32_t count = 4; count <= 21; ++count) {
        SCOPED_TRACE(count);
        // 1800 s is the longest lock in the table below, so this step ends whichever one the
        // previous round started.
        plat->advance_monotonic(seconds(1800));
        // Counts 4 to 9 lock for 30 s, 10 to 19 for 300 s, and from 20 on for 1800 s. The loop
        // crosses both thresholds and goes one past the last.
        const int expected = count >= 20 ? 1800 : count >= 10 ? 300 : 30;
        EXPECT_EQ(verify(kWrong), locked(expected));
    }

    plat->advance_monotonic(seconds(1800));
    EXPECT_EQ(verify(kPin), json(true));
    EXPECT_TRUE(session_holds_account_key());
    EXPECT_EQ(failed(), 0u);
    // After a success the count starts over, so this wrong PIN is a first one again and gets
    // false, not a lock.
    EXPECT_EQ(verify(kWrong), json(false));
}

TEST_F(UnlockTest, LockOutEndsExactlyAtItsDeadline) {
    make_account();
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(verify(kWrong), json(false));
    ASSERT_EQ(verify(kWrong), locked(30));
    // With 1 ms left even the right PIN is refused. The next step reaches 30000 ms exactly, where
    // the lock no longer holds; the refused try has not prolonged it.
    plat->advance_monotonic(milliseconds(29999));
    EXPECT_EQ(verify(kPin), locked(1));
    plat->advance_monotonic(milliseconds(1));
    EXPECT_EQ(verify(kPin), json(true));
}

TEST_F(UnlockTest, WithoutAnAccountEveryPinIsFalseAndUncounted) {
    // Five tries are more than the three that would lock an existing account.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(verify(kPin), json(false));
    EXPECT_EQ(failed(), 0u);
    EXPECT_FALSE(state->acquire()->locked_until.has_value());
    EXPECT_FALSE(session_open());
}

TEST_F(UnlockTest, RightPinOnABrokenAccountResetsTheCountButKeepsTheSessionLocked) {
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::string error; // empty: any decoder text
    };
    // The damage leaves argon2_hash alone, so the PIN itself is still found right. The cases then
    // fail at successive stages: reading the rows, decoding the wrapped key, decrypting it, and
    // checking its length.
    const std::vector<Case> cases = {
        {"no kdf_salt", [&] { delete_row("kdf_salt"); }, "kdf_salt manquant — compte corrompu"},
        {"no wrapped_dek", [&] { delete_row("wrapped_dek"); },
         "wrapped_dek manquant — compte corrompu"},
        {"padded wrapped_dek",
         [&] { sql("UPDATE settings SET v = v || '=' WHERE k = 'wrapped_dek'"); }, ""},
        {"foreign wrapped_dek",
         [&] {
             // Wraps the real data key under a key that does not come from the PIN. The row
             // decodes well, so the failure comes from the decryption.
             Key32 other;
             other.data()[0] = 7;
             auto w = wrap_key(other, dek);
             ASSERT_TRUE(w.has_value());
             sql("UPDATE settings SET v = '" + *w + "' WHERE k = 'wrapped_dek'");
         },
         "déchiffrement échoué — clé ou données corrompues"},
        {"short data key",
         [&] {
             // Derives the key that belongs to kPin and the stored salt, so decryption succeeds
             // and the length alone is wrong: 16 bytes where 32 are needed.
             auto salt = account_rows()["kdf_salt"];
             auto kek = derive_kek(kPin, salt);
             ASSERT_TRUE(kek.has_value());
             const std::uint8_t sixteen[16] = {1};
             auto blob = encrypt_blob(*kek, sixteen);
             ASSERT_TRUE(blob.has_value());
             sql("UPDATE settings SET v = '" + base64url_encode(*blob) +
                 "' WHERE k = 'wrapped_dek'");
         },
         "DEK invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Removes the previous case's account but keeps the schema marker, so make_account starts
        // from a database without an account.
        sql("DELETE FROM settings WHERE k <> 'schema_version'");
        make_account();
        c.damage();
        // Brings the count to 1 first. Otherwise the zero expected below would not show that the
        // right PIN had reset it.
        ASSERT_EQ(verify(kWrong), json(false));
        auto r = verify(kPin);
        ASSERT_FALSE(r.has_value());
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(failed(), 0u);
        EXPECT_FALSE(session_open());
    }
}

TEST_F(UnlockTest, MissingVerifierAnswersFalseWithoutCounting) {
    make_account();
    delete_row("argon2_hash");
    // With no hash to compare against, the right PIN gets the same answer as on a database without
    // an account, not the corrupt-account error that a missing kdf_salt gives.
    EXPECT_EQ(verify(kPin), json(false));
    EXPECT_EQ(verify(kWrong), json(false));
    EXPECT_EQ(failed(), 0u);
}

TEST_F(UnlockTest, ChangeReplacesThePinAndKeepsDataKeyAndRecoveryCode) {
    make_account();
    ASSERT_EQ(verify(kPin), json(true));
    // Four wrong PINs, one more than verify_password allows before locking, and the answer stays
    // the same.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(change(kWrong, kNewPin), err("Code PIN actuel incorrect"));
    EXPECT_EQ(failed(), 0u); // not counted: verify_password is not locked out by it
    const auto before = account_rows();

    EXPECT_EQ(change(kPin, kNewPin), json(nullptr));
    EXPECT_TRUE(session_holds_account_key());
    const auto after = account_rows();
    // Both salts are renewed along with the hash and the wrapped key. The data key inside stays
    // the same, which is why the recovery rows below can remain untouched.
    for (auto k : {"argon2_salt", "argon2_hash", "kdf_salt", "wrapped_dek"})
        EXPECT_NE(before.at(k), after.at(k)) << k;
    for (auto k :
         {"recovery_code_salt", "recovery_code_hash", "rec_kdf_salt", "wrapped_dek_recovery"})
        EXPECT_EQ(before.at(k), after.at(k)) << k;

    ASSERT_EQ(call("lock_session"), json(nullptr));
    EXPECT_EQ(verify(kPin), json(false));
    EXPECT_EQ(verify(kNewPin), json(true));
    EXPECT_TRUE(session_holds_account_key());
    ASSERT_EQ(call("lock_session"), json(nullptr));
    // The recovery wrapping was made before the PIN change and still yields the account's key.
    EXPECT_EQ(reset(recovery, kPin), json(true));
    EXPECT_TRUE(session_holds_account_key());
}

TEST_F(UnlockTest, ChangeChecksInTheirOrder) {
    make_account();
    // The new PIN's policy comes first, even on a locked session.
    EXPECT_EQ(change(kPin, "111111"), err("PIN_TOO_WEAK"));
    EXPECT_EQ(change(kPin, kNewPin), err("Non authentifié"));

    // An open session without its data key: the current PIN is checked before the key.
    {
        // Sets the flag directly and leaves the key absent, to reach the check that comes after
        // the PIN.
        auto s = state->acquire();
        s->authenticated = true;
    }
    EXPECT_EQ(change(kWrong, kNewPin), err("Code PIN actuel incorrect"));
    EXPECT_EQ(change(kPin, kNewPin), err("Clé de session absente"));
    // The key is still absent, yet the missing hash is reported, so the rows are read before the
    // key is checked. Once the salt is gone too, its error replaces the hash's: the salt is read
    // first.
    delete_row("argon2_hash");
    EXPECT_EQ(change(kPin, kNewPin), err("Hash introuvable"));
    delete_row("argon2_salt");
    EXPECT_EQ(change(kPin, kNewPin), err("Compte non initialisé"));
}

TEST_F(UnlockTest, ResetWithTheRecoveryCodeOpensTheSessionUnderTheNewPin) {
    make_account();
    const auto before = account_rows();
    std::string lower = recovery;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Makes sure the code contains a letter; without one the lower-case copy would be the right
    // code and the next check would mean nothing.
    ASSERT_NE(lower, recovery);
    EXPECT_EQ(reset(lower, kNewPin), json(false));
    EXPECT_EQ(reset("0000-0000-0000-0000", kNewPin), json(false));
    // A refused new PIN is reported before the code is looked at.
    EXPECT_EQ(reset("0000-0000-0000-0000", "123456"), err("PIN_TOO_WEAK"));
    // Refused resets write nothing, do not open the session and do not add to the wrong-PIN count.
    EXPECT_EQ(account_rows(), before);
    EXPECT_FALSE(session_open());
    EXPECT_EQ(failed(), 0u);

    EXPECT_EQ(reset(recovery, kNewPin), json(true));
    EXPECT_TRUE(session_open());
    EXPECT_TRUE(session_holds_account_key());
    ASSERT_EQ(call("lock_session"), json(nullptr));
    EXPECT_EQ(verify(kPin), json(false));
    EXPECT_EQ(verify(kNewPin), json(true));
    // The same code keeps working.
    ASSERT_EQ(call("lock_session"), json(nullptr));
    EXPECT_EQ(reset(recovery, kPin), json(true));
}

TEST_F(UnlockTest, ResetLeavesARunningLockOutInPlaceAcrossLockSession) {
    make_account();
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(verify(kWrong), json(false));
    ASSERT_EQ(verify(kWrong), locked(30));
    // The reset succeeds and opens the session while verify_password is still locked out, because
    // it does not consult the lock.
    ASSERT_EQ(reset(recovery, kNewPin), json(true));
    ASSERT_EQ(call("lock_session"), json(nullptr));
    // 30 s less 10.5 s leaves 19.5 s, reported as 20. The new PIN is right and still has to wait.
    plat->advance_monotonic(milliseconds(10500));
    EXPECT_EQ(verify(kNewPin), locked(20));
    // 10.5 s and 19.5 s make exactly 30 s, so the next try is looked at and counted as the fourth.
    // Had the reset cleared the count, it would get false.
    plat->advance_monotonic(milliseconds(19500));
    // The count goes on from the earlier wrong PINs.
    EXPECT_EQ(verify(kWrong), locked(30));
    EXPECT_EQ(failed(), 4u);
}

TEST_F(UnlockTest, ResetNamesTheFirstMissingRecoveryRow) {
    make_account();
    struct Case {
        std::string row, error;
    };
    // Each case removes one more row, last to first, so the first missing one is named.
    const std::vector<Case> cases = {
        {"wrapped_dek_recovery", "wrapped_dek_recovery manquant"},
        {"rec_kdf_salt", "rec_kdf_salt manquant"},
        {"recovery_code_hash", "Hash du code introuvable"},
        {"recovery_code_salt", "Aucun code de récupération configuré"},
    };
    // Rows stay deleted from one round to the next. With the last two gone, for instance, the
    // error names rec_kdf_salt, which is read before wrapped_dek_recovery.
    for (const auto& c : cases) {
        delete_row(c.row);
        EXPECT_EQ(reset(recovery, kNewPin), err(c.error));
        EXPECT_FALSE(session_open());
    }
    // Unlocking by PIN uses its own rows, so losing all four recovery rows does not affect it.
    EXPECT_EQ(verify(kPin), json(true));
}

TEST_F(UnlockTest, AFailedRewriteKeepsTheOldPin) {
    for (const auto* key : {"argon2_hash", "kdf_salt", "wrapped_dek"}) {
        SCOPED_TRACE(key);
        restart();
        // The trigger of the previous round must go before make_account, which has to write the
        // very key it refuses.
        sql("DROP TRIGGER IF EXISTS refuse");
        sql("DELETE FROM settings WHERE k <> 'schema_version'");
        make_account();
        const auto before = account_rows();
        refuse_writes_of(key);

        EXPECT_EQ(reset(recovery, kNewPin), err("écriture refusée"));
        EXPECT_FALSE(session_open());
        // Shows that the old PIN survived the failed reset, and opens the session that
        // change_password needs.
        ASSERT_EQ(verify(kPin), json(true));
        EXPECT_EQ(change(kPin, kNewPin), err("écriture refusée"));
        // Equal rows mean that whatever was written before the refused row was undone as well. A
        // new hash beside an old wrapped key would leave an account that neither PIN opens.
        EXPECT_EQ(account_rows(), before);

        ASSERT_EQ(call("lock_session"), json(nullptr));
        EXPECT_EQ(verify(kNewPin), json(false));
        EXPECT_EQ(verify(kPin), json(true));
    }
}
