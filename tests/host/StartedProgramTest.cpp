// Starting a program (the host starts the test program, the tests start hosts and buses) leaves the starting
// thread as it was: in a ThreadSanitizer build a thread may still be started afterwards, and what it is handed
// under a lock is seen as handed over.
#include <gtest/gtest.h>

#include <QProcess>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

TEST(StartedProgram, ThreadsStartedAfterItStillHandOverUnderALock) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int value = 0;
    int seenLast = 0;
    // Another thread runs while the program starts, as the bus's threads do in every program.
    std::thread running([&] {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return done; });
        seenLast = value;
    });

    QProcess program;
    program.start(QStringLiteral("true"));
    ASSERT_TRUE(program.waitForFinished(5000)) << program.errorString().toStdString();
    EXPECT_EQ(program.exitCode(), 0);

    bool ready = false;
    int seen = 0;
    std::thread reader([&] {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return ready; });
        seen = value;
    });
    {
        std::lock_guard l(lock);
        value = 42;
        ready = true;
    }
    changed.notify_all();
    reader.join();
    EXPECT_EQ(seen, 42);

    {
        std::lock_guard l(lock);
        value = 7;
        done = true;
    }
    changed.notify_all();
    running.join();
    EXPECT_EQ(seenLast, 7);
}

}  // namespace
