#include "host/HostApp.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimeZone>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "common/AppLog.h"
#include "host/HostService.h"
#include "host/HostWindow.h"
#include "host/LaunchControl.h"
#include "host/PlantState.h"
#include "host/ProgramLauncher.h"
#include "platform/Clock.h"
#include "platform/DBusActivation.h"
#include "platform/Registry.h"
#include "platform/TerminateSignal.h"
#include "simulator/Plant.h"

namespace plant {

namespace {

void say(const QString& text) {
    std::fprintf(stderr, "krv-host: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The headless verification: the test program started as a child with its driver on, launched for the device as
// the Verify button does, its output on this terminal; ends the event loop with its exit code.
class HeadlessVerification {
public:
    HeadlessVerification(const Plant& plant, ProgramLauncher& launcher) : m_plant(plant), m_launcher(launcher) {}

    // False, with the message said, when the launch failed.
    bool start(const QString& tag) {
        std::shared_ptr<SimulatedDevice> device;
        for (const auto& d : m_plant.devices())
            if (tag.isEmpty() || d->config().tag == tag || d->config().id == tag) {
                device = d;
                break;
            }
        if (!device) {
            say(QStringLiteral("the plant has no device with the tag %1").arg(tag));
            return false;
        }
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(zlt::dbusBusName(kQuazleLauncher))) {
            say(QStringLiteral("a ZltQuazle already runs on this session bus; end it first"));
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZLT_QUAZLE_HEADLESS_RUN"), QStringLiteral("1"));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_launcher.setEnvironment(env);
        m_child.setProcessChannelMode(QProcess::ForwardedChannels);
        m_launcher.setChildProcess(&m_child);
        QObject::connect(&m_child, &QProcess::finished, [](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit) say(QStringLiteral("ZltQuazle ended abnormally"));
            QCoreApplication::exit(status == QProcess::NormalExit ? code : 1);
        });
        say(QStringLiteral("verifying %1 (%2) headless: launching ZltQuazle for it")
                .arg(device->config().tag, device->config().id));
        QString error;
        if (!m_launcher.launch(kQuazleLauncher, device->config(), &error)) {
            say(error);
            return false;
        }
        return true;
    }
    ~HeadlessVerification() {
        if (m_child.state() == QProcess::NotRunning) return;
        m_child.terminate();
        if (!m_child.waitForFinished(10000)) m_child.kill();
        m_child.waitForFinished(3000);
    }

private:
    const Plant& m_plant;
    ProgramLauncher& m_launcher;
    QProcess m_child;
};

}  // namespace

QString hostUsage() {
    return QStringLiteral(
        "Usage: krv-host [--no-window] [--verify[=TAG]] [--clock-rate=N] [--reset-plant] [PLANT-FILE]\n"
        "Serves the simulated plant (the built-in default plant, or the plant file given) to the programs over the "
        "session bus. The devices keep their state (test counters, result logs, values written) in "
        "krv-plant-state.json in the data folder and go on from it at the next start.\n"
        "  --no-window     serve without the device window (the default when there is no display)\n"
        "  --verify[=TAG]  without a window: launch ZltQuazle for the device (default: the plant's first), drive it\n"
        "                  through one complete test, print where its result and report are, and end\n"
        "  --clock-rate=N  the plant's time runs N times faster than real time (a 120 s device test takes 120/N s)\n"
        "  --reset-plant   drop the kept device state: the devices start as the plant file says\n"
        "  --help          show this text");
}

bool parseHostArguments(const QStringList& args, HostOptions* options, QString* error) {
    *options = HostOptions();
    for (const QString& arg : args) {
        if (arg == QLatin1String("--no-window")) {
            options->window = false;
        } else if (arg == QLatin1String("--verify") || arg.startsWith(QLatin1String("--verify="))) {
            options->verify = true;
            options->window = false;
            options->verifyTag = arg.section(QLatin1Char('='), 1);
        } else if (arg.startsWith(QLatin1String("--clock-rate="))) {
            bool ok = false;
            options->clockRate = arg.section(QLatin1Char('='), 1).toDouble(&ok);
            if (!ok || options->clockRate < 1 || options->clockRate > 1000) {
                *error = QStringLiteral("--clock-rate takes a number from 1 to 1000 (%1 given)").arg(arg);
                return false;
            }
        } else if (arg == QLatin1String("--reset-plant")) {
            options->resetPlant = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options->help = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            *error = QStringLiteral("unknown option %1").arg(arg);
            return false;
        } else if (!options->plantFile.isEmpty()) {
            *error = QStringLiteral("one plant file only (%1 and %2 given)").arg(options->plantFile, arg);
            return false;
        } else {
            options->plantFile = arg;
        }
    }
    return true;
}

std::shared_ptr<Plant> loadHostPlant(const HostOptions& options, QString* error) {
    return options.plantFile.isEmpty() ? Plant::createDefault() : Plant::fromFile(options.plantFile, error);
}

namespace {

void reportFirstPaint(QWidget* window) {
    struct Filter : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                watched->removeEventFilter(this);
                // After the whole paint pass this event belongs to.
                QTimer::singleShot(0, [] {
                    std::fprintf(stderr, "first-paint\n");
                    std::fflush(stderr);
                });
            }
            return false;
        }
    };
    auto* filter = new Filter;
    filter->setParent(window);
    window->installEventFilter(filter);
}

}  // namespace

int runKrvHost(const QStringList& args) {
    HostOptions options;
    QString error;
    if (!parseHostArguments(args, &options, &error)) {
        say(error);
        say(hostUsage());
        return 2;
    }
    if (options.help) {
        std::printf("%s\n", qPrintable(hostUsage()));
        return 0;
    }
    // Asked to end (SIGTERM, SIGINT, SIGHUP) while still starting, the host ends at once: it serves nothing yet.
    // Later the request ends the event loop; one taken in a wait before the loop runs (a launch) is kept for it.
    const auto askedToEnd = std::make_shared<bool>(false);
    zlt::onTerminateSignal([askedToEnd] {
        *askedToEnd = true;
        QCoreApplication::exit(0);
    });
    // The plant's clock, installed before the plant is made (its devices take their start from it). It is device
    // time only: the host's log and the audit trail keep the wall clock.
    std::unique_ptr<zlt::VirtualClock> fastClock;
    if (options.clockRate > 0) {
        fastClock = std::make_unique<zlt::VirtualClock>(QDateTime::currentDateTimeUtc());
        fastClock->setTimeZone(QTimeZone::systemTimeZone());
        fastClock->setRate(options.clockRate);
        zlt::Clock::installDeviceClock(fastClock.get());
        say(QStringLiteral("the plant's clock runs %1 times faster than real time").arg(options.clockRate));
    }
    const auto restoreClock = qScopeGuard([&] {
        if (fastClock) zlt::Clock::installDeviceClock(nullptr);
    });
    // The host shares the programs' settings files: one it does not read is said here, where its user looks.
    for (const QString& problem : {zlt::Registry::fileProblem(), zlt::dataSourcesFileProblem()})
        if (!problem.isEmpty()) say(problem);
    auto plant = loadHostPlant(options, &error);
    if (!plant) {
        say(QStringLiteral("the plant file is refused: %1").arg(error));
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        say(
            QStringLiteral("there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set); start one, or use "
                           "scripts/run.sh, which does"));
        return 3;
    }
    // From here on the host has a bus name and a device state to give back: asked to end, it stops in order, once
    // its event loop runs.
    zlt::markTerminateHandlerReady();
    HostService service(plant, QDBusConnection::sessionBus());
    if (!service.start(&error)) {
        say(error);
        return 3;
    }
    // Taken back only once this host serves the bus: a second host, refused above, leaves the state alone.
    PlantState state(plant, PlantState::defaultPath());
    state.restore(options.resetPlant, say);
    // The log has it from the state itself; the terminal here, the window's status below.
    QObject::connect(&state, &PlantState::problemChanged, &state, [](const QString& problem) {
        say(problem.isEmpty() ? QStringLiteral("the device state is kept again; tests may be started") : problem);
    });
    state.keep();
    const int devices = int(plant->devices().size());
    say(QStringLiteral("serving %1 devices of %2 on the session bus")
            .arg(devices)
            .arg(options.plantFile.isEmpty() ? QStringLiteral("the default plant") : options.plantFile));
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "krv-host serves %d devices", devices);
    ProgramLauncher launcher(QDBusConnection::sessionBus());
    LaunchControl launchControl(plant, &launcher);
    launchControl.registerOn(QDBusConnection::sessionBus());
    std::unique_ptr<HeadlessVerification> verification;
    if (options.verify) {
        verification = std::make_unique<HeadlessVerification>(*plant, launcher);
        if (!verification->start(options.verifyTag)) {
            verification.reset();
            service.stop();
            return 4;
        }
    }
    std::unique_ptr<HostWindow> window;
    if (options.verify) {
        // The test program's driver tells the progress; the host ends with it.
    } else if (options.window && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        window = std::make_unique<HostWindow>(plant, &service, &launcher);
        auto* stateStatus = new QLabel(window.get());
        stateStatus->setStyleSheet(QStringLiteral("color: #b00000"));
        stateStatus->setText(state.problem());
        window->statusBar()->addPermanentWidget(stateStatus);
        QObject::connect(&state, &PlantState::problemChanged, stateStatus, &QLabel::setText);
        // ZLT_REPORT_FIRST_PAINT=1: "first-paint" on stderr once the window was first painted (the benchmark reads
        // it).
        if (qEnvironmentVariableIntValue("ZLT_REPORT_FIRST_PAINT") == 1) reportFirstPaint(window.get());
        window->show();
    } else {
        say(QStringLiteral("no window (no display, or --no-window); end with Ctrl+C"));
    }
    const int code = *askedToEnd ? 0 : QCoreApplication::exec();
    verification.reset();
    window.reset();
    service.stop();
    // What the devices keep is on disk once the state is closed.
    state.close();
    say(QStringLiteral("stopped"));
    // A plant of a hundred thousand devices is not taken apart device by device at the end: the system takes its
    // memory back at once. A smaller one ends in order (the sanitizers' leak check sees it).
    if (std::size_t(devices) >= PlantState::kDevicesWrittenInBackground) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace plant
