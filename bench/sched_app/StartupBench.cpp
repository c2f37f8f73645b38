// The whole scheduler program, ZltQzScheduler, from exec to its main dialog first painted, its peak memory (VmHWM)
// once it has also fetched, checked and stored the host's device list after the paint, and the longest stall of the
// dialog's thread meanwhile (goal: under 50 ms), at three sizes of a large site: 10,000 scheduled tasks with 100,000
// stored runs (goal: under 500 ms, under 150 MiB), the same with 1,000,000 runs (under 1 s, under 200 MiB) and 100,000
// tasks with 100,000 runs (under 2 s, under 400 MiB). Beside each start, in the same run, a bare Qt program's first
// window started the same way (this executable started again with a switch: a QApplication and one widget): the
// repetitions alternate the scheduler and the bare program, each a fresh process. Each program runs on a private
// session bus with private folders and the offscreen platform; the time is the parent's, from start() to the program's
// "first-paint" line on stderr (ZLT_REPORT_FIRST_PAINT=1), so the program's whole start is in it.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_app [repetitions, default 5]
// (ZLT_SCHEDULER_EXE names another program file)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/Figures.h"
#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "tests/wizard/PrivateBus.h"

using namespace quazle::test;

namespace {

const char* const kBareSwitch = "--bare-window-program";
// The dialog answers while the host's device list is fetched, checked and stored.
constexpr double kStallGoalMs = 50;

QString schedulerProgram() {
    const QString own = qEnvironmentVariable("ZLT_SCHEDULER_EXE");
    if (!own.isEmpty()) return own;
    // The build puts the benchmarks in bench/ beside scheduler/app/.
    const QDir here(QCoreApplication::applicationDirPath());
    for (const char* relative : {"../scheduler/app/ZltQzScheduler", "../../scheduler/app/ZltQzScheduler"})
        if (QFile::exists(here.filePath(relative))) return QDir::cleanPath(here.filePath(relative));
    return here.filePath("ZltQzScheduler");
}

void writeStore(const QString& path, int tasks) {
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices>";
    for (int i = 0; i < tasks; ++i)
        xml += QStringLiteral(
                   "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                   "TaskType=\"0\" DeviceOutput=\"0\" FrequencyValue=\"%2\" ScheduledTime=\"%3:%4,6/%5/2030,"
                   "0\" TestName=\"Weekly\" Note=\"\" AutoGenerateReportStatus=\"0\"/>")
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .arg(i % 5)
                   .arg(i % 24)
                   .arg(i % 60)
                   .arg(1 + i % 28)
                   .toUtf8();
    xml += "</Devices><GeneralInformation/></ScheduledInformation>";
    writeFile(path, xml);
}

void writeRuns(int runs, int tasks) {
    {
        qzsched::CFcfvDBIF check;
        check.CheckDatabaseVersion();
    }
    if (runs == 0) return;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
    db.setDatabaseName(zlt::resolveDataSource(QLatin1String(qzsched::kSchedulerDataSource)));
    db.open();
    db.transaction();
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, bQZState, idRunNumber, idAbortCode, dtsTestDate) "
            "VALUES (?, ?, ?, ?, ?, ?)"));
        const QDateTime start(QDate(2016, 1, 1), QTime(1, 0), Qt::UTC);
        for (int i = 0; i < runs; ++i) {
            q.addBindValue(QStringLiteral("FT-%1").arg(i % tasks, 6, 10, QLatin1Char('0')));
            q.addBindValue(QStringLiteral("Line %1").arg(i % 40));
            q.addBindValue(i % 3 == 0 ? 0 : 1);
            q.addBindValue(i % 7);
            q.addBindValue(i % 11 == 0 ? 4 : 0);
            q.addBindValue(zlt::toStoredValue(zlt::ColumnType::DateTime, start.addSecs(qint64(i) * 3600)));
            q.exec();
        }
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
}

// The scheduler's data and configuration folders: the store, the runs, and the host's device list of the tasks (so
// the dialog does not report a missing host).
void prepareFolders(const PrivateBus& bus, int tasks, int runs) {
    const QByteArray data = qgetenv("ZLT_DATA_DIR"), config = qgetenv("ZLT_CONFIG_DIR");
    qputenv("ZLT_DATA_DIR", bus.path("data").toLocal8Bit());
    qputenv("ZLT_CONFIG_DIR", bus.path("config").toLocal8Bit());
    writeStore(qzsched::ScheduleDocument::DefaultFilePath(), tasks);
    writeRuns(runs, tasks);
    QByteArray list = "<KRVExport><Devices>";
    for (int i = 0; i < tasks; ++i)
        list += QStringLiteral(
                    "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                    "Manufacturer=\"Tarsell\"/>")
                    .arg(i, 6, 10, QLatin1Char('0'))
                    .toUtf8();
    list += "</Devices></KRVExport>";
    writeFile(zlt::Folders::configFile(QStringLiteral("KRVDeviceExport.xml")), list);
    qputenv("ZLT_DATA_DIR", data);
    qputenv("ZLT_CONFIG_DIR", config);
}

long peakKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts the program and waits for its first-paint line, and for the scheduler its device-list-stored line after
// it: the parent's milliseconds to the paint, the program's peak memory once the host's device list is stored (the
// paint for the bare program) and the longest stall of the dialog's thread in between; -1 when it did not get there
// within a minute.
struct Outcome {
    double ms = -1;
    double peakMiB = -1;
    double stallMs = -1;
    QString error;
};

Outcome startAndWait(const PrivateBus& bus, const QString& program, const QStringList& args, bool untilListStored) {
    Outcome out;
    QProcess process;
    QProcessEnvironment env = bus.env;
    env.insert("ZLT_REPORT_FIRST_PAINT", "1");
    process.setProcessEnvironment(env);
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    process.setReadChannel(QProcess::StandardError);
    process.start(program, args);
    bool painted = false;
    while (timer.elapsed() < 60000) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning) break;
        err += process.readAllStandardError();
        if (!painted && err.contains("first-paint")) {
            painted = true;
            out.ms = double(timer.nsecsElapsed()) / 1e6;
            if (!untilListStored) {
                out.peakMiB = double(peakKiB(process.processId())) / 1024.0;
                break;
            }
        }
        const qsizetype stored = err.indexOf("device-list-stored");
        if (painted && stored >= 0 && err.indexOf('\n', stored) > 0) {
            out.peakMiB = double(peakKiB(process.processId())) / 1024.0;
            const QList<QByteArray> words = err.mid(stored, err.indexOf('\n', stored) - stored).split(' ');
            out.stallMs = words.size() >= 4 ? words[3].toDouble() : -1;
            break;
        }
    }
    if (out.peakMiB < 0) {
        out.ms = -1;
        out.error = QString::fromLocal8Bit(err.right(2000));
    }
    process.kill();
    process.waitForFinished(10000);
    return out;
}

// One kind of start: its folders (none for the bare program) and its figures.
struct Kind {
    const char* label;
    int tasks = 0;
    int runs = 0;
    double goalMs = 0;
    double goalMiB = 0;
    std::unique_ptr<PrivateBus> bus;
    std::vector<double> ms;
    std::vector<double> peaks;
    std::vector<double> stalls;  // the dialog's thread's longest stall from the paint until the list was stored
    std::vector<double> bareMs;  // the bare program's starts that alternated with this kind's
};

double minOf(std::vector<double> v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maxOf(std::vector<double> v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The bare program: one window, its first paint reported as the scheduler reports its own.
int bareWindowProgram(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(640, 480);
    window.setWindowTitle(QStringLiteral("bare"));
    struct Filter : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && o->isWidgetType()) {
                qApp->removeEventFilter(this);
                QTimer::singleShot(0, [] { std::fprintf(stderr, "first-paint\n"); });
            }
            return false;
        }
    } filter;
    app.installEventFilter(&filter);
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kBareSwitch) == 0) return bareWindowProgram(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Kind kinds[] = {{"10k tasks, 100k runs", 10000, 100000, 500, 150},
                    {"10k tasks, 1M runs", 10000, 1000000, 1000, 200},
                    {"100k tasks, 100k runs", 100000, 100000, 2000, 400}};
    PrivateBus bareBus;
    if (!bareBus.ok()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    // A second argument keeps only the sizes whose label contains it ("1M runs", say).
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (Kind& k : kinds) {
        if (!only.isEmpty() && !QString::fromLatin1(k.label).contains(only)) continue;
        std::fprintf(stderr, "preparing %s ...\n", k.label);
        k.bus = std::make_unique<PrivateBus>();
        if (!k.bus->ok()) {
            std::fprintf(stderr, "no private session bus\n");
            return 1;
        }
        prepareFolders(*k.bus, k.tasks, k.runs);
    }
    const QString scheduler = schedulerProgram(), self = QCoreApplication::applicationFilePath();
    std::vector<double> bareMs, barePeaks;
    for (int r = 0; r < repetitions; ++r) {
        for (Kind& k : kinds) {
            if (!k.bus) continue;
            // The bare program and the scheduler one after the other, each a fresh process.
            const Outcome bare = startAndWait(bareBus, self, {kBareSwitch}, false);
            const Outcome ours = startAndWait(*k.bus, scheduler, {}, true);
            if (bare.ms < 0 || ours.ms < 0) {
                std::fprintf(stderr, "a program did not paint: %s\n", qPrintable(bare.error + ours.error));
                return 1;
            }
            bareMs.push_back(bare.ms);
            barePeaks.push_back(bare.peakMiB);
            k.bareMs.push_back(bare.ms);
            k.ms.push_back(ours.ms);
            k.peaks.push_back(ours.peakMiB);
            k.stalls.push_back(ours.stallMs);
            std::fprintf(stderr, "  %s: %.0f ms, %.0f MiB, stall %.0f ms (bare %.0f ms)\n", k.label, ours.ms,
                         ours.peakMiB, ours.stallMs, bare.ms);
        }
    }
    zltbench::printHeader();
    std::printf("  (%d repetitions; spread = max - min)\n", repetitions);
    for (const Kind& k : kinds) {
        if (!k.bus) continue;
        const double ms = minOf(k.ms), peak = maxOf(k.peaks);
        std::printf(
            "  ZltQzScheduler exec to main dialog painted, %s: %.0f / %.0f ms, spread %.0f ms; bare Qt program's "
            "first window %.0f / %.0f ms; ratio %.1fx; goal under %.0f ms: %s\n",
            k.label, ms, medianOf(k.ms), maxOf(k.ms) - ms, minOf(k.bareMs), medianOf(k.bareMs),
            ms / std::max(1.0, minOf(k.bareMs)), k.goalMs, zltbench::verdict(ms < k.goalMs));
        std::printf(
            "    its peak memory once the host's device list is stored: %.0f MiB (least %.0f MiB); bare Qt program "
            "%.0f MiB; goal under %.0f MiB: %s\n",
            peak, minOf(k.peaks), maxOf(barePeaks), k.goalMiB, zltbench::verdict(peak < k.goalMiB));
        const double stall = maxOf(k.stalls);
        std::printf(
            "    longest stall of the dialog's thread from the paint until the list is stored: %.0f ms (least %.0f "
            "ms); goal under %.0f ms: %s\n",
            stall, minOf(k.stalls), kStallGoalMs, zltbench::verdict(stall < kStallGoalMs));
    }
    return 0;
}
