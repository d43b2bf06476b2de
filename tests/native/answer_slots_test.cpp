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

// The paths of a put, in order.
std::vector<std::string> paths_of(const std::string& put) {
    std::vector<std::string> paths;
    for (std::size_t at = 0; at <= put.size();) {
        const std::size_t space = std::min(put.find(' ', at), put.size());
        paths.push_back(put.substr(at, space - at));
        at = space + 1;
    }
    return paths;
}

// Characters of one to four bytes, so that an even cut falls inside one more often than not.
std::string mixed_text(std::size_t size) {
    static const std::string unit = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xd8\xb9";
    std::string t;
    t.reserve(size + unit.size());
    while (t.size() + unit.size() <= size)
        t += unit;
    t.resize(size, 'a');
    return t;
}

TEST_F(AnswerSlotsTest, ABigAnswerIsServedInPartsOfWholeCharactersThatJoinIntoIt) {
    const struct {
        std::size_t size;
        std::size_t parts;
    } cases[] = {
        {AnswerSlots::threshold, 1},
        {AnswerSlots::part_min, 1},
        {AnswerSlots::part_min + 1, 2},
        {5 * AnswerSlots::part_min + 12345, 6},
        {AnswerSlots::parts_max * AnswerSlots::part_min * 2, AnswerSlots::parts_max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string text = mixed_text(c.size);
        AnswerSlots slots;
        const std::vector<std::string> paths = paths_of(slots.put(std::string(text)));
        ASSERT_EQ(paths.size(), c.parts);
        EXPECT_EQ(slots.size(), c.parts);
        // Served in any order, each once.
        std::vector<std::string> parts(paths.size());
        for (std::size_t i = paths.size(); i-- > 0;) {
            GBytes* got = slots.take(paths[i]);
            ASSERT_NE(got, nullptr) << i;
            parts[i] = served_text(got);
            g_bytes_unref(got);
            EXPECT_EQ(slots.take(paths[i]), nullptr) << "part " << i << " served twice";
        }
        std::string joined;
        for (const auto& part : parts) {
            EXPECT_TRUE(g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr))
                << "a part cut through a character";
            // Even, within a character, so that they are read side by side to the end.
            EXPECT_NEAR(double(part.size()), double(text.size()) / double(paths.size()), 4.0);
            joined += part;
        }
        EXPECT_TRUE(joined == text) << "the parts do not join into the answer";
        EXPECT_EQ(slots.size(), 0u);
    }
}

TEST_F(AnswerSlotsTest, APartedAnswerIsWipedOnceItsLastPartIsLetGo) {
    const MaskedSecret secret(40);
    AnswerSlots slots;
    // The secret in the last of three parts.
    std::string text(3 * AnswerSlots::part_min, '.');
    secret.write_into(text, text.size() - 4096);
    std::vector<std::string> paths = paths_of(slots.put(std::move(text)));
    ASSERT_EQ(paths.size(), 3u);
    GBytes* first = slots.take(paths[0]);
    GBytes* last = slots.take(paths[2]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    // The page went while two parts were being read: the one left waiting is forgotten, the
    // text stays for the two readers.
    slots.clear();
    EXPECT_EQ(slots.take(paths[1]), nullptr);
    g_bytes_unref(last);
    expect_copies(secret, "answer: 1 ");
    g_bytes_unref(first);
    expect_copies(secret, "");
}

} // namespace
