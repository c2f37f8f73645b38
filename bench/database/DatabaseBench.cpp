// Costs of the results database at the size a long-used installation reaches: storing a test and reading a
// device's earlier tests in a file of 100,000 records, and merging a file of 10,000 records. The three costs that
// matter most are measured beside the same work done with SQLite's own interface on the same files (BM_Bare...),
// and the run ends with each ratio.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_database [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>

#include "bench/support/Figures.h"
#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/SchedulerDatabaseSync.h"
#include "database/TestInfoSIRecord.h"
#include "platform/AppContext.h"

using namespace zlt;

namespace {

// Spread over 500 devices this gives each one 200 records, which fill numbers 1 to 200.
constexpr int kRecords = 100000;
constexpr int kDevices = 500;  // 200 tests a device
constexpr int kMergeRecords = 10000;

// The program's own database classes are given this form of the path here, while Bare takes the
// plain path of the same file.
QString jet(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
}

// One file serves as both connections and as the target of every record check, so the path given
// is the only database named here.
void createCurrent(const QString& path) {
    RunDatabaseVersionCheck(jet(path), jet(path),
                            [&](const VersionRecord& r) { return CheckVersionRecordOn(jet(path), r); });
}

// Fills a file with records of kDevices devices: keys, dates, configuration, results and the statistics.
// prefix and devices: the devices' ids ("<prefix>DEV-<n>") and how many share the records.
void fill(const QString& path, int count, int firstCounter, const QString& prefix = {}, int devices = kDevices) {
    // All inserts run in one transaction, because SQLite would otherwise commit each of up to
    // 100,000 records on its own. db is declared before tx, so the transaction ends before its
    // connection goes away.
    CDatabase db;
    db.OpenEx(jet(path));
    ScopedTransaction tx(db);
    const auto& columns = testInfoSIColumns();
    QStringList names;
    // Column 0 is left out of the insert and gets no value from here. Counting from 1 puts column
    // i at bind position i - 1, which the bindValue below relies on.
    for (int i = 1; i < kTestInfoSIColumnCount; ++i) names << QLatin1String(columns[std::size_t(i)].name);
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)")
                  .arg(names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u',')));
    // The fixed seed makes every build of a file draw the same values, so figures from a rebuilt
    // folder stay comparable.
    QRandomGenerator rng(42);
    for (int n = 0; n < count; ++n) {
        // Records go round the devices in turn, so one device's tests lie scattered through the
        // file instead of side by side. With 500 devices and firstCounter 1, n = 1234 gives device
        // 234 and counter 3.
        const int device = n % devices;
        const int counter = firstCounter + n / devices;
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
                    // Each record is dated one hour after the one before: n = 24 gives 2015-01-02
                    // 00:00:00.
                    v = QDateTime(QDate(2015, 1, 1), QTime(0, 0))
                            .addSecs(qint64(n) * 3600)
                            .toString("yyyy-MM-dd HH:mm:ss");
                    break;
                case ColumnType::Text:
                    v = QStringLiteral("text %1").arg(rng.bounded(100));
                    break;
            }
            // The columns that identify a test replace the value drawn above, since the benchmarks
            // look records up by them. The draw still happens first, so the random sequence is the
            // same whatever the names are.
            const QString name = QLatin1String(c.name);
            if (name == QLatin1String("txtCPHartDeviceID")) v = prefix + QStringLiteral("DEV-%1").arg(device);
            if (name == QLatin1String("txtSensorSerial")) v = prefix + QStringLiteral("SN-%1").arg(device);
            if (name == QLatin1String("idRunNumber") || name == QLatin1String("idQZCount")) v = counter;
            // The time follows from the counter, so both name the same test: counter 50 gives
            // 180000. The highest counter, 100019 in the merge source, gives 360,068,400, which
            // still fits an int.
            if (name == QLatin1String("idTimeInitiated")) v = counter * 3600;
            q.bindValue(i - 1, v);
        }
        q.exec();
    }
    // The insert statement is reset before the commit, so it no longer holds anything open on the
    // connection.
    q.finish();
    tx.Commit();
}

// The files are built once in a temporary folder; ZLT_BENCH_DIR names a folder that keeps them between runs.
struct Files {
    // temp must stay declared before dir, because members are initialised in this order and dir
    // may take its path from temp. The temporary folder is made even when ZLT_BENCH_DIR is set,
    // and is removed with this object.
    QTemporaryDir temp;
    QDir dir;
    QString large;        // 100,000 records
    QString mergeSource;  // 10,000 records of other runs
    QString empty;        // a current file without records
    QString sized;        // devices of 20, 200 and 2,000 tests each ("S20-DEV-0", ...)

    Files() : dir(qEnvironmentVariableIsEmpty("ZLT_BENCH_DIR") ? temp.path() : qEnvironmentVariable("ZLT_BENCH_DIR")) {
        dir.mkpath(".");
        // Both variables are set before the first database is made, so code that reads them from
        // here on gets the benchmark's folder.
        qputenv("ZLT_DATA_DIR", dir.path().toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", dir.path().toLocal8Bit());
        large = dir.filePath("large.db");
        mergeSource = dir.filePath("merge-source.db");
        empty = dir.filePath("empty.db");
        // Existence is the only test, so a kept file is used as it stands. After a change to fill,
        // to the record counts or to the table, a folder named by ZLT_BENCH_DIR has to be emptied
        // for the change to show.
        if (!QFile::exists(large)) {
            createCurrent(large);
            fill(large, kRecords, 1);
        }
        if (!QFile::exists(mergeSource)) {
            createCurrent(mergeSource);
            // 10,000 records over 500 devices make 20 each, with counters 100000 to 100019. They
            // cannot coincide with the counters 1 to 200 of the large file, although the device
            // ids are the same.
            fill(mergeSource, kMergeRecords, 100000);
        }
        if (!QFile::exists(empty)) createCurrent(empty);
        sized = dir.filePath("sized.db");
        if (!QFile::exists(sized)) {
            createCurrent(sized);
            // The three fills add 1,000, 2,000 and 4,000 records to one file, each with counters
            // from 1. The prefix keeps their devices apart, as in S20-DEV-0 and S200-DEV-0. The
            // sized benchmarks repeat these pairs of tests and devices, so both places must change
            // together.
            for (const auto& [tests, devices] : {std::pair{20, 50}, {200, 10}, {2000, 2}})
                fill(sized, tests * devices, 1, QStringLiteral("S%1-").arg(tests), devices);
        }
    }
};

// The first call builds whatever files are missing, which can take long. main therefore calls it
// before the benchmarks run, and later calls only return the same object.
Files& files() {
    static Files f;
    return f;
}

// Each caller gets a connection of its own, opened before its timed loop. The add benchmarks write
// to this same file, so lists measured after them read a file that has grown by their records.
std::unique_ptr<quazle::CFcfvDBIF> openLarge() {
    auto db = std::make_unique<quazle::CFcfvDBIF>();
    db->OpenConnect(jet(files().large), 1033);
    return db;
}

// The ids repeat after kDevices and match those of fill: i = 501 stores a test of DEV-1 with SN-1.
// Apart from the ids, i and the current time, every record carries the same values.
void storeTest(quazle::CFcfvDBIF& db, int i) {
    const int output = 0;
    const QString device = QStringLiteral("DEV-%1").arg(i % kDevices);
    const QString sensor = QStringLiteral("SN-%1").arg(i % kDevices);
    db.AddTestInfoRecord_SI(QDateTime::currentDateTime(), i, 1, device, "T", "M", "S", sensor, "SM", 1, "1.0", 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "o", "c", "c", "p", "n", "n", 4, 75, 1, 1, 16, 1, 92, 1, 32,
                            1, 1, 6, 1, 1, 1, 1, false, false, false, true, 0, 0, &output);
}

// No transaction is opened around the store, so each iteration bears the full cost of one test
// stored alone. BM_Add10000Tests measures the same call inside one shared transaction.
void BM_AddTestRecord(benchmark::State& state) {
    auto db = openLarge();
    int i = 0;
    for (auto _ : state) storeTest(*db, ++i);
}
BENCHMARK(BM_AddTestRecord)->Unit(benchmark::kMillisecond);

// A whole stored test: the record and the six updates that complete it.
void BM_StoreCompleteTest(benchmark::State& state) {
    // None of the six updates is told which record it belongs to. They depend on storeTest having
    // just run on the same db, so the store has to stay first in the loop.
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
    // The argument is handed on as the last parameter of the query. main compares the run with 2
    // against the bare list.
    auto db = openLarge();
    const int kind = int(state.range(0));
    int i = 0;
    long rows = 0;
    for (auto _ : state) {
        // 37 and 500 have no common factor, so all devices are visited before one comes again, in
        // the scattered order 0, 37, 74 and so on. Neighbouring iterations thus ask for different
        // devices.
        const int device = (i++ * 37) % kDevices;
        zlt::CqlkpTestResultsSI* list =
            db->GetTestResults_SI(QStringLiteral("DEV-%1").arg(device), QStringLiteral("SN-%1").arg(device), kind);
        // A null list counts as no rows. Walking to the end is part of the measured time, so rows
        // fetched only on MoveNext are paid for too.
        for (; list && !list->IsEOF(); list->MoveNext()) ++rows;
    }
    // The total is divided by the iterations, so the counter shows rows per list: 200 on a freshly
    // built file.
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListDeviceTests)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One iteration makes both calls for one device, so the time shown is their sum.
void BM_CountAndStoredCheck(benchmark::State& state) {
    auto db = openLarge();
    int i = 0;
    for (auto _ : state) {
        const int device = (i++ * 37) % kDevices;
        const QString d = QStringLiteral("DEV-%1").arg(device), s = QStringLiteral("SN-%1").arg(device);
        const float f = 0.5f;
        benchmark::DoNotOptimize(db->CountTestRecords_SI(d, s));
        // 3600 * 50 and 50 are the time and counter that fill gives a device's fiftieth record, so
        // the question is about a run every device has.
        benchmark::DoNotOptimize(db->IsTestRecordStored_SI(d, s, &f, &f, 3600 * 50, 50, true));
    }
}
BENCHMARK(BM_CountAndStoredCheck)->Unit(benchmark::kMicrosecond);

// A new sync object is set up for each call, so what it spends on reaching the two files is part
// of the measured time. The callers take a result of 1 as success and any other as failure.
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
        // QFile::copy does not overwrite an existing file, so the old destination has to go first.
        // Timing is paused because only the merge is to be measured.
        QFile::remove(destination);
        QFile::copy(files().empty, destination);
        state.ResumeTiming();
        if (merge(destination) != 1) state.SkipWithError("merge failed");
    }
}
// Every iteration needs a fresh destination, so the count is fixed at three instead of being left
// to the library.
BENCHMARK(BM_Merge10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same 10,000 records again: every one is found already present.
void BM_Merge10000AlreadyPresent(benchmark::State& state) {
    const QString destination = files().dir.filePath("merge-again.db");
    QFile::remove(destination);
    QFile::copy(files().empty, destination);
    // This first merge lies outside the loop and is not timed. It puts the records in place, so
    // the timed merges can share one destination and need no new copy.
    merge(destination);
    for (auto _ : state)
        if (merge(destination) != 1) state.SkipWithError("merge failed");
}
BENCHMARK(BM_Merge10000AlreadyPresent)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the same work on SQLite's own interface ----

// A connection of SQLite's own, with the same durability as the program's (the defaults, WAL from the file).
class Bare {
public:
    // Neither mode includes SQLITE_OPEN_CREATE, so a missing file is not created. The timeout
    // makes a call wait up to 5 seconds for a lock held by another connection before it gives up.
    explicit Bare(const QString& path, bool readOnly = false) {
        const QByteArray name = QFile::encodeName(path);
        sqlite3_open_v2(name.constData(), &m_db, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    // Statements are finalized first because sqlite3_close refuses to close a connection that
    // still has any, and would leave it open.
    ~Bare() {
        for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }
    // A copy would hold the same connection and statements, and both destructors would release
    // them.
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;
    // Each SQL text is prepared once and kept under its content, not its address. Every call
    // resets the statement, which makes it ready for new bindings but also ends a walk still
    // running on it, so a text must not be asked for again while its rows are being read. Old
    // bindings survive the reset, so callers bind every parameter. The statement belongs to this
    // object.
    sqlite3_stmt* statement(const char* sql) {
        sqlite3_stmt*& stmt = m_statements[sql];
        if (!stmt) sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
        sqlite3_reset(stmt);
        return stmt;
    }
    void exec(const char* sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because
// utf8 is destroyed when this function returns.
void bindText(sqlite3_stmt* stmt, int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// One column value read as its type gives it, as any reader of the rows must; a text as SQLite hands it over (its
// bytes touched), with no conversion of a library of ours.
double readColumn(sqlite3_stmt* stmt, int i) {
    // Every kind of value becomes a number the caller can add up, so the read has a visible
    // result. For a text it is the length plus the last byte: "abc" gives 3 + 99 = 102. An empty
    // text gives 0 without touching a byte, and NULL and blobs give 0 as well.
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return double(sqlite3_column_int64(stmt, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, i);
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            const int bytes = sqlite3_column_bytes(stmt, i);
            return double(bytes) + (bytes > 0 ? text[bytes - 1] : 0);
        }
        default:
            return 0;
    }
}

// Devices come in the same order as in BM_ListDeviceTests, and the connection is likewise opened
// outside the loop, so the two differ only in how the rows are fetched and read.
void BM_BareListDeviceTests(benchmark::State& state) {
    Bare db(files().large);
    int i = 0;
    long rows = 0;
    double sum = 0;
    for (auto _ : state) {
        const int device = (i++ * 37) % kDevices;
        sqlite3_stmt* stmt = db.statement(
            "SELECT * FROM tblTestInfo_SI AS t WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=?)ORDER BY "
            "t.idTestInfoRec DESC;");
        bindText(stmt, 1, QStringLiteral("DEV-%1").arg(device));
        bindText(stmt, 2, QStringLiteral("SN-%1").arg(device));
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Every column is read, since sqlite3_step alone does not hand the values over. The
            // sum is given to DoNotOptimize after the loop so that the reads cannot be dropped.
            for (int c = 0; c < columns; ++c) sum += readColumn(stmt, c);
            ++rows;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BareListDeviceTests)->Unit(benchmark::kMillisecond);

// A device's list at 20, 200 and 2,000 tests: the program's list (all columns, newest first) beside SQLite's own
// interface reading the same rows and columns; the ratio should stay under 1.25x at every size, the smallest
// included, where a fixed cost a query shows most.
void BM_ListDeviceTestsSized(benchmark::State& state) {
    const int tests = int(state.range(0));
    // These are the device counts that Files used for sized.db. With another number the loop would
    // ask for devices without records or leave some out.
    const int devices = tests == 20 ? 50 : tests == 200 ? 10 : 2;
    quazle::CFcfvDBIF db;
    db.OpenConnect(jet(files().sized), 1033);
    int i = 0;
    long rows = 0;
    for (auto _ : state) {
        const QString prefix = QStringLiteral("S%1-").arg(tests);
        const int device = i++ % devices;
        zlt::CqlkpTestResultsSI* list = db.GetTestResults_SI(prefix + QStringLiteral("DEV-%1").arg(device),
                                                             prefix + QStringLiteral("SN-%1").arg(device), 2);
        for (; list && !list->IsEOF(); list->MoveNext()) ++rows;
    }
    // No benchmark adds to sized.db, so the exact number can be demanded. The division rounds
    // down, so one missing row is enough to fail: 59 rows in 3 iterations give 19, not 20. The max
    // keeps the divisor above zero when no iteration ran.
    if (rows / std::max<long>(1, long(state.iterations())) != tests) state.SkipWithError("not every test was listed");
}
BENCHMARK(BM_ListDeviceTestsSized)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_BareListDeviceTestsSized(benchmark::State& state) {
    const int tests = int(state.range(0));
    // The same pairs as in BM_ListDeviceTestsSized, so both read the same devices in the same
    // order.
    const int devices = tests == 20 ? 50 : tests == 200 ? 10 : 2;
    Bare db(files().sized);
    int i = 0;
    long rows = 0;
    double sum = 0;
    for (auto _ : state) {
        const QString prefix = QStringLiteral("S%1-").arg(tests);
        const int device = i++ % devices;
        sqlite3_stmt* stmt = db.statement(
            "SELECT * FROM tblTestInfo_SI AS t WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=?)ORDER BY "
            "t.idTestInfoRec DESC;");
        bindText(stmt, 1, prefix + QStringLiteral("DEV-%1").arg(device));
        bindText(stmt, 2, prefix + QStringLiteral("SN-%1").arg(device));
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) sum += readColumn(stmt, c);
            ++rows;
        }
    }
    benchmark::DoNotOptimize(sum);
    if (rows / std::max<long>(1, long(state.iterations())) != tests) state.SkipWithError("not every test was read");
}
BENCHMARK(BM_BareListDeviceTestsSized)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->Repetitions(5);

constexpr int kAdds = 10000;

// 10,000 tests stored in one transaction into a file without records.
void BM_Add10000Tests(benchmark::State& state) {
    const QString path = files().dir.filePath("adds.db");
    for (auto _ : state) {
        state.PauseTiming();
        // SQLite finds the -wal and -shm files by the database's name, so leftovers of the last
        // round must not lie beside the new copy. Removing a file that is not there does nothing.
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
        QFile::copy(files().empty, path);
        state.ResumeTiming();
        // Opening happens after the timing resumes, and tx and then db are destroyed at the end of
        // the loop body, so opening and closing count too. BM_BareAdd10000Tests is laid out the
        // same way, which keeps the ratio fair.
        quazle::CFcfvDBIF db;
        db.OpenConnect(jet(path), 1033);
        ScopedTransaction tx(db.Database());
        for (int i = 1; i <= kAdds; ++i) storeTest(db, i);
        if (!tx.Commit()) state.SkipWithError("commit failed");
    }
}
BENCHMARK(BM_Add10000Tests)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareAdd10000Tests(benchmark::State& state) {
    const QString path = files().dir.filePath("bare-adds.db");
    // The columns the program's store writes, with values of the same types.
    static const char* const kText[] = {"dtsTestDate",    "txtCPHartDeviceID", "txtTransTag",    "txtTransModel",
                                        "txtTransSerial", "txtSensorSerial",   "txtSensorModel", "txtFlowCal",
                                        "txtInstrOwner",  "txtCompany",        "txtContact",     "txtPhone",
                                        "txtTestName",    "txtOpProcFluid",    "txtTestNote",    "txtTestFluid",
                                        "txtProtocol",    "txtKrvTag",         "txtManufacturer"};
    static const char* const kInt[] = {"idQZCount",
                                       "idQZCalType",
                                       "idMassFlowUnits",
                                       "idVolFlowUnits",
                                       "idDensityUnits",
                                       "idTempUnits",
                                       "idStaticPressUnits",
                                       "bPressureCompEnabled",
                                       "bConfigChanged",
                                       "bZeroChanged",
                                       "bQZState",
                                       "idStiffnessOutOfLimitsLPO",
                                       "idStiffnessOutOfLimitsRPO",
                                       "idDeviceOutput",
                                       "idSource"};
    static const char* const kDouble[] = {"dfpMassFlowDamping",
                                          "dfpMassFactor",
                                          "dfpDensityFactor",
                                          "dfpVolFactor",
                                          "dfpDensityDamping",
                                          "dfpDensityTempCoef",
                                          "dfpK1",
                                          "dfpK2",
                                          "dfpD1",
                                          "dfpD2",
                                          "dfpFD",
                                          "dfpDensityForFDCal",
                                          "dfpCurrentZero",
                                          "dfpFactoryZero",
                                          "dfpUncertaintyLimit",
                                          "dfpMassFlow",
                                          "dfpMassFlowCutoff",
                                          "dfpVolFlow",
                                          "dfpDensity",
                                          "dfpTemp",
                                          "dfpTempDamping",
                                          "dfpStaticPress",
                                          "dfpPressCompFlowFactor",
                                          "dfpPressCompDensityFactor",
                                          "dfpPressFlowCal"};
    // The order text, whole number, double sets the parameter positions: 1 to 19, 20 to 34 and 35
    // to 59. The bind loops below go through the same arrays in the same order, so a column added
    // to an array needs no other change.
    QStringList names;
    for (const char* n : kText) names << QLatin1String(n);
    for (const char* n : kInt) names << QLatin1String(n);
    for (const char* n : kDouble) names << QLatin1String(n);
    // The statement gets one placeholder a name, so three names a, b, c would give (a,b,c) VALUES
    // (?,?,?).
    const QByteArray sql = QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)")
                               .arg(names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u','))
                               .toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
        QFile::copy(files().empty, path);
        state.ResumeTiming();
        Bare db(path);
        // IMMEDIATE takes the write lock at the start instead of at the first insert.
        db.exec("BEGIN IMMEDIATE");
        for (int i = 1; i <= kAdds; ++i) {
            // Only the first round prepares the insert; later ones find it by its text and get it
            // back reset.
            sqlite3_stmt* stmt = db.statement(sql.constData());
            int k = 1;
            // The date is made anew for each record because storeTest also asks for the current
            // time on every call.
            const QString date = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
            // k runs on through all three loops and is never set back. The first two entries of
            // kText must stay the date and the device id, because they are picked out by position;
            // all other texts are the same short value.
            for (std::size_t t = 0; t < std::size(kText); ++t, ++k)
                bindText(stmt, k,
                         t == 0   ? date
                         : t == 1 ? QStringLiteral("DEV-%1").arg(i % kDevices)
                                  : QStringLiteral("T"));
            for (std::size_t t = 0; t < std::size(kInt); ++t, ++k) sqlite3_bind_int(stmt, k, i);
            for (std::size_t t = 0; t < std::size(kDouble); ++t, ++k) sqlite3_bind_double(stmt, k, 1.0);
            if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
        }
        db.exec("COMMIT");
    }
}
BENCHMARK(BM_BareAdd10000Tests)->Unit(benchmark::kMillisecond)->Iterations(3);

// The merge done by hand: every source row read, looked for in the destination by its run, and added when absent,
// in one transaction.
void BM_BareMerge10000(benchmark::State& state) {
    const QString destination = files().dir.filePath("bare-merge-destination.db");
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(destination + QLatin1String(suffix));
        QFile::copy(files().empty, destination);
        state.ResumeTiming();
        // Both connections are opened inside the timed part, as merge also sets up its own on each
        // call.
        Bare source(files().mergeSource, true);
        Bare dest(destination);
        QStringList names;
        {
            // The second result column of table_info, index 1, is the column's name. idTestInfoRec
            // is left out, so no record number of the source is carried over.
            sqlite3_stmt* info = source.statement("PRAGMA table_info(tblTestInfo_SI)");
            while (sqlite3_step(info) == SQLITE_ROW) {
                const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
                if (name != QLatin1String("idTestInfoRec")) names << name;
            }
        }
        const QByteArray select = QStringLiteral("SELECT %1 FROM tblTestInfo_SI").arg(names.join(u',')).toUtf8();
        const QByteArray insert = QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)")
                                      .arg(names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u','))
                                      .toUtf8();
        // These are positions in names, and the select lists its columns in that order, so they
        // also serve as result column numbers, counted from 0.
        const int device = int(names.indexOf("txtCPHartDeviceID")), sensor = int(names.indexOf("txtSensorSerial"));
        const int run = int(names.indexOf("idRunNumber")), time = int(names.indexOf("idTimeInitiated"));
        dest.exec("BEGIN IMMEDIATE");
        // This statement stays active for the whole loop. The lookups and inserts use other
        // statements on the other connection, so they do not disturb the walk.
        sqlite3_stmt* rows = source.statement(select.constData());
        while (sqlite3_step(rows) == SQLITE_ROW) {
            // IS also matches NULL with NULL, where = would find nothing and a row with an empty
            // field would be added again on every merge. LIMIT 1 ends the search at the first
            // match.
            sqlite3_stmt* present = dest.statement(
                "SELECT 1 FROM tblTestInfo_SI WHERE txtCPHartDeviceID IS ? AND txtSensorSerial IS ? AND "
                "idRunNumber IS ? AND idTimeInitiated IS ? LIMIT 1");
            // The values pass from one connection to the other with their stored type, without a
            // conversion through Qt. The same holds for the insert below.
            sqlite3_bind_value(present, 1, sqlite3_column_value(rows, device));
            sqlite3_bind_value(present, 2, sqlite3_column_value(rows, sensor));
            sqlite3_bind_value(present, 3, sqlite3_column_value(rows, run));
            sqlite3_bind_value(present, 4, sqlite3_column_value(rows, time));
            if (sqlite3_step(present) == SQLITE_ROW) continue;
            sqlite3_stmt* add = dest.statement(insert.constData());
            // Result columns count from 0 and parameters from 1, hence c + 1.
            for (int c = 0; c < names.size(); ++c) sqlite3_bind_value(add, c + 1, sqlite3_column_value(rows, c));
            if (sqlite3_step(add) != SQLITE_DONE) state.SkipWithError("insert failed");
        }
        dest.exec("COMMIT");
    }
}
BENCHMARK(BM_BareMerge10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ScopedTestAppContext context;
    // The library takes its own options out of the arguments first, so what is left for the next
    // check is unknown and ends the run with 1.
    zltbench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The files are built before the first benchmark so that none has the building in its time,
    // and after the argument check so that a mistyped option does not cost the wait.
    files();
    // The reporter collects the figures during the run, and the ratios are worked out from it
    // afterwards, so it has to live until the last printRatio.
    zltbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    // Each figure is looked up by its benchmark's name and argument, so renaming a benchmark or
    // changing its Arg has to be followed here. The last number is the limit for the ratio, here
    // the 1.25 stated at the sized lists.
    zltbench::printRatio(reporter, "device list, 20 tests", "BM_ListDeviceTestsSized/20",
                         "BM_BareListDeviceTestsSized/20", "bare SQLite", 1.25);
    zltbench::printRatio(reporter, "device list, 200 tests", "BM_ListDeviceTestsSized/200",
                         "BM_BareListDeviceTestsSized/200", "bare SQLite", 1.25);
    zltbench::printRatio(reporter, "device list, 2,000 tests", "BM_ListDeviceTestsSized/2000",
                         "BM_BareListDeviceTestsSized/2000", "bare SQLite", 1.25);
    zltbench::printRatio(reporter, "device list, 200 tests in 100,000 records", "BM_ListDeviceTests/2",
                         "BM_BareListDeviceTests", "bare SQLite", 2);
    zltbench::printRatio(reporter, "10,000 tests added", "BM_Add10000Tests", "BM_BareAdd10000Tests", "bare SQLite", 2);
    zltbench::printRatio(reporter, "merge of 10,000 records", "BM_Merge10000", "BM_BareMerge10000", "bare SQLite", 1.5);
    benchmark::Shutdown();
    return 0;
}
