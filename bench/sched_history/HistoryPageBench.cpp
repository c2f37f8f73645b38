// The History list's page in a results file of 1,000,000 stored runs and 1,000 runs without result: the first 500
// runs of each order the list offers (date, tag, group, status; largest first, as a header's first click asks), and
// the 500 that follow a run in the middle of the file (the list scrolled far down). Ours is the scheduler's database
// object reading the page; the baseline is SQLite's C API running the same statements (taken from ours, values in
// place) on the same file and reading the same columns without converting them to Qt types.
//
// The file is made once (a minute or two); ZLT_BENCH_DIR names a folder that keeps it between runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Figures.h"
#include "database/CDatabase.h"
#include "database/RecordColumns.h"
#include "database/ResultsSchema.h"
#include "platform/Registry.h"
#include "scheduler/device/CFcfvDBIF.h"

using namespace qzsched;

namespace {

constexpr int kRuns = 1000000;
constexpr int kRunsWithoutResult = 1000;
constexpr int kPage = 500;

// The data folder of the file for the scope of one benchmark: the automatic report's benchmarks of this program use
// a folder of their own.
class UseFolder {
public:
    explicit UseFolder(const QString& dir) : m_data(qgetenv("ZLT_DATA_DIR")), m_config(qgetenv("ZLT_CONFIG_DIR")) {
        qputenv("ZLT_DATA_DIR", dir.toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", dir.toLocal8Bit());
    }
    ~UseFolder() {
        qputenv("ZLT_DATA_DIR", m_data);
        qputenv("ZLT_CONFIG_DIR", m_config);
    }
    UseFolder(const UseFolder&) = delete;
    UseFolder& operator=(const UseFolder&) = delete;

private:
    QByteArray m_data, m_config;
};

// Runs of 10,000 tags ten minutes apart, as the scheduler's start benchmark stores them.
struct HistoryFile {
    QTemporaryDir temp;
    QString dir;
    QString path;

    HistoryFile()
        : dir(qEnvironmentVariableIsEmpty("ZLT_BENCH_DIR") ? temp.path() : qEnvironmentVariable("ZLT_BENCH_DIR")) {
        QDir().mkpath(dir);
        const UseFolder folder(dir);
        path = zlt::resolveDataSource(QLatin1String(kSchedulerDataSource));
        {
            CFcfvDBIF check;
            if (check.CheckDatabaseVersion() != 1) qFatal("cannot make the results file");
        }
        CFcfvDBIF db;
        if (db.Open(QLatin1String(kSchedulerDataSource), 1033) != zlt::S_OK) qFatal("cannot open the results file");
        if (db.CountTestInfoRecords_SI() >= kRuns) return;
        std::fprintf(stderr, "Storing %d runs in %s ...\n", kRuns, qPrintable(path));
        const QDateTime start(QDate(2006, 1, 1), QTime(1, 0), Qt::UTC);
        {
            zlt::ScopedTransaction tx(db.Database());
            QSqlQuery q(db.Database().connection());
            q.prepare(QStringLiteral(
                "INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, bQZState, idRunNumber, idAbortCode, "
                "dtsTestDate, txtCPHartDeviceID, txtSensorSerial, idQZCount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (int i = 0; i < kRuns; ++i) {
                const QString tag = QStringLiteral("FT-%1").arg(i % 10000, 6, 10, QLatin1Char('0'));
                q.addBindValue(tag);
                q.addBindValue(QStringLiteral("Line %1").arg(i % 40));
                q.addBindValue(i % 3 == 0 ? 0 : 1);
                q.addBindValue(i % 7);
                q.addBindValue(i % 11 == 0 ? 4 : 0);
                q.addBindValue(zlt::toStoredValue(zlt::ColumnType::DateTime, start.addSecs(qint64(i) * 600)));
                q.addBindValue(tag);
                q.addBindValue(QStringLiteral("SN-%1").arg(i % 10000));
                q.addBindValue(i / 10000 + 1);
                if (!q.exec()) qFatal("cannot store the runs: %s", qPrintable(q.lastError().text()));
            }
            if (!tx.Commit()) qFatal("cannot store the runs");
        }
        for (int i = 0; i < kRunsWithoutResult; ++i)
            db.StoreRunWithoutResult(QStringLiteral("FT-%1").arg(i * 7, 6, 10, QLatin1Char('0')),
                                     QStringLiteral("Line %1").arg(i % 40), 3 + i % 2,
                                     start.addSecs(qint64(i) * 600 * 1000 + 300));
    }
};

HistoryFile& historyFile() {
    static HistoryFile f;
    return f;
}

HistoryOrder orderOf(int column) {
    HistoryOrder order;
    order.column = HistoryOrder::Column(column);
    order.descending = true;
    order.statusRank = {1, 4, 0, 2, 3};  // FAILED, PASSED, ABORTED, Not started, Not started: device busy
    return order;
}

// The run in the middle of the file, as the list holds it when it is the last one listed.
HistoryRun middleRun(CFcfvDBIF& db, const HistoryOrder& order) {
    QSqlQuery q(db.Database().connection());
    q.prepare(QStringLiteral("SELECT txtKrvTag, txtGroupName, %1, dtsTestDate, idTestInfoRec FROM tblTestInfo_SI "
                             "WHERE idTestInfoRec = ?")
                  .arg(QLatin1String(zlt::kTestRunKindExpression)));
    q.addBindValue(kRuns / 2);
    if (!q.exec() || !q.next()) qFatal("no middle run");
    HistoryRun run;
    run.tag = q.value(0).toString();
    run.group = q.value(1).toString();
    run.kind = q.value(2).toInt();
    run.storedTime = q.value(3).toString();
    run.id = q.value(4).toLongLong();
    if (order.column == HistoryOrder::Tag) run.sortValue = run.tag;
    if (order.column == HistoryOrder::Group) run.sortValue = run.group;
    return run;
}

sqlite3* handleOf(CFcfvDBIF& db) {
    const QVariant handle = db.Database().connection().driver()->handle();
    return *static_cast<sqlite3* const*>(handle.constData());
}

// Our page: Arg 0 the order (date, tag, group, status), Arg 1 from the first run (0) or after the middle one (1).
void BM_HistoryPage(benchmark::State& state) {
    const UseFolder folder(historyFile().dir);
    CFcfvDBIF db;
    if (db.Open(QLatin1String(kSchedulerDataSource), 1033) != zlt::S_OK) state.SkipWithError("cannot open");
    const HistoryOrder order = orderOf(int(state.range(0)));
    const HistoryRun after = middleRun(db, order);
    const HistoryRun* cursor = state.range(1) ? &after : nullptr;
    std::vector<HistoryRun> runs;
    for (auto _ : state) {
        if (!db.ReadHistoryRuns(order, cursor, kPage + 1, &runs) || runs.size() != kPage + 1)
            state.SkipWithError("the page was not read");
        benchmark::DoNotOptimize(runs.data());
    }
}
BENCHMARK(BM_HistoryPage)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->Repetitions(5);

// The statements our page runs, each with its values in place, as SQLite saw them.
std::vector<std::string> statementsOfPage(const HistoryOrder& order, bool fromMiddle) {
    CFcfvDBIF db;
    if (db.Open(QLatin1String(kSchedulerDataSource), 1033) != zlt::S_OK) qFatal("cannot open");
    const HistoryRun after = middleRun(db, order);
    std::vector<std::string> statements;
    sqlite3* handle = handleOf(db);
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
            if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt))) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(sql);
                sqlite3_free(sql);
            }
            return 0;
        },
        &statements);
    std::vector<HistoryRun> runs;
    db.ReadHistoryRuns(order, fromMiddle ? &after : nullptr, kPage + 1, &runs);
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    return statements;
}

void BM_BareHistoryPage(benchmark::State& state) {
    const UseFolder folder(historyFile().dir);
    const std::vector<std::string> statements = statementsOfPage(orderOf(int(state.range(0))), state.range(1) != 0);
    sqlite3* handle = nullptr;
    const QByteArray name = QFile::encodeName(historyFile().path);
    sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    std::vector<sqlite3_stmt*> prepared;
    for (const std::string& sql : statements) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) state.SkipWithError("prepare");
        prepared.push_back(stmt);
    }
    long sum = 0;
    for (auto _ : state) {
        int rows = 0;
        for (sqlite3_stmt* stmt : prepared) {
            const int columns = sqlite3_column_count(stmt);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int c = 0; c < columns; ++c) {
                    if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
                        sum += sqlite3_column_bytes(stmt, c) + sqlite3_column_text(stmt, c)[0];
                    else
                        sum += sqlite3_column_int64(stmt, c);
                }
                ++rows;
            }
            sqlite3_reset(stmt);
        }
        if (rows < kPage + 1) state.SkipWithError("the page was not read");
    }
    benchmark::DoNotOptimize(sum);
    for (sqlite3_stmt* stmt : prepared) sqlite3_finalize(stmt);
    sqlite3_close(handle);
}
BENCHMARK(BM_BareHistoryPage)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

// The page's figures, printed by the folder's main.
void printHistoryPageFigures(const zltbench::FigureReporter& reporter) {
    const char* orders[] = {"date", "tag", "group", "status"};
    for (int column = 0; column < 4; ++column)
        for (int middle = 0; middle < 2; ++middle) {
            const std::string args = "/" + std::to_string(column) + "/" + std::to_string(middle);
            const std::string label = std::string("History page of 500 by ") + orders[column] +
                                      (middle ? ", after the middle run" : ", first") + " (1M runs)";
            zltbench::printRatio(reporter, label.c_str(), "BM_HistoryPage" + args, "BM_BareHistoryPage" + args,
                                 "SQLite's C API", 1.5);
        }
}
