// Export and import: the document, the passphrase modes, the container, the merge rules.
#include "lib/commands/settings.hpp"
#include "lib/crypto/container.hpp"
#include "lib/crypto/crypto.hpp"
#include "migration/database.hpp"
#include "support.hpp"

#include <fstream>
#include <functional>
#include <map>
#include <openssl/evp.h>
#include <sodium.h>

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// need to tell them apart ask the file system whether the path exists.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// call finds the whole content. Earlier content is cut off, and NUL bytes are written like others.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The span copies nothing, so the text has to outlive it. A temporary string is fine as an
// argument within one call, since it lasts until the full expression ends.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Works on a session opened straight on the state with a known key, without an account. Tests can
// thus encrypt rows themselves, run the commands, and decrypt what these stored. The dialogs are
// answered from queues in app, filled before the call; an empty queue counts as a cancelled
// dialog.
class ExchangeTest : public NativeTest {
  protected:
    void SetUp() override {
        NativeTest::SetUp();
        open_session();
    }
    void open_session() {
        // The key is fixed, bytes 0xA0 to 0xBF, so a session opened again after a lock or a
        // restart can read the rows written before.
        for (std::size_t i = 0; i < key.size(); ++i)
            key.data()[i] = static_cast<std::uint8_t>(0xA0 + i);
        state->acquire()->open_session(key);
    }
    // Stores a record row as the record commands do.
    void put_record(const std::string& table, const std::string& id, const json& v,
                    std::int64_t ts) {
        auto s = state->acquire();
        auto blob = encrypt_json(key, v);
        ASSERT_TRUE(blob);
        // A table name cannot be bound as a parameter, so it is joined into the text, while the
        // values are bound. Only id, data and ts are filled; other columns keep their defaults.
        auto st = db::Statement::prepare(s->db, "INSERT INTO " + table +
                                                    " (id, data, ts) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(st->bind_text(1, id));
        ASSERT_TRUE(st->bind_blob(2, *blob));
        ASSERT_TRUE(st->bind_int64(3, ts));
        ASSERT_TRUE(st->run());
    }
    // A null value is encoded and stored like others, so it leaves a row that holds null. That
    // differs from having no row, and the import tests use both.
    void put_setting(const std::string& k, const json& v) {
        auto s = state->acquire();
        auto enc = encode_setting_value(key, v);
        ASSERT_TRUE(enc);
        ASSERT_TRUE(settings_set(s->db, k, *enc));
    }
    // Skips the encoding, which lets a test leave a row that the settings code cannot decode.
    void put_raw_setting(const std::string& k, const std::string& v) {
        auto s = state->acquire();
        ASSERT_TRUE(settings_set(s->db, k, v));
    }
    // Reads through the command rather than the table. A failed call comes back as null, which is
    // also what a missing setting gives, so the check inside is what tells the two apart.
    json get_setting(const std::string& k) {
        auto r = call("get_setting", {{"keyName", k}});
        EXPECT_TRUE(r) << r.error();
        return r ? *r : json();
    }
    // Newest first, with equal times ordered by identifier, so that rows written in one import
    // come back in a fixed order.
    std::vector<std::string> ids(const std::string& table) {
        auto s = state->acquire();
        auto st =
            db::Statement::prepare(s->db, "SELECT id FROM " + table + " ORDER BY ts DESC, id");
        std::vector<std::string> out;
        while (*st->step())
            out.push_back(st->column_text(0));
        return out;
    }
    // Exports to a file in the temporary folder and answers its content.
    std::string export_to(const std::string& name, json args = json::object()) {
        const auto p = tmp->path() / name;
        app.save_answers.push_back(p);
        auto r = call("export_json_with_dialog", args);
        // A failed export is recorded but does not stop the helper: the caller then gets whatever
        // the path holds, an empty string if nothing was written.
        EXPECT_EQ(r, json("exported")) << (r ? r->dump() : r.error());
        return read_file(p);
    }
    CommandResult import_file(const std::filesystem::path& p, json args = json::object()) {
        app.open_answers.push_back(p);
        return call("import_json_with_dialog", args);
    }
    // Each call writes over the same import.json, so a test can go through many texts in a loop
    // without one leaving anything for the next.
    CommandResult import_text(std::string_view text, json args = json::object()) {
        const auto p = tmp->path() / "import.json";
        write_file(p, text);
        return import_file(p, std::move(args));
    }
    Key32 key;
};

} // namespace

TEST_F(ExchangeTest, GoldenDocument) {
    // The clock is fixed because its value is written into the document as export_ts.
    plat->set_unix_time(1700000000);
    put_record("patients", "p1", json::parse(R"({"b":"é","a":1,"id":"p1"})"), 10);
    // The row is stored under the text "12" while its content holds the number 12. The export
    // takes the content, so the number comes out unquoted.
    put_record("consultations", "12", json::parse(R"({"id":12,"motif":"toux"})"), 20);
    // These settings meet three fates in the document: a stored null is written as null, the tasks
    // row that cannot be decoded is left out, and the onboarding setting is left out although it
    // is readable.
    put_setting("halvexis_cabinet", nullptr);
    put_setting("halvexis_prefs", {{"theme", "sombre"}});
    put_raw_setting("halvexis_tasks", "not-base64!");
    put_setting("halvexis_onboarding", {{"done", true}});
    const std::string doc = export_to("out.json");
    // The comparison is byte for byte. Keys are sorted at every level, so "b","a","id" comes out
    // as "a","b","id"; the indent is two spaces, é stays unescaped, and no line break follows the
    // last brace. Settings stand beside the lists at the top level, and a list without rows is
    // still written, as [].
    EXPECT_EQ(doc, R"({
  "agenda": [],
  "consultations": [
    {
      "id": 12,
      "motif": "toux"
    }
  ],
  "export_ts": 1700000000,
  "halvexis_cabinet": null,
  "halvexis_prefs": {
    "theme": "sombre"
  },
  "ordonnances": [],
  "patients": [
    {
      "a": 1,
      "b": "é",
      "id": "p1"
    }
  ],
  "version": "tarnovelle_json_v2"
})");
}

TEST_F(ExchangeTest, PassphraseModes) {
    plat->set_unix_time(1700000123);
    struct Case {
        json args;
        std::string error; // empty: exported
        bool sealed;
    };
    // An absent, a null and an empty passphrase all mean a clear export. Otherwise the length is
    // counted in bytes: seven are refused and eight are enough, even when they make only four
    // characters.
    const std::vector<Case> cases = {
        {json::object(), "", false},
        {{{"passphrase", nullptr}}, "", false},
        {{{"passphrase", ""}}, "", false},
        {{{"passphrase", "1234567"}}, "Passphrase trop courte (minimum 8 caractères).", false},
        {{{"passphrase", "éééé"}}, "", true}, // eight bytes of UTF-8
        {{{"passphrase", "12345678"}}, "", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.dump());
        app.save_requests.clear();
        const auto p = tmp->path() / "out.bin";
        // Removes the file of the previous case; otherwise the check that a refused export wrote
        // nothing would find that one.
        std::filesystem::remove(p);
        // Replaces the queue instead of adding to it, because a refused case never reaches the
        // dialog and leaves its answer unused.
        app.save_answers.assign(1, p);
        auto r = call("export_json_with_dialog", k.args);
        if (!k.error.empty()) {
            EXPECT_EQ(r.error(), k.error);
            // The passphrase is refused before the dialog opens, so the user is not asked for a
            // place for a file that will not be written.
            EXPECT_TRUE(app.save_requests.empty());
            EXPECT_FALSE(std::filesystem::exists(p));
            continue;
        }
        ASSERT_EQ(r, json("exported"));
        ASSERT_EQ(app.save_requests.size(), 1u);
        const auto& req = app.save_requests[0];
        ASSERT_EQ(req.filters.size(), 1u);
        EXPECT_FALSE(req.title.has_value());
        const std::string bytes = read_file(p);
        if (k.sealed) {
            EXPECT_EQ(req.default_path, "tarnovelle_encrypted_1700000123.tnv");
            EXPECT_EQ(req.filters[0].name, "Export chiffré Tarnovelle");
            EXPECT_EQ(req.filters[0].extensions, std::vector<std::string>{"tnv"});
            EXPECT_EQ(bytes.substr(0, 4), "TNV1");
            auto plain = open_export(as_bytes(bytes), k.args["passphrase"].get<std::string>());
            ASSERT_TRUE(plain) << plain.error();
            // The container adds 49 bytes to the text: 4 of magic, 1 of version, 16 of salt, 12 of
            // nonce and 16 of tag. The ciphertext itself is as long as the text.
            EXPECT_EQ(bytes.size(), plain->size() + 49);
        } else {
            EXPECT_EQ(req.default_path, "tarnovelle_clear_1700000123.json");
            EXPECT_EQ(req.filters[0].name, "Fichier JSON");
            EXPECT_EQ(req.filters[0].extensions, std::vector<std::string>{"json"});
            EXPECT_EQ(bytes.front(), '{');
        }
    }
}

TEST_F(ExchangeTest, ExportRefusalsAndCancel) {
    // Nothing is queued for the dialog, so it counts as cancelled. That is an ordinary answer, not
    // an error.
    EXPECT_EQ(call("export_json_with_dialog"), json("cancelled"));
    app.save_requests.clear();
    put_record("patients", "bad", json::object(), 1);
    {
        auto s = state->acquire();
        // Puts bytes in the row that the key cannot decrypt. One damaged record stops the whole
        // export and the message names its table, whereas a damaged setting is merely left out, as
        // DamagedSettingsRowIsLeftOutOfTheExport shows.
        ASSERT_TRUE(s->db.exec("UPDATE patients SET data = "
                               "x'00112233445566778899aabbccddeeff00112233445566778899aabbcc'"));
    }
    app.save_answers.push_back(tmp->path() / "x.json");
    EXPECT_EQ(call("export_json_with_dialog").error(),
              "déchiffrement patients corrompu : déchiffrement échoué — clé ou données corrompues");
    // The records are decrypted before the dialog is shown, so the failure comes without a save
    // request and the queued path stays unused.
    EXPECT_TRUE(app.save_requests.empty());
    state->acquire()->close_session();
    EXPECT_EQ(call("export_json_with_dialog").error(), "Session non ouverte");
}

TEST_F(ExchangeTest, LockedSessionIsAnsweredBeforeThePassphraseIsLookedAt) {
    state->acquire()->close_session();
    // Set to zero here so that the count below covers nothing but the calls made while locked.
    plat->random_draws = 0;
    // The list mixes passphrases that would pass the length check with ones that would not. The
    // same answer for all of them shows that the session is looked at first.
    for (const char* passphrase : {"", "abc", "1234567", "12345678", "une phrase assez longue"}) {
        SCOPED_TRACE(passphrase);
        EXPECT_EQ(call("export_json_with_dialog", {{"passphrase", passphrase}}).error(),
                  "Session non ouverte");
    }
    // No container key was derived: its salt would have been drawn first.
    EXPECT_EQ(plat->random_draws, 0);
    EXPECT_TRUE(app.save_requests.empty());

    // Once open, the length of the passphrase is what is refused.
    open_session();
    EXPECT_EQ(call("export_json_with_dialog", {{"passphrase", "1234567"}}).error(),
              "Passphrase trop courte (minimum 8 caractères).");
    EXPECT_TRUE(app.save_requests.empty());
}

TEST_F(ExchangeTest, FailedWriteKeepsEarlierFile) {
    const auto p = tmp->path() / "earlier.json";
    write_file(p, "earlier");
    // A target folder that does not exist.
    app.save_answers.push_back(tmp->path() / "missing" / "out.json");
    EXPECT_FALSE(call("export_json_with_dialog").has_value());
    // A target that is a folder.
    std::filesystem::create_directory(tmp->path() / "dir.json");
    app.save_answers.push_back(tmp->path() / "dir.json");
    EXPECT_FALSE(call("export_json_with_dialog").has_value());
    EXPECT_EQ(read_file(p), "earlier");
    // A successful export replaces the whole content; nothing else is left in the folder.
    export_to("earlier.json");
    EXPECT_NE(read_file(p), "earlier");
    std::size_t n = 0;
    // The walk does not enter subfolders and skips dir.json, which is a folder, so earlier.json
    // alone is counted. A work file left beside a target by one of the three exports would raise
    // the count.
    for (const auto& e : std::filesystem::directory_iterator(tmp->path()))
        n += e.is_regular_file();
    EXPECT_EQ(n, 1u);
}

// Work files go to the system's temporary folder; these tests point it at one they watch.
class ExportWorkFileTest : public ExchangeTest {
  protected:
    // The base set-up comes first because it provides tmp. The variable is changed last, when the
    // folder it names exists.
    void SetUp() override {
        ExchangeTest::SetUp();
        sys_tmp = tmp->path() / "system-tmp";
        std::filesystem::create_directory(sys_tmp);
        ::setenv("TMPDIR", sys_tmp.c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is removed here; tests that
    // run later would otherwise be pointed at a folder that is gone.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ExchangeTest::TearDown();
    }
    // The files that have a name in the temporary folder: what a close, a crash or a kill
    // would leave there.
    std::vector<std::string> named_in_sys_tmp() {
        std::vector<std::string> out;
        // Looks at every depth and counts whatever is not a folder. An open file without a name
        // does not show up in such a walk, and that is the state the export is expected to be in.
        for (const auto& e : std::filesystem::recursive_directory_iterator(sys_tmp))
            if (!e.is_directory()) out.push_back(e.path().string());
        return out;
    }
    std::filesystem::path sys_tmp;
};

TEST_F(ExportWorkFileTest, TheTextWaitingForTheDialogHasNoNameInTheTemporaryFolder) {
    put_record("patients", "p1", {{"id", "p1"}, {"nom", "Benali"}}, 10);
    std::vector<std::string> named_at_dialog;
    // The hook runs while the export waits for the dialog, the one moment at which its text is
    // ready but has no target yet. It takes its snapshot then, and the test compares it after the
    // call.
    app.on_save_dialog = [&] { named_at_dialog = named_in_sys_tmp(); };
    // A folder beside the temporary one, and one on another file system where there is one
    // (the export is then copied, not linked, into place).
    std::vector<std::filesystem::path> folders = {tmp->path()};
    std::error_code ec;
    // The overload with an error code returns false where the path does not exist, instead of
    // throwing, so the test then runs with the first folder alone.
    if (std::filesystem::is_directory("/dev/shm", ec)) {
        std::string tmpl = "/dev/shm/tnv-test-XXXXXX";
        // mkdtemp writes the chosen name over the XXXXXX in the string, so tmpl holds the real
        // path afterwards. The folder is added only if it could be made.
        if (::mkdtemp(tmpl.data()) != nullptr) folders.emplace_back(tmpl);
    }
    for (const auto& folder : folders) {
        for (const char* passphrase : {"", "12345678"}) {
            SCOPED_TRACE(folder.string() + " " + passphrase);
            const auto target = folder / "export";
            app.save_answers.push_back(target);
            // A marker that the hook must overwrite. If the dialog never opened, the comparison
            // with an empty list fails instead of passing on an old snapshot.
            named_at_dialog = {"(no dialog)"};
            auto r = call("export_json_with_dialog", {{"passphrase", passphrase}});
            ASSERT_EQ(r, json("exported")) << (r ? r->dump() : r.error());
            EXPECT_EQ(named_at_dialog, std::vector<std::string>{});
            EXPECT_EQ(named_in_sys_tmp(), std::vector<std::string>{});
            const std::string bytes = read_file(target);
            std::string text = bytes;
            // A sealed export has to be opened first; a clear one is parsed as it is. Either way
            // the record must be found in what reached the target.
            if (*passphrase != '\0') {
                auto plain = open_export(as_bytes(bytes), passphrase);
                ASSERT_TRUE(plain.has_value()) << plain.error();
                text = std::string(plain->view());
            }
            EXPECT_EQ(json::parse(text)["patients"][0]["nom"], "Benali");
        }
    }
    // This folder lies outside tmp, so it is removed here by hand. Errors go to ec and do not fail
    // the test.
    if (folders.size() > 1) std::filesystem::remove_all(folders[1], ec);
}

TEST(Container, RoundTripAndFreshness) {
    const std::string text = "{\"a\":1}";
    auto a = seal_export(as_bytes(text), "passphrase");
    auto b = seal_export(as_bytes(text), "passphrase");
    ASSERT_TRUE(a && b);
    // The same text and passphrase give different bytes, because salt and nonce are drawn anew for
    // each container. Both still open, since the container carries the salt and nonce it was made
    // with.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), text.size() + 49);
    EXPECT_EQ(open_export(*a, "passphrase")->view(), text);
    EXPECT_EQ(open_export(*b, "passphrase")->view(), text);
    // Empty text is allowed and gives the smallest container, the 49 bytes of framing alone. One
    // byte less is no longer recognised as a container.
    auto empty = seal_export({}, "passphrase");
    ASSERT_EQ(empty->size(), 49u);
    EXPECT_TRUE(open_export(*empty, "passphrase")->empty());
}

TEST(Container, KnownAnswerWithFixedSaltAndNonce) {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 16; ++i)
        salt[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 12; ++i)
        nonce[i] = static_cast<std::uint8_t>(0xF0 + i);
    const std::string text = "ordonnance";
    // This variant takes salt and nonce from the caller, which makes the result repeatable and
    // lets it be compared with bytes computed another way.
    auto c = seal_export_with(as_bytes(text), "correct horse", salt, nonce);
    ASSERT_TRUE(c);
    // The same bytes made independently: Argon2id from libsodium, AES-256-GCM from OpenSSL.
    std::uint8_t k[32];
    // 13 is the length of "correct horse" without its ending NUL. The costs are 3 passes and 64u
    // << 20 = 67,108,864 bytes, or 64 MiB. Changing them in the container code would give another
    // key, and containers sealed before would no longer open.
    ASSERT_EQ(crypto_pwhash(k, 32, "correct horse", 13, salt.data(), 3, 64u << 20,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    std::vector<std::uint8_t> ct(text.size());
    std::uint8_t tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce.data());
    EVP_EncryptUpdate(ctx, ct.data(), &len, as_bytes(text).data(), static_cast<int>(text.size()));
    // GCM adds no bytes at this step, but it must run before the tag can be read. No additional
    // data was fed in, and the container code has to match that, or the tags differ.
    EVP_EncryptFinal_ex(ctx, ct.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    // The layout is magic at 0, version at 4, salt at 5, nonce at 21, ciphertext from 33, and the
    // tag in the last 16 bytes. The next test damages bytes by these positions.
    std::vector<std::uint8_t> expected = {'T', 'N', 'V', '1', 1};
    expected.insert(expected.end(), salt.begin(), salt.end());
    expected.insert(expected.end(), nonce.begin(), nonce.end());
    expected.insert(expected.end(), ct.begin(), ct.end());
    expected.insert(expected.end(), tag, tag + 16);
    EXPECT_EQ(*c, expected);
}

TEST(Container, Refusals) {
    auto good = *seal_export(as_bytes(std::string("data")), "passphrase");
    const std::string unknown = "fichier non reconnu comme export chiffré Tarnovelle";
    const std::string wrong = "passphrase incorrecte ou fichier corrompu";
    // Flips the lowest bit of one byte in a copy, so good stays intact for the other cases.
    auto flipped = [&](std::size_t at) {
        auto v = good;
        v[at] ^= 0x01;
        return v;
    };
    // Begins with the right magic but is one byte shorter than the smallest container, so it is
    // refused for its length.
    std::vector<std::uint8_t> short48(good.begin(), good.begin() + 48);
    auto magic = good;
    magic[0] = 'X';
    auto v2 = good;
    // Byte 4 is the version. It is checked before decryption and has a message of its own that
    // gives the number found.
    v2[4] = 2;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string pass;
        std::string error;
    };
    // A wrong passphrase and damaged bytes share one message, because a failed tag does not tell
    // which it was. A changed salt ends the same way, as it leads to another key. The passphrase
    // is taken as typed: a blank at the end makes it a different one.
    const std::vector<Case> cases = {
        {"48 bytes", short48, "passphrase", unknown},
        {"other magic", magic, "passphrase", unknown},
        {"version 2", v2, "passphrase", "version d'export 2 non supportée par cette app"},
        {"wrong passphrase", good, "passphrasf", wrong},
        {"trailing blank", good, "passphrase ", wrong},
        {"salt", flipped(5), "passphrase", wrong},
        {"nonce", flipped(21), "passphrase", wrong},
        {"ciphertext", flipped(33), "passphrase", wrong},
        {"tag", flipped(good.size() - 1), "passphrase", wrong},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = open_export(k.bytes, k.pass);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), k.error);
    }
}

TEST_F(ExchangeTest, ImportKeepsExistingAndSkipsUnusableIds) {
    plat->set_unix_time(1000);
    put_record("patients", "p1", {{"id", "p1"}, {"nom", "stored"}}, 5);
    plat->set_unix_time(2000);
    auto r = import_text(R"({"patients":[{"id":"p1","nom":"imported"},{"id":7,"nom":"seven"},
        {"id":""},{"nom":"no id"},{"id":null},{"id":true},3,{"id":"p2"},{"id":"p2","nom":"dup"}],
        "consultations":[{"id":"c1","patient_id":12},{"id":"c2"}],"agenda":"not an array"})");
    ASSERT_EQ(r, json("imported")) << r.error();
    // Of the nine elements two are stored. p1 exists already, the number 7 becomes the identifier
    // "7", and the second p2 gives way to the first; an empty, missing, null or boolean id and the
    // bare 3 are skipped. p1 comes last because its time is still 5, lower than that of the new
    // rows.
    EXPECT_EQ(ids("patients"), (std::vector<std::string>{"7", "p2", "p1"}));
    auto list = call("get_all_patients");
    {
        auto s = state->acquire();
        auto st = db::Statement::prepare(s->db, "SELECT ts, data FROM patients WHERE id='p1'");
        ASSERT_TRUE(*st->step());
        // Time and content are both unchanged: an existing row is left alone, not merged or
        // refreshed.
        EXPECT_EQ(st->column_int64(0), 5);
        EXPECT_EQ((*decrypt_json(key, st->column_blob_view(1)))["nom"], "stored");
        auto p2 = db::Statement::prepare(s->db, "SELECT data FROM patients WHERE id='p2'");
        ASSERT_TRUE(*p2->step());
        // The first p2 of the file wins, so the name given in the second one does not appear.
        EXPECT_EQ(*decrypt_json(key, p2->column_blob_view(0)), json({{"id", "p2"}}));
        auto c =
            db::Statement::prepare(s->db, "SELECT id, patient_id FROM consultations ORDER BY id");
        ASSERT_TRUE(*c->step());
        // The patient's number 12 reads back as text in its own column, and a consultation without
        // patient_id gets NULL there.
        EXPECT_EQ(c->column_text(1), "12");
        ASSERT_TRUE(*c->step());
        EXPECT_EQ(c->column_type(1), SQLITE_NULL);
    }
    EXPECT_EQ(app.events, std::vector<std::string>{"db-restored"});
}

TEST_F(ExchangeTest, InvalidPrescriptionRollsBackEverything) {
    // A name review that is not an object fails the prescription check.
    auto r = import_text(R"({"patients":[{"id":"p1"}],"halvexis_meds":[{"name":"A"}],
        "ordonnances":[{"id":"o0"},{"id":"o1","patientNameArabic":"bad"}]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "État de transcription du patient invalide");
    // p1, o0 and the medication are all valid and stand beside the bad o1, yet none of them
    // remains. The import is one transaction, covering records and settings alike.
    EXPECT_EQ(count_rows("patients"), 0);
    EXPECT_EQ(count_rows("ordonnances"), 0);
    EXPECT_EQ(get_setting("halvexis_meds"), json(nullptr));
    EXPECT_TRUE(app.events.empty());
}

TEST_F(ExchangeTest, CatalogueMerge) {
    struct Case {
        std::string name;
        std::optional<json> stored; // nothing: no row; a string: stored raw
        bool raw;
        json imported;
        json expected;
    };
    // In the first case A and B are stored and B, C, C arrive: B keeps its stored form without
    // "x", the first C is appended and the second dropped, giving A, B, C. Elements without a name
    // count as having the same one, so just the first stays. A stored value that is not a list, or
    // cannot be decoded, gives way to the imported list.
    const std::vector<Case> cases = {
        {"A,B + B,C,C", json::array({{{"name", "A"}}, {{"name", "B"}}}), false,
         json::array({{{"name", "B"}, {"x", 1}}, {{"name", "C"}}, {{"name", "C"}, {"x", 2}}}),
         json::array({{{"name", "A"}}, {{"name", "B"}}, {{"name", "C"}}})},
        {"case matters", json::array({{{"name", "B"}}}), false, json::array({{{"name", "b"}}}),
         json::array({{{"name", "B"}}, {{"name", "b"}}})},
        {"nameless count as one", std::nullopt, false, json::array({{{"dose", 1}}, {{"dose", 2}}}),
         json::array({{{"dose", 1}}})},
        {"stored object replaced", json({{"name", "A"}}), false, json::array({{{"name", "C"}}}),
         json::array({{{"name", "C"}}})},
        {"stored undecodable", json("garbage!"), true, json::array({{{"name", "C"}}}),
         json::array({{{"name", "C"}}})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.stored && k.raw)
            put_raw_setting("halvexis_meds", k.stored->get<std::string>());
        else if (k.stored)
            put_setting("halvexis_meds", *k.stored);
        else
            sql("DELETE FROM settings WHERE k='halvexis_meds'");
        // The empty patients list is there because a file without one of the four record lists is
        // refused before its settings are looked at.
        auto r = import_text(json({{"halvexis_meds", k.imported}, {"patients", json::array()}}).dump());
        ASSERT_EQ(r, json("imported")) << r.error();
        EXPECT_EQ(get_setting("halvexis_meds"), k.expected);
    }
}

TEST_F(ExchangeTest, PrescriptionBlockTakenOnlyWhenAbsent) {
    const json block = {{"language", "fr"}, {"version", 1}};
    const json imported = {{"nom", "Dr Autre"}, {"ordonnance", block}};
    put_setting("halvexis_profil", {{"nom", "Dr Local"}});
    ASSERT_EQ(import_text(json({{"halvexis_profil", imported}, {"agenda", json::array()}}).dump()),
              json("imported"));
    // Of the imported profile only the ordonnance block is taken, because the stored one lacks it.
    // The name exists on both sides, and the local "Dr Local" stays.
    EXPECT_EQ(get_setting("halvexis_profil"), json({{"nom", "Dr Local"}, {"ordonnance", block}}));
    // Once there, a later import keeps it.
    const json other = {{"ordonnance", {{"language", "ar"}, {"version", 1}}}};
    ASSERT_EQ(import_text(json({{"halvexis_profil", other}, {"agenda", json::array()}}).dump()),
              json("imported"));
    EXPECT_EQ(get_setting("halvexis_profil")["ordonnance"], block);
    // An invalid imported block is refused and nothing of the file is kept.
    sql("DELETE FROM settings WHERE k='halvexis_profil'");
    auto r = import_text(json({{"patients", {{{"id", "x"}}}},
                               {"halvexis_profil", {{"ordonnance", {{"version", 2}}}}}})
                             .dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(count_rows("patients"), 0);
}

TEST_F(ExchangeTest, FileRefusals) {
    // 4 + 44 = 48 bytes, one short of the smallest container. The file is therefore read as text
    // and fails as JSON, and no passphrase is asked for.
    std::string tnv48 = "TNV1" + std::string(44, 'x');
    struct Case {
        std::string name;
        std::string bytes;
        json args;
        std::string error_prefix;
    };
    const auto sealed = *seal_export(as_bytes(std::string("{}")), "passphrase");
    const std::string container(sealed.begin(), sealed.end());
    // The file is checked as UTF-8 before it is parsed, and a byte-order mark passes the first
    // check but not the second. A container with no passphrase, or an empty one, gets a fixed code
    // instead of a sentence. The 100,000 nested lists must end in a refusal rather than exhaust
    // the stack.
    const std::vector<Case> cases = {
        {"not UTF-8", "{\"a\":\"\xff\"}", json::object(), "Fichier non UTF-8 : "},
        {"byte-order mark", "\xEF\xBB\xBF{}", json::object(), "JSON invalide : "},
        {"invalid JSON", "{", json::object(), "JSON invalide : "},
        {"48 bytes of TNV1", tnv48, json::object(), "JSON invalide : "},
        {"too deep", std::string(100000, '[') + std::string(100000, ']'), json::object(),
         "JSON invalide : "},
        {"container without passphrase", container, json::object(), "NEEDS_PASSPHRASE"},
        {"container with empty passphrase", container, {{"passphrase", ""}}, "NEEDS_PASSPHRASE"},
        {"container with wrong passphrase",
         container,
         {{"passphrase", "wrong one"}},
         "passphrase incorrecte ou fichier corrompu"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = import_text(k.bytes, k.args);
        ASSERT_FALSE(r);
        // rfind with position 0 can match only at the start, so this tests for a prefix. The rest
        // of the text, which depends on the parser's detail, is left open.
        EXPECT_EQ(r.error().rfind(k.error_prefix, 0), 0u) << r.error();
    }
    EXPECT_TRUE(app.events.empty());
    // Not a regular file.
    std::filesystem::create_directory(tmp->path() / "folder.json");
    EXPECT_FALSE(import_file(tmp->path() / "folder.json").has_value());
    // With nothing queued the dialog counts as cancelled, which is an ordinary answer and not a
    // refusal.
    app.open_answers.clear();
    EXPECT_EQ(call("import_json_with_dialog"), json("cancelled"));
    state->acquire()->close_session();
    // A locked import has its own text, "Non authentifié", while a locked export answers "Session
    // non ouverte".
    EXPECT_EQ(import_text(R"({"patients":[]})").error(), "Non authentifié");
    EXPECT_TRUE(app.events.empty());
}

TEST_F(ExchangeTest, FileThatIsNotAnExportIsRefusedAndWritesNothing) {
    const std::string not_object =
        "Ce fichier n'est pas un export Tarnovelle : son contenu n'est pas un objet JSON.";
    const std::string no_lists =
        "Ce fichier n'est pas un export Tarnovelle : il ne contient aucune des listes "
        "« patients », « consultations », « ordonnances » ou « agenda ».";
    const json stored_meds = json::array({{{"name", "Stocké"}}});
    // Stored beforehand because one of the refused files carries a halvexis_meds list; the check
    // after each refusal shows that it was not merged.
    put_setting("halvexis_meds", stored_meds);
    struct Case {
        std::string name;
        std::string text;
        std::string error; // empty: imported
    };
    // What decides is whether one of the four record lists is there as an array, even an empty
    // one. The version text does not count: v1 with patients is imported, v2 without a list is
    // refused. When a member is given twice the last one holds, so patients ends up as 1 and is no
    // list.
    const std::vector<Case> cases = {
        {"empty list", "[]", not_object},
        {"list of medications", R"([{"name":"Amoxicilline","dosage":"1g","forme":"Comprimé"}])",
         not_object},
        {"text", R"("patients")", not_object},
        {"null", "null", not_object},
        {"empty object", "{}", no_lists},
        {"specialty medication list",
         R"({"liste":"Pédiatrie","source":"x","medicaments":[{"name":"Amoxicilline"}]})", no_lists},
        {"settings without records",
         R"({"version":"tarnovelle_json_v2","halvexis_meds":[{"name":"Importé"}],
             "halvexis_profil":{"nom":"Autre"}})",
         no_lists},
        {"record member of another type", R"({"patients":{"id":"p1"},"agenda":"x"})", no_lists},
        {"a list given twice, the last not a list", R"({"patients":[{"id":"p1"}],"patients":1})",
         no_lists},
        // Older exports: another format tag, or only some of the lists.
        {"older export", R"({"version":"tarnovelle_json_v1","patients":[{"id":"p1"}]})", ""},
        {"only an empty list", R"({"ordonnances":[]})", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The accepted cases add rows and events, so both are cleared before every file to keep
        // the checks independent of the order of cases.
        sql("DELETE FROM patients");
        app.events.clear();
        auto r = import_text(k.text);
        if (k.error.empty()) {
            EXPECT_EQ(r, json("imported")) << (r ? "" : r.error());
            EXPECT_EQ(app.events.size(), 1u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), k.error);
        EXPECT_TRUE(app.events.empty());
        EXPECT_EQ(count_rows("patients"), 0);
        EXPECT_EQ(get_setting("halvexis_meds"), stored_meds);
        EXPECT_EQ(get_setting("halvexis_profil"), json(nullptr));
    }
}

TEST_F(ExchangeTest, BackupAfterResetBringsBackTheSettingsTheInstallationLacks) {
    const json profil = {{"nom", "Amel Kaci"}, {"specialite", "Cardiologue"}, {"noco", "4471"},
                         {"twoDoctors", true}, {"nom2", "Samir Kaci"}};
    const json cabinet = {{"nom", "Cabinet des Oliviers"}, {"ouverture", "08:30"},
                          {"fermeture", "16:00"}};
    const json prefs = {{"sound", false}, {"theme", "sombre"}};
    const json tasks = json::array({{{"done", false}, {"text", "Rappeler le labo"}}});
    const std::map<std::string, json> exported = {{"halvexis_profil", profil},
                                                  {"halvexis_cabinet", cabinet},
                                                  {"halvexis_prefs", prefs},
                                                  {"halvexis_tasks", tasks}};
    for (const auto& [k, v] : exported) put_setting(k, v);
    put_record("patients", "p1", {{"id", "p1"}}, 1);
    export_to("backup.json");
    const auto backup = tmp->path() / "backup.json";

    // The reset leaves null; a setting may also have no row at all.
    sql("DELETE FROM patients");
    // Three settings now hold a stored null, and the next statement deletes the row of the fourth.
    // The import has to treat both as lacking and fill them from the backup.
    for (const auto& [k, v] : exported) put_setting(k, nullptr);
    sql("DELETE FROM settings WHERE k = 'halvexis_tasks'");
    ASSERT_EQ(import_file(backup), json("imported"));
    for (const auto& [k, v] : exported) EXPECT_EQ(get_setting(k), v) << k;
    EXPECT_EQ(count_rows("patients"), 1);

    // A stored value is never replaced, not even one that cannot be read.
    const json own_profil = {{"nom", "Nadia Ferhat"}};
    const json own_prefs = {{"theme", "clair"}};
    put_setting("halvexis_profil", own_profil);
    put_setting("halvexis_prefs", own_prefs);
    // An empty list is a value like others, so the task in the backup does not come back. Only
    // null or a missing row counts as lacking.
    put_setting("halvexis_tasks", json::array());
    put_raw_setting("halvexis_cabinet", "illisible");
    // The same backup is imported a second time, now against settings that exist, and it still
    // answers "imported" although it changes none of them.
    ASSERT_EQ(import_file(backup), json("imported"));
    EXPECT_EQ(get_setting("halvexis_profil"), own_profil);
    EXPECT_EQ(get_setting("halvexis_prefs"), own_prefs);
    EXPECT_EQ(get_setting("halvexis_tasks"), json::array());
    {
        // Read from the table, because the stored text cannot be decoded. The first dereference is
        // for the result of the read, the second for the row that may be absent.
        auto st = settings_get(state->acquire()->db, "halvexis_cabinet");
        ASSERT_TRUE(st && *st);
        EXPECT_EQ(**st, "illisible");
    }

    // A profile taken whole passes the check of a profile save: an invalid block stops it all.
    put_setting("halvexis_profil", nullptr);
    // The profile was set to null just before, so the imported one would be taken whole. Its block
    // has the wrong version, and the failure also takes back patient p9.
    auto r = import_text(json({{"patients", {{{"id", "p9"}}}},
                               {"halvexis_profil", {{"nom", "X"}, {"ordonnance", {{"version", 2}}}}}})
                             .dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(get_setting("halvexis_profil"), json(nullptr));
    EXPECT_EQ(ids("patients"), (std::vector<std::string>{"p1"}));
}

TEST_F(ExchangeTest, FailuresOfTheParserTheSystemAndTheDatabaseReadInFrench) {
    // A database whose patients table refuses long identifiers, as a hand-edited file may.
    disp.reset();
    // The dispatcher was made with a reference to the state, so it goes first. The state goes
    // next, before the database files are removed and made anew.
    state.reset();
    // The -wal and -shm files belong to the old database, and left in place they would not fit the
    // new one.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db_path.string() + suffix);
    {
        auto c = db::Connection::open(db_path);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec("CREATE TABLE patients (id TEXT PRIMARY KEY CHECK (length(id) < 9), "
                            "data BLOB NOT NULL, ts INTEGER NOT NULL);"));
    }
    // The restart opens the prepared database and keeps the patients table it finds, with its
    // rule. The new state has no session, so one is opened again.
    restart();
    open_session();
    const auto broken = tmp->path() / "broken.json";
    // The comma after the first list is missing. Counted from 0, the quote that opens "agenda" is
    // byte 16, the position the message gives.
    write_file(broken, R"({"patients": [] "agenda": []})");
    // The failures come from different commands, so each case brings its own call. The answer must
    // equal the French text in full, while the original text is looked for in the captured log.
    struct Case {
        const char* name;
        std::function<CommandResult()> run;
        std::string answer;
        std::string logged; // the original text, kept in the log only
    } cases[] = {
        {"broken JSON", [&] { return import_file(broken); },
         "JSON invalide : virgule ou accolade fermante attendue après un membre d'objet (octet "
         "16)",
         "Missing a comma or '}' after an object member."},
        {"missing file", [&] { return import_file(tmp->path() / "absent.json"); },
         "fichier ou dossier introuvable", "No such file or directory"},
        {"missing folder",
         [&] {
             app.save_answers.push_back(tmp->path() / "absent" / "export.json");
             return call("export_json_with_dialog");
         },
         "fichier ou dossier introuvable", "No such file or directory"},
        {"constraint of the database",
         [&] { return call("save_patient_data", {{"patient", {{"id", "identifiant-long"}}}}); },
         "enregistrement refusé par une règle de vérification de la base",
         "CHECK constraint failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto r = c.run();
        // Ends the capture before the first ASSERT, which could otherwise leave the test with the
        // error stream still diverted.
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.answer);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_TRUE(ids("patients").empty());
}

TEST_F(ExchangeTest, EventComesAfterCommit) {
    // Stays at -1 if the event never comes or the second connection cannot count. That keeps such
    // a failure apart from an event sent too early, which would give 0.
    std::int64_t seen = -1;
    app.on_emit = [&](const std::string&) {
        // Another connection sees the rows only once they are committed.
        auto other = db::Connection::open(db_path);
        auto st = db::Statement::prepare(*other, "SELECT COUNT(*) FROM patients");
        if (st && *st->step()) seen = st->column_int64(0);
    };
    ASSERT_EQ(import_text(R"({"patients":[{"id":"a"},{"id":"b"}]})"), json("imported"));
    EXPECT_EQ(seen, 2);
}

// Export from one installation, import into another with its own PIN and machine identifier.
class RoundTripTest : public NativeTest {};

TEST_F(RoundTripTest, EverythingComesBackUnderTheNewKey) {
    ASSERT_TRUE(call("create_account", {{"password", "482913"}}));
    ASSERT_TRUE(call("save_setting", {{"keyName", "halvexis_meds"},
                                      {"value", json::array({{{"name", "Doliprane"}}})}}));
    Key32 first;
    {
        auto s = state->acquire();
        // Copies the key out of the state, because the restart below replaces that state and the
        // key is needed afterwards to show that it no longer fits.
        first = *s->dek;
        for (const char* table : {"patients", "consultations", "ordonnances", "agenda"}) {
            auto blob = encrypt_json(first, {{"id", std::string(table) + "-1"}, {"texte", "é"}});
            auto st = db::Statement::prepare(s->db, std::string("INSERT INTO ") + table +
                                                        " (id, data, ts) VALUES (?1, ?2, 1)");
            ASSERT_TRUE(st->bind_text(1, std::string(table) + "-1"));
            ASSERT_TRUE(st->bind_blob(2, *blob));
            ASSERT_TRUE(st->run());
        }
    }
    const auto file = tmp->path() / "export.tnv";
    app.save_answers.push_back(file);
    ASSERT_EQ(call("export_json_with_dialog", {{"passphrase", "voyage-usb"}}), json("exported"));

    // A new installation on another machine.
    plat->data = tmp->path() / "other" / "org.tarnovelle.desktop";
    // The data folder and the machine identifier are both changed before the restart, so the new
    // state starts from an empty folder on what looks like another machine.
    plat->machine = "fedcba9876543210fedcba9876543210";
    restart();
    ASSERT_EQ(call("check_account_exists"), json(false));
    ASSERT_TRUE(call("create_account", {{"password", "739164"}}));
    app.open_answers.push_back(file);
    ASSERT_EQ(call("import_json_with_dialog", {{"passphrase", "voyage-usb"}}), json("imported"));

    auto s = state->acquire();
    // The keys must differ, or the decryption checks below would prove nothing about encrypting
    // the rows anew.
    ASSERT_FALSE(std::equal(first.data(), first.data() + 32, s->dek->data()));
    for (const char* table : {"patients", "consultations", "ordonnances", "agenda"}) {
        SCOPED_TRACE(table);
        auto st = db::Statement::prepare(s->db, std::string("SELECT id, data FROM ") + table);
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->column_text(0), std::string(table) + "-1");
        // The old key has to fail and the new one to work: the import encrypts each record under
        // the key of the installation that receives it.
        EXPECT_FALSE(decrypt_json(first, st->column_blob_view(1)).has_value());
        auto v = decrypt_json(*s->dek, st->column_blob_view(1));
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ((*v)["texte"], "é");
    }
    auto meds = settings_get(s->db, "halvexis_meds");
    ASSERT_TRUE(meds && *meds);
    EXPECT_EQ(*decode_setting_value(*s->dek, **meds), json::array({{{"name", "Doliprane"}}}));
}

TEST_F(ExchangeTest, ImportStoresEachElementAsTheWriterWould) {
    // Elements as our export indents them, and as other writers may lay them out.
    const std::vector<std::string> elements = {
        "{\n      \"a\": [\n        1,\n        {}\n      ],\n      \"id\": \"e1\"\n    }",
        R"({"z":1,"id":"e2","a":{"y":[],"b":"x y"}})",
        R"({"id":"e3","k":1,"k":2,"f":1E2,"n":-0,"s":"\u00e9\/\ud83d\ude00 \" \\"})",
        R"({"id":4,"big":18446744073709551616,"t":"tab\there"})",
    };
    std::string file = "{\"agenda\": [";
    // The elements are joined as text, not through a JSON object, so their spacing, escapes and
    // repeated keys reach the importer as written.
    for (std::size_t i = 0; i < elements.size(); ++i)
        file += (i ? ",\n    " : "\n    ") + elements[i];
    file += "\n  ]\n}";
    ASSERT_EQ(import_text(file), json("imported"));
    std::map<std::string, std::string> stored;
    {
        auto s = state->acquire();
        auto st = db::Statement::prepare(s->db, "SELECT id, data FROM agenda");
        while (*st->step()) {
            // Decrypts to the plain text instead of to JSON, since the comparison is about the
            // stored bytes and parsing would hide differences in spacing or escapes.
            auto plain = decrypt_blob(key, st->column_blob_view(1));
            ASSERT_TRUE(plain);
            stored[st->column_text(0)] = std::string(plain->view());
        }
    }
    ASSERT_EQ(stored.size(), elements.size());
    const std::vector<std::string> ids = {"e1", "e2", "e3", "4"};
    // Each stored text must equal the compact form of its parsed element. In e3 the key k is given
    // twice and keeps the last value, 2; in the fourth the number is 2^64, one more than an
    // unsigned 64-bit integer can hold.
    for (std::size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ(stored[ids[i]], compact_json(json::parse(elements[i]))) << ids[i];
}

TEST_F(ExchangeTest, ImportReadsTheWholeTextAndItsNestingLimit) {
    // Three levels are spent on the outer object, the patients list and the record, so the rest is
    // made of lists: 256 levels take 253 brackets of each kind.
    const auto nested = [](std::size_t levels) {
        return R"({"patients":[{"id":"n","v":)" + std::string(levels - 3, '[') +
               std::string(levels - 3, ']') + "}]}";
    };
    struct Case {
        std::string name;
        std::string text;
        bool imported;
    };
    // The two texts with a NUL byte are built with their length, 28 and 26, because a constructor
    // without it would stop at the NUL. White space after the value is accepted; a second value or
    // a NUL is not.
    const std::vector<Case> cases = {
        {"a NUL byte, then more", std::string("{}\0{\"patients\":[{\"id\":\"x\"}]}", 28), false},
        {"a second value", R"({} {"patients":[{"id":"x"}]})", false},
        {"a NUL byte at the end", std::string("{\"patients\":[{\"id\":\"x\"}]}\0", 26), false},
        {"white space after the value", "{\"patients\":[{\"id\":\"x\"}]} \n\t\r", true},
        {"256 levels", nested(256), true},
        {"257 levels", nested(257), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sql("DELETE FROM patients");
        auto r = import_text(k.text);
        if (k.imported) {
            EXPECT_EQ(r, json("imported"));
            EXPECT_EQ(count_rows("patients"), 1);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with("JSON invalide : ")) << r.error();
            EXPECT_EQ(count_rows("patients"), 0);
        }
    }
    EXPECT_EQ(import_text(nested(257)).error(),
              "JSON invalide : imbrication de plus de 256 niveaux");
}

TEST_F(ExchangeTest, LargeCatalogueMergesEveryNameOnce) {
    put_setting("halvexis_meds", json::array({{{"name", "m5"}, {"stored", true}}}));
    json meds = json::array();
    // i % 10000 gives every name from m0 to m9999 twice, so half of the 20,000 elements are
    // repeats.
    for (int i = 0; i < 20000; ++i) meds.push_back({{"name", "m" + std::to_string(i % 10000)}});
    ASSERT_EQ(import_text(json{{"halvexis_meds", meds}, {"patients", json::array()}}.dump()),
              json("imported"));
    const json merged = get_setting("halvexis_meds");
    // The stored m5 stays first and takes the place of both imported ones. The others follow in
    // file order: m0 to m4 at positions 1 to 5, then m6 at 6 and so on up to m9999 at 9999, which
    // makes 10,000 in all.
    ASSERT_EQ(merged.size(), 10000u);
    EXPECT_EQ(merged[0], json({{"name", "m5"}, {"stored", true}}));
    EXPECT_EQ(merged[1], json({{"name", "m0"}}));
    EXPECT_EQ(merged[9999], json({{"name", "m9999"}}));
}

TEST_F(ExchangeTest, ExportNeverWritesOverTheLiveDatabase) {
    put_record("patients", "p1", {{"id", "p1"}}, 1);
    // The side files are refused as targets like the database itself, whether or not they exist at
    // that moment.
    for (const std::string suffix : {"", "-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        const std::filesystem::path target = db_path.string() + suffix;
        const bool existed = std::filesystem::exists(target);
        const std::string before = existed ? read_file(target) : "";
        app.save_answers.push_back(target);
        EXPECT_EQ(call("export_json_with_dialog").error(),
                  "le fichier de la base de données en service ne peut pas être utilisé");
        // A refused export must neither create the target nor remove it.
        EXPECT_EQ(std::filesystem::exists(target), existed);
        if (existed && suffix.empty()) {
            EXPECT_EQ(read_file(target), before);
        }
    }
    // A fresh start on the same folder shows that the database still opens and holds its row after
    // the refused exports.
    restart();
    open_session();
    EXPECT_EQ(count_rows("patients"), 1);
}

TEST_F(ExchangeTest, DamagedSettingsRowIsLeftOutOfTheExport) {
    put_setting("halvexis_prefs", {{"theme", "clair"}});
    put_setting("halvexis_tasks", json::array());
    // Puts a two-byte blob where the encoded text belongs. The export skips the row and goes on,
    // so the other setting still appears.
    sql("UPDATE settings SET v = x'0102' WHERE k = 'halvexis_tasks'");
    const json doc = json::parse(export_to("out.json"));
    EXPECT_EQ(doc["halvexis_prefs"], json({{"theme", "clair"}}));
    // Asks with contains, because the document is const and operator[] on a const object requires
    // the key to exist.
    EXPECT_FALSE(doc.contains("halvexis_tasks"));
}
