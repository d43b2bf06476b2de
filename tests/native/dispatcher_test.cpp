// Command names, argument reading and the form of answers.
#include "support.hpp"

#include "lib/commands/commands.hpp"

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// The commands the pages call, each with its arguments in the order they are read; the marked
// ones are wiped once the call is done.
struct Expected {
    std::string_view name;
    std::vector<ArgSpec> args;
};
// The table is a function-local static, built on the first call, so the reference handed out stays
// good for the tests that keep it. The names are views of string literals and need no owner.
const std::vector<Expected>& expected_commands() {
    using enum ArgType;
    static const std::vector<Expected> commands = {
        {"check_account_exists", {}},
        {"create_account", {{"password", Text, kSecret}}},
        {"verify_password", {{"password", Text, kSecret}}},
        {"reset_pin_with_recovery", {{"recoveryCode", Text, kSecret}, {"newPin", Text, kSecret}}},
        {"change_password", {{"oldPassword", Text, kSecret}, {"newPassword", Text, kSecret}}},
        {"lock_session", {}},
        {"is_session_active", {}},
        {"get_setting", {{"keyName", Text}}},
        {"save_setting", {{"keyName", Text}, {"value", Json}}},
        {"log_audit_action", {{"action", Text}, {"entityId", OptText}, {"userId", OptText}}},
        {"get_all_patients", {}},
        {"save_patient_data", {{"patient", Json}}},
        {"delete_patient", {{"id", Text}}},
        {"get_all_consultations", {}},
        {"save_consultation", {{"consult", Json}}},
        {"delete_consultation", {{"id", Text}}},
        {"get_all_prescriptions", {}},
        {"save_prescription", {{"prescription", Json}}},
        {"delete_prescription", {{"id", Text}}},
        {"get_all_appointments", {}},
        {"save_appointment", {{"appointment", Json}}},
        {"delete_appointment", {{"id", Text}}},
        {"translate_ordonnance_local", {{"request", Request}}},
        {"validate_ordonnance_translation", {{"record", Json}, {"forPrint", Flag}}},
        {"export_json_with_dialog", {{"passphrase", OptText, kSecret}}},
        {"import_json_with_dialog", {{"passphrase", OptText, kSecret}}},
        {"export_local_backup", {{"path", Text}}},
        {"import_local_backup", {{"path", Text}}},
        {"save_pdf_bytes", {{"path", Text}, {"bytes", Bytes}}},
    };
    return commands;
}

} // namespace

TEST(CommandTable, HasEachExpectedCommandOnce) {
    // A set drops repeated names, so its size is checked beside that of the table. Were one of the
    // 29 names registered twice and another left out, the table would still hold 29 entries but
    // the set 28.
    std::set<std::string_view> names;
    for (const auto& c : command_table()) names.insert(c.name);
    EXPECT_EQ(names.size(), expected_commands().size());
    EXPECT_EQ(command_table().size(), expected_commands().size());
}

// Every expected command must be registered with its arguments and a body.
TEST(CommandTable, EveryCommandIsRegisteredWithItsArgumentsAndABody) {
    const auto& expected = expected_commands();
    // The pointers lead into the command table itself, so it has to outlive the loop that fills
    // this map. On a repeated name emplace keeps the first entry, and the size check then fails.
    std::map<std::string_view, const Command*> registered;
    for (const auto& c : command_table()) registered.emplace(c.name, &c);
    EXPECT_EQ(registered.size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.name));
        auto it = registered.find(e.name);
        // This must be an ASSERT: the lines after it dereference the iterator, which is not
        // allowed on end().
        ASSERT_NE(it, registered.end()) << "not registered";
        EXPECT_TRUE(it->second->body) << "registered without a body";
        // The loop indexes the registered arguments with positions of the expected ones, so a
        // difference in length has to stop the test here. Comparing by position also makes the
        // order of arguments part of the check.
        ASSERT_EQ(it->second->args.size(), e.args.size());
        for (std::size_t i = 0; i < e.args.size(); ++i) {
            const ArgSpec& got = it->second->args[i];
            EXPECT_EQ(got.key, e.args[i].key);
            EXPECT_EQ(got.type, e.args[i].type) << e.args[i].key;
            EXPECT_EQ(got.secret, e.args[i].secret) << e.args[i].key;
        }
    }
}

// A body reads only what its command declares, each argument as its declared type; any other
// read is refused with the command's own internal error text, not undefined behaviour.
TEST(ReadArgs, UndeclaredReadsAreRefused) {
    using enum ArgType;
    const CommandSpec spec{"essai", {{"keyName", Text}, {"passphrase", OptText}, {"record", Json}}};
    // The page leaves out the optional passphrase and sends an extra key, and both are accepted at
    // this stage. The extra key does not become readable for that: the first case below asks for
    // it and is refused.
    auto a = read_args(spec, {{"keyName", "k"}, {"record", {1}}, {"other", "x"}});
    ASSERT_TRUE(a.has_value()) << a.error();
    struct Case {
        std::string_view what;
        std::function<void(const Args&)> read;
        std::string error;
    };
    // Two kinds of refusal are covered. The first two rows ask for a key outside the declaration;
    // the other four ask for a declared key as another type, and their text goes on to name the
    // type that was wanted.
    const std::vector<Case> cases = {
        {"a key given by the page but not declared", [](const Args& x) { (void)x.text("other"); },
         "commande essai : argument « other » non déclaré"},
        {"a key neither declared nor given", [](const Args& x) { (void)x.value("patient"); },
         "commande essai : argument « patient » non déclaré"},
        {"a text read as a flag", [](const Args& x) { (void)x.flag("keyName"); },
         "commande essai : argument « keyName » non déclaré comme booléen"},
        {"an optional text read as a required one",
         [](const Args& x) { (void)x.text("passphrase"); },
         "commande essai : argument « passphrase » non déclaré comme texte"},
        {"a JSON value read as bytes", [](const Args& x) { (void)x.bytes("record"); },
         "commande essai : argument « record » non déclaré comme liste d'octets"},
        {"a text read as a number", [](const Args& x) { (void)x.number("keyName"); },
         "commande essai : argument « keyName » non déclaré comme entier"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.what));
        try {
            k.read(*a);
            // Reached when the read returned normally. Without this line a reader that let the
            // access through would pass unnoticed, since the comparison of texts sits in the catch
            // block.
            ADD_FAILURE() << "read without refusal";
        } catch (const UndeclaredArgument& e) {
            EXPECT_EQ(e.what(), k.error);
        }
    }
    // The refusals leave the arguments usable: the same object still answers a read that matches
    // its declaration, and an optional text that was not sent reads as an empty optional.
    EXPECT_EQ(a->text("keyName"), "k");
    EXPECT_FALSE(a->opt_text("passphrase").has_value());
}

TEST(ReadArgs, TableOfCases) {
    // The written return type makes this a reference into the table; a deduced one would copy the
    // entry. A name that is not in the table throws, which fails the test instead of going on with
    // a wrong spec.
    auto spec = [](std::string_view n) -> const CommandSpec& {
        for (const auto& c : command_table())
            if (c.name == n) return c;
        throw std::runtime_error("no command");
    };
    struct Case {
        std::string_view command;
        json args;
        std::string error; // empty: accepted
    };
    // Null is judged by type: a required text refuses it, while a Json value and an optional text
    // accept it. Unknown keys are ignored, and an array in place of the arguments object counts as
    // having no keys. Bytes must be whole numbers from 0 to 255, so 256, -1 and 1.5 share one
    // message. A request may come as an object or as an array of two lists.
    const std::vector<Case> cases = {
        {"get_setting", json::object(), "commande get_setting : argument « keyName » manquant"},
        {"get_setting", {{"keyName", 5}}, "commande get_setting : argument « keyName » invalide : texte attendu"},
        {"get_setting", {{"keyName", nullptr}}, "commande get_setting : argument « keyName » invalide : texte attendu"},
        {"get_setting", {{"keyName", "a"}, {"extra", 1}}, ""},
        {"get_setting", json::array(), "commande get_setting : argument « keyName » manquant"},
        {"save_setting", {{"keyName", "a"}}, "commande save_setting : argument « value » manquant"},
        {"save_setting", {{"keyName", "a"}, {"value", nullptr}}, ""},
        {"validate_ordonnance_translation", {{"record", json::object()}},
         "commande validate_ordonnance_translation : argument « forPrint » manquant"},
        {"validate_ordonnance_translation", {{"record", 1}, {"forPrint", 1}},
         "commande validate_ordonnance_translation : argument « forPrint » invalide : booléen attendu"},
        {"save_pdf_bytes", {{"path", "/x"}, {"bytes", {0, 255}}}, ""},
        {"save_pdf_bytes", {{"path", "/x"}, {"bytes", {1, 256}}},
         "commande save_pdf_bytes : argument « bytes » invalide : octet hors de 0 à 255 ou non entier"},
        {"save_pdf_bytes", {{"path", "/x"}, {"bytes", {-1}}},
         "commande save_pdf_bytes : argument « bytes » invalide : octet hors de 0 à 255 ou non entier"},
        {"save_pdf_bytes", {{"path", "/x"}, {"bytes", {1.5}}},
         "commande save_pdf_bytes : argument « bytes » invalide : octet hors de 0 à 255 ou non entier"},
        {"save_pdf_bytes", {{"path", "/x"}, {"bytes", "AQI="}},
         "commande save_pdf_bytes : argument « bytes » invalide : liste d'octets attendue"},
        {"export_json_with_dialog", json::object(), ""},
        {"export_json_with_dialog", {{"passphrase", nullptr}}, ""},
        {"export_json_with_dialog", {{"passphrase", 12}},
         "commande export_json_with_dialog : argument « passphrase » invalide : texte attendu"},
        {"log_audit_action", {{"action", "x"}, {"entityId", nullptr}}, ""},
        {"translate_ordonnance_local", {{"request", {{"texts", {"a"}}}}}, ""},
        {"translate_ordonnance_local", {{"request", json::array({json::array({"a"}), json::array()})}}, ""},
        {"translate_ordonnance_local", {{"request", {{"texts", {1}}}}},
         "commande translate_ordonnance_local : argument « request » invalide : « texts » doit être une liste de textes"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.args.dump());
        auto r = read_args(spec(k.command), k.args);
        // The message streamed after EXPECT_TRUE is evaluated on failure alone, so error() is not
        // asked of a result that holds a value.
        if (k.error.empty()) EXPECT_TRUE(r.has_value()) << r.error();
        else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), k.error);
        }
    }
    auto opt = read_args(spec("export_json_with_dialog"), {{"passphrase", nullptr}});
    EXPECT_FALSE(opt->opt_text("passphrase").has_value());
    // The value kept is a normalised request, not the JSON that was sent: given texts alone, it
    // comes back with an empty preserve list added. Bodies can therefore read both members.
    auto req = read_args(spec("translate_ordonnance_local"), {{"request", {{"texts", {"a"}}}}});
    EXPECT_EQ(req->value("request"), json({{"preserve", json::array()}, {"texts", {"a"}}}));
}

class DispatcherTest : public NativeTest {};

// The refusal is the command's answer: the call fails with the text and the dispatcher goes on.
TEST_F(DispatcherTest, AnUndeclaredReadFailsOnlyItsCall) {
    CommandList list;
    list.add("essai", {{"keyName", ArgType::Text}},
             [](Context&, const Args& a) -> BodyResult { return json(a.text("keyname")); });
    // The body asks for "keyname" while the command declares "keyName". Keys are compared with
    // their case, so the read throws inside the running body.
    const auto commands = list.take();
    Dispatcher d(*state, app, commands, 2);
    // The second round matters: it gets the same answer only if the exception of the first call
    // was turned into a result and the dispatcher still takes calls.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(d.call("essai", {{"keyName", "k"}}).error(),
                  "erreur interne : commande essai : argument « keyname » non déclaré");
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
    // Names must match exactly: another case, a missing last letter and an empty name are all
    // turned down. The handler then returns false and leaves the callback alone, so the caller has
    // to produce an answer itself.
    for (std::string name : {"Is_session_active", "is_session_activ", "", "nope"}) {
        bool called = false;
        EXPECT_FALSE(disp->invoke_handler(name, json::object(), [&](bool, std::string) { called = true; }));
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(call("IS_SESSION_ACTIVE").error(), "commande inconnue : IS_SESSION_ACTIVE");
}

TEST_F(DispatcherTest, EightConcurrentCallsAllAnswer) {
    // The callbacks use these three locals by reference, so the test may not return before the
    // eighth answer has arrived. The wait at the end ensures it.
    std::atomic<int> answered{0};
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(disp->invoke_handler("is_session_active", json::object(), [&](bool ok, std::string t) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(t, "false");
            // The notification is sent with the mutex held. The waiting test needs that mutex to
            // wake up, so it cannot leave and destroy the condition variable while notify_all is
            // still running.
            std::lock_guard g(m);
            ++answered;
            cv.notify_all();
        }));
    }
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return answered == 8; });
}

TEST(AnswerText, KeysInAscendingByteOrderAndCompact) {
    // Byte order puts "Z" (0x5A) before "z" (0x7A), and "É" last because its UTF-8 form starts
    // with 0xC3. The order holds for nested objects too, and É is written as it is, without an
    // escape.
    json v = json::parse(R"({"b":1,"a":{"z":true,"É":2,"Z":null}})");
    EXPECT_EQ(answer_text(v), R"({"a":{"Z":null,"z":true,"É":2},"b":1})");
}
