// Command names, argument reading and the form of answers.
#include "support.hpp"

using namespace tnv;
using tnv::test::NativeTest;

TEST(CommandTable, HasTheTwentyNineCommands) {
    std::set<std::string_view> names;
    for (const auto& c : command_table()) names.insert(c.name);
    EXPECT_EQ(names.size(), 29u);
    EXPECT_EQ(command_table().size(), 29u);
}

TEST(ReadArgs, TableOfCases) {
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
        if (k.error.empty()) EXPECT_TRUE(r.has_value()) << r.error();
        else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), k.error);
        }
    }
    auto opt = read_args(spec("export_json_with_dialog"), {{"passphrase", nullptr}});
    EXPECT_FALSE(opt->opt_text("passphrase").has_value());
    auto req = read_args(spec("translate_ordonnance_local"), {{"request", {{"texts", {"a"}}}}});
    EXPECT_EQ(req->value("request"), json({{"preserve", json::array()}, {"texts", {"a"}}}));
}

class DispatcherTest : public NativeTest {};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
    for (std::string name : {"Is_session_active", "is_session_activ", "", "nope"}) {
        bool called = false;
        EXPECT_FALSE(disp->invoke_handler(name, json::object(), [&](bool, std::string) { called = true; }));
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(call("IS_SESSION_ACTIVE").error(), "commande inconnue : IS_SESSION_ACTIVE");
}

TEST_F(DispatcherTest, EightConcurrentCallsAllAnswer) {
    std::atomic<int> answered{0};
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(disp->invoke_handler("is_session_active", json::object(), [&](bool ok, std::string t) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(t, "false");
            std::lock_guard g(m);
            ++answered;
            cv.notify_all();
        }));
    }
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return answered == 8; });
}

TEST(AnswerText, KeysInAscendingByteOrderAndCompact) {
    json v = json::parse(R"({"b":1,"a":{"z":true,"É":2,"Z":null}})");
    EXPECT_EQ(answer_text(v), R"({"a":{"Z":null,"z":true,"É":2},"b":1})");
}
