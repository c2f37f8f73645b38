// Cost of the automatic report of a run whose sensor has 1,000 earlier runs: the database query of the run and its
// trend alone, beside the whole report (own connection, run, trend, graph as JPEG, logos, page, audit event).
// Goal: the report under 200 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "database/CDatabase.h"
#include "database/RecordColumns.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/SchedulerReport.h"

using namespace qzsched;

namespace {

const QString kTag = QStringLiteral("FT-101");
const QString kDevice = QStringLiteral("0x26 0x2A 0x00A3F1C2");
const QString kSensor = QStringLiteral("14285714");
constexpr int kRuns = 1001;

QDateTime runTime(int i) { return QDateTime(QDate(2020, 1, 1), QTime(8, 0)).addDays(i); }

// A results file with the sensor's runs in the data folder the reports go to, made once for every benchmark.
struct Store {
    QTemporaryDir dir;
    Store() {
        qputenv("ZLT_DATA_DIR", dir.path().toUtf8());
        qputenv("ZLT_CONFIG_DIR", dir.path().toUtf8());
        zlt::selectStringTable(zlt::StringTableId::Scheduler);
        CFcfvDBIF db;
        if (db.CheckDatabaseVersion() != 1 || db.Open(QLatin1String(kSchedulerDataSource), 1033) != zlt::S_OK)
            qFatal("cannot make the results file");
        zlt::ScopedTransaction tx(db.Database());
        QSqlQuery q(db.Database().connection());
        q.prepare(QStringLiteral(
            "INSERT INTO tblTestInfo_SI (dtsTestDate, idQZCount, idRunNumber, txtCPHartDeviceID, txtSensorSerial, "
            "txtKrvTag, txtTransTag, txtTransSerial, idMassFlowUnits, idVolFlowUnits, idDensityUnits, idTempUnits, "
            "idStaticPressUnits, dfpUncertaintyLimit, bQZState, idAbortCode, dfpLPONormalizedData, "
            "dfpRPONormalizedData, txtInstrOwner, txtTestName) VALUES (?, ?, ?, ?, ?, ?, 'TT-1', '1234567', 73, 19, "
            "91, 32, 2, 0.04, 1, 0, ?, ?, 'Plant North', 'Check')"));
        for (int i = 0; i < kRuns; ++i) {
            q.addBindValue(zlt::dateToDbText(runTime(i)));
            q.addBindValue(i + 1);
            q.addBindValue(i + 1);
            q.addBindValue(kDevice);
            q.addBindValue(kSensor);
            q.addBindValue(kTag);
            q.addBindValue(i / 400.0);
            q.addBindValue(-i / 500.0);
            if (!q.exec()) qFatal("cannot store the runs: %s", qPrintable(q.lastError().text()));
        }
        if (!tx.Commit()) qFatal("cannot store the runs");
    }
};

Store& store() {
    static Store s;
    return s;
}

void BM_QueryRunAndTrend1000(benchmark::State& state) {
    store();
    for (auto _ : state) {
        SchedulerReport report;
        if (!report.Load(kTag, runTime(kRuns - 1)) || report.Trend().GetSize() != kRuns)
            state.SkipWithError("the runs were not all read");
    }
}
BENCHMARK(BM_QueryRunAndTrend1000)->Unit(benchmark::kMillisecond);

void BM_AutomaticReport1000(benchmark::State& state) {
    store();
    AutomaticReportRequest request;
    request.tag = kTag;
    request.testTime = runTime(kRuns - 1);
    for (auto _ : state)
        if (!GenerateAutomaticReport(request)) state.SkipWithError("the report could not be written");
}
BENCHMARK(BM_AutomaticReport1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
