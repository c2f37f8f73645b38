#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace zlt::Folders {

namespace {
QString executableDir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Before the application object exists (the log may be opened that early).
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString ensured(const QString& dir) {
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

QString dataDir() {
    const QString env = qEnvironmentVariable("ZLT_DATA_DIR");
    if (!env.isEmpty()) return ensured(QDir::cleanPath(env));
    const QString exeDir = executableDir();
    if (!exeDir.isEmpty() && QFileInfo(exeDir).isWritable()) return exeDir;
    return ensured(userDataDir());
}

QString userDataDir() {
    // One folder for every program, whatever its application name: the test program, the scheduler and the host
    // share the results database, the audit log and the configuration.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/zlt"));
}

QString configDir() {
    const QString env = qEnvironmentVariable("ZLT_CONFIG_DIR");
    if (!env.isEmpty()) return ensured(QDir::cleanPath(env));
    return dataDir();
}

QString dataFile(const QString& name) { return QDir(dataDir()).filePath(name); }
QString configFile(const QString& name) { return QDir(configDir()).filePath(name); }

}  // namespace zlt::Folders
