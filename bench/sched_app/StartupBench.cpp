// The whole scheduler program, ZltQzScheduler, from exec to its main dialog first painted, with 10,000 scheduled
// tasks in its store and 100,000 stored runs in its results database (goal: under 1 s), beside a bare Qt program's
// first window started the same way in the same run (this executable started again with a switch: a QApplication
// and one widget); and the program's peak memory (VmHWM) once painted (goal: under 150 MB), beside the bare
// program's. Each program runs on a private session bus with private folders and the offscreen platform; the time
// is the parent's, from start() to the program's "first-paint" line on stderr (ZLT_REPORT_FIRST_PAINT=1).
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_app   (ZLT_SCHEDULER_EXE names another program file)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "bench/support/Figures.h"
#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "tests/wizard/PrivateBus.h"

using namespace quazle::test;

namespace {

constexpr int kTasks = 10000;
constexpr int kRuns = 100000;
const char* const kBareSwitch = "--bare-window-program";

QString schedulerProgram() {
    const QString own = qEnvironmentVariable("ZLT_SCHEDULER_EXE");
    if (!own.isEmpty()) return own;
    // The build puts the benchmarks in bench/ beside scheduler/app/.
    const QDir here(QCoreApplication::applicationDirPath());
    for (const char* relative : {"../scheduler/app/ZltQzScheduler", "../../scheduler/app/ZltQzScheduler"})
        if (QFile::exists(here.filePath(relative))) return QDir::cleanPath(here.filePath(relative));
    return here.filePath("ZltQzScheduler");
}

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
    writeFile(path, xml);
}

void writeRuns(int runs) {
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
            q.addBindValue(QStringLiteral("FT-%1").arg(i % kTasks, 5, 10, QLatin1Char('0')));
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
void prepareFolders(const PrivateBus& bus, int runs) {
    const QByteArray data = qgetenv("ZLT_DATA_DIR"), config = qgetenv("ZLT_CONFIG_DIR");
    qputenv("ZLT_DATA_DIR", bus.path("data").toLocal8Bit());
    qputenv("ZLT_CONFIG_DIR", bus.path("config").toLocal8Bit());
    writeStore(qzsched::ScheduleDocument::DefaultFilePath());
    writeRuns(runs);
    QByteArray list = "<KRVExport><Devices>";
    for (int i = 0; i < kTasks; ++i)
        list += QStringLiteral(
                    "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                    "Manufacturer=\"Tarsell\"/>")
                    .arg(i, 5, 10, QLatin1Char('0'))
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

// Starts the program and waits for its first-paint line: the parent's milliseconds to it and the program's peak
// memory then; -1 when it did not paint within a minute.
struct Outcome {
    double ms = -1;
    double peakMiB = -1;
    QString error;
};

Outcome startAndWait(const PrivateBus& bus, const QString& program, const QStringList& args) {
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
    while (timer.elapsed() < 60000) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning) break;
        err += process.readAllStandardError();
        if (err.contains("first-paint")) {
            out.ms = double(timer.nsecsElapsed()) / 1e6;
            out.peakMiB = double(peakKiB(process.processId())) / 1024.0;
            break;
        }
    }
    if (out.ms < 0) out.error = QString::fromLocal8Bit(err.right(2000));
    process.kill();
    process.waitForFinished(10000);
    return out;
}

void runPrograms(benchmark::State& state, int runs, bool bare) {
    PrivateBus bus;
    if (!bus.ok()) {
        state.SkipWithError("no private session bus");
        return;
    }
    if (!bare) prepareFolders(bus, runs);
    const QString program = bare ? QCoreApplication::applicationFilePath() : schedulerProgram();
    const QStringList args = bare ? QStringList{kBareSwitch} : QStringList{};
    double peak = 0;
    for (auto _ : state) {
        const Outcome o = startAndWait(bus, program, args);
        if (o.ms < 0) {
            state.SkipWithError(qPrintable("the program did not paint: " + o.error));
            break;
        }
        state.SetIterationTime(o.ms / 1e3);
        peak = std::max(peak, o.peakMiB);
    }
    state.counters["peak_MiB"] = peak;
}

void BM_SchedulerStartToFirstPaint(benchmark::State& state) { runPrograms(state, int(state.range(0)), false); }
BENCHMARK(BM_SchedulerStartToFirstPaint)
    ->Arg(kRuns)
    ->Arg(0)
    ->ArgName("runs")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_BareQtStartToFirstPaint(benchmark::State& state) { runPrograms(state, 0, true); }
BENCHMARK(BM_BareQtStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Peak memory of each kind of run, kept by the reporter below.
class PeakReporter : public zltbench::FigureReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("peak_MiB");
            if (r.run_type == Run::RT_Iteration && it != r.counters.end())
                peaks[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    std::max(peaks[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)],
                             double(it->second));
        }
        FigureReporter::ReportRuns(runs);
    }
    std::map<std::string, double> peaks;
};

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
    benchmark::Initialize(&argc, argv);
    PeakReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    const std::string withRuns = "BM_SchedulerStartToFirstPaint/runs:100000", bare = "BM_BareQtStartToFirstPaint";
    if (reporter.has(withRuns) && reporter.has(bare)) {
        const double ms = reporter.min(withRuns) * 1e3;
        std::printf(
            "  ZltQzScheduler start to main dialog painted, 10k tasks, 100k runs: %.0f / %.0f ms; bare Qt "
            "program's first window %.0f / %.0f ms; ratio %.1fx; goal under 1000 ms: %s\n",
            ms, reporter.median(withRuns) * 1e3, reporter.min(bare) * 1e3, reporter.median(bare) * 1e3,
            ms / (reporter.min(bare) * 1e3), zltbench::verdict(ms < 1000));
        const double peak = reporter.peaks[withRuns];
        std::printf(
            "  its peak memory: %.0f MiB (without runs %.0f MiB, bare Qt program %.0f MiB); goal under 150 "
            "MB: %s\n",
            peak, reporter.peaks["BM_SchedulerStartToFirstPaint/runs:0"], reporter.peaks[bare],
            zltbench::verdict(peak * 1.048576 < 150));
    }
    benchmark::Shutdown();
    return 0;
}
