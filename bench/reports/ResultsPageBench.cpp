// Page 4's costs for a device with 1,000 stored tests in a results file of a long-used installation: the trend
// loaded, drawn and written as the report's bitmap; the export of all its tests; and, beside them, the bare cost of
// the database query that both start with. A user should notice none of them (goal: each well under 100 ms).
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_reports --benchmark_filter=1000
#include <benchmark/benchmark.h>

#include <QSqlQuery>
#include <QTemporaryDir>

#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/Recordsets.h"
#include "device/ProxyServer.h"
#include "tests/support/PlantSetup.h"
#include "wizard/CRuruZidAVPropertySheet.h"

using namespace zlt;
using namespace quazle;

namespace {

constexpr int kDeviceTests = 1000;
constexpr int kOtherRecords = 50000;
const QString kDeviceId = QStringLiteral("1630103");
const QString kSensorSerial = QStringLiteral("1400103");

QString jet(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
}

// The plant's earlier-generation HART device with its transmitter, a results file holding its 1,000 tests among
// those of other devices, and the wizard sheet with page 4 created.
struct Bench : test::PlantOnVirtualClock {
    QTemporaryDir dir;
    CFcfvDBIF db;
    ProxyServer proxy;
    std::unique_ptr<ZltTransmitter> transmitter;
    std::unique_ptr<CRuruZidAVPropertySheet> sheet;

    Bench() {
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
        auto device = test::pointContextAt(app.context, *plant, QStringLiteral("HART-103"));
        app.context.setQuazlemark(false);
        test::connectTransmitter(app.context, device->config(), transmitter);
        fill();
        sheet = std::make_unique<CRuruZidAVPropertySheet>();
        SheetDeviceConfig config;
        config.hartDeviceId = kDeviceId;
        config.sensorSerialNumber = kSensorSerial;
        config.sensorModel = QStringLiteral("KS-050 S");
        config.transmitterSerialNumber = QStringLiteral("3410103");
        sheet->SetDeviceConfiguration(config);
        sheet->Page4().EnsureCreated();
    }

    ~Bench() {
        sheet.reset();
        app.context.setConnectedTransmitter(nullptr);
        app.context.setDatabase(nullptr);
        db.Close();
    }

    void fill() {
        CDatabase file;
        file.OpenEx(jet(db.Database().GetDatabaseName()));
        ScopedTransaction tx(file);
        QSqlQuery q(file.connection());
        q.prepare(
            "INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, idRunNumber, idQZCount, "
            "idTimeInitiated, dfpStiffnessLPO_0, dfpStiffnessLPO_2, dfpStiffnessLPO_3, dfpStiffnessRPO_0, "
            "dfpStiffnessRPO_2, dfpStiffnessRPO_3, idMassFlowUnits, bQZState, dfpUncertaintyLimit, "
            "dfpLPONormalizedData, dfpRPONormalizedData, idSource) VALUES (?, ?, ?, 0, ?, ?, ?, 100, 100, ?, 100, 100, "
            "?, 1, 0.04, ?, ?, 2)");
        for (int n = 0; n < kDeviceTests + kOtherRecords; ++n) {
            const bool ours = n < kDeviceTests;
            q.addBindValue(QStringLiteral("2024-%1-01 00:00:00").arg(1 + n % 12, 2, 10, QLatin1Char('0')));
            q.addBindValue(ours ? kDeviceId : QString::number(5000000 + n % 500));
            q.addBindValue(ours ? kSensorSerial : QString::number(9000000 + n % 500));
            q.addBindValue(n + 1);
            q.addBindValue(1000 + n);
            q.addBindValue(100.0 + 0.01 * (n % 300));
            q.addBindValue(100.0 - 0.01 * (n % 200));
            q.addBindValue(n % 50 == 7 ? -1 : 1);
            q.addBindValue(0.1 * (n % 7));
            q.addBindValue(0.1 * (n % 5));
            q.exec();
        }
        tx.Commit();
    }
};

// Made on first use (after the program's application object) and kept for every benchmark; never destroyed, since
// its widgets cannot outlive the application object that main destroys first.
Bench* bench() {
    static Bench* const instance = std::make_unique<Bench>().release();
    return instance;
}

void BM_TrendGraphAndBitmap1000(benchmark::State& state) {
    CRuruZidAVPropertySheet& sheet = *bench()->sheet;
    for (auto _ : state) {
        QString path;
        if (!sheet.LoadTrendData() || !sheet.PlotTrendGraph() || !sheet.WriteChartBitmap(path)) {
            state.SkipWithError("the graph could not be made");
            break;
        }
    }
    state.counters["points"] = sheet.GetTrendData().GetSize();
}
BENCHMARK(BM_TrendGraphAndBitmap1000)->Unit(benchmark::kMillisecond);

void BM_Export1000(benchmark::State& state) {
    const QString path = bench()->dir.filePath(QStringLiteral("QZData.csv"));
    for (auto _ : state)
        if (!bench()->sheet->Page4().WriteCsv(path)) {
            state.SkipWithError("the export could not be written");
            break;
        }
}
BENCHMARK(BM_Export1000)->Unit(benchmark::kMillisecond);

// The query both start with, and a walk over its rows, with nothing done with them.
void BM_BareQuery1000(benchmark::State& state) {
    for (auto _ : state) {
        CqlkpTestResultsSI* rs = bench()->db.GetTestResults_SI(kDeviceId, kSensorSerial, 2);
        int rows = 0;
        if (rs && rs->IsOpen())
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) ++rows;
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_BareQuery1000)->Unit(benchmark::kMillisecond);

}  // namespace
