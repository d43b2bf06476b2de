// What a locked session leaves in the process's memory: no copy of the PIN, of the keys derived
// from it or from an export passphrase, nor of the data key, anywhere in writable memory (the
// stacks, the heap and what the allocator keeps of freed blocks included).
#include "lib/commands/settings.hpp"
#include "lib/crypto/container.hpp"
#include "lib/crypto/crypto.hpp"
#include "lib/files.hpp"
#include "migration/database.hpp"
#include "support.hpp"
#if defined(TNV_WITH_ROUTER)
#include "shell/main_loop.hpp"
#include "shell/router.hpp"

#include <glib.h>
#endif

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// Byte strings looked for in the process's own writable memory. Each is held XOR-ed with a
// random mask, so that the search never finds the needle it holds; the pages it reads go into
// a buffer of its own, left out of the search and wiped afterwards.
class MemoryScan {
  public:
    MemoryScan() {
        buf_ = static_cast<std::uint8_t*>(
            ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (buf_ == MAP_FAILED) throw std::runtime_error("mmap");
    }
    ~MemoryScan() {
        std::memset(buf_, 0, kChunk);
        ::munmap(buf_, kChunk);
    }
    MemoryScan(const MemoryScan&) = delete;
    MemoryScan& operator=(const MemoryScan&) = delete;

    // Takes the bytes masked; the caller wipes its own copy.
    void add(std::string name, std::span<const std::uint8_t> plain) {
        Needle n{std::move(name), std::vector<std::uint8_t>(plain.size()),
                 std::vector<std::uint8_t>(plain.size())};
        platform().random_bytes(n.mask);
        for (std::size_t i = 0; i < plain.size(); ++i) n.masked[i] = plain[i] ^ n.mask[i];
        needles_.push_back(std::move(n));
    }

    // "name: count" for every needle found at least once, and the number of bytes read.
    std::pair<std::string, std::uint64_t> copies() {
        std::vector<std::size_t> found(needles_.size(), 0);
        std::uint64_t read = 0;
        std::size_t longest = 0;
        for (const auto& n : needles_) longest = std::max(longest, n.masked.size());
        UniqueFd mem(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
        if (!mem) throw std::runtime_error("/proc/self/mem");
        for (auto [lo, hi] : writable_ranges()) {
            for (auto [a, b] : {std::pair{lo, std::min(hi, addr(buf_))},
                                std::pair{std::max(lo, addr(buf_ + kChunk)), hi}}) {
                // Read in chunks that overlap by a needle's length, so none is cut in two.
                for (std::uintptr_t at = a; at < b;) {
                    const std::size_t want = std::min<std::uintptr_t>(kChunk, b - at);
                    const ssize_t got = ::pread(mem.get(), buf_, want, static_cast<off_t>(at));
                    if (got <= 0) {
                        at += 4096; // a page the kernel does not give out
                        continue;
                    }
                    read += static_cast<std::uint64_t>(got);
                    const std::size_t n = static_cast<std::size_t>(got);
                    // A copy that starts in the last bytes is counted by the next chunk.
                    const bool last = at + n >= b || n < longest;
                    const std::size_t starts = last ? n : n - (longest - 1);
                    for (std::size_t k = 0; k < needles_.size(); ++k)
                        found[k] += count_in(needles_[k], n, starts);
                    at += starts;
                }
            }
        }
        std::memset(buf_, 0, kChunk);
        std::string report;
        for (std::size_t k = 0; k < needles_.size(); ++k)
            if (found[k] != 0) report += needles_[k].name + ": " + std::to_string(found[k]) + " ";
        return {report, read};
    }

  private:
    static constexpr std::size_t kChunk = std::size_t{4} << 20;
    struct Needle {
        std::string name;
        std::vector<std::uint8_t> masked, mask;
    };

    static std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

    // Copies in buf_[0, n) that start before `starts`.
    std::size_t count_in(const Needle& nd, std::size_t n, std::size_t starts) const {
        const std::size_t len = nd.masked.size();
        const std::uint8_t first = nd.masked[0] ^ nd.mask[0];
        std::size_t count = 0;
        for (std::size_t i = 0; i < starts;) {
            auto* p = static_cast<const std::uint8_t*>(std::memchr(buf_ + i, first, starts - i));
            if (p == nullptr) break;
            i = static_cast<std::size_t>(p - buf_);
            if (i + len > n) break;
            bool same = true;
            for (std::size_t j = 1; j < len && same; ++j)
                same = (buf_[i + j] ^ nd.mask[j]) == nd.masked[j];
            count += same ? 1 : 0;
            ++i;
        }
        return count;
    }

    // Every mapping that is both readable and writable. Under AddressSanitizer its shadow is
    // left out: it holds only the sanitizer's marks, computed from addresses, never data.
    static std::vector<std::pair<std::uintptr_t, std::uintptr_t>> writable_ranges() {
        std::uintptr_t shadow_lo = 0, shadow_hi = 0;
#if defined(__SANITIZE_ADDRESS__)
        std::size_t scale = 0, offset = 0;
        __asan_get_shadow_mapping(&scale, &offset);
        shadow_lo = offset;
        shadow_hi = offset + ((std::uintptr_t{1} << 47) >> scale);
#endif
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream in(line);
            std::string range, perms;
            in >> range >> perms;
            if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
            const auto dash = range.find('-');
            const std::uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
            const std::uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
            if (lo >= shadow_lo && hi <= shadow_hi && shadow_hi != 0) continue;
            out.emplace_back(lo, hi);
        }
        return out;
    }

    std::vector<Needle> needles_;
    std::uint8_t* buf_ = nullptr;
};

// A secret made at run time (letters and digits, as the PIN rule takes them) and kept masked
// like the needles; it is written straight into the text of a call's argument. The tests keep
// their secrets under 16 characters, as the page's PINs are: such a text lies inside its string
// object, which the allocator's marks on a freed block do not overwrite.
class MaskedSecret {
  public:
    explicit MaskedSecret(std::size_t n) : masked_(n), mask_(n) {
        static constexpr char alphabet[] =
            "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
        std::vector<std::uint8_t> pick(n);
        platform().random_bytes(pick);
        platform().random_bytes(mask_);
        for (std::size_t i = 0; i < n; ++i)
            masked_[i] = static_cast<std::uint8_t>(alphabet[pick[i] % (sizeof alphabet - 1)]) ^
                         mask_[i];
        wipe(pick.data(), pick.size());
    }
    // Fills `out` (already of the secret's length) in place.
    void write_into(std::string& out) const {
        for (std::size_t i = 0; i < masked_.size(); ++i)
            out[i] = static_cast<char>(masked_[i] ^ mask_[i]);
    }
    // Adds {key: secret} to the arguments, the text written where the value lies.
    json args(const char* key, json a = json::object()) const {
        a[key] = std::string(masked_.size(), '.');
        write_into(a[key].get_ref<std::string&>());
        return a;
    }
    SecretBytes plain() const {
        SecretBytes s(masked_.size());
        for (std::size_t i = 0; i < masked_.size(); ++i) s.data()[i] = masked_[i] ^ mask_[i];
        return s;
    }
    void add_to(MemoryScan& scan, std::string name) const { scan.add(std::move(name), plain().span()); }

  private:
    std::vector<std::uint8_t> masked_, mask_;
};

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
