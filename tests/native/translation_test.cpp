// translate_ordonnance_local through the dispatcher, against the engine double of tests/engine
// started for real through a "python.exe" link to the machine's python3.
#include "support.hpp"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program; posix_spawnp below needs it.
extern char** environ;

using namespace tnv;
using namespace std::chrono_literals;
using tnv::test::NativeTest;
namespace fs = std::filesystem;

namespace {

// One text serves the limits on texts and terms alike, and also an empty list of texts and an
// empty term.
const std::string kTooLong = "Texte trop long pour la traduction locale. Réduisez la sélection.";
const std::string kEngineMissing =
    "Le moteur de traduction local est absent de cette installation.";

// A file that is missing or cannot be opened reads as an empty string; ended() relies on this.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// Falls back to the usual path even if nothing is there: a link may point nowhere, so the lack
// shows when the engine is started.
fs::path machine_python() {
    for (const char* p : {"/usr/bin/python3", "/usr/local/bin/python3"})
        if (fs::exists(p)) return p;
    return "/usr/bin/python3";
}

json texts_of(std::initializer_list<std::string> texts) {
    return json{{"texts", texts}};
}

// Whether a process is gone or only waits for a parent that is not this process.
bool ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // No entry in /proc means that the process has ended and been reaped.
    if (stat.empty()) return true;
    // The state letter follows the program name, which stands in parentheses and may contain some
    // itself, so the last one counts. In "812 (a) b) Z" it is at index 9, and the letter two
    // places on, at 11, is Z for a zombie.
    const auto after = stat.rfind(')');
    return after != std::string::npos && after + 2 < stat.size() &&
           (stat[after + 2] == 'Z' || stat[after + 2] == 'X');
}

// No child of this process is left, running or unreaped.
bool no_children() {
    int status = 0;
    // waitpid gives 0 while a child runs and its pid if it has ended, which also reaps it. ECHILD
    // alone means that there is no child at all.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Drives the command against a private copy of the engine. The double is told how to behave
// through the file "mode" and leaves its traces in the same folder, in record.json and
// received.bin; the tests read those to see whether and how it was started.
class TranslationTest : public NativeTest {
  protected:
    void SetUp() override {
        NativeTest::SetUp();
        engine = plat->resources / "translation";
        install_engine();
        // Without an open session the command is refused before the engine starts.
        state->acquire()->open_session(Key32{});
    }

    // A fresh engine folder: the double, its model file and the link to the machine's python3.
    void install_engine() {
        fs::remove_all(engine);
        fs::create_directories(engine / "model");
        fs::create_symlink(machine_python(), engine / "python.exe");
        // Two parents up from this source file is tests, which holds the engine folder.
        fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "engine" / "worker.py",
                      engine / "worker.py");
        write_file(engine / "model" / "model.bin", "modèle");
    }

    void TearDown() override {
        // Checked before the base class takes the dispatcher down, so a child still there was left
        // behind by a command that had already answered.
        EXPECT_TRUE(no_children()) << "an engine process was left unreaped";
        NativeTest::TearDown();
    }

    void mode(const std::string& m) { write_file(engine / "mode", m); }
    CommandResult translate(const json& request) {
        return call("translate_ordonnance_local", {{"request", request}});
    }
    // The command blocks until the engine is done, so a test that acts meanwhile runs it on
    // another thread. The request is copied into the lambda because callers pass a temporary.
    std::future<CommandResult> translate_async(const json& request) {
        return std::async(std::launch::async, [this, request] { return translate(request); });
    }
    bool started() const { return fs::exists(engine / "record.json"); }
    json record() const { return json::parse(read_file(engine / "record.json")); }
    std::string received() const { return read_file(engine / "received.bin"); }
    // The traces outlast a run. Without this, started() would be true because of the run before.
    void forget_start() {
        fs::remove(engine / "record.json");
        fs::remove(engine / "received.bin");
    }
    // Waits until the engine has recorded its start (it does so after reading the request).
    void wait_started() {
        // Waits for at most 2000 times 5 ms, about ten seconds.
        for (int i = 0; i < 2000 && !started(); ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(started()) << "the engine did not start";
    }

    fs::path engine;
};

TEST_F(TranslationTest, SendsTheExactRequestAndAnswersTheReplyWithItsOtherKeys) {
    // Extra keys of the argument are ignored; `preserve` absent is sent as [].
    auto r = translate(
        {{"texts", {"Doliprane 1000 mg, 3 fois par jour", "«é» \"q\" \\ \n\t\x01 دواء", ""}},
         {"extra", true}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(received(), "{\"texts\":[\"Doliprane 1000 mg, 3 fois par jour\",\"«é» \\\"q\\\" \\\\ "
                          "\\n\\t\\u0001 دواء\","
                          "\"\"],\"preserve\":[]}");
    EXPECT_EQ((*r)["engine"], "moteur-essai");
    // Keys beside the translations must pass through from the engine's reply unchanged; here they
    // count no terms and three texts.
    EXPECT_EQ((*r)["details"], json({{"termes", 0}, {"textes", 3}}));
    ASSERT_EQ((*r)["translations"].size(), 3u);
    EXPECT_EQ((*r)["translations"][0], "دوليبراني 1000 mg, 3 مرات في اليوم");

    // The two-element list form reads as the object; terms to keep reach the engine in order.
    forget_start();
    // In the list form the position decides: the texts first, then the terms to keep.
    r = translate(
        json::array({json::array({"Doliprane 500 mg"}), json::array({"Doliprane", "mg"})}));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(received(), R"({"texts":["Doliprane 500 mg"],"preserve":["Doliprane","mg"]})");
    EXPECT_EQ((*r)["translations"], json::array({"Doliprane 500 mg"}));
}

TEST_F(TranslationTest, StartsTheEngineInItsFolderWithOnlyTheTwoPipesAndNoStandardError) {
    // A descriptor left inheritable by someone else in the process must not reach the engine.
    const int stray = ::open(db_path.c_str(), O_RDONLY);
    // Opened without O_CLOEXEC, so it would survive an ordinary exec and show up as a further
    // entry in the engine's list of descriptors.
    ASSERT_GE(stray, 0);
    auto r = translate(texts_of({"1 comprimé"}));
    ::close(stray);
    ASSERT_TRUE(r.has_value()) << r.error();

    const json rec = record();
    // -I keeps the user's Python environment and packages out, -B stops the writing of bytecode
    // files, and -X utf8 fixes the encoding whatever the locale is.
    EXPECT_EQ(rec["argv"], json::array({(engine / "python.exe").string(), "-I", "-B", "-X", "utf8",
                                        (engine / "worker.py").string()}));
    // The engine may report its folder with links resolved, so the expected path is resolved as
    // well.
    EXPECT_EQ(fs::path(rec["cwd"].get<std::string>()), fs::canonical(engine));
    std::vector<std::string> fds;
    for (const auto& [fd, target] : rec["fds"].items())
        fds.push_back(fd);
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << rec["fds"].dump();
    EXPECT_TRUE(rec["fds"]["0"].get<std::string>().starts_with("pipe:"));
    EXPECT_TRUE(rec["fds"]["1"].get<std::string>().starts_with("pipe:"));
    // Error output is dropped; left on a pipe that nobody reads, it could fill up and block the
    // engine.
    EXPECT_EQ(rec["fds"]["2"], "/dev/null");
}

// Each limit is tried at its last accepted and first refused value, and started() shows that a
// refusal came before the engine was run.
TEST_F(TranslationTest, RequestLimitsAreCheckedBeforeAnythingStarts) {
    std::string accents;
    // Shows that characters are counted and not bytes: 8000 bytes pass here, while 4001 plain
    // letters are refused. Four such texts make exactly 16,000 characters, so one more letter
    // breaks the total although every single text is within its own limit.
    for (int i = 0; i < 4000; ++i)
        accents += "é"; // 4000 characters, 8000 bytes
    auto many = [](std::size_t n, const std::string& s) {
        return json(std::vector<std::string>(n, s));
    };
    struct Case {
        std::string what;
        json request;
        std::string error; // empty: accepted
    };
    // The lone byte in the last case is not valid UTF-8 and cannot be sent as JSON; it has an
    // error text of its own.
    const std::vector<Case> cases = {
        {"no text", {{"texts", json::array()}}, kTooLong},
        {"161 texts", {{"texts", many(161, "a")}}, kTooLong},
        {"160 texts", {{"texts", many(160, "a")}}, ""},
        {"4001 characters", {{"texts", {std::string(4001, 'a')}}}, kTooLong},
        {"4000 characters of two bytes", {{"texts", {accents}}}, ""},
        {"16,001 characters in all",
         {{"texts", {accents, accents, accents, accents, "a"}}},
         kTooLong},
        {"16,000 characters in all", {{"texts", {accents, accents, accents, accents}}}, ""},
        {"101 terms", {{"texts", {"a"}}, {"preserve", many(101, "x")}}, kTooLong},
        {"100 terms of 200 characters",
         {{"texts", {"a"}}, {"preserve", many(100, std::string(200, 'x'))}},
         ""},
        {"a term of 201 characters",
         {{"texts", {"a"}}, {"preserve", {std::string(201, 'x')}}},
         kTooLong},
        {"an empty term", {{"texts", {"a"}}, {"preserve", {"x", ""}}}, kTooLong},
        {"text that is not UTF-8", {{"texts", {"caf\xe9"}}}, "Requête de traduction invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted case leaves a record behind, which would make the next refusal look like a
        // start.
        forget_start();
        auto r = translate(c.request);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error();
            EXPECT_TRUE(started());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            EXPECT_FALSE(started());
        }
    }
}

// A wrong shape is answered with a text naming the command and the argument, unlike a well-formed
// request that exceeds a limit.
TEST_F(TranslationTest, MalformedRequestArgumentGetsTheShellErrorAndStartsNothing) {
    const std::string prefix = "commande translate_ordonnance_local : argument « request » ";
    struct Case {
        json args;
        std::string error;
    };
    // The list form needs exactly two elements: both one and three are refused with the text for a
    // wrong type.
    const std::vector<Case> cases = {
        {json::object(), prefix + "manquant"},
        {{{"request", {{"preserve", json::array()}}}},
         prefix + "invalide : clé « texts » manquante"},
        {{{"request", {{"texts", "a"}}}},
         prefix + "invalide : « texts » doit être une liste de textes"},
        {{{"request", {{"texts", {"a"}}, {"preserve", "a"}}}},
         prefix + "invalide : « preserve » doit être une liste de textes"},
        {{{"request", json::array({json::array({"a"})})}},
         prefix + "invalide : objet { texts, preserve } attendu"},
        {{{"request", json::array({json::array({"a"}), json::array(), json::array()})}},
         prefix + "invalide : objet { texts, preserve } attendu"},
        {{{"request", "a"}}, prefix + "invalide : objet { texts, preserve } attendu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = call("translate_ordonnance_local", c.args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    // One check after the loop is enough, because nothing in it removes the record.
    EXPECT_FALSE(started());
}

TEST_F(TranslationTest, MissingOrUnstartableEngineIsAnsweredWithoutAProcess) {
    struct Case {
        std::string what;
        // Breaks one thing in the fresh installation that the loop has just made.
        std::function<void()> prepare;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no model file", [&] { fs::remove(engine / "model" / "model.bin"); }, kEngineMissing},
        {"model is a folder",
         [&] {
             // A folder of the same name shows that mere existence is not enough: the model must
             // be a file.
             fs::remove(engine / "model" / "model.bin");
             fs::create_directory(engine / "model" / "model.bin");
         },
         kEngineMissing},
        {"no python.exe", [&] { fs::remove(engine / "python.exe"); }, kEngineMissing},
        {"python.exe not executable",
         [&] {
             fs::remove(engine / "python.exe");
             write_file(engine / "python.exe", "#!/bin/sh\n");
             // Without an execute bit the file passes the check for presence and fails at the
             // start, which is why this case expects another text.
             fs::permissions(engine / "python.exe", fs::perms::owner_read | fs::perms::owner_write);
         },
         "Impossible de démarrer le moteur local. Vérifiez les composants Visual C++ de Windows."},
        {"no resource folder", [&] { plat->resources.clear(); }, "Ressources locales introuvables"},
    };
    // Saved because the last case clears the path on the platform. install_engine() works from the
    // fixture's own copy of the engine path and would not bring it back.
    const fs::path resources = plat->resources;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The new folder also removes the record and the damage of the case before.
        install_engine();
        c.prepare();
        auto r = translate(texts_of({"a"}));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(started());
        plat->resources = resources;
    }
    // Once repaired, the engine runs.
    install_engine();
    EXPECT_TRUE(translate(texts_of({"a"})).has_value());
}

TEST_F(TranslationTest, ReplyChecks) {
    // Four texts of 4000 characters escaped to six bytes each: more than a pipe holds, so an
    // engine that stops reading makes the write fail rather than vanish in the pipe's buffer.
    const json big = {{"texts", std::vector<std::string>(4, std::string(4000, '\x01'))}};
    struct Case {
        std::string mode;
        json request;
        std::string error; // empty: accepted
    };
    // The numbered modes come in pairs, the last accepted value and then the first refused one:
    // 128,000 for the reply, 110,000 for the translations and 256 for the nesting. An accepted
    // neighbour shows that the refusal is due to the limit itself.
    const std::vector<Case> cases = {
        {"size:128000", texts_of({"a", "b"}), ""},
        {"size:128001", texts_of({"a", "b"}), "Réponse locale trop volumineuse"},
        {"translations_bytes:110000", texts_of({"a", "b"}), ""},
        {"translations_bytes:110001", texts_of({"a", "b"}), "Traduction locale incomplète"},
        {"exit1", texts_of({"a"}),
         "La traduction locale a échoué. Le texte original est conservé."},
        {"wrong_count", texts_of({"a", "b", "c"}), "Traduction locale incomplète"},
        {"number", texts_of({"a", "b", "c"}), "Traduction locale incomplète"},
        {"plain", texts_of({"a"}), "Réponse locale invalide"},
        {"nested:256", texts_of({"a"}), ""},
        {"nested:257", texts_of({"a"}), "Réponse locale invalide"},
        {"nul", texts_of({"a"}), "Réponse locale invalide"},
        {"close_stdin", big, "Le moteur local a interrompu la requête"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        mode(c.mode);
        auto r = translate(c.request);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ((*r)["translations"].size(), c.request["texts"].size());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
        // Holds for the refusals too: an engine whose reply is rejected must still be reaped
        // before the answer.
        EXPECT_TRUE(no_children());
    }
}

TEST_F(TranslationTest, EngineThatNeverAnswersIsEndedAtTheLimit) {
    // In the second mode a process started by the engine holds the output open. Ending the engine
    // alone would then leave the reader waiting for an end that does not come.
    for (std::string m : {"hang", "hang_grandchild"}) {
        SCOPED_TRACE(m);
        forget_start();
        mode(m);
        // Short, yet long enough for the interpreter to start and record itself on a busy
        // machine.
        plat->translation_limit = 10s;
        auto r = translate(texts_of({"a"}));
        ASSERT_FALSE(r.has_value());
        // The text is fixed and speaks of a minute although the limit is ten seconds here.
        EXPECT_EQ(r.error(),
                  "La traduction a dépassé une minute. Réduisez le texte puis réessayez.");
        const json rec = record();
        EXPECT_TRUE(no_children());
        if (rec.contains("grandchild")) {
            const pid_t g = rec["grandchild"].get<pid_t>();
            // SIGKILL is asynchronous for a process that is not our child to reap.
            for (int i = 0; i < 2000 && !ended(g); ++i)
                std::this_thread::sleep_for(5ms);
            EXPECT_TRUE(ended(g)) << "the process holding the output is still running";
        }
        // The slot is free again at once.
        mode("ok");
        // Back to the long limit, so that a slow start cannot fail the run that should succeed.
        plat->translation_limit = 60s;
        EXPECT_TRUE(translate(texts_of({"a"})).has_value());
    }
}

TEST_F(TranslationTest, EveryProcessTheEngineStartedEndsWithIt) {
    // A child of this process that is none of the engine's: it must be left as it is.
    pid_t bystander = -1;
    {
        // posix_spawnp takes writable strings, so the arguments live in named variables until the
        // call returns.
        std::string sleep = "sleep", seconds = "300";
        char* argv[] = {sleep.data(), seconds.data(), nullptr};
        ASSERT_EQ(::posix_spawnp(&bystander, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    // Ends and reaps the bystander when the test is left, also by a failed assertion. This happens
    // before TearDown, whose check for children would otherwise find it.
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    } reap_bystander{bystander};

    // A process that left the engine's group and session, on its own or as a daemon does,
    // after a successful exchange and after the time limit.
    for (std::string how : {"setsid", "daemon"})
        for (std::string then : {"ok", "hang"}) {
            SCOPED_TRACE(how + ":" + then);
            forget_start();
            mode(how + ":" + then);
            // Only the engine that hangs has to run into the limit, so only it gets the short one.
            plat->translation_limit = then == "hang" ? 10s : 60s;
            auto r = translate(texts_of({"a"}));
            if (then == "ok") {
                EXPECT_TRUE(r.has_value()) << r.error();
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error(),
                          "La traduction a dépassé une minute. Réduisez le texte puis réessayez.");
            }
            // Gone already when the command answers, not only asked to end.
            const pid_t detached = record()["detached"].get<pid_t>();
            EXPECT_TRUE(ended(detached)) << "the detached process " << detached << " still runs";
            // Clears up after a failed check, so that the process does not outlive the test run.
            if (!ended(detached)) ::kill(detached, SIGKILL);
        }
    plat->translation_limit = 60s;

    int status = 0;
    // With WNOHANG, 0 means that the child exists and still runs. Its pid would mean that it was
    // ended, and -1 that someone else had reaped it.
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was ended or reaped";
}

TEST_F(TranslationTest, OneTranslationAtATime) {
    // In this mode the engine records its start and then holds its answer until the file "go"
    // appears, so the test decides how long it is busy.
    mode("slow");
    auto first = translate_async(texts_of({"1 gélule"}));
    // Without this wait the second request could arrive first and take the slot.
    wait_started();
    // Other commands keep running meanwhile; a second translation is refused at once.
    EXPECT_EQ(call("is_session_active").value(), true);
    auto second = translate(texts_of({"b"}));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Une traduction est déjà en cours.");
    write_file(engine / "go", "");
    auto r = first.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["translations"], json::array({"1 كبسولة"}));
    // The slot is free after the first answer, and "go" is still there, so this engine does not
    // wait.
    EXPECT_TRUE(translate(texts_of({"c"})).has_value());
}

TEST_F(TranslationTest, SessionIsCheckedBeforeAndAfterTheEngine) {
    mode("slow");
    auto pending = translate_async(texts_of({"a"}));
    wait_started();
    // Locks the session while the engine is at work. The engine is then allowed to finish, so it
    // is the check after the reply that discards the translation.
    EXPECT_TRUE(call("lock_session").has_value());
    write_file(engine / "go", "");
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Session verrouillée. Traduction abandonnée.");

    // The first run left its record, and the last check needs to see that this request started
    // nothing.
    forget_start();
    r = translate(texts_of({"a"}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Non authentifié");
    EXPECT_FALSE(started());
}

} // namespace
