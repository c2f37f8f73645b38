/*
 * Gives a device to a program over D-Bus, starting the program first when its bus name has no
 * owner. Both ways in pass the ProgID through admit, whose answer is the key under which starts
 * are tracked. launch waits in place while running the event loop and marks the program in
 * m_starting; launchAsync parks its launches in m_pending and lets a timer call checkStart. Each
 * looks at both records before it starts anything, and both ways end in handOver. There is no
 * lock, so calls belong in one thread that has an event loop.
 */
#include "host/ProgramLauncher.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "common/AppLog.h"
#include "platform/DBusActivation.h"
#include "simulator/Plant.h"

namespace plant {

ProgramLauncher::ProgramLauncher(QDBusConnection bus) : m_bus(std::move(bus)) {}

QString ProgramLauncher::launchText(const DeviceConfig& device, const QString& userName) {
    // Name and value are filled in by a single arg call, so a "%1" inside a value stays plain
    // text. The name is used twice, for the opening and the closing element.
    const auto element = [](const char* name, const QString& value) {
        return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
    };
    const QString server = Plant::plantServerName(device);
    // Any protocol other than HART is written as FF.
    return QStringLiteral("<KRVDATA>") + element("OPCMONIKER", Plant::deviceMoniker(Plant::krvId(device))) +
           element("PLANTSERVERNAME", server) + element("KRVUSERNAME", userName) +
           element("PROTOCOL", device.protocol == Protocol::HART ? QStringLiteral("HART") : QStringLiteral("FF")) +
           element("KRVTAG", device.tag) + element("DEVICE_TYPE_ID", QString::number(device.deviceType)) +
           element("DEVICE_REVISION", QString::number(device.deviceRevision)) + QStringLiteral("</KRVDATA>");
}

namespace {

// One row per ProgID, so several rows can share a program: both ZltQzScheduler entries lead to the
// same file.
struct KnownProgram {
    const char* progId;
    const char* program;
};
// Each launch entry the system's programs offer on the bus, and the program that offers it.
constexpr KnownProgram kKnownPrograms[] = {
    {"ZltQuazle.PlivonLauncher", "ZltQuazle"},
    {"ZltQuazle.PlivonLauncher.1", "ZltQuazle"},
    {"ZltQzScheduler.PlivonLauncher", "ZltQzScheduler"},
    {"ZltQzScheduler.SchedulerLauncher", "ZltQzScheduler"},
};

}  // namespace

QStringList ProgramLauncher::knownProgIds() {
    QStringList ids;
    for (const KnownProgram& known : kKnownPrograms) ids << QString::fromLatin1(known.progId);
    return ids;
}

// The match is exact, suffix included: ZltQuazle.PlivonLauncher.1 is found through its own row,
// while the same text ending in .2 would give an empty name.
QString ProgramLauncher::programName(const QString& progId) {
    for (const KnownProgram& known : kKnownPrograms)
        if (progId == QLatin1String(known.progId)) return QString::fromLatin1(known.program);
    return {};
}

QString ProgramLauncher::findProgram(const QString& progId) {
    // Only a program of the system, by its fixed name: a caller's text never becomes a path.
    const QString name = programName(progId);
    if (name.isEmpty()) return {};
    // Places are relative to the host's own folder, not the current directory. The first
    // executable file wins, so a program beside the host comes before one in the build tree.
    const QDir here(QCoreApplication::applicationDirPath());
    // Installed side by side, or krv-host in host/ of the build tree with the programs in their own folders.
    for (const QString& relative :
         {name, QStringLiteral("../wizard/") + name, QStringLiteral("../scheduler/app/") + name}) {
        const QFileInfo candidate(here.filePath(relative));
        if (candidate.isFile() && candidate.isExecutable()) return candidate.canonicalFilePath();
    }
    return {};
}

// A path given by setProgram comes first, then findProgram, and the bus is asked only when neither
// yields a file. *file is filled only for a process started here; after activation by the bus it
// stays untouched.
bool ProgramLauncher::startProgram(const QString& progId, QString* file, bool* onBus, QString* error) {
    const QString busName = zlt::dbusBusName(progId);
    *onBus = false;
    QString program = m_programs.value(progId);
    if (program.isEmpty()) program = findProgram(progId);
    if (program.isEmpty()) {
        // Perhaps the bus knows how to start it (the program installed its service file once).
        QString why;
        if (zlt::activateDBusService(m_bus, busName, m_startTimeoutMs, &why)) {
            *onBus = true;
            return true;
        }
        *error = QStringLiteral("%1 is not installed: it is neither beside krv-host nor known to the session bus (%2)")
                     .arg(progId.section(QLatin1Char('.'), 0, 0), why);
        return false;
    }
    qint64 pid = 0;
    // The child belongs to the caller and is never deleted here. waitForStarted blocks, for at
    // most the start timeout.
    if (m_child) {
        m_child->setProgram(program);
        m_child->setProcessEnvironment(m_env);
        m_child->start();
        if (!m_child->waitForStarted(m_startTimeoutMs)) {
            *error = QStringLiteral("%1 cannot be started: %2").arg(program, m_child->errorString());
            return false;
        }
        pid = m_child->processId();
    } else {
        // A detached program outlives both this local QProcess and the host, so its output goes to
        // the null device.
        QProcess process;
        process.setProgram(program);
        process.setProcessEnvironment(m_env);
        process.setStandardOutputFile(QProcess::nullDevice());
        if (!process.startDetached(&pid)) {
            *error = QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString());
            return false;
        }
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "krv-host started %s (process %d)", program, int(pid));
    *file = program;
    return true;
}

bool ProgramLauncher::ensureRunning(const QString& progId, QString* error) {
    const QString busName = zlt::dbusBusName(progId);
    if (m_bus.interface()->isServiceRegistered(busName)) return true;
    QString program;
    bool onBus = false;
    if (!startProgram(progId, &program, &onBus, error)) return false;
    if (onBus) return true;
    QElapsedTimer timer;
    timer.start();
    // The name is tested first in each pass, so a program that registers just in time still
    // counts. An ended child is reported without waiting out the timeout; a detached program
    // cannot be watched like that and runs into the time limit.
    while (!m_bus.interface()->isServiceRegistered(busName)) {
        if (m_child && m_child->state() == QProcess::NotRunning) {
            *error = QStringLiteral("%1 ended before it took its launch entry").arg(program);
            return false;
        }
        // The message shows whole seconds: the default 20000 reads as 20 s, and 1500 would read as
        // 1 s.
        if (timer.elapsed() > m_startTimeoutMs) {
            *error = QStringLiteral("%1 was started but did not take its launch entry within %2 s")
                         .arg(program)
                         .arg(m_startTimeoutMs / 1000);
            return false;
        }
        // Without this the host would answer nothing during the wait. It also lets another launch
        // arrive from inside this loop, which is why launch marks the program beforehand. The
        // sleep keeps an idle loop from spinning.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

ProgramLauncher::~ProgramLauncher() {
    // Waiting launches get their answer now, because their timers go away with the launcher.
    // Moving the map out first keeps a done callback from changing what the loop walks over.
    auto pending = std::move(m_pending);
    for (auto& [program, start] : pending)
        for (auto& waiting : start.launches)
            waiting.done(QStringLiteral("krv-host ended before %1 started").arg(program));
}

// The result is a tracking key, not a path: ZltQzScheduler.PlivonLauncher and
// ZltQzScheduler.SchedulerLauncher both give ZltQzScheduler and so share one start.
QString ProgramLauncher::admit(const QString& progId, QString* error) const {
    const QString known = programName(progId);
    if (!known.isEmpty()) return known;
    if (m_programs.contains(progId)) return progId;
    *error = QStringLiteral("\"%1\" is not one of this system's programs; krv-host launches only %2.")
                 .arg(progId, knownProgIds().join(QStringLiteral(", ")));
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "krv-host: a launch of %s was refused", progId);
    return {};
}

// done may run before this returns: on a refusal, on a failed start and when the program is
// already on the bus. Callers must be ready for that.
void ProgramLauncher::launchAsync(const QString& progId, const DeviceConfig& device,
                                  std::function<void(const QString&)> done) {
    QString error;
    const QString program = admit(progId, &error);
    if (program.isEmpty()) return done(error);
    // A joining launch is answered by checkStart in order of arrival. The start is judged by the
    // bus name of the launch that began it.
    if (const auto pending = m_pending.find(program); pending != m_pending.end()) {
        pending->second.launches.push_back({progId, device, std::move(done)});
        return;
    }
    // A blocking launch is in its wait and this call came in through its event loop. That wait
    // keeps no list to join, so the launch is turned away.
    if (m_starting.contains(program))
        return done(QStringLiteral("%1 is being started for another launch; launch again once it has started.")
                        .arg(program.section(QLatin1Char('.'), 0, 0)));
    const QString busName = zlt::dbusBusName(progId);
    QString file;
    bool onBus = false;
    if (!m_bus.interface()->isServiceRegistered(busName)) {
        if (!startProgram(progId, &file, &onBus, &error)) return done(error);
        // After activation by the bus there is nothing to poll, and the launch goes straight on to
        // handOver.
        if (!onBus) {
            Start& start = m_pending[program];
            start.busName = busName;
            start.file = file;
            start.since.start();
            start.launches.push_back({progId, device, std::move(done)});
            start.poll = std::make_unique<QTimer>();
            // The entry owns the timer, so capturing this is sound while the start is pending. The
            // key is captured by value because the timeout comes after this call has returned.
            QObject::connect(start.poll.get(), &QTimer::timeout, [this, program] { checkStart(program); });
            start.poll->start(20);
            return;
        }
    }
    // Success means the call was sent. An error the program answers with later reaches only the
    // log.
    handOver(progId, device);
    done({});
}

void ProgramLauncher::checkStart(const QString& program) {
    const auto it = m_pending.find(program);
    if (it == m_pending.end()) return;
    Start& start = it->second;
    QString error;
    // A registered name leaves error empty, even if the deadline has passed meanwhile.
    if (!m_bus.interface()->isServiceRegistered(start.busName)) {
        if (m_child && m_child->state() == QProcess::NotRunning) {
            error = QStringLiteral("%1 ended before it took its launch entry").arg(start.file);
        } else if (start.since.elapsed() > m_startTimeoutMs) {
            error = QStringLiteral("%1 was started but did not take its launch entry within %2 s")
                        .arg(start.file)
                        .arg(m_startTimeoutMs / 1000);
        } else {
            return;
        }
    }
    // The entry leaves the map before any callback runs, so a done that launches the same program
    // again cannot join a finished start. start and it are invalid after the erase.
    Start done = std::move(start);
    m_pending.erase(it);
    done.poll.release()->deleteLater();  // this runs inside its own timeout
    for (Waiting& waiting : done.launches) {
        if (error.isEmpty()) handOver(waiting.progId, waiting.device);
        waiting.done(error);
    }
}

bool ProgramLauncher::launch(const QString& progId, const DeviceConfig& device, QString* error) {
    const QString program = admit(progId, error);
    if (program.isEmpty()) return false;
    // One start of a program at a time: the ProgIDs of one program share it.
    if (m_starting.contains(program) || m_pending.count(program)) {
        *error = QStringLiteral("%1 is being started for another launch; launch again once it has started.")
                     .arg(program.section(QLatin1Char('.'), 0, 0));
        return false;
    }
    // Marked before the wait, which can let other launches in, and removed before the result is
    // tested, so a failed start does not block later ones.
    m_starting.insert(program);
    const bool running = ensureRunning(progId, error);
    m_starting.remove(program);
    if (!running) return false;
    handOver(progId, device);
    return true;
}

void ProgramLauncher::handOver(const QString& progId, const DeviceConfig& device) {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = QStringLiteral("operator");
    QDBusMessage call = QDBusMessage::createMethodCall(zlt::dbusBusName(progId), zlt::dbusObjectPath(progId),
                                                       QString::fromLatin1(zlt::kPlivonLaunchInterface),
                                                       QStringLiteral("launchPlivon"));
    call << QString() << launchText(device, user);
    // The program holds the call a moment before it answers: the host goes on meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 30000));
    const QString what = QStringLiteral("%1 for %2").arg(progId, device.tag);
    // The lambda holds no pointer to the launcher, so a reply can still be logged after the
    // launcher is gone. The watcher has no parent and must delete itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, what] {
        if (watcher->isError())
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "krv-host: the launch of %s failed: %s", what,
                          watcher->error().message());
        watcher->deleteLater();
    });
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "krv-host launched %s", what);
}

}  // namespace plant
