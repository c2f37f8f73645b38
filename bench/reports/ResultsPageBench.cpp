// Page 4's costs for a device with 1,000 stored tests in a results file of a long-used installation: the trend
// loaded, drawn and written as the report's bitmap; the export of all its tests; and, beside them, the bare cost of
// the program's own database query that both start with, beside the same query on SQLite's own interface. A user
// should notice none of them (the query within 1.25x of bare SQLite).
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_reports --benchmark_filter=1000
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QFile>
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

// The program's own query both start with (the device's tests, all columns, as its result list reads them), and a
// walk over its rows with nothing done with them.
void BM_ProgramQuery1000(benchmark::State& state) {
    for (auto _ : state) {
        CqlkpTestResultsSI* rs = bench()->db.GetTestResults_SI(kDeviceId, kSensorSerial, 2);
        int rows = 0;
        if (rs && rs->IsOpen())
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) ++rows;
        benchmark::DoNotOptimize(rows);
        if (rows != kDeviceTests) state.SkipWithError("the tests were not all read");
    }
}
BENCHMARK(BM_ProgramQuery1000)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same statement on SQLite's own interface over the same file: prepared once, every column of every row read
// as its type gives it (a text as SQLite hands it over, its bytes touched, with no conversion of a library of ours).
void BM_BareSqliteQuery1000(benchmark::State& state) {
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(bench()->dir.filePath(QStringLiteral("results.db")));
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM tblTestInfo_SI AS t WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=?)"
                       "ORDER BY t.idTestInfoRec DESC;",
                       -1, &stmt, nullptr);
    const QByteArray device = kDeviceId.toUtf8(), sensor = kSensorSerial.toUtf8();
    double sum = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, device.constData(), int(device.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, sensor.constData(), int(sensor.size()), SQLITE_TRANSIENT);
        const int columns = sqlite3_column_count(stmt);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        sum += double(sqlite3_column_int64(stmt, c));
                        break;
                    case SQLITE_FLOAT:
                        sum += sqlite3_column_double(stmt, c);
                        break;
                    case SQLITE_TEXT: {
                        const unsigned char* text = sqlite3_column_text(stmt, c);
                        const int bytes = sqlite3_column_bytes(stmt, c);
                        sum += double(bytes) + (bytes > 0 ? text[bytes - 1] : 0);
                        break;
                    }
                    default:
                        break;
                }
            }
            ++rows;
        }
        if (rows != kDeviceTests) state.SkipWithError("the tests were not all read");
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteQuery1000)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
