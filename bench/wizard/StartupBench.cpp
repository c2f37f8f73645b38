// The test program's own time at its two waits a user sees, each beside a bare Qt widget program started the same
// way on the same private session bus and offscreen platform, as a ratio:
//   - process start to "waiting for a launch" (its launcher on the bus, the results file checked, frame and request
//     thread ready), against a bare program's start to its bus name taken;
//   - a launch over the bus to the wizard shown (database opened, simulated plant's server connected, transmitter
//     identified), the whole wait a user sees, the 1.5 s the launch entry holds the host by design included (its
//     share in the counters), against a bare program's bus call to its window shown.
// Each iteration starts the bare program and then the test program, each a fresh process: the two alternate.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_wizard   (ZLT_QUAZLE_EXE names another program file)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "platform/DBusActivation.h"
#include "tests/wizard/PrivateBus.h"
#include "wizard/PlivonLaunchInterface.h"

using namespace quazle::test;

namespace {

const QString kQuazleName = QStringLiteral("ZltQuazle.PlivonLauncher");
const QString kBareName = QStringLiteral("zlt.bench.BareWidget");
constexpr int kLaunchDelayMs = quazle::CPlivonLaunchInterface::kLaunchDelayMs;
const char* const kBareSwitch = "--bare-widget-program";

QString quazleProgram() {
    const QString own = qEnvironmentVariable("ZLT_QUAZLE_EXE");
    if (!own.isEmpty()) return own;
    // The build puts the benchmarks in bench/ beside wizard/.
    const QDir here(QCoreApplication::applicationDirPath());
    for (const char* relative : {"../wizard/ZltQuazle", "../../wizard/ZltQuazle"})
        if (QFile::exists(here.filePath(relative))) return QDir::cleanPath(here.filePath(relative));
    return here.filePath("ZltQuazle");
}

bool fileHas(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

// Milliseconds from `start` until the file holds the text (polled every millisecond); -1 after 30 s.
double msUntil(const QElapsedTimer& start, const QString& file, const QByteArray& text) {
    if (!waitFor([&] { return fileHas(file, text); }, 30000, 1)) return -1;
    return static_cast<double>(start.nsecsElapsed()) / 1e6;
}

// One program on its own bus: started, timed to ready, and (optionally) told to show its window.
struct Run {
    PrivateBus bus;
    QProcess process;
    double startMs = -1;
    double showMs = -1;

    Run(bool quazle, bool show) {
        process.setProcessEnvironment(bus.env);
        const QString marker = quazle ? bus.path("data/KRVPlivon.log") : bus.path("bare.log");
        if (quazle) {
            // As at a site, the results file exists already: a first start makes it, untimed.
            QProcess first;
            first.setProcessEnvironment(bus.env);
            first.start(quazleProgram(), {});
            waitFor([&] { return fileHas(marker, "Waiting for a launch"); }, 30000, 1);
            first.terminate();
            first.waitForFinished(10000);
            QFile::remove(marker);
        }
        QElapsedTimer timer;
        timer.start();
        if (quazle)
            process.start(quazleProgram(), {});
        else
            process.start(QCoreApplication::applicationFilePath(), {kBareSwitch, marker});
        startMs = msUntil(timer, marker, quazle ? "Waiting for a launch" : "ready");
        if (!show || startMs < 0) return;
        const QString name = quazle ? kQuazleName : kBareName;
        QDBusMessage call =
            quazle ? QDBusMessage::createMethodCall(name, zlt::dbusObjectPath(name),
                                                    QString::fromLatin1(zlt::kPlivonLaunchInterface), "launchPlivon")
                   : QDBusMessage::createMethodCall(name, "/", "zlt.bench.Bare", "show");
        if (quazle) call << QString() << launchText();
        timer.restart();
        bus.bus->asyncCall(call, 30000);
        showMs = msUntil(timer, marker, quazle ? "The wizard sheet is shown" : "shown");
    }
    ~Run() {
        process.terminate();
        if (!process.waitForFinished(10000)) process.kill();
        process.waitForFinished(3000);
    }

    static QString launchText() {
        return QStringLiteral(
            "<OPCMONIKER>/DeviceID/HART-101</OPCMONIKER><PLANTSERVERNAME>PLANT-A</PLANTSERVERNAME>"
            "<KRVUSERNAME>operator</KRVUSERNAME><PROTOCOL>HART</PROTOCOL><KRVTAG>FT-101</KRVTAG>"
            "<DEVICE_TYPE_ID>36</DEVICE_TYPE_ID><DEVICE_REVISION>1</DEVICE_REVISION>");
    }
};

// Each iteration times the bare program, then ZltQuazle, on fresh buses; show: the second wait instead of the first.
void measure(benchmark::State& state, bool show) {
    double quazle = 0;
    double bare = 0;
    int runs = 0;
    for (auto _ : state) {
        const double b = show ? Run(false, true).showMs : Run(false, false).startMs;
        const double q = show ? Run(true, true).showMs : Run(true, false).startMs;
        if (q < 0 || b < 0) {
            state.SkipWithError("a program did not get there");
            return;
        }
        state.SetIterationTime(q / 1000);
        quazle += q;
        bare += b;
        ++runs;
    }
    state.counters["quazle_ms"] = quazle / runs;
    state.counters["bare_ms"] = bare / runs;
    state.counters["ratio"] = bare > 0 ? quazle / bare : 0;
    if (show) state.counters["of_which_launch_hold_ms"] = kLaunchDelayMs;
}

void BM_StartToWaitingForLaunch(benchmark::State& state) { measure(state, false); }
void BM_LaunchToSheetShown(benchmark::State& state) { measure(state, true); }

BENCHMARK(BM_StartToWaitingForLaunch)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchToSheetShown)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare program: takes a bus name, then shows a window when asked, noting each step in its file.
class BareEntry : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "zlt.bench.Bare")
public:
    explicit BareEntry(QString marker) : m_marker(std::move(marker)) {}
    void note(const QByteArray& line) {
        QFile f(m_marker);
        if (f.open(QIODevice::Append)) f.write(line + '\n');
    }
public Q_SLOTS:
    Q_SCRIPTABLE void show() {
        m_window.setWindowTitle("bare");
        m_window.resize(400, 300);
        m_window.show();
        QTimer::singleShot(0, this, [this] { note("shown"); });
    }

private:
    QString m_marker;
    QWidget m_window;
};

int bareProgram(int argc, char** argv, const QString& marker) {
    QApplication app(argc, argv);
    BareEntry entry(marker);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject("/", &entry, QDBusConnection::ExportScriptableSlots);
    if (!bus.registerService(kBareName)) return 1;
    entry.note("ready");
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == kBareSwitch)
        return bareProgram(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "StartupBench.moc"
