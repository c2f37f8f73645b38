// Costs of the results database at the size a long-used installation reaches: storing a test and reading a
// device's earlier tests in a file of 100,000 records, and merging a file of 10,000 records.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_database
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/SchedulerDatabaseSync.h"
#include "database/TestInfoSIRecord.h"
#include "platform/AppContext.h"

using namespace zlt;

namespace {

constexpr int kRecords = 100000;
constexpr int kDevices = 500;  // 200 tests a device
constexpr int kMergeRecords = 10000;

QString jet(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
}

void createCurrent(const QString& path) {
    RunDatabaseVersionCheck(jet(path), jet(path),
                            [&](const VersionRecord& r) { return CheckVersionRecordOn(jet(path), r); });
}

// Fills a file with records of kDevices devices: keys, dates, configuration, results and the statistics.
void fill(const QString& path, int count, int firstCounter) {
    CDatabase db;
    db.OpenEx(jet(path));
    ScopedTransaction tx(db);
    const auto& columns = testInfoSIColumns();
    QStringList names;
    for (int i = 1; i < kTestInfoSIColumnCount; ++i) names << QLatin1String(columns[std::size_t(i)].name);
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)")
                  .arg(names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u',')));
    QRandomGenerator rng(42);
    for (int n = 0; n < count; ++n) {
        const int device = n % kDevices;
        const int counter = firstCounter + n / kDevices;
        for (int i = 1; i < kTestInfoSIColumnCount; ++i) {
            const TestInfoSIColumn& c = columns[std::size_t(i)];
            QVariant v;
            switch (c.type) {
                case ColumnType::Long:
                    v = int(rng.bounded(1000));
                    break;
                case ColumnType::Double:
                    v = rng.generateDouble();
                    break;
                case ColumnType::Bool:
                    v = int(rng.bounded(2));
                    break;
                case ColumnType::DateTime:
                    v = QDateTime(QDate(2015, 1, 1), QTime(0, 0))
                            .addSecs(qint64(n) * 3600)
                            .toString("yyyy-MM-dd HH:mm:ss");
                    break;
                case ColumnType::Text:
                    v = QStringLiteral("text %1").arg(rng.bounded(100));
                    break;
            }
            const QString name = QLatin1String(c.name);
            if (name == QLatin1String("txtCPHartDeviceID")) v = QStringLiteral("DEV-%1").arg(device);
            if (name == QLatin1String("txtSensorSerial")) v = QStringLiteral("SN-%1").arg(device);
            if (name == QLatin1String("idRunNumber") || name == QLatin1String("idQZCount")) v = counter;
            if (name == QLatin1String("idTimeInitiated")) v = counter * 3600;
            q.bindValue(i - 1, v);
        }
        q.exec();
    }
    q.finish();
    tx.Commit();
}

// The files are built once in a temporary folder; ZLT_BENCH_DIR names a folder that keeps them between runs.
struct Files {
    QTemporaryDir temp;
    QDir dir;
    QString large;        // 100,000 records
    QString mergeSource;  // 10,000 records of other runs
    QString empty;        // a current file without records

    Files() : dir(qEnvironmentVariableIsEmpty("ZLT_BENCH_DIR") ? temp.path() : qEnvironmentVariable("ZLT_BENCH_DIR")) {
        dir.mkpath(".");
        qputenv("ZLT_DATA_DIR", dir.path().toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", dir.path().toLocal8Bit());
        large = dir.filePath("large.db");
        mergeSource = dir.filePath("merge-source.db");
        empty = dir.filePath("empty.db");
        if (!QFile::exists(large)) {
            createCurrent(large);
            fill(large, kRecords, 1);
        }
        if (!QFile::exists(mergeSource)) {
            createCurrent(mergeSource);
            fill(mergeSource, kMergeRecords, 100000);
        }
        if (!QFile::exists(empty)) createCurrent(empty);
    }
};

Files& files() {
    static Files f;
    return f;
}

std::unique_ptr<quazle::CFcfvDBIF> openLarge() {
    auto db = std::make_unique<quazle::CFcfvDBIF>();
    db->OpenConnect(jet(files().large), 1033);
    return db;
}

void storeTest(quazle::CFcfvDBIF& db, int i) {
    const int output = 0;
    const QString device = QStringLiteral("DEV-%1").arg(i % kDevices);
    const QString sensor = QStringLiteral("SN-%1").arg(i % kDevices);
    db.AddTestInfoRecord_SI(QDateTime::currentDateTime(), i, 1, device, "T", "M", "S", sensor, "SM", 1, "1.0", 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "o", "c", "c", "p", "n", "n", 4, 75, 1, 1, 16, 1, 92, 1, 32,
                            1, 1, 6, 1, 1, 1, 1, false, false, false, true, 0, 0, &output);
}

void BM_AddTestRecord(benchmark::State& state) {
    auto db = openLarge();
    int i = 0;
    for (auto _ : state) storeTest(*db, ++i);
}
BENCHMARK(BM_AddTestRecord)->Unit(benchmark::kMillisecond);

// A whole stored test: the record and the six updates that complete it.
void BM_StoreCompleteTest(benchmark::State& state) {
    auto db = openLarge();
    const float six[6] = {1, 2, 3, 4, 5, 6};
    std::array<float, 36> frf{};
    int i = 0;
    for (auto _ : state) {
        storeTest(*db, ++i);
        db->UpdateStiffnessStatistics_SI(six, six, six, six, six, 6);
        db->UpdateProcessStatistics_SI(six, six, six, six, six, six, six, 6);
        db->UpdateFRFLimits_SI(1, 2, 3, 4);
        db->UpdateBrelithCoefficients_SI(1, 2, 3, 4, 5);
        db->UpdateFRFDriveSettings_SI(1, 2, 3, 4, 5);
        const int v = i;
        const float f = 0.5f;
        db->UpdateTestResult_SI(&v, &v, &v, &v, &v, 0, &f, &f, 2);
        benchmark::DoNotOptimize(frf);
    }
}
BENCHMARK(BM_StoreCompleteTest)->Unit(benchmark::kMillisecond);

// The list of a device's earlier tests (200 of them), all 202 columns, newest first.
void BM_ListDeviceTests(benchmark::State& state) {
    auto db = openLarge();
    const int kind = int(state.range(0));
    int i = 0;
    long rows = 0;
    for (auto _ : state) {
        const int device = (i++ * 37) % kDevices;
        zlt::CqlkpTestResultsSI* list =
            db->GetTestResults_SI(QStringLiteral("DEV-%1").arg(device), QStringLiteral("SN-%1").arg(device), kind);
        for (; list && !list->IsEOF(); list->MoveNext()) ++rows;
    }
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListDeviceTests)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CountAndStoredCheck(benchmark::State& state) {
    auto db = openLarge();
    int i = 0;
    for (auto _ : state) {
        const int device = (i++ * 37) % kDevices;
        const QString d = QStringLiteral("DEV-%1").arg(device), s = QStringLiteral("SN-%1").arg(device);
        const float f = 0.5f;
        benchmark::DoNotOptimize(db->CountTestRecords_SI(d, s));
        benchmark::DoNotOptimize(db->IsTestRecordStored_SI(d, s, &f, &f, 3600 * 50, 50, true));
    }
}
BENCHMARK(BM_CountAndStoredCheck)->Unit(benchmark::kMicrosecond);

int merge(const QString& destination) {
    CSchedulerDatabaseSync sync;
    sync.SetSourceConnection(jet(files().mergeSource));
    sync.SetDestinationConnection(jet(destination));
    sync.SetSourceTable("tblTestInfo_SI");
    sync.SetDestinationTable("tblTestInfo_SI");
    return sync.SyncSchedulerDatabase();
}

// 10,000 new records into a file.
void BM_Merge10000(benchmark::State& state) {
    const QString destination = files().dir.filePath("merge-destination.db");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(destination);
        QFile::copy(files().empty, destination);
        state.ResumeTiming();
        if (merge(destination) != 1) state.SkipWithError("merge failed");
    }
}
BENCHMARK(BM_Merge10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same 10,000 records again: every one is found already present.
void BM_Merge10000AlreadyPresent(benchmark::State& state) {
    const QString destination = files().dir.filePath("merge-again.db");
    QFile::remove(destination);
    QFile::copy(files().empty, destination);
    merge(destination);
    for (auto _ : state)
        if (merge(destination) != 1) state.SkipWithError("merge failed");
}
BENCHMARK(BM_Merge10000AlreadyPresent)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ScopedTestAppContext context;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
