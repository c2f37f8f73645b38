/*
 * Turns ProgIDs into bus names, object paths and service files, and uses them to offer or start
 * programs over D-Bus. A program writes its service files once, then at run time exports its
 * object and claims the name. A caller goes the other way: it looks for an owner of the name, asks
 * the bus to start one, and falls back to launching a program from its own folder. Failures come
 * back as false, with a message where the caller passed an error pointer.
 */
#include "platform/DBusActivation.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/SafeFile.h"

namespace zlt {

QString dbusBusName(const QString& progId) {
    // A bus name's elements must not begin with a digit ("ZltQuazle.PlivonLauncher.1"): such an element gets a "_".
    QStringList elements = progId.split(QLatin1Char('.'));
    for (QString& element : elements)
        if (!element.isEmpty() && element.front().isDigit()) element.prepend(QLatin1Char('_'));
    return elements.join(QLatin1Char('.'));
}

// Elements that begin with a digit stay as they are, since an object path allows them.
QString dbusObjectPath(const QString& progId) {
    return QLatin1Char('/') + QString(progId).replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString dbusServiceFolder() {
    const QString own = qEnvironmentVariable("ZLT_DBUS_SERVICE_DIR");
    // The environment is read on each call, so a changed variable affects the next call.
    if (!own.isEmpty()) return own;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/dbus-1/services");
}

namespace {

// The bus daemon splits Exec as a shell would: quote what holds blanks or quotes.
QString quoted(const QString& word) {
    static const QString special = QStringLiteral(" \t\"'\\$`");
    // An empty word is quoted too; it would otherwise vanish from the command line.
    bool plain = !word.isEmpty();
    for (const QChar c : word) plain = plain && !special.contains(c);
    if (plain) return word;
    // Each inner quote closes the quoted text, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(word).replace(QStringLiteral("'"), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

}  // namespace

bool writeDBusServiceFile(const QString& folder, const QString& busName, const QString& program,
                          const QStringList& arguments, QString* error) {
    QString exec = quoted(program);
    for (const QString& a : arguments) exec += QLatin1Char(' ') + quoted(a);
    const QByteArray text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(busName, exec).toUtf8();
    const QString path = QDir(folder).filePath(busName + QStringLiteral(".service"));
    QFile existing(path);
    // Compared before the folder is touched, so repeating an unchanged registration needs no write
    // access. A file that is missing, unreadable or different goes on to be written.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text) return true;
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("The folder %1 cannot be created").arg(folder);
        return false;
    }
    return writeFileAtomically(path, text, error);
}

QStringList dbusServiceFiles(const QStringList& progIds) {
    QStringList files;
    for (const QString& id : progIds)
        files << QDir(dbusServiceFolder()).filePath(dbusBusName(id) + QStringLiteral(".service"));
    return files;
}

bool registerDBusServices(const QStringList& progIds, QString* error) {
    // Stops at the first failure; the files written before it stay.
    for (const QString& id : progIds)
        if (!writeDBusServiceFile(dbusServiceFolder(), dbusBusName(id), QCoreApplication::applicationFilePath(), {},
                                  error))
            return false;
    return true;
}

bool unregisterDBusServices(const QStringList& progIds, QString* error) {
    bool ok = true;
    // A file that is already gone counts as removed. The loop goes on after a failure, so *error
    // names the last file that stayed.
    for (const QString& file : dbusServiceFiles(progIds))
        if (QFile::exists(file) && !QFile::remove(file)) {
            ok = false;
            if (error) *error = QStringLiteral("%1 cannot be removed").arg(file);
        }
    return ok;
}

bool registerDBusObject(QDBusConnection bus, const QString& progId, QObject* object, QString* error) {
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no session bus (%1)").arg(bus.lastError().message());
        return false;
    }
    const QString path = dbusObjectPath(progId);
    // The object comes before the name: once the name is owned calls can arrive, and they must
    // find the object.
    if (!bus.registerObject(path, object, QDBusConnection::ExportScriptableSlots)) {
        if (error) *error = QStringLiteral("the object %1 cannot be registered").arg(path);
        return false;
    }
    const auto reply = bus.interface()->registerService(dbusBusName(progId), QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means the request to the bus itself failed; a valid one with another value
    // means the name was not granted.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(path);
        if (error)
            *error = reply.isValid() ? QStringLiteral("the bus name %1 is owned by another process").arg(progId)
                                     : reply.error().message();
        return false;
    }
    return true;
}

bool activateDBusService(const QDBusConnection& bus, const QString& busName, int timeoutMs, QString* error) {
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("There is no session bus: %1").arg(bus.lastError().message());
        return false;
    }
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon->isServiceRegistered(busName)) return true;
    QElapsedTimer timer;
    // Started before the bus call, so the time spent there counts against the limit of the polling
    // below.
    timer.start();
    QDBusMessage start =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    // The second argument is the call's flags value. It must be unsigned, because D-Bus checks
    // argument types and a plain int has another signature.
    start << busName << 0u;
    const QDBusMessage reply = QDBusConnection(bus).call(start, QDBus::Block, timeoutMs);
    // A normal reply means the service was started or was already running, so its value is not
    // read.
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // Only an unknown service falls through to the program beside the caller. A service file whose
    // program fails to start is reported instead.
    if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        if (error) *error = QStringLiteral("%1 could not be started: %2").arg(busName, reply.errorMessage());
        return false;
    }
    // No service file: the program beside the caller, named by the ProgID's first part.
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(busName.section(QLatin1Char('.'), 0, 0));
    // For the bus name "ZltQuazle.PlivonLauncher" this is the file "ZltQuazle" in the caller's
    // folder. It is started detached, so it outlives the caller.
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {})) {
        if (error)
            *error =
                QStringLiteral("%1 is not installed (no service file, and %2 cannot be started)").arg(busName, program);
        return false;
    }
    // A successful start only means that the process runs; it takes its name later. If the bus
    // call used 300 ms of a 5000 ms limit, about 4700 ms remain here.
    while (timer.elapsed() < timeoutMs) {
        if (daemon->isServiceRegistered(busName)) return true;
        QThread::msleep(20);
    }
    if (error)
        *error =
            QStringLiteral("%1 was started but did not appear on the bus within %2 ms").arg(program).arg(timeoutMs);
    return false;
}

}  // namespace zlt
