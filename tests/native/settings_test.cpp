// The settings rows, their value encoding and the commands get_setting, save_setting.
#include "lib/commands/settings.hpp"
#include "lib/crypto/crypto.hpp"
#include "support.hpp"

#include <regex>

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// Pairs the two ways to a setting: the commands through the dispatcher, and the row itself through
// settings_get and settings_set. A test can so compare what was answered with what is stored. The
// session is still closed after SetUp; a test that needs it open calls open_session().
class SettingsTest : public NativeTest {
  protected:
    void SetUp() override {
        NativeTest::SetUp();
        // A fixed key, shared by open_session() and plaintext(): a row written by the command can
        // be decrypted here because both use this member.
        std::fill_n(key.data(), key.size(), 0x42);
    }
    // The object from acquire() is a temporary that dies at the end of the statement, so the state
    // is not held when the next command runs.
    void open_session() { state->acquire()->open_session(key); }

    // There are two layers: the result says whether the read worked, the optional inside it
    // whether the row exists. A failed read is reported here and then looks like an absent row to
    // the caller.
    std::optional<std::string> stored(std::string_view k) {
        auto s = state->acquire();
        auto v = settings_get(s->db, k);
        EXPECT_TRUE(v.has_value());
        return v ? *v : std::nullopt;
    }
    // Writes the text as it is, without encryption or a check of the key, so tests can plant rows
    // that save_setting would refuse or not produce.
    void store(std::string_view k, std::string_view v) {
        auto s = state->acquire();
        ASSERT_TRUE(settings_set(s->db, k, v).has_value());
    }
    // Every row, to show that a refused command changed nothing.
    std::vector<std::pair<std::string, std::string>> rows() {
        // The order by key lets two snapshots be compared with ==. A step that fails ends the list
        // like the last row does.
        auto s = state->acquire();
        auto st = db::Statement::prepare(s->db, "SELECT k, v FROM settings ORDER BY k");
        std::vector<std::pair<std::string, std::string>> out;
        while (st && st->step().value_or(false))
            out.emplace_back(st->column_text(0), st->column_text(1));
        return out;
    }
    // Undoes the storage encoding: base64url first, then decryption under the fixture's key. A
    // failure comes back as its text in angle brackets, so a comparison that fails shows which
    // step refused.
    std::string plaintext(const std::string& v) {
        auto blob = base64url_decode(v);
        if (!blob) return "<" + blob.error() + ">";
        auto plain = decrypt_blob(key, *blob);
        return plain ? std::string(plain->view()) : "<" + plain.error() + ">";
    }

    // Folds both outcomes into one json value: a refusal becomes a string starting with "ERR ", so
    // one comparison with null checks success and answer together.
    json save(std::string_view k, json v) {
        auto r = call("save_setting", {{"keyName", k}, {"value", std::move(v)}});
        return r ? *r : json("ERR " + r.error());
    }

    Key32 key;
};

} // namespace

TEST_F(SettingsTest, ValuesAreStoredAsCompactSortedJsonUnderTheDataKey) {
    open_session();
    EXPECT_EQ(call("get_setting", {{"keyName", "halvexis_prefs"}}), json(nullptr)); // never written

    // The keys are given as b, a and y, x, and the stored text must have them sorted at both
    // levels, without spaces and with é unescaped.
    const json value = json::parse(R"({"b": [1, 2], "a": {"y": "é", "x": null}})");
    ASSERT_EQ(save("halvexis_prefs", value), json(nullptr));
    const auto first = stored("halvexis_prefs");
    ASSERT_TRUE(first.has_value());
    // regex_match covers the whole text, so padding with = or a + or / from the ordinary base64
    // alphabet would fail.
    EXPECT_TRUE(std::regex_match(*first, std::regex("[A-Za-z0-9_-]+"))) << *first;
    EXPECT_EQ(plaintext(*first), R"({"a":{"x":null,"y":"é"},"b":[1,2]})");
    EXPECT_EQ(call("get_setting", {{"keyName", "halvexis_prefs"}}), value);

    // The same value again is sealed under a fresh nonce and still reads back.
    ASSERT_EQ(save("halvexis_prefs", value), json(nullptr));
    // A vanished row would also compare unequal here; the read on the next line rules that out.
    EXPECT_NE(stored("halvexis_prefs"), first);
    EXPECT_EQ(call("get_setting", {{"keyName", "halvexis_prefs"}}), value);

    // Keys are exact, case included.
    EXPECT_EQ(call("get_setting", {{"keyName", "HALVEXIS_PREFS"}}), json(nullptr));
}

// get_setting answers null both for a stored null and for a missing row, so the row itself is
// inspected to tell them apart.
TEST_F(SettingsTest, NullIsStoredAsAValue) {
    open_session();
    ASSERT_EQ(save("halvexis_ordonnances", nullptr), json(nullptr));
    const auto v = stored("halvexis_ordonnances");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(plaintext(*v), "null");
    EXPECT_EQ(call("get_setting", {{"keyName", "halvexis_ordonnances"}}), json(nullptr));
}

TEST_F(SettingsTest, UnreadableStoredTextsAreRefused) {
    open_session();
    Key32 other;
    std::fill_n(other.data(), other.size(), 0x17);
    // Builds a row the way the command does but with a free choice of key and plain text, so that
    // a text can be right at one layer and wrong at the next.
    const auto seal = [](const Key32& k, std::string_view plain) {
        return base64url_encode(*encrypt_blob(
            k, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())));
    };
    const std::string good = seal(key, "1");
    struct Case {
        std::string name;
        std::string v;
        std::string error; // empty: any decoder text
    };
    // The cases go inwards through the layers. The first two break the base64url text, by padding
    // and by a + in place of the last character. Twelve bytes decode but are too short to decrypt,
    // another key fails decryption, and abc decrypts well but is not JSON.
    const std::vector<Case> cases = {
        {"padded", good + "==", ""},
        {"foreign", good.substr(0, good.size() - 1) + "+", ""},
        {"short", base64url_encode(Bytes(12, 1)), "blob chiffré trop court"},
        {"other key", seal(other, "1"), "déchiffrement échoué — clé ou données corrompues"},
        {"not json", seal(key, "abc"), "JSON invalide après déchiffrement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store("halvexis_x", c.v);
        auto r = call("get_setting", {{"keyName", "halvexis_x"}});
        ASSERT_FALSE(r.has_value());
        if (c.error.empty())
            EXPECT_FALSE(r.error().empty());
        else
            EXPECT_EQ(r.error(), c.error);
    }
    // The x'00' literal stores a blob instead of text. The read of the row itself refuses it, so
    // the error comes from settings_get and no decoding is tried.
    sql("INSERT OR REPLACE INTO settings (k, v) VALUES ('halvexis_x', x'00')");
    auto blob_row = call("get_setting", {{"keyName", "halvexis_x"}});
    ASSERT_FALSE(blob_row.has_value());
    EXPECT_EQ(blob_row.error(), "settings_get");
}

TEST_F(SettingsTest, AccountRowsAndSchemaVersionAreNeitherReadNorOverwritten) {
    open_session();
    // Planted past the command, since save_setting refuses account keys.
    store("argon2_salt", "c2VpemUtb2N0ZXRzLXNlbA");
    store("argon2_hash", "$argon2id$v=19$m=65536,t=3,p=1$c2VpemUtb2N0ZXRzLXNlbA$"
                         "DYojYpnUWSMmTtrkVXyaNWVGxLmGe1n8VJBPDdFkbjU");
    const auto before = rows();
    for (const std::string k : {"argon2_hash", "schema_version"}) {
        SCOPED_TRACE(k);
        auto r = call("get_setting", {{"keyName", k}});
        ASSERT_FALSE(r.has_value());
        EXPECT_FALSE(r.error().empty());
    }
    // Taken from the program's own list, so a key added there is tested here too.
    std::vector<std::string> reserved(kAccountKeys.begin(), kAccountKeys.end());
    reserved.push_back("schema_version");
    for (const auto& k : reserved) {
        SCOPED_TRACE(k);
        auto r = call("save_setting", {{"keyName", k}, {"value", "x"}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Clé réservée : « " + k + " » ne peut pas être écrite comme réglage");
    }
    EXPECT_EQ(rows(), before);
}

TEST_F(SettingsTest, SessionChecksComeFirstAndTouchNothing) {
    // This text was not sealed with a key, so a command that decoded the row before checking the
    // session would give another error than the one expected.
    store("halvexis_prefs", "AAAA");
    const auto before = rows();
    const auto expect_error = [&](const std::string& text) {
        // One key has a row, one has none and one is reserved: reading must answer the same for
        // the three, and so reveal nothing about the row.
        for (const std::string k : {"halvexis_prefs", "halvexis_profil", "argon2_salt"}) {
            SCOPED_TRACE(k + " / " + text);
            auto g = call("get_setting", {{"keyName", k}});
            ASSERT_FALSE(g.has_value());
            EXPECT_EQ(g.error(), text);
            // The value 1 must get past the profile check too, or halvexis_profil would answer
            // with the profile's text in the second round.
            auto s = call("save_setting", {{"keyName", k}, {"value", 1}});
            ASSERT_FALSE(s.has_value());
            // The order of checks on saving shows here: authentication, then the reserved key,
            // then the data key. With authentication given, argon2_salt is refused before the
            // missing data key is noticed.
            if (k == "argon2_salt" && text != "Non authentifié") continue; // refused as reserved
            EXPECT_EQ(s.error(), text);
        }
        EXPECT_EQ(rows(), before);
    };
    expect_error("Non authentifié");
    state->acquire()->authenticated = true; // open, but without its data key
    expect_error("Session non chiffrée");
}

TEST_F(SettingsTest, InvalidProfileIsRefusedBeforeTheDataKeyAndNotStored) {
    // The two profiles differ in the version alone: 2 is refused, 1 is accepted.
    const json invalid = {{"nom", "Dr X"}, {"ordonnance", {{"version", 2}, {"language", "fr"}}}};
    const json valid = {{"nom", "Dr X"}, {"ordonnance", {{"version", 1}, {"language", "fr"}}}};
    open_session();
    const auto before = rows();
    auto r = call("save_setting", {{"keyName", "halvexis_profil"}, {"value", invalid}});
    ASSERT_FALSE(r.has_value());
    // Kept to be compared with the refusal at the end, which must be the same although the data
    // key is gone by then.
    const std::string text = r.error();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(call("save_setting", {{"keyName", "halvexis_profil"}, {"value", valid}}),
              json(nullptr));
    EXPECT_EQ(call("get_setting", {{"keyName", "halvexis_profil"}}), valid);
    // Open without a data key: the profile's own text comes first.
    state->acquire()->dek.reset();
    r = call("save_setting", {{"keyName", "halvexis_profil"}, {"value", invalid}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), text);
}

TEST_F(SettingsTest, DatabaseRefusalIsAnsweredAndNothingIsWritten) {
    open_session();
    // The trigger aborts the insert of this one key, and its message must reach the caller
    // unchanged.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.k = 'halvexis_tasks' "
        "BEGIN SELECT RAISE(ABORT, 'écriture refusée'); END;");
    auto r = call("save_setting", {{"keyName", "halvexis_tasks"}, {"value", json::array()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "écriture refusée");
    // stored() also checks that the read worked, so nullopt here means that the row is absent.
    EXPECT_EQ(stored("halvexis_tasks"), std::nullopt);
}
