#include <gtest/gtest.h>

#include <atomic>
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
