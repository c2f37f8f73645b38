#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "procedure/CThread.h"

using namespace quazle;
using namespace std::chrono_literals;

namespace {
struct Phases {
    std::atomic<int> entry{0}, run{0}, exit{0}, destroyed{0};
};

class Recording : public CThread {
public:
    explicit Recording(Phases* p) : m_p(p) {}
    ~Recording() override { ++m_p->destroyed; }

protected:
    void ThreadEntry() override { ++m_p->entry; }
    void Run() override { ++m_p->run; }
    void ThreadExit() override {
        ++m_p->exit;
        CThread::ThreadExit();
    }

private:
    Phases* m_p;
};

// Works in units until asked to stop, as the procedure threads do.
class Looping : public CThread {
public:
    std::atomic<int> units{0};

protected:
    void Run() override {
        while (!IsStopRequested()) {
            ++units;
            std::this_thread::sleep_for(1ms);
        }
    }
};
}  // namespace

TEST(CThread, RunsThePhasesInOrderAndDeletesItselfWhenAsked) {
    Phases p;
    auto* worker = new Recording(&p);
    worker->SetAutoDelete(true);
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(WorkerRegistry::instance().JoinAll(2000ms));
    EXPECT_EQ(p.entry, 1);
    EXPECT_EQ(p.run, 1);
    EXPECT_EQ(p.exit, 1);
    EXPECT_EQ(p.destroyed, 1);
}

TEST(CThread, KeptWorkerIsNotRunningAfterItsPhasesAndStopAfterwardsIsHarmless) {
    Phases p;
    {
        Recording worker(&p);
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.Wait(2000ms));
        EXPECT_FALSE(worker.IsRunning());
        worker.Stop();
        EXPECT_EQ(p.run, 1);
    }
    EXPECT_EQ(p.destroyed, 1);
}

TEST(WorkerRegistry, ShutdownStopsAndJoinsLiveWorkers) {
    Looping a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    while (a.units == 0 || b.units == 0) std::this_thread::yield();
    EXPECT_EQ(WorkerRegistry::instance().LiveCount(), 2);
    EXPECT_TRUE(WorkerRegistry::instance().Shutdown(2000ms));
    EXPECT_FALSE(a.IsRunning());
    EXPECT_FALSE(b.IsRunning());
    EXPECT_EQ(WorkerRegistry::instance().LiveCount(), 0);
}

TEST(WorkerRegistry, JoinGivesUpAtItsLimitWhenAWorkerIgnoresStop) {
    std::atomic<bool> release{false};
    class Stubborn : public CThread {
    public:
        explicit Stubborn(std::atomic<bool>* r) : m_r(r) {}

    protected:
        void Run() override {
            while (!*m_r) std::this_thread::sleep_for(1ms);
        }

    private:
        std::atomic<bool>* m_r;
    } worker(&release);
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(WorkerRegistry::instance().Shutdown(20ms));
    release = true;
    EXPECT_TRUE(WorkerRegistry::instance().JoinAll(2000ms));
}

namespace {
// Works in units with a pause on the program's clock between them, as the procedure threads do.
class Pausing : public CThread {
public:
    std::atomic<int> units{0};

protected:
    void Run() override {
        while (!IsStopRequested()) {
            ++units;
            SleepFor(100ms);
        }
    }
};

// Polls the condition (real time, one generous limit for a loaded machine).
bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
}  // namespace

// A suspended worker is held at its next pause, between units of work, and goes on when resumed.
TEST(CThread, SuspendHoldsTheWorkerAtItsNextPauseUntilResumed) {
    zlt::ScopedVirtualClock clock;
    clock.clock.setAutoAdvance(true);
    Pausing worker;
    // Ends before the clock goes, also when a check below fails.
    struct Ender {
        Pausing& w;
        ~Ender() { w.Terminate(); }
    } ender{worker};
    EXPECT_FALSE(worker.Suspend()) << "not started";
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(eventually([&] { return worker.units > 0; }));

    EXPECT_TRUE(worker.Suspend());
    EXPECT_FALSE(worker.IsRunning());
    ASSERT_TRUE(eventually([&] { return worker.IsSuspended(); }));
    const int held = worker.units;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(1ms);
        ASSERT_EQ(worker.units, held) << "no work while suspended";
    }

    EXPECT_TRUE(worker.Resume());
    EXPECT_TRUE(worker.IsRunning());
    ASSERT_TRUE(eventually([&] { return worker.units > held + 1; }));
    EXPECT_FALSE(worker.IsSuspended());

    // Terminate lets a suspended worker go on to see the stop request, and its last phase runs as usual.
    ASSERT_TRUE(worker.Suspend());
    ASSERT_TRUE(eventually([&] { return worker.IsSuspended(); }));
    EXPECT_TRUE(worker.Terminate(30000ms));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.Resume()) << "ended";
    EXPECT_TRUE(worker.Terminate()) << "ended already";
}

// A worker that does not end within the limit is not killed: Terminate says so and the worker ends by itself.
TEST(CThread, TerminateNeverKillsAWorkerThatDoesNotEnd) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    class Busy : public CThread {
    public:
        Busy(std::atomic<bool>* r, std::atomic<bool>* f) : m_r(r), m_f(f) {}

    protected:
        void Run() override {
            while (!*m_r) std::this_thread::sleep_for(1ms);
        }
        void ThreadExit() override {
            *m_f = true;
            CThread::ThreadExit();
        }

    private:
        std::atomic<bool>* m_r;
        std::atomic<bool>* m_f;
    } worker(&release, &finished);
    struct Releaser {
        std::atomic<bool>& r;
        CThread& w;
        ~Releaser() {
            r = true;
            w.Wait();
        }
    } releaser{release, worker};
    EXPECT_FALSE(worker.Terminate(10ms)) << "never started";
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Terminate(20ms));
    EXPECT_TRUE(worker.IsStopRequested());
    EXPECT_FALSE(finished);
    release = true;
    EXPECT_TRUE(worker.Wait(30000ms));
    EXPECT_TRUE(finished) << "its last phase ran";
}
