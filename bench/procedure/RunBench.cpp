// The software's own time in a test run and in a result-log copy, against the simulated plant on the virtual
// clock (so the device's minutes of test time cost nothing here): one whole run of a later-generation HART device,
// stored in a results database; and a copy of 20 logged runs into a database that already holds 100,000 records.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/procedure/bench_procedure
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "common/AuditTrail.h"
#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/PlivonDatabaseUpdate.h"
#include "device/ProxyServer.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "procedure/CFCFVRunQZThread.h"
#include "procedure/CFCFVSyncDB.h"
#include "procedure/RunResults.h"
#include "simulator/Plant.h"
#include "tests/support/PlantSetup.h"

using namespace zlt;
using namespace quazle;
using namespace std::chrono_literals;

namespace {

constexpr int kRecords = 100000;

QString jet(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
}

// The plant, its server, a results database file and the context of one launch, for one device.
struct Bench : test::PlantOnVirtualClock {
    QTemporaryDir dir;
    ScriptedAuditTrail audit;
    RunMessageRecorder page;
    CFcfvDBIF db;
    ProxyServer proxy;

    explicit Bench(const QString& deviceId) {
        qputenv("ZLT_DATA_DIR", dir.path().toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", dir.path().toLocal8Bit());
        clock.clock.setAutoAdvance(true);
        const QString path = dir.filePath("results.db");
        RunDatabaseVersionCheck(jet(path), jet(path),
                                [&](const VersionRecord& r) { return CheckVersionRecordOn(jet(path), r); });
        db.OpenConnect(jet(path), 1033);
        app.context.setDatabase(&db);
        proxy.StartServer(QString(), plant::kServerProgId);
        app.context.setOPCServer(proxy.GetOPCServerPtr());
        app.context.setSheetWindow(page.hwnd());
        app.context.setMainWindow(page.hwnd());
        app.context.setQuazlemark(test::pointContextAt(app.context, *plant, deviceId)->laterGeneration());
    }

    ~Bench() {
        app.context.setDatabase(nullptr);
        db.Close();
    }

    // Records of other devices, as a long-used installation holds them.
    void fill(int count) {
        CDatabase file;
        file.OpenEx(jet(db.Database().GetDatabaseName()));
        ScopedTransaction tx(file);
        QSqlQuery q(file.connection());
        q.prepare(
            "INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, idRunNumber, "
            "idTimeInitiated, dfpLPONormalizedData, dfpRPONormalizedData, idSource) VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
        for (int n = 0; n < count; ++n) {
            q.addBindValue(QStringLiteral("2024-01-01 00:00:00"));
            q.addBindValue(QString::number(5000000 + n % 500));
            q.addBindValue(QString::number(9000000 + n % 500));
            q.addBindValue(n / 500 + 1);
            q.addBindValue(1000 + n);
            q.addBindValue(0.1 * (n % 7));
            q.addBindValue(0.1 * (n % 5));
            q.exec();
        }
        tx.Commit();
    }
};

void BM_WholeRun(benchmark::State& state) {
    Bench bench(QStringLiteral("HART-101"));
    RunResultsRecorder sheet;
    RunQZSheetInputs inputs;
    inputs.device.hartDeviceId = QStringLiteral("1630101");
    inputs.device.sensorSerialNumber = QStringLiteral("1400101");
    sheet.SetRunInputs(inputs);
    CFCFVRunQZThread run(&sheet);
    run.SetOwnerWindow(bench.page.hwnd());
    run.Start();
    if (!run.WaitUntilReady(10s)) state.SkipWithError("the run thread did not get ready");
    for (auto _ : state) {
        bench.page.Clear();
        run.SetOutputBehaviorIndex(0);
        run.SetOutputStateCode(1);
        run.SetRunQZState(RUNQZ_START);
        if (!bench.page.WaitForMessage(WM_RUNQZ_STATUS, std::nullopt, 30s)) {
            state.SkipWithError("the run did not finish");
            break;
        }
        bench.page.WaitFor([&](const auto&) { return run.GetRunQZState() == RUNQZ_IDLE; }, 5s);
    }
    // What the run costs the device, for comparison: its test alone takes this long.
    state.counters["device_test_s"] = bench.plant->device(QStringLiteral("HART-101"))->config().testDurationSeconds;
    run.Stop();
    while (!run.Wait(1ms)) PumpWaitingMessages();
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CopyTwentyRunsInto100kRecords(benchmark::State& state) {
    Bench bench(QStringLiteral("HART-104"));
    bench.fill(kRecords);
    auto d = bench.plant->device(QStringLiteral("HART-104"));
    int runNumber = d->log().empty() ? 0 : d->log().front().runNumber;
    for (int k = 0; k < 20; ++k) {
        plant::LoggedRun logged;
        logged.runNumber = ++runNumber;
        logged.timeInitiatedHours = 10000 + k;
        logged.resultByte = 0x10;
        logged.lpoNormalized = 0.01f * k;
        d->appendLoggedRun(logged);
    }
    int copies = 0;
    for (auto _ : state) {
        // Each copy under keys of its own, so every round has all 20 runs to store.
        CFCFVSyncDB sync;
        sync.SetHartDeviceId(QStringLiteral("bench-%1").arg(++copies));
        sync.SetSensorSerialNumber(QStringLiteral("1400104"));
        sync.SetOwnerWindow(bench.page.hwnd());
        auto control = sync.GetControl();
        sync.Start();
        bench.page.WaitFor([&](const auto&) { return control->IsFinished(); }, 30s);
        while (!sync.Wait(1ms)) PumpWaitingMessages();
        if (control->StoredCount() != 20) state.SkipWithError("the copy did not store 20 runs");
    }
}
BENCHMARK(BM_CopyTwentyRunsInto100kRecords)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
