#include "host/ProgramLauncher.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <csignal>
#include <mutex>

#include "common/AppLog.h"
#include "platform/DBusActivation.h"
#include "simulator/Plant.h"

namespace plant {

ProgramLauncher::ProgramLauncher(QDBusConnection bus) : m_bus(std::move(bus)) {}

QString ProgramLauncher::launchText(const DeviceConfig& device, const QString& userName) {
    const auto element = [](const char* name, const QString& value) {
        return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
    };
    const QString server = device.plantServer.isEmpty() ? QSysInfo::machineHostName() : device.plantServer;
    return QStringLiteral("<KRVDATA>") + element("OPCMONIKER", Plant::deviceMoniker(Plant::krvId(device))) +
           element("PLANTSERVERNAME", server) + element("KRVUSERNAME", userName) +
           element("PROTOCOL", device.protocol == Protocol::HART ? QStringLiteral("HART") : QStringLiteral("FF")) +
           element("KRVTAG", device.tag) + element("DEVICE_TYPE_ID", QString::number(device.deviceType)) +
           element("DEVICE_REVISION", QString::number(device.deviceRevision)) + QStringLiteral("</KRVDATA>");
}

QString ProgramLauncher::findProgram(const QString& progId) {
    const QString name = progId.section(QLatin1Char('.'), 0, 0);
    const QDir here(QCoreApplication::applicationDirPath());
    // Installed side by side, or krv-host in host/ of the build tree with the programs in their own folders.
    for (const QString& relative :
         {name, QStringLiteral("../wizard/") + name, QStringLiteral("../scheduler/app/") + name}) {
        const QFileInfo candidate(here.filePath(relative));
        if (candidate.isFile() && candidate.isExecutable()) return candidate.canonicalFilePath();
    }
    return {};
}

namespace {

// krv-host takes SIGTERM and SIGINT from a descriptor and keeps them blocked; a started program must not inherit
// that, or it could not be asked to end.
void unblockEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

// The same for the detached start, which forks without running a child modifier: every fork of the host gives
// its child the ending signals unblocked (registered once, for the process).
void unblockEndingSignalsInChildren() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, unblockEndingSignals); });
}

}  // namespace

bool ProgramLauncher::ensureRunning(const QString& progId, QString* error) {
    const QString busName = zlt::dbusBusName(progId);
    if (m_bus.interface()->isServiceRegistered(busName)) return true;
    QString program = m_programs.value(progId);
    if (program.isEmpty()) program = findProgram(progId);
    if (program.isEmpty()) {
        // Perhaps the bus knows how to start it (the program installed its service file once).
        QString why;
        if (zlt::activateDBusService(m_bus, busName, m_startTimeoutMs, &why)) return true;
        *error = QStringLiteral("%1 is not installed: it is neither beside krv-host nor known to the session bus (%2)")
                     .arg(progId.section(QLatin1Char('.'), 0, 0), why);
        return false;
    }
    qint64 pid = 0;
    if (m_child) {
        m_child->setProgram(program);
        m_child->setProcessEnvironment(m_env);
        m_child->setChildProcessModifier(unblockEndingSignals);
        m_child->start();
        if (!m_child->waitForStarted(m_startTimeoutMs)) {
            *error = QStringLiteral("%1 cannot be started: %2").arg(program, m_child->errorString());
            return false;
        }
        pid = m_child->processId();
    } else {
        QProcess process;
        process.setProgram(program);
        process.setProcessEnvironment(m_env);
        process.setStandardOutputFile(QProcess::nullDevice());
        unblockEndingSignalsInChildren();
        if (!process.startDetached(&pid)) {
            *error = QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString());
            return false;
        }
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "krv-host started %s (process %d)", program, int(pid));
    QElapsedTimer timer;
    timer.start();
    while (!m_bus.interface()->isServiceRegistered(busName)) {
        if (m_child && m_child->state() == QProcess::NotRunning) {
            *error = QStringLiteral("%1 ended before it took its launch entry").arg(program);
            return false;
        }
        if (timer.elapsed() > m_startTimeoutMs) {
            *error = QStringLiteral("%1 was started but did not take its launch entry within %2 s")
                         .arg(program)
                         .arg(m_startTimeoutMs / 1000);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

bool ProgramLauncher::launch(const QString& progId, const DeviceConfig& device, QString* error) {
    if (!ensureRunning(progId, error)) return false;
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = QStringLiteral("operator");
    QDBusMessage call = QDBusMessage::createMethodCall(zlt::dbusBusName(progId), zlt::dbusObjectPath(progId),
                                                       QString::fromLatin1(zlt::kPlivonLaunchInterface),
                                                       QStringLiteral("launchPlivon"));
    call << QString() << launchText(device, user);
    // The program holds the call a moment before it answers: the host goes on meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 30000));
    const QString what = QStringLiteral("%1 for %2").arg(progId, device.tag);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, what] {
        if (watcher->isError())
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "krv-host: the launch of %s failed: %s", what,
                          watcher->error().message());
        watcher->deleteLater();
    });
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "krv-host launched %s", what);
    return true;
}

}  // namespace plant
