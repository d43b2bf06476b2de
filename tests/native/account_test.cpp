// The account commands: check_account_exists, create_account.
#include "lib/commands/settings.hpp"
#include "lib/crypto/crypto.hpp"
#include "support.hpp"

#include <regex>

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// Exercises account creation through the commands, then reads the settings rows and the session
// state directly to confirm what the replies claim. The tests cover a successful creation, a
// refusal because an account exists, and failures before and during the writes. account_rows()
// takes a copy of the stored keys that can be compared before and after a call, and unwrap()
// repeats the key derivation to recover the data key. State guards live in inner scopes or
// helpers, so they are released before the next command runs.
class AccountTest : public NativeTest {
  protected:
    std::map<std::string, std::string> account_rows() {
        std::map<std::string, std::string> out;
        auto s = state->acquire();
        for (auto k : kAccountKeys) {
            auto v = settings_get(s->db, k);
            // An absent key and a failed read are both left out, but a row holding an empty string
            // is kept.
            if (v && *v) out.emplace(k, **v);
        }
        return out;
    }
    // An error reply also compares unequal to true and so counts as closed.
    bool session_open() { return call("is_session_active") == json(true); }

    // The data key wrapped under the key derived from `secret` and the stored salt.
    std::optional<std::string> unwrap(const std::string& secret, const std::string& salt,
                                      const std::string& wrapped) {
        auto blob = base64url_decode(wrapped);
        EXPECT_TRUE(blob.has_value());
        // EXPECT only records the failure, so each step needs its own return before the value is
        // dereferenced. ASSERT cannot be used in a function that returns a value.
        if (!blob) return std::nullopt;
        // The 32-byte data key plus 28 bytes added by the wrapping.
        EXPECT_EQ(blob->size(), 60u);
        auto kek = derive_kek(secret, salt);
        EXPECT_TRUE(kek.has_value());
        if (!kek) return std::nullopt;
        auto key = decrypt_blob(*kek, *blob);
        EXPECT_TRUE(key.has_value());
        if (!key) return std::nullopt;
        // Copied, because the view points into the local `key`.
        return std::string(key->view());
    }
};

} // namespace

TEST_F(AccountTest, CreationStoresTheEightKeysAndOpensTheSession) {
    EXPECT_EQ(call("check_account_exists"), json(false));
    auto code = call("create_account", {{"password", "482913"}});
    ASSERT_TRUE(code.has_value()) << code.error();
    ASSERT_TRUE(code->is_string());
    const std::string rc = code->get<std::string>();
    EXPECT_TRUE(std::regex_match(rc, std::regex("[0-9A-F]{4}(-[0-9A-F]{4}){3}"))) << rc;

    EXPECT_EQ(call("check_account_exists"), json(true));
    auto rows = account_rows();
    ASSERT_EQ(rows.size(), 8u);
    // Twenty-two unpadded Base64 characters hold 16 bytes. These two salts use the standard
    // alphabet, the next two the URL one. A missing row becomes an empty string through operator[]
    // and fails the match.
    for (const auto* k : {"argon2_salt", "recovery_code_salt"})
        EXPECT_TRUE(std::regex_match(rows[k], std::regex("[A-Za-z0-9+/]{22}"))) << k;
    for (const auto* k : {"kdf_salt", "rec_kdf_salt"})
        EXPECT_TRUE(std::regex_match(rows[k], std::regex("[A-Za-z0-9_-]{22}"))) << k;
    EXPECT_NE(rows["argon2_salt"], rows["recovery_code_salt"]);
    EXPECT_NE(rows["kdf_salt"], rows["rec_kdf_salt"]);

    // Each verifier is the hash of its secret under its own salt.
    EXPECT_EQ(hash_secret("482913", rows["argon2_salt"]), rows["argon2_hash"]);
    EXPECT_EQ(hash_secret(rc, rows["recovery_code_salt"]), rows["recovery_code_hash"]);

    // Both wrappings hold the one data key, which is the session's.
    const auto by_pin = unwrap("482913", rows["kdf_salt"], rows["wrapped_dek"]);
    const auto by_code = unwrap(rc, rows["rec_kdf_salt"], rows["wrapped_dek_recovery"]);
    ASSERT_TRUE(by_pin && by_code);
    EXPECT_EQ(by_pin->size(), 32u);
    EXPECT_EQ(*by_pin, *by_code);
    {
        auto s = state->acquire();
        ASSERT_TRUE(s->dek.has_value());
        // Compares the raw key bytes, so the session must hold the very key that both secrets
        // unwrap.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->dek->data()), 32), *by_pin);
    }

    EXPECT_TRUE(session_open());
    ASSERT_TRUE(
        call("save_setting", {{"keyName", "halvexis_cabinet"}, {"value", {{"nom", "Cabinet"}}}}));
    EXPECT_EQ(call("get_setting", {{"keyName", "halvexis_cabinet"}}), json({{"nom", "Cabinet"}}));
}

TEST_F(AccountTest, AnExistingAccountIsNeverReplaced) {
    {
        auto s = state->acquire();
        ASSERT_TRUE(
            settings_set(s->db, "argon2_salt", "").has_value()); // existence is the row alone
    }
    EXPECT_EQ(call("check_account_exists"), json(true));
    // Holds one entry, the empty salt, so the comparison at the end would show a changed value as
    // well as an added key.
    const auto before = account_rows();
    struct Case {
        std::string pin;
        std::string error;
    };
    // The first PIN has to satisfy the policy, otherwise its error would hide the one about the
    // existing account.
    const std::vector<Case> cases = {
        {"482913", "Un compte existe déjà sur cet appareil"},
        {"123456", "PIN_TOO_WEAK"}, // the policy is checked first
        {"", "PIN_EMPTY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        auto r = call("create_account", {{"password", c.pin}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(account_rows(), before);
    EXPECT_FALSE(session_open());
}

TEST_F(AccountTest, AFailurePartWayLeavesNoAccount) {
    // Run after each failure: no rows, no account reported and no session open.
    const auto expect_nothing = [&] {
        EXPECT_TRUE(account_rows().empty());
        EXPECT_EQ(call("check_account_exists"), json(false));
        EXPECT_FALSE(session_open());
    };
    {
        std::lock_guard lk(plat->m);
        // With no machine identifier the keys cannot be derived, so creation has to fail.
        plat->machine.reset();
    }
    auto r = call("create_account", {{"password", "482913"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error(),
        "machine_uid indisponible — l'app ne peut pas dériver de clé sûre : lecture impossible");
    expect_nothing();
    {
        std::lock_guard lk(plat->m);
        plat->machine = "0123456789abcdef0123456789abcdef\n";
    }

    // The third write fails after "argon2_salt" and "argon2_hash" went in.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.k = 'kdf_salt' "
        "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;");
    r = call("create_account", {{"password", "482913"}});
    ASSERT_FALSE(r.has_value());
    // The trigger's own message reaches the caller unchanged.
    EXPECT_EQ(r.error(), "disque plein");
    // Passes only if the two rows already written were undone along with the failed one.
    expect_nothing();

    sql("DROP TRIGGER refuse;");
    // The same PIN now succeeds. A leftover argon2_salt row would have made this call report an
    // existing account.
    r = call("create_account", {{"password", "482913"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(account_rows().size(), 8u);
    EXPECT_TRUE(session_open());
}
