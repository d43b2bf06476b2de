// What a locked session leaves in the process's memory: no copy of the PIN, of the keys derived
// from it or from an export passphrase, nor of the data key, anywhere in writable memory (the
// stacks, the heap and what the allocator keeps of freed blocks included).
#include "lib/commands/settings.hpp"
#include "lib/crypto/container.hpp"
#include "lib/crypto/crypto.hpp"
#include "lib/files.hpp"
#include "memory_scan.hpp"
#include "migration/database.hpp"
#include "support.hpp"
#if defined(TNV_WITH_ROUTER)
#include "shell/main_loop.hpp"
#include "shell/router.hpp"

#include <glib.h>
#endif

using namespace tnv;
using tnv::test::MaskedSecret;
using tnv::test::MemoryScan;
using tnv::test::NativeTest;

namespace {

#if defined(TNV_WITH_ROUTER)
// The router serves only the dispatcher's commands here: no built-in is called.
class NoDesktop : public shell::Desktop {
  public:
    void ask(const shell::AskRequest&, shell::Done<bool> done) override { done(refused()); }
    void open_file(const FileDialogRequest&, shell::Done<std::optional<std::string>> done) override {
        done(refused());
    }
    void save_file(const FileDialogRequest&, shell::Done<std::optional<std::string>> done) override {
        done(refused());
    }
    void open_url(const std::string&, shell::Done<void> done) override { done(refused()); }
    void open_folder(const std::filesystem::path&, shell::Done<void> done) override { done(refused()); }
    void reveal(const std::filesystem::path&, shell::Done<void> done) override { done(refused()); }
    void restart(shell::Done<void> done) override { done(refused()); }
    void deliver_event(const std::string&, const std::string&) override {}
    void set_print_layout(const std::string&, shell::Done<void> done) override { done(refused()); }

  private:
    static std::unexpected<std::string> refused() { return std::unexpected<std::string>("absent"); }
};

// A call's whole road in the shell: its message text read by the router, the command's answer
// wrapped as the transports carry it, each copy let go once handed on.
class RoutedCall {
  public:
    explicit RoutedCall(Dispatcher& d) : handle_(desktop_), router_(config_, handle_, nullptr) {
        router_.attach(d);
    }
    // The message {"cmd": cmd, "args": {key: secret}} written into one text, which is wiped
    // once routed, as the window wipes the text it read; returns the answer's envelope.
    std::string call(const std::string& cmd, const char* key, const MaskedSecret& secret) {
        const std::string head = R"({"cmd":")" + cmd + R"(","args":{")" + key + R"(":")";
        std::string text = head + std::string(secret.plain().size(), '.') + R"("}})";
        std::string at = text.substr(head.size());
        secret.write_into(at);
        text.replace(head.size(), at.size(), at);
        wipe(at);
        std::string envelope = route(text);
        wipe(text);
        return envelope;
    }
    std::string call(const std::string& text) {
        std::string copy = text;
        return route(copy);
    }

  private:
    std::string route(const std::string& text) {
        std::optional<std::string> answer;
        router_.route_text(text, [&](bool ok, std::string t) {
            std::string e = shell::envelope(ok, std::move(t));
            answer = e.substr(0, std::min<std::size_t>(e.size(), 200));
            wipe(e);
        });
        while (!answer) g_main_context_iteration(nullptr, TRUE);
        return *answer;
    }

    NoDesktop desktop_;
    shell::ShellAppHandle handle_;
    shell::AppConfig config_;
    shell::Router router_;
};
#endif
class KeyTracesTest : public NativeTest {
  protected:
    std::string setting(const std::string& key) {
        auto s = state->acquire();
        auto v = settings_get(s->db, key);
        return v && *v ? **v : std::string();
    }
    // The scan also looks for a control, left in the heap on purpose, which it must find once.
    void expect_no_copies(MemoryScan& scan) {
        const MaskedSecret control(16);
        const SecretBytes kept = control.plain();
        control.add_to(scan, "control");
        auto [found, read] = scan.copies();
        EXPECT_GT(read, std::uint64_t{1} << 20);
        EXPECT_EQ(found, "control: 1 ");
    }
};

TEST_F(KeyTracesTest, ALockedSessionLeavesNoCopyOfThePinsOrOfTheirKeys) {
    // Every command that takes a PIN: the account, the unlock, the change and the reset.
    const MaskedSecret first(12), second(12), pin(12);
    auto code = call("create_account", first.args("password"));
    ASSERT_TRUE(code.has_value()) << code.error();
    ASSERT_EQ(call("lock_session"), json(nullptr));
    ASSERT_EQ(call("verify_password", first.args("password")), json(true));
    ASSERT_EQ(call("change_password", second.args("newPassword", first.args("oldPassword"))),
              json(nullptr));
    ASSERT_EQ(call("lock_session"), json(nullptr));
    ASSERT_EQ(call("reset_pin_with_recovery", pin.args("newPin", {{"recoveryCode", *code}})),
              json(true));
    ASSERT_EQ(call("lock_session"), json(nullptr));
    ASSERT_EQ(call("verify_password", pin.args("password")), json(true));
    ASSERT_EQ(call("lock_session"), json(nullptr));

    // The key the PIN derives, and the data key it unwraps, as the database file lets
    // anyone who has the PIN find them.
    MemoryScan scan;
    first.add_to(scan, "first PIN");
    second.add_to(scan, "second PIN");
    pin.add_to(scan, "PIN");
    {
        const SecretBytes p = pin.plain();
        auto kek = derive_kek(p.view(), setting("kdf_salt"));
        ASSERT_TRUE(kek.has_value()) << kek.error();
        scan.add("key of the PIN", kek->span());
        auto wrapped = base64url_decode(setting("wrapped_dek"));
        ASSERT_TRUE(wrapped.has_value());
        auto dek = decrypt_blob(*kek, *wrapped);
        ASSERT_TRUE(dek.has_value()) << dek.error();
        scan.add("data key", dek->span());
    }
    expect_no_copies(scan);
}

TEST_F(KeyTracesTest, AnExportWithAPassphraseLeavesNoCopyOfItOrOfItsKey) {
    const MaskedSecret pin(12);
    ASSERT_TRUE(call("create_account", pin.args("password")).has_value());
    const MaskedSecret passphrase(15);
    const auto file = tmp->path() / "export.tnv";
    app.save_answers.push_back(file);
    ASSERT_EQ(call("export_json_with_dialog", passphrase.args("passphrase")), json("exported"));
    app.open_answers.push_back(file);
    ASSERT_EQ(call("import_json_with_dialog", passphrase.args("passphrase")), json("imported"));
    ASSERT_EQ(call("lock_session"), json(nullptr));

    MemoryScan scan;
    passphrase.add_to(scan, "passphrase");
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> head(kContainerHeader);
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        ASSERT_TRUE(in.good());
        const SecretBytes p = passphrase.plain();
        auto key = argon2id(p.span(), std::span(head).subspan(5, 16));
        ASSERT_TRUE(key.has_value()) << key.error();
        scan.add("key of the passphrase", key->span());
    }
    expect_no_copies(scan);
}

} // namespace

#if defined(TNV_WITH_ROUTER)
namespace {

TEST_F(KeyTracesTest, ARoutedCallLeavesNoCopyOfItsPinOrPassphrase) {
    // A passphrase longer than a text's inline room: its copies are blocks of the heap, which
    // the JSON reader and the router make and free on the way.
    const MaskedSecret pin(12), passphrase(40);
    ASSERT_TRUE(call("create_account", pin.args("password")).has_value());
    ASSERT_EQ(call("lock_session"), json(nullptr));
    const auto file = tmp->path() / "export.tnv";
    app.save_answers.push_back(file);
    {
        RoutedCall routed(*disp);
        EXPECT_EQ(routed.call("verify_password", "password", pin), R"({"ok":true,"value":true})");
        EXPECT_EQ(routed.call("export_json_with_dialog", "passphrase", passphrase),
                  R"({"ok":true,"value":"exported"})");
        EXPECT_EQ(routed.call(R"({"cmd":"lock_session"})"), R"({"ok":true,"value":null})");
    }
    MemoryScan scan;
    pin.add_to(scan, "PIN");
    passphrase.add_to(scan, "passphrase");
    expect_no_copies(scan);
}

} // namespace
#endif
