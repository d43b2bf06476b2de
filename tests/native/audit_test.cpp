// The audit log: one clear-text row per call, written only with an open session.
#include "support.hpp"

#include "migration/database.hpp"

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// Fields in the order of the SELECT in rows(). The two optional ones stand for columns that may be
// NULL, so that an absent value and an empty text stay different.
struct AuditRow {
    std::string id, action;
    std::optional<std::string> entity_id, user_id;
    std::int64_t ts;
};

class AuditTest : public NativeTest {
  protected:
    // Opens the session with a fixed key, without any account. The guard from acquire() is a
    // local, so the lock is free again before a test goes on to call().
    void open_session() {
        auto s = state->acquire();
        Key32 k;
        k.data()[0] = 1;
        s->open_session(k);
    }

    // Reads the log in rowid order, which is the order of insertion here, so a test can match row
    // i with its call i.
    std::vector<AuditRow> rows() {
        auto s = state->acquire();
        auto st = db::Statement::prepare(
            s->db, "SELECT id, action, entity_id, user_id, ts FROM audit_log ORDER BY rowid");
        EXPECT_TRUE(st.has_value());
        std::vector<AuditRow> out;
        // Asks for the column's type before its text, so NULL becomes nullopt while a stored ""
        // comes back as "".
        auto opt = [&](int i) -> std::optional<std::string> {
            if (st->column_type(i) == SQLITE_NULL) return std::nullopt;
            return st->column_text(i);
        };
        while (st->step().value_or(false))
            out.push_back(
                {st->column_text(0), st->column_text(1), opt(2), opt(3), st->column_int64(4)});
        return out;
    }
};

} // namespace

TEST_F(AuditTest, StoresEveryArgumentAsGivenWithNullForAbsentOnes) {
    open_session();
    // The clock is set by hand, so ts can be compared exactly.
    plat->set_unix_time(1700000000);
    struct Case {
        json args;
        std::string action;
        std::optional<std::string> entity, user;
    };
    // A missing argument and an explicit null must both be stored as NULL. The last case has an
    // empty action and entity, which must stay empty texts and not turn into NULL.
    const std::vector<Case> cases = {
        {{{"action", "delete_patient"}, {"entityId", "p-1"}, {"userId", "u"}},
         "delete_patient",
         "p-1",
         "u"},
        {{{"action", "clear_consultation_fields"}},
         "clear_consultation_fields",
         std::nullopt,
         std::nullopt},
        {{{"action", "delete_operation"}, {"entityId", nullptr}, {"userId", nullptr}},
         "delete_operation",
         std::nullopt,
         std::nullopt},
        {{{"action", ""}, {"entityId", ""}}, "", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("log_audit_action", c.args), json(nullptr)) << c.args;
    auto r = rows();
    // Stops the test here on a wrong count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(r.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args.dump());
        EXPECT_EQ(r[i].action, cases[i].action);
        EXPECT_EQ(r[i].entity_id, cases[i].entity);
        EXPECT_EQ(r[i].user_id, cases[i].user);
        EXPECT_EQ(r[i].ts, 1700000000);
    }
}

TEST_F(AuditTest, SameCallTwiceInOneSecondWritesTwoRowsWithDistinctUrlSafeIds) {
    open_session();
    // The clock stands still between the two calls and their arguments are equal, so the
    // identifier must differ by something other than these.
    plat->set_unix_time(1234);
    const json args = {{"action", "delete_consultation"}, {"entityId", "c-9"}};
    ASSERT_EQ(call("log_audit_action", args), json(nullptr));
    ASSERT_EQ(call("log_audit_action", args), json(nullptr));
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[0].id, r[1].id);
    for (const auto& row : r) {
        EXPECT_EQ(row.ts, 1234);
        // Sixteen characters out of 64 possible ones carry up to 16 x 6 = 96 bits. The alphabet
        // has '-' and '_' in place of '+' and '/', and no '=' padding.
        ASSERT_EQ(row.id.size(), 16u) << row.id;
        EXPECT_EQ(row.id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789-_"),
                  std::string::npos)
            << row.id;
    }
}

TEST_F(AuditTest, LockedSessionWritesNothing) {
    // No session was opened in this test, so the command must answer with the error before it
    // writes a row.
    EXPECT_EQ(call("log_audit_action", {{"action", "delete_patient"}, {"entityId", "p"}}),
              std::unexpected(std::string("Non authentifié")));
    EXPECT_EQ(count_rows("audit_log"), 0);
}

TEST_F(AuditTest, DatabaseErrorIsAnsweredWithItsText) {
    open_session();
    // The session is open, so the call gets past that check and fails at the missing table. The
    // answer must name the table, in French.
    sql("DROP TABLE audit_log");
    EXPECT_EQ(call("log_audit_action", {{"action", "delete_patient"}}),
              std::unexpected(std::string("table absente de la base : audit_log")));
}
