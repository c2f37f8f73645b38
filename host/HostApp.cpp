#include "host/HostApp.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "common/AppLog.h"
#include "host/HostService.h"
#include "host/HostWindow.h"
#include "host/LaunchControl.h"
#include "host/ProgramLauncher.h"
#include "simulator/Plant.h"

namespace plant {

namespace {

void say(const QString& text) {
    std::fprintf(stderr, "krv-host: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Ends the event loop on SIGTERM or SIGINT (blocked by main, read here from a descriptor).
void quitOnTerminate() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    const int fd = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [fd] {
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        QCoreApplication::quit();
    });
}

}  // namespace

QString hostUsage() {
    return QStringLiteral(
        "Usage: krv-host [--no-window] [PLANT-FILE]\n"
        "Serves the simulated plant (the built-in default plant, or the plant file given) to the programs over the "
        "session bus.\n"
        "  --no-window  serve without the device window (the default when there is no display)\n"
        "  --help       show this text");
}

bool parseHostArguments(const QStringList& args, HostOptions* options, QString* error) {
    *options = HostOptions();
    for (const QString& arg : args) {
        if (arg == QLatin1String("--no-window")) {
            options->window = false;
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
    if (options.plantFile.isEmpty()) return Plant::createDefault();
    return Plant::fromFile(options.plantFile, error);
}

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
    HostService service(plant, QDBusConnection::sessionBus());
    if (!service.start(&error)) {
        say(error);
        return 3;
    }
    quitOnTerminate();
    const int devices = int(plant->devices().size());
    say(QStringLiteral("serving %1 devices of %2 on the session bus")
            .arg(devices)
            .arg(options.plantFile.isEmpty() ? QStringLiteral("the default plant") : options.plantFile));
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "krv-host serves %d devices", devices);
    ProgramLauncher launcher(QDBusConnection::sessionBus());
    LaunchControl launchControl(plant, &launcher);
    launchControl.registerOn(QDBusConnection::sessionBus());
    std::unique_ptr<HostWindow> window;
    if (options.window && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        window = std::make_unique<HostWindow>(plant, &service, &launcher);
        window->show();
    } else {
        say(QStringLiteral("no window (no display, or --no-window); end with Ctrl+C"));
    }
    const int code = QCoreApplication::exec();
    window.reset();
    service.stop();
    say(QStringLiteral("stopped"));
    return code;
}

}  // namespace plant
