// The record commands: list, save and delete over the four record tables.
#include "support.hpp"

#include "lib/record_ids.hpp"
#include "lib/crypto/crypto.hpp"
#include "lib/stored_json.hpp"
#include "migration/database.hpp"

#include <openssl/rand.h>

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// The strings that set one table apart from the next, so that a test body can loop over the
// families and name the failing one with SCOPED_TRACE. The record is passed to the save command
// under the name in arg. The two error members are prefixes: read_error opens the answer when the
// data column cannot be read as a blob, decrypt_error opens it when a blob was read but could not
// be opened or parsed, and the cause follows.
struct Family {
    std::string table, list, save, del, arg, read_error, decrypt_error;
};

// Initialised by position, in the member order of Family. The order of the rows counts too: tests
// take index 0 for patients and index 1 for consultations.
const std::vector<Family> kFamilies = {
    {"patients", "get_all_patients", "save_patient_data", "delete_patient", "patient",
     "lecture DB patients : ", "déchiffrement patient corrompu : "},
    {"consultations", "get_all_consultations", "save_consultation", "delete_consultation",
     "consult", "lecture DB consultations : ", "déchiffrement consultation corrompue : "},
    {"ordonnances", "get_all_prescriptions", "save_prescription", "delete_prescription",
     "prescription", "lecture DB ordonnances : ", "déchiffrement ordonnance corrompue : "},
    {"agenda", "get_all_appointments", "save_appointment", "delete_appointment", "appointment",
     "lecture DB agenda : ", "déchiffrement RDV corrompu : "},
};

// Gives a text the type that call returns, so that EXPECT_EQ compares the whole error and also
// fails when the command succeeded.
CommandResult err(const std::string& s) {
    return std::unexpected(s);
}

// The fixture keeps its own copy of the session's data key. With it a test can open what a save
// command stored, or seal a row by hand and insert it with SQL, going round the checks that save
// makes.
class RecordsTest : public NativeTest {
  protected:
    // Opens the session directly, with a fresh random key and no account or PIN. It must come
    // before the first save, which is refused without a session or a data key.
    void open_session() {
        RAND_bytes(key.data(), static_cast<int>(key.size()));
        auto s = state->acquire();
        s->open_session(key);
    }

    CommandResult save(const Family& f, const json& record) {
        return call(f.save, {{f.arg, record}});
    }

    // The stored row: id column, the decrypted JSON text and, for consultations, patient_id.
    struct Stored {
        std::string id;
        std::string text;
        std::optional<std::string> patient_id;
    };
    // Reads the rows with SQL and not through the list command, so the text comes back as stored,
    // before ids are turned into text. The query has no ORDER BY: callers either expect a single
    // row or match rows by id.
    std::vector<Stored> stored(const std::string& table) {
        auto s = state->acquire();
        const std::string cols = table == "consultations" ? "id, data, patient_id" : "id, data";
        auto st = db::Statement::prepare(s->db, "SELECT " + cols + " FROM " + table);
        EXPECT_TRUE(st.has_value());
        std::vector<Stored> out;
        // A failed step ends the loop just as the last row does, so callers compare the number of
        // rows with what they saved.
        while (st->step().value_or(false)) {
            Stored r;
            r.id = st->column_text(0);
            auto plain = decrypt_blob(key, st->column_blob_view(1));
            EXPECT_TRUE(plain.has_value());
            if (plain) r.text = std::string(plain->view());
            // The column type is asked first so that SQL NULL stays nullopt and is not mixed up
            // with a text.
            if (table == "consultations" && st->column_type(2) != SQLITE_NULL)
                r.patient_id = st->column_text(2);
            out.push_back(std::move(r));
        }
        return out;
    }

    // Must equal the session's data key, or stored() cannot decrypt and rows sealed by hand fail
    // the list. open_session() hands this key to the session; after create_account the copy goes
    // the other way, from the state's dek.
    Key32 key;
};

} // namespace

// The ids a list answers, in ascending order.
std::vector<std::string> ids_of(const CommandResult& list) {
    std::vector<std::string> out;
    // An error or a non-array answer becomes one marker text that matches no expected ids, so the
    // comparison fails with a readable message and the failed result is not dereferenced.
    if (!list || !list->is_array()) return {"(pas une liste)"};
    for (const auto& r : *list) out.push_back(r.value("id", ""));
    std::sort(out.begin(), out.end());
    return out;
}

// The lists are read ahead once the PIN opens the session, for the page that comes next; what a
// list call answers is still the records as they stand when it is made: a change made after the
// unlock shows, a list read ahead is given once, and a locked session gets none.
TEST_F(RecordsTest, AListAfterTheUnlockShowsTheRecordsAsTheyStandWhenAsked) {
    constexpr const char* kPin = "482915";
    ASSERT_TRUE(call("create_account", {{"password", kPin}}).has_value());
    key = *state->acquire()->dek;
    // Each change runs on one family after the unlock and before its first list call. The name is
    // also the key into expected, so the two tables must keep the same names.
    const std::vector<std::pair<std::string, std::function<void(const Family&)>>> changes = {
        {"nothing", [](const Family&) {}},
        {"a record saved",
         [this](const Family& f) { ASSERT_EQ(save(f, {{"id", "added"}}), json(nullptr)); }},
        {"a record deleted",
         [this](const Family& f) { ASSERT_EQ(call(f.del, {{"id", "gone"}}), json(nullptr)); }},
    };
    // The ids are written in ascending order because ids_of sorts what the list answers.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"nothing", {"gone", "kept"}},
        {"a record saved", {"added", "gone", "kept"}},
        {"a record deleted", {"kept"}},
    };
    for (const auto& [what, change] : changes) {
        for (const auto& f : kFamilies) {
            SCOPED_TRACE(what + ", " + f.table);
            // Clears what the round before left: the loop below removes "kept" by SQL, but "gone"
            // or "added" may still be there.
            sql("DELETE FROM " + f.table);
            ASSERT_EQ(save(f, {{"id", "kept"}}), json(nullptr));
            ASSERT_EQ(save(f, {{"id", "gone"}}), json(nullptr));
        }
        // Locking and unlocking again in each round makes the unlock happen while both records are
        // stored and before the change, so a list read ahead at that moment would hold exactly
        // "gone" and "kept".
        ASSERT_EQ(call("lock_session"), json(nullptr));
        ASSERT_EQ(call("verify_password", {{"password", kPin}}), json(true));
        for (const auto& f : kFamilies) {
            SCOPED_TRACE(what + ", " + f.table);
            change(f);
            EXPECT_EQ(ids_of(call(f.list)), expected.at(what));
            // Changed under the commands' feet: only a list read again shows it.
            sql("DELETE FROM " + f.table + " WHERE id = 'kept'");
            // For "a record saved" the first call answers added, gone, kept; once the row is
            // deleted by SQL the second must answer added, gone. A repeat of the first answer
            // would still show "kept".
            auto again = expected.at(what);
            std::erase(again, "kept");
            EXPECT_EQ(ids_of(call(f.list)), again);
        }
    }
    // Here the lock follows the unlock with no list call between, so whatever was read ahead is
    // still unclaimed when the session closes, and the list must refuse all the same.
    ASSERT_EQ(call("lock_session"), json(nullptr));
    ASSERT_EQ(call("verify_password", {{"password", kPin}}), json(true));
    ASSERT_EQ(call("lock_session"), json(nullptr));
    for (const auto& f : kFamilies) EXPECT_EQ(call(f.list), err("Non authentifié")) << f.table;
}

TEST_F(RecordsTest, LockedSessionRefusesAllTwelveAndTouchesNothing) {
    open_session();
    for (const auto& f : kFamilies)
        ASSERT_EQ(save(f, {{"id", "keep"}}), json(nullptr));
    ASSERT_EQ(call("lock_session"), json(nullptr));
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        EXPECT_EQ(call(f.list), err("Non authentifié"));
        EXPECT_EQ(save(f, {{"id", "new"}}), err("Non authentifié"));
        EXPECT_EQ(call(f.del, {{"id", "keep"}}), err("Non authentifié"));
        // One row after a refused save of "new" and a refused delete of "keep" shows that neither
        // wrote: the save would have made two rows, the delete none.
        EXPECT_EQ(count_rows(f.table), 1);
    }
}

TEST_F(RecordsTest, WithoutDataKeyListAndSaveRefuseWhileDeleteWorks) {
    open_session();
    for (const auto& f : kFamilies)
        ASSERT_EQ(save(f, {{"id", "x"}}), json(nullptr));
    {
        auto s = state->acquire();
        // Drops the key but leaves the session open, which is why the refusal differs from "Non
        // authentifié". Delete goes by the id column and decrypts nothing, so it still works.
        s->dek.reset();
    }
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        EXPECT_EQ(call(f.list), err("Session non chiffrée"));
        EXPECT_EQ(save(f, {{"id", "y"}}), err("Session non chiffrée"));
        EXPECT_EQ(count_rows(f.table), 1);
        EXPECT_EQ(call(f.del, {{"id", "x"}}), json(nullptr));
        EXPECT_EQ(count_rows(f.table), 0);
    }
}

TEST_F(RecordsTest, StoresTheRecordAsSentAndListsItSortedWithTextIds) {
    open_session();
    // Members sent out of order; numeric ids at the top and nested.
    const json record =
        json::parse(R"({"name":"Amel","id":7,"age":41,"slot":{"apptId":3,"start":540}})");
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        // An empty table answers an empty array, not null and not an error.
        ASSERT_EQ(call(f.list), json::array());
        ASSERT_EQ(save(f, record), json(nullptr));
        auto rows = stored(f.table);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, "7");
        // Saving sorts the members by name but leaves numeric ids as numbers; just the id column
        // holds the text "7".
        EXPECT_EQ(rows[0].text,
                  R"({"age":41,"id":7,"name":"Amel","slot":{"apptId":3,"start":540}})");
        auto listed = call(f.list);
        ASSERT_TRUE(listed.has_value()) << listed.error();
        // The conversion to text happens when listing, and reaches nested ids: id 7 becomes "7"
        // and slot.apptId 3 becomes "3", while age 41 and start 540, which are not ids, stay
        // numbers.
        EXPECT_EQ(listed->dump(),
                  R"([{"age":41,"id":"7","name":"Amel","slot":{"apptId":"3","start":540}}])");
    }
}

TEST_F(RecordsTest, SavingTheSameIdAgainReplacesTheRowAndMovesItFirst) {
    open_session();
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        // The clock is set by hand so that each save gets its own second, because the list is
        // ordered by save time, newest first. With a at 1000 and b at 1001 it answers b, a; saving
        // a again at 1002 gives it the newest time, and the answer turns to a, b with still two
        // rows.
        plat->set_unix_time(1000);
        ASSERT_EQ(save(f, {{"id", "a"}, {"v", 1}}), json(nullptr));
        plat->set_unix_time(1001);
        ASSERT_EQ(save(f, {{"id", "b"}}), json(nullptr));
        EXPECT_EQ(call(f.list), json::parse(R"([{"id":"b"},{"id":"a","v":1}])"));
        plat->set_unix_time(1002);
        ASSERT_EQ(save(f, {{"id", "a"}, {"v", 2}}), json(nullptr));
        EXPECT_EQ(count_rows(f.table), 2);
        EXPECT_EQ(call(f.list), json::parse(R"([{"id":"a","v":2},{"id":"b"}])"));
    }
}

TEST_F(RecordsTest, RecordWithoutUsableIdIsRefused) {
    open_session();
    // An id must be a non-empty text or a number, in a member spelled exactly "id" on the record
    // itself. The array holds an object with a good id, but the array is the record here and has
    // none.
    const std::vector<json> records = {
        json::object(),    {{"id", ""}},
        {{"id", nullptr}}, {{"id", true}},
        {{"id", {1}}},     {{"id", {{"id", 1}}}},
        {{"Id", "x"}},     json::array({{{"id", "x"}}}),
        json("x"),         json(5),
        json(nullptr),
    };
    for (const auto& f : kFamilies)
        for (const auto& r : records) {
            SCOPED_TRACE(f.save + " " + r.dump());
            EXPECT_EQ(save(f, r), err("Champ 'id' manquant"));
            EXPECT_EQ(count_rows(f.table), 0);
        }
}

TEST_F(RecordsTest, RecordNestedBeyondTheExportableDepthIsRefused) {
    open_session();
    // The record object itself is one level; the rest is a member nested in lists.
    auto nested = [](std::size_t depth) {
        // The first empty array is level 2, and the loop adds one level for each i from 2 to depth
        // - 1. For 254 that is 252 turns, so 253 arrays inside the object, 254 levels in all.
        json inner = json::array();
        for (std::size_t i = 2; i < depth; ++i)
            inner = json::array({std::move(inner)});
        return json{{"id", "n"}, {"x", std::move(inner)}};
    };
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.save);
        EXPECT_EQ(save(f, nested(255)),
                  err("Enregistrement invalide : imbrication de plus de 254 niveaux"));
        EXPECT_EQ(count_rows(f.table), 0);
        ASSERT_EQ(save(f, nested(254)), json(nullptr));
        // The deepest record that save accepts must also be listed again, where the answer's own
        // array puts one more level around it.
        EXPECT_EQ(call(f.list), json::array({nested(254)}));
    }
}

TEST_F(RecordsTest, ConsultationPatientIdColumnTakesTheIdTextOrNull) {
    open_session();
    const Family& f = kFamilies[1];
    struct Case {
        json patient_id; // null here: member left out
        std::optional<std::string> column;
    };
    // Numbers are written as text and a non-empty text is kept; an empty text, a boolean, an array
    // or an object leaves the column NULL without refusing the record.
    const std::vector<Case> cases = {
        {json(), std::nullopt},
        {12, "12"},
        {"p-3", "p-3"},
        {"", std::nullopt},
        {true, std::nullopt},
        {json::array(), std::nullopt},
        {json::object(), std::nullopt},
        {1.5, "1.5"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The id carries the index of the case, "c3" for cases[3], so that a stored row leads back
        // to its expected column whatever order the rows come in.
        json rec = {{"id", "c" + std::to_string(i)}};
        if (!cases[i].patient_id.is_null()) rec["patient_id"] = cases[i].patient_id;
        ASSERT_EQ(save(f, rec), json(nullptr)) << rec;
    }
    // A member present with the value null cannot be a row of cases, where null means left out, so
    // it is saved separately.
    ASSERT_EQ(save(f, {{"id", "cnull"}, {"patient_id", nullptr}}), json(nullptr));
    auto rows = stored("consultations");
    ASSERT_EQ(rows.size(), cases.size() + 1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        // Must come before the index is parsed: the rest of "cnull" is "null", on which std::stoul
        // throws.
        if (r.id == "cnull") {
            EXPECT_EQ(r.patient_id, std::nullopt);
            continue;
        }
        EXPECT_EQ(r.patient_id, cases[std::stoul(r.id.substr(1))].column);
    }
}

// One row is damaged in three ways in turn, beside three good ones. Each time the whole list must
// fail, so a damaged record is reported and not silently left out.
TEST_F(RecordsTest, OneBadRowFailsTheWholeListWithTheTablesText) {
    open_session();
    Key32 other;
    other.data()[0] = 9;
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(save(f, {{"id", "ok" + std::to_string(i)}}), json(nullptr));
        const std::string cols =
            f.table == "consultations" ? "(id, patient_id, data, ts)" : "(id, data, ts)";
        // Carries its own comma so that the values line up with the columns: consultations gets
        // VALUES ('bad', NULL, ?1, 5), the other tables VALUES ('bad', ?1, 5).
        const std::string nul = f.table == "consultations" ? "NULL, " : "";
        // Sealed under another key.
        auto foreign = encrypt_json(other, json{{"id", "bad"}});
        ASSERT_TRUE(foreign.has_value());
        {
            auto s = state->acquire();
            auto st = db::Statement::prepare(s->db, "INSERT INTO " + f.table + " " + cols +
                                                        " VALUES ('bad', " + nul + "?1, 5)");
            ASSERT_TRUE(st.has_value());
            ASSERT_TRUE(st->bind_blob(1, *foreign).has_value());
            ASSERT_TRUE(st->run().has_value());
        }
        EXPECT_EQ(call(f.list),
                  err(f.decrypt_error + "déchiffrement échoué — clé ou données corrompues"));
        // A single byte is too short to be an encrypted blob, which has its own text, apart from
        // that of a blob that does not open under the key.
        sql("UPDATE " + f.table + " SET data = X'00' WHERE id = 'bad'");
        EXPECT_EQ(call(f.list), err(f.decrypt_error + "blob chiffré trop court"));
        // The value is now text and no longer a blob, so the failure moves from decrypting to
        // reading and takes the other prefix. Just that prefix is compared; the detail after it is
        // left open.
        sql("UPDATE " + f.table + " SET data = 'texte' WHERE id = 'bad'");
        auto r = call(f.list);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(f.read_error)) << r.error();
    }
}

TEST_F(RecordsTest, DeleteRemovesOnlyItsRowAndWritesNoAuditEntry) {
    open_session();
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        ASSERT_EQ(save(f, {{"id", "a"}}), json(nullptr));
        // The leading space makes this another id: deleting "a" must leave it, so ids are compared
        // as they are, without trimming.
        ASSERT_EQ(save(f, {{"id", " a"}}), json(nullptr));
        // Deleting an id that no row has, the empty one included, is a success that changes
        // nothing.
        EXPECT_EQ(call(f.del, {{"id", "missing"}}), json(nullptr));
        EXPECT_EQ(call(f.del, {{"id", ""}}), json(nullptr));
        EXPECT_EQ(call(f.del, {{"id", "a"}}), json(nullptr));
        EXPECT_EQ(call(f.list), json::parse(R"([{"id":" a"}])"));
        // Save takes a numeric id, but delete takes its id as a command argument that must be
        // text, so 7 is refused with the argument error and not turned into "7".
        auto numeric = call(f.del, {{"id", 7}});
        ASSERT_FALSE(numeric.has_value());
        EXPECT_EQ(numeric.error(),
                  "commande " + f.del + " : argument « id » invalide : texte attendu");
    }
    EXPECT_EQ(count_rows("audit_log"), 0);
}

TEST_F(RecordsTest, DatabaseErrorsAreAnsweredWithTheirOwnText) {
    open_session();
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        sql("DROP TABLE " + f.table);
        // The three commands share this text, which names the table; the list does not put its
        // read_error prefix before it.
        const auto missing = err("table absente de la base : " + f.table);
        EXPECT_EQ(call(f.list), missing);
        EXPECT_EQ(save(f, {{"id", "a"}}), missing);
        EXPECT_EQ(call(f.del, {{"id", "a"}}), missing);
    }
}

TEST_F(RecordsTest, PrescriptionIsCheckedBeforeTheDataKey) {
    open_session();
    const json review = json::parse(R"({
        "id": "o1", "nom": "Benali", "prenom": "Mohamed",
        "patientNameArabic": {"version": 1, "status": "review", "confirmedAt": null,
            "source": {"nom": "Benali", "prenom": "Mohamed"},
            "target": {"nom": "بن علي", "prenom": "محمد"}}})");
    // A name still in review is stored, but refused for printing.
    EXPECT_EQ(call("save_prescription", {{"prescription", review}}), json(nullptr));
    EXPECT_EQ(call("validate_ordonnance_translation", {{"record", review}, {"forPrint", true}}),
              err("Vérifiez et confirmez le nom du patient avant d'imprimer."));
    // A malformed review is refused with its own text, even without a data key.
    state->acquire()->dek.reset();
    // The review object is replaced by a plain text. With the key gone, the transcription error
    // and not "Session non chiffrée" shows that the content is checked first.
    json bad = review;
    bad["id"] = "o2";
    bad["patientNameArabic"] = "validated";
    EXPECT_EQ(call("save_prescription", {{"prescription", bad}}),
              err("État de transcription du patient invalide"));
    // The row is o1, saved while the key was there; o2 was refused before anything was written.
    EXPECT_EQ(count_rows("ordonnances"), 1);
}

namespace {

// Record texts that a list must answer exactly as reading each into a value, turning its ids
// into text and writing it back would: each as the writer stores it and, where that differs,
// as written by hand (an older writer, another program).
const std::vector<std::string> kAwkwardRecords = {
    R"({"id":7,"items":[{"apptId":3,"n":4},{"patient_id":-3,"x":[{"opId":1.5}]}]})",
    R"({"id":{"id":9,"op_id":[1,2]},"appt_id":null,"patientId":true,"opId":"12"})",
    R"({"id":1e21,"patient_id":3.0,"apptId":-0.0,"op_id":1.25e-7,"opId":0.00001})",
    R"({"id":18446744073709551615,"appt_id":-9223372036854775808,"opId":18446744073709551616})",
    R"({"id":-0,"n":-0,"f":1E5,"g":2.50,"h":1e-400,"i":123456789012345678901234567890})",
    R"({"id":"a","s":"tab\there \"quoted\" back\\slash \/ \u0001 \u001F \u00e9 \ud83d\ude00"})",
    R"({"id":"é","nom":"Ибн Сина","ar":"ابن سينا","emoji":"🩺","del":"x)" "\x7f" R"("})",
    R"({"b":{},"a":[],"c":[[],{}],"id":"e","d":[{"e":{}}]})",
    R"({ "id" : "ws" , "z" : [ 1 , 2 ] })",
    R"({"id":"dup","k":1,"k":2})",
    R"({"\u0000":0,"\n":1,"id":"keys","\"":2,"a\\":3})",
    R"([{"id":5},{"id":"x"}])",
    R"(42)",
    R"("text")",
    R"(null)",
};

} // namespace

TEST_F(RecordsTest, ListAnswersEachRecordAsReadingAndWritingItWould) {
    open_session();
    // Holds each awkward text and, right after it, the form the writer would store when the two
    // differ, so both are listed in the same pass.
    std::vector<std::string> texts;
    for (const auto& raw : kAwkwardRecords) {
        texts.push_back(raw);
        const std::string stored = compact_json(json::parse(raw));
        // What the writer stores takes the road without a value.
        EXPECT_EQ(scan_stored_form(stored), StoredScan::Done) << stored;
        if (stored != raw) texts.push_back(stored);
    }
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.table);
        const std::string cols =
            f.table == "consultations" ? "(id, patient_id, data, ts)" : "(id, data, ts)";
        const std::string nul = f.table == "consultations" ? "NULL, " : "";
        std::string expected = "[";
        // Inserted oldest first, so the list gives them back newest first: the last one first.
        for (std::size_t i = texts.size(); i-- > 0;) {
            // The expected answer is built the long way: parse, turn ids into text, write back.
            // The index runs from the last text down to 0, since the decrement in the loop's
            // condition comes before the body, and a comma follows each text but the last written,
            // index 0.
            json v = json::parse(texts[i]);
            normalize_ids(v);
            expected += answer_text(v);
            if (i > 0) expected += ',';
        }
        expected += ']';
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Sealed and inserted directly, because save would refuse records such as 42 or null
            // and would rewrite the texts written by hand.
            auto blob = encrypt_blob(
                key, {reinterpret_cast<const std::uint8_t*>(texts[i].data()), texts[i].size()});
            ASSERT_TRUE(blob.has_value());
            auto s = state->acquire();
            auto st = db::Statement::prepare(s->db, "INSERT INTO " + f.table + " " + cols +
                                                        " VALUES (?1, " + nul + "?2, ?3)");
            ASSERT_TRUE(st.has_value());
            ASSERT_TRUE(st->bind_text(1, "r" + std::to_string(i)).has_value());
            ASSERT_TRUE(st->bind_blob(2, *blob).has_value());
            // A distinct time for each row, 100 + i, fixes the order of the list.
            ASSERT_TRUE(st->bind_int64(3, static_cast<std::int64_t>(100 + i)).has_value());
            ASSERT_TRUE(st->run().has_value());
        }
        // Compares the raw answer text: comparing parsed values would hide differences in spacing,
        // escapes or member order.
        EXPECT_EQ(disp->call_text(f.list), expected);
    }
}

// The pass takes plain text several bytes at a time, so every byte it must look at is tried at
// every place within such a stretch, and next to the quotes: it keeps a text as stored exactly
// when reading it into a value and writing it back gives the same text.
TEST(StoredForm, EveryByteThatNeedsLookingAtIsSeenWhereverItStands) {
    // Beside escapes and control bytes there are characters of two, three and four UTF-8 bytes,
    // and byte sequences that are not valid UTF-8: a byte that never occurs, a lone continuation
    // byte, a cut character, an overlong form, a surrogate and a code point above U+10FFFF.
    const std::vector<std::string> pieces = {
        "\"",       "\\\"",     "\\\\",     "\\n",      "\\u0001",  "\\u001f", "\\u00e9",
        "\\/",      "\\",       "\x01",     "\x1f",     "\x7f",     " ",       "\xc3\xa9",
        "\xe2\x82\xac", "\xf0\x9f\xa9\xba", "\xff", "\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
    };
    // The text opens with seven bytes, so the piece starts at offsets 7 to 24 and meets each
    // position of an eight-byte stretch. What follows matters as well: a lone backslash with
    // nothing after it escapes the closing quote and leaves the text unfinished, while before
    // "bbb" it forms the valid escape \b.
    for (const std::string& piece : pieces)
        for (std::size_t before = 0; before <= 17; ++before)
            for (const std::size_t after : {0u, 3u, 9u}) {
                const std::string text = R"({"id":")" + std::string(before, 'a') + piece +
                                         std::string(after, 'b') + R"("})";
                SCOPED_TRACE(testing::PrintToString(text));
                // Parsed without exceptions: a bad text gives a discarded value, which must be
                // tested before it is written back.
                const json v = json::parse(text, nullptr, false);
                const bool kept = !v.is_discarded() && compact_json(v) == text;
                EXPECT_EQ(scan_stored_form(text) == StoredScan::Done, kept);
                std::string listed;
                EXPECT_EQ(append_listed(listed, text) == StoredScan::Done, kept);
                // The id is already text, so a kept record is copied unchanged. When the pass
                // gives up, nothing may be left in the output, not even the part before the piece.
                EXPECT_EQ(listed, kept ? text : "");
            }
}

TEST_F(RecordsTest, RecordThatIsNotJsonOrTooDeepFailsTheList) {
    open_session();
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string limit = std::string(256, '[') + std::string(256, ']');
    // An empty error marks the text that must be listed. The variant with a space after the first
    // bracket has the same 300 levels but is not in stored form, and must give the same error as
    // the compact one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"x")", "JSON invalide après déchiffrement"},
        {R"({"id":"x"} {})", "JSON invalide après déchiffrement"},
        {"{\"id\":\"\xff\"}", "JSON invalide après déchiffrement"},
        {deep, "JSON invalide après déchiffrement : imbrication de plus de 256 niveaux"},
        {"[ " + deep.substr(1), "JSON invalide après déchiffrement : imbrication de plus de 256 niveaux"},
        {limit, ""},
    };
    const Family& f = kFamilies[0];
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        // Each case needs the table to itself: the id 'x' is used again, and a bad row left behind
        // would fail the next list.
        sql("DELETE FROM patients");
        auto blob =
            encrypt_blob(key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        ASSERT_TRUE(blob.has_value());
        {
            auto s = state->acquire();
            auto st = db::Statement::prepare(s->db,
                                             "INSERT INTO patients (id, data, ts) VALUES ('x', ?1, 1)");
            ASSERT_TRUE(st.has_value());
            ASSERT_TRUE(st->bind_blob(1, *blob).has_value());
            ASSERT_TRUE(st->run().has_value());
        }
        // The limit counts the record alone: 256 levels pass although the list's array makes 257
        // around them. The answer is compared as text, with no parsing of the nested arrays.
        if (error.empty()) EXPECT_EQ(disp->call_text(f.list), "[" + text + "]");
        else EXPECT_EQ(call(f.list), err(f.decrypt_error + error));
    }
}
