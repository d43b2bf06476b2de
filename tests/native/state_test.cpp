// The state lock, the setup hook and the session commands.
#include "support.hpp"

#include <sys/stat.h>
#include <fstream>
#include <thread>

using namespace tnv;
using tnv::test::NativeTest;

TEST(TicketLock, ServesContendingTasksInRequestOrder) {
    TicketLock lock;
    // Held while the tasks line up. Without it the first task would pass at once and no queue
    // would form.
    lock.lock();
    std::vector<int> order;
    std::mutex om;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) {
        // Each task asks only once the previous one has asked, so the request order is 0..7.
        const auto before = lock.tickets_issued();
        // The index is captured by value because the loop changes it while the thread runs.
        ts.emplace_back([&, i] {
            lock.lock();
            {
                // A mutex of its own guards the vector, so recording the order does not depend on
                // the lock under test.
                std::lock_guard g(om);
                order.push_back(i);
            }
            lock.unlock();
        });
        while (lock.tickets_issued() == before) std::this_thread::yield();
    }
    lock.unlock();
    for (auto& t : ts) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

class SessionTest : public NativeTest {};

TEST_F(SessionTest, StartsLockedAndLockSessionWipesTheKey) {
    EXPECT_EQ(call("is_session_active"), json(false));
    const std::uint8_t* bytes = nullptr;
    {
        auto s = state->acquire();
        Key32 k;
        // The bytes run from 1 upwards, so none is zero before the wipe and each zero found later
        // comes from it.
        for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(i + 1);
        s->open_session(k);
        // Locking must leave the count of failures and the waiting time as they are, or it would
        // be a way to start afresh after wrong attempts.
        s->failed_attempts = 4;
        s->locked_until = plat->monotonic_now() + std::chrono::seconds(30);
        bytes = s->dek->data();
    }
    EXPECT_EQ(call("is_session_active"), json(true));
    EXPECT_EQ(call("lock_session"), json(nullptr));
    EXPECT_EQ(call("is_session_active"), json(false));
    auto s = state->acquire();
    EXPECT_FALSE(s->dek.has_value());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(s->failed_attempts, 4u);
    EXPECT_TRUE(s->locked_until.has_value());
}

TEST_F(SessionTest, LockOnLockedSessionChangesNothing) {
    EXPECT_EQ(call("lock_session"), json(nullptr));
    EXPECT_EQ(call("is_session_active"), json(false));
}

TEST_F(SessionTest, SetupCreatesPrivateFolderAndReusesIt) {
    struct stat st {};
    ASSERT_EQ(::stat(plat->data.c_str(), &st), 0);
    // The mask drops the file type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(plat->data / "tarnovelle.db"));
    // Runs the setup a second time over the existing folder and database; restart() asserts that
    // it succeeds.
    restart();
    EXPECT_EQ(call("is_session_active"), json(false));
}

// Does without the fixture, whose SetUp asserts that the setup succeeds.
TEST(Setup, FailuresNameTheirStep) {
    tnv::test::TempDir d;
    tnv::test::TestPlatform p(d.path());
    install_platform(&p);
    // A file where the folder should be.
    std::filesystem::create_directories(d / "data");
    { std::ofstream(d / "data" / "org.tarnovelle.desktop") << "x"; }
    auto r = setup_app();
    ASSERT_FALSE(r);
    // Finding the prefix at position 0 means "starts with"; the system's own text after it is left
    // open.
    EXPECT_EQ(r.error().rfind("création dossier AppData : ", 0), 0u) << r.error();

    // A usable folder lets the first step pass, so the failure now comes from the database file,
    // whose 4096 letters are no SQLite header.
    p.data = d / "ok";
    std::filesystem::create_directories(p.data);
    { std::ofstream(p.data / "tarnovelle.db") << std::string(4096, 'x'); }
    r = setup_app();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ouverture SQLite : le fichier n'est pas une base de données");
    // The platform is a local variable, so the installed pointer is cleared before it goes.
    install_platform(nullptr);
}
