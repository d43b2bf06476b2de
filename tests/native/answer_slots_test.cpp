// The big answers waiting for the window's page: each is served once, only to the path it was
// put under, and its bytes are wiped once served or when the page goes away.
#include "memory_scan.hpp"
#include "shell/answer_slots.hpp"
#include "support.hpp"

using namespace tnv;
using tnv::shell::AnswerSlots;
using tnv::test::MaskedSecret;
using tnv::test::MemoryScan;
using tnv::test::NativeTest;

namespace {

std::string served_text(GBytes* b) {
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
    return std::string(p != nullptr ? p : "", n);
}

class AnswerSlotsTest : public NativeTest {
  protected:
    // A text of a few pages with the secret in its middle, far from what the allocator writes
    // into a freed block.
    static std::string text_around(const MaskedSecret& secret) {
        std::string t(8192, '.');
        secret.write_into(t, 4096);
        return t;
    }
    // The secret is found `expected` times; the control, left in the heap, once.
    static void expect_copies(const MaskedSecret& secret, const char* expected) {
        MemoryScan scan;
        secret.add_to(scan, "answer");
        const MaskedSecret control(16);
        const SecretBytes kept = control.plain();
        control.add_to(scan, "control");
        EXPECT_EQ(scan.copies().first, std::string(expected) + "control: 1 ");
    }
};

TEST_F(AnswerSlotsTest, EachAnswerIsServedOnceAndOnlyToItsOwnPath) {
    AnswerSlots slots;
    const std::string a = slots.put(std::string(100000, 'a'));
    const std::string b = slots.put(std::string(70000, 'b'));
    ASSERT_NE(a, b);
    for (const auto& path : {a, b}) {
        ASSERT_TRUE(path.starts_with(AnswerSlots::path_prefix)) << path;
        const auto token = path.substr(AnswerSlots::path_prefix.size());
        EXPECT_EQ(token.size(), 64u) << path;
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << path;
    }

    std::string upper = a;
    for (auto& c : upper)
        c = static_cast<char>(g_ascii_toupper(c));
    const std::string wrong[] = {
        "",
        std::string(AnswerSlots::path_prefix),
        a.substr(0, a.size() - 1),
        a + "0",
        a + "/",
        upper,
        "/app" + a,
        a.substr(AnswerSlots::path_prefix.size()),
        std::string(AnswerSlots::path_prefix) + std::string(64, '0'),
    };
    for (const auto& path : wrong)
        EXPECT_EQ(slots.take(path), nullptr) << "'" << path << "'";
    EXPECT_EQ(slots.size(), 2u) << "a wrong path took a slot";

    GBytes* got = slots.take(a);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(served_text(got), std::string(100000, 'a'));
    g_bytes_unref(got);
    EXPECT_EQ(slots.take(a), nullptr) << "served twice";

    got = slots.take(b);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(served_text(got), std::string(70000, 'b'));
    g_bytes_unref(got);
    EXPECT_EQ(slots.size(), 0u);
}

TEST_F(AnswerSlotsTest, ServedBytesAreWipedOnceTheEngineLetsThemGo) {
    const MaskedSecret secret(40);
    AnswerSlots slots;
    const std::string path = slots.put(text_around(secret));
    GBytes* got = slots.take(path);
    ASSERT_NE(got, nullptr);
    // Still being read: the one copy is there.
    expect_copies(secret, "answer: 1 ");
    g_bytes_unref(got);
    expect_copies(secret, "");
}

TEST_F(AnswerSlotsTest, AnswersNotFetchedAreWipedAndForgottenWhenThePageGoes) {
    const MaskedSecret secret(40);
    AnswerSlots slots;
    const std::string first = slots.put(text_around(secret));
    const std::string second = slots.put(std::string(70000, 'x'));
    expect_copies(secret, "answer: 1 ");
    slots.clear();
    expect_copies(secret, "");
    EXPECT_EQ(slots.take(first), nullptr);
    EXPECT_EQ(slots.take(second), nullptr);

    // And when the window itself goes.
    const MaskedSecret last(40);
    {
        AnswerSlots gone;
        gone.put(text_around(last));
    }
    expect_copies(last, "");
}

} // namespace
