// Costs of the scheduler's engine: the timer's pass over 1,000 to 100,000 scheduled tasks (goal under 10 ms at
// 10,000; it runs every half second), and one unattended run of a HART transmitter of the simulated plant on the
// virtual clock, reported with the clock time it took against the device's own test time.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_engine --benchmark_filter=Timer\|Run
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <thread>

#include "common/AuditTrail.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/device/SchedulerContext.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/engine/SchedulerEngine.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"

using namespace qzsched;

namespace {

// Entries of every frequency spread over the day; the pass finds one minute's worth due. At 1,000, 10,000 and
// 100,000 entries: the pass should grow no faster than the entries (near linearly).
void BM_TimerPass(benchmark::State& state) {
    const int entries = int(state.range(0));
    zlt::ScopedVirtualClock clock;
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(0, 0), Qt::UTC));
    int due = 0;
    CTimerThread timer([&](std::unique_ptr<DueTaskItem>) { ++due; });
    for (int i = 0; i < entries; ++i) {
        const TaskSchedule schedule{i % 5, QDate(2026, 1, 5), QTime((i / 60) % 24, i % 60), 2 | 16};
        timer.AddOrUpdateEntry(ScheduleEntry{QStringLiteral("FT-%1").arg(i), schedule, 0});
    }
    for (auto _ : state) {
        clock.clock.advance(std::chrono::milliseconds(500));
        timer.CheckSchedule();
    }
    state.counters["due"] = due;
}
BENCHMARK(BM_TimerPass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Repetitions(3);

// One run of a healthy transmitter, from queued to stored and mailed.
void BM_OneUnattendedRun(benchmark::State& state) {
    QTemporaryDir dir;
    qputenv("ZLT_DATA_DIR", dir.path().toLocal8Bit());
    qputenv("ZLT_CONFIG_DIR", dir.path().toLocal8Bit());
    zlt::selectStringTable(zlt::StringTableId::Scheduler);
    zlt::ScopedVirtualClock clock;
    zlt::VirtualClock& vc = clock.clock;
    ScopedSchedulerContext app;
    zlt::ScopedScriptedPrompts prompts;
    zlt::ScriptedAuditTrail audit;
    auto plant = plant::Plant::createDefault();
    plant::ServerRegistration server{plant};
    plant::DeviceExportRegistration deviceExport{plant};
    CKrvDeviceList().ExportDeviceList();
    CFcfvDBIF().CheckDatabaseVersion();
    auto document = std::make_shared<ScheduleDocument>();
    document->CreateNewDocument();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    task.nextRunTime = SYSTEMTIME{2030, 1, 0, 5, 10, 0, 0, 0};
    CScheduleDeviceTaskInfo(document).AddDeviceTask(task);
    SchedulerEngine::Services services;
    services.schedule = document;
    services.sendMail = [](const QString&, const QString&, const QString&, bool) {};
    services.history = [](std::unique_ptr<HistoryItem>) {};
    SchedulerEngine engine(std::move(services));
    engine.AddOrUpdateTask(task);
    engine.Start(false);

    double virtualSeconds = 0;
    for (auto _ : state) {
        const int before = engine.GetRunCount(task.tag);
        const auto startedAt = vc.now();
        engine.QueueTask(task.tag);
        QElapsedTimer real;
        real.start();
        while ((engine.GetRunCount(task.tag) == before || !engine.GetRunningTag().isEmpty()) &&
               real.elapsed() < 60000) {
            // The clock moves once the dispatcher and the worker wait on it again for a moment still ahead.
            auto expected = [&] { return 1 + (engine.GetRunningTag().isEmpty() ? 0 : 1); };
            while ((vc.waiters() < expected() || ThreadEvent::OverdueWaits(vc.now()) > 0) && real.elapsed() < 60000)
                std::this_thread::yield();
            vc.advance(std::chrono::seconds(1));
        }
        virtualSeconds = std::chrono::duration<double>(vc.now() - startedAt).count();
    }
    engine.Stop();
    state.counters["clock_s"] = virtualSeconds;
    state.counters["device_test_s"] = plant->device(QStringLiteral("HART-101"))->config().testDurationSeconds;
}
BENCHMARK(BM_OneUnattendedRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
