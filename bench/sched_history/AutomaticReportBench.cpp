// Cost of the scheduler's automatic report of a run whose sensor has 100, 1,000 and 10,000 earlier runs: the whole
// report (own connection, run, trend, graph as JPEG, logos, page, audit event) and, for information, the database
// load of the run and its trend. Goal: growth at most x11 per x10 from 1,000 to 10,000 runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "bench/support/Figures.h"
#include "database/CDatabase.h"
#include "database/RecordColumns.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/SchedulerReport.h"

using namespace qzsched;

namespace {

// One sensor for each size, with that many earlier runs and the run reported.
QString tagOf(int runs) { return QStringLiteral("FT-%1").arg(runs); }
QString deviceOf(int runs) { return QStringLiteral("0x26 0x2A %1").arg(runs); }
const QString kSensor = QStringLiteral("14285714");
constexpr int kSizes[] = {100, 1000, 10000};

QDateTime runTime(int i) { return QDateTime(QDate(2000, 1, 1), QTime(8, 0)).addSecs(qint64(i) * 3600); }

// A results file with each sensor's runs in the data folder the reports go to, made once for every benchmark.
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
        for (const int size : kSizes) {
            // The earlier runs and the run reported.
            for (int i = 0; i <= size; ++i) {
                q.addBindValue(zlt::dateToDbText(runTime(i)));
                q.addBindValue(i + 1);
                q.addBindValue(i + 1);
                q.addBindValue(deviceOf(size));
                q.addBindValue(kSensor);
                q.addBindValue(tagOf(size));
                q.addBindValue(i / 4000.0);
                q.addBindValue(-i / 5000.0);
                if (!q.exec()) qFatal("cannot store the runs: %s", qPrintable(q.lastError().text()));
            }
        }
        if (!tx.Commit()) qFatal("cannot store the runs");
    }
};

Store& store() {
    static Store s;
    return s;
}

bool loadReport(SchedulerReport& report, int size) {
    return report.Load(tagOf(size), runTime(size)) && report.Trend().GetSize() == size + 1;
}

// The report's own database work: the run and its trend read (a fresh report, its own connection, as each
// automatic report has). One report is made first, untimed, so neither this nor the whole report pays for the
// first use of the database driver, the strings or the image writer.
void BM_ReportRunAndTrendLoad(benchmark::State& state) {
    store();
    const int size = int(state.range(0));
    {
        SchedulerReport warm;
        if (!loadReport(warm, size)) state.SkipWithError("the runs were not all read");
    }
    for (auto _ : state) {
        SchedulerReport report;
        if (!loadReport(report, size)) state.SkipWithError("the runs were not all read");
    }
}
BENCHMARK(BM_ReportRunAndTrendLoad)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The whole automatic report: own connection, run, trend, graph as JPEG, logos, page, audit event.
void BM_AutomaticReport(benchmark::State& state) {
    store();
    const int size = int(state.range(0));
    AutomaticReportRequest request;
    request.tag = tagOf(size);
    request.testTime = runTime(size);
    if (!GenerateAutomaticReport(request)) state.SkipWithError("the report could not be written");
    for (auto _ : state)
        if (!GenerateAutomaticReport(request)) state.SkipWithError("the report could not be written");
}
BENCHMARK(BM_AutomaticReport)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

void printHistoryPageFigures(const zltbench::FigureReporter& reporter);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zltbench::initialize(&argc, argv);
    zltbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    const char* sizes[3] = {"100 runs", "1k", "10k"};
    const std::string reports[3] = {"BM_AutomaticReport/100", "BM_AutomaticReport/1000", "BM_AutomaticReport/10000"};
    // 100 earlier runs cost mostly the report's fixed work: growth is held from 1k to 10k.
    zltbench::printGrowthFrom(reporter, "automatic report, earlier runs", reports, sizes, 11, 1);
    printHistoryPageFigures(reporter);
    benchmark::Shutdown();
    return 0;
}
