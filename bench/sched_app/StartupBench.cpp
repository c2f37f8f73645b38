// The scheduler from start to its main dialog shown, with 10,000 scheduled tasks in its store and 100,000 stored
// runs in the results database, beside loading the same runs with a bare query (the History page's columns, walked
// once); and the process's resident memory once the dialog is shown.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_app
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Registry.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "tests/wizard/PrivateBus.h"

namespace {

constexpr int kTasks = 10000;
constexpr int kRuns = 100000;

void writeStore(const QString& path) {
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices>";
    for (int i = 0; i < kTasks; ++i)
        xml += QStringLiteral(
                   "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                   "TaskType=\"0\" DeviceOutput=\"0\" FrequencyValue=\"%2\" ScheduledTime=\"%3:%4,6/%5/2030,"
                   "0\" TestName=\"Weekly\" Note=\"\" AutoGenerateReportStatus=\"0\"/>")
                   .arg(i, 5, 10, QLatin1Char('0'))
                   .arg(i % 5)
                   .arg(i % 24)
                   .arg(i % 60)
                   .arg(1 + i % 28)
                   .toUtf8();
    xml += "</Devices><GeneralInformation/></ScheduledInformation>";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(xml);
}

void writeRuns() {
    {
        qzsched::CFcfvDBIF check;
        check.CheckDatabaseVersion();
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
    db.setDatabaseName(zlt::resolveDataSource(QLatin1String(qzsched::kSchedulerDataSource)));
    db.open();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, bQZState, idRunNumber, idAbortCode, "
                       "dtsTestDate) VALUES (?, ?, ?, ?, ?, ?)"));
    const QDateTime start(QDate(2016, 1, 1), QTime(1, 0), Qt::UTC);
    for (int i = 0; i < kRuns; ++i) {
        q.addBindValue(QStringLiteral("FT-%1").arg(i % kTasks, 5, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("Line %1").arg(i % 40));
        q.addBindValue(i % 3 == 0 ? 0 : 1);
        q.addBindValue(i % 7);
        q.addBindValue(i % 11 == 0 ? 4 : 0);
        q.addBindValue(zlt::toStoredValue(zlt::ColumnType::DateTime, start.addSecs(qint64(i) * 3600)));
        q.exec();
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
}

long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Folders {
    QTemporaryDir data, config;
    Folders() {
        qputenv("ZLT_DATA_DIR", data.path().toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", config.path().toLocal8Bit());
        writeStore(qzsched::ScheduleDocument::DefaultFilePath());
        writeRuns();
        // The host's device list of the tasks, so the dialog does not report a missing host.
        QByteArray list = "<KRVExport><Devices>";
        for (int i = 0; i < kTasks; ++i)
            list += QStringLiteral(
                        "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                        "Manufacturer=\"Tarsell\"/>")
                        .arg(i, 5, 10, QLatin1Char('0'))
                        .toUtf8();
        list += "</Devices></KRVExport>";
        QFile f(zlt::Folders::configFile(QStringLiteral("KRVDeviceExport.xml")));
        f.open(QIODevice::WriteOnly);
        f.write(list);
    }
};

Folders& folders() {
    static Folders f;
    return f;
}

void BM_StartToMainDialogShown(benchmark::State& state) {
    folders();
    quazle::test::PrivateBus bus;
    qputenv("ZLT_DBUS_SERVICE_DIR", bus.path("services").toLocal8Bit());
    zlt::ScopedScriptedPrompts prompts{zlt::IDYES};
    long rss = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qzsched::CZltQzSchedulerApp app;
        app.SetBus(*bus.bus);
        app.Startup({});
        qzsched::CZltQzSchedulerDlg* dialog = app.CreateMainDialog();
        dialog->show();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // What the dialog does once it is up (the host's device list) is not part of the wait.
        QCoreApplication::processEvents();
        if (dialog->currentPage()->list()->topLevelItemCount() != kTasks ||
            dialog->historyPage()->list()->topLevelItemCount() != kRuns)
            state.SkipWithError("the lists are not complete");
        rss = residentKiB();
        state.PauseTiming();
        app.ExitInstance();
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_StartToMainDialogShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same stored runs read by a bare query, for comparison.
void BM_BareQueryOfTheRuns(benchmark::State& state) {
    folders();
    for (auto _ : state) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-bare"));
        db.setDatabaseName(zlt::resolveDataSource(QLatin1String(qzsched::kSchedulerDataSource)));
        db.open();
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.exec(
                QStringLiteral("SELECT t.txtKrvTag, t.txtGroupName, t.bQZState, t.idRunNumber, t.idAbortCode, "
                               "t.dtsTestDate FROM tblTestInfo_SI AS t ORDER BY t.dtsTestDate DESC, "
                               "t.idTestInfoRec DESC;"));
            int rows = 0;
            QString last;
            while (q.next()) {
                last = q.value(0).toString() + q.value(5).toString();
                ++rows;
            }
            benchmark::DoNotOptimize(last);
            if (rows != kRuns) state.SkipWithError("missing rows");
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-bare"));
    }
}
BENCHMARK(BM_BareQueryOfTheRuns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
