// The scheduler's thread base: the entry, run and exit order, exceptions, bounded joins, and the threads the
// process keeps until they end.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SmtpPeers.h"
#include "scheduler/engine/CThread.h"

using qzsched::CThread;
using qzsched::test::LogWatch;
using namespace std::chrono_literals;

namespace {

// Records its calls; Run throws or loops until stopped when told to.
class ProbeThread final : public CThread {
public:
    enum class Body { Return, Throw, LoopUntilStopped };
    ProbeThread(bool entryResult, Body body, std::string* calls) : m_entry(entryResult), m_body(body), m_calls(calls) {}
    // Joins here, while the members still exist. Once this destructor has finished, a running
    // thread would use destroyed members and its virtual calls would no longer reach this class.
    ~ProbeThread() override { StopAndJoin(); }

    // False makes the base skip Run but not ThreadExit.
    bool ThreadEntry() override {
        *m_calls += "entry ";
        return m_entry;
    }
    void Run() override {
        *m_calls += "run ";
        if (m_body == Body::Throw) throw std::runtime_error("device gone");
        while (m_body == Body::LoopUntilStopped && !IsStopRequested()) std::this_thread::sleep_for(1ms);
    }
    bool ThreadExit() override {
        *m_calls += "exit";
        return CThread::ThreadExit();
    }

private:
    bool m_entry;
    Body m_body;
    // Owned by the test and written without a lock, so it must outlive the thread and is read
    // after the join.
    std::string* m_calls;
};

}  // namespace

TEST(CThread, RunsEntryRunAndExitInOrderAndLogsExceptions) {
    struct Case {
        const char* name;
        bool entry;
        ProbeThread::Body body;
        const char* calls;
        bool logsException;
    };
    const Case cases[] = {
        {"entry succeeds", true, ProbeThread::Body::Return, "entry run exit", false},
        {"entry fails: no run", false, ProbeThread::Body::Return, "entry exit", false},
        {"run throws: exit still runs", true, ProbeThread::Body::Throw, "entry run exit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string calls;
        LogWatch log;
        ProbeThread thread(c.entry, c.body, &calls);
        ASSERT_TRUE(thread.Start());
        EXPECT_FALSE(thread.Start()) << "one thread per object";
        // The join comes before the text is read, so the worker has finished writing to it.
        ASSERT_TRUE(thread.Join(5s));
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(log.contains("[ERROR]Exception in worker thread: device gone"), c.logsException);
    }
}

TEST(CThread, JoinIsBoundedAndTheDestructorStopsAndWaits) {
    // Declared outside the block so that it outlives the thread, whose destructor still appends
    // "exit" to it.
    std::string calls;
    {
        ProbeThread thread(true, ProbeThread::Body::LoopUntilStopped, &calls);
        ASSERT_TRUE(thread.Start());
        // The loop ends on a stop request alone, so this join has to time out and report false
        // with the thread still running.
        EXPECT_FALSE(thread.Join(20ms));
        EXPECT_TRUE(thread.IsRunning());
    }
    EXPECT_EQ(calls, "entry run exit");
}

TEST(CThread, OwnedThreadsAreKeptUntilTheyEndAndStoppedAtExit) {
    // The process owns these threads, so the strings must last until StopOwnedThreads has waited
    // for them.
    std::string quick, looping1, looping2;
    ASSERT_TRUE(CThread::StartOwned(std::make_unique<ProbeThread>(true, ProbeThread::Body::Return, &quick)));
    ASSERT_TRUE(
        CThread::StartOwned(std::make_unique<ProbeThread>(true, ProbeThread::Body::LoopUntilStopped, &looping1)));
    ASSERT_TRUE(
        CThread::StartOwned(std::make_unique<ProbeThread>(true, ProbeThread::Body::LoopUntilStopped, &looping2)));
    // Polls for up to about half a second until the quick thread has ended and left the count,
    // which takes it from 3 to 2.
    for (int i = 0; i < 500 && CThread::OwnedThreadCount() != 2; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(CThread::OwnedThreadCount(), 2);
    EXPECT_TRUE(CThread::StopOwnedThreads(5s));
    EXPECT_EQ(CThread::OwnedThreadCount(), 0);
    EXPECT_EQ(looping1, "entry run exit");
    EXPECT_EQ(looping2, "entry run exit");
}
