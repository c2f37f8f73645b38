/*
 * Makes image folders named after the running process and sweeps out those whose process is gone.
 * The folder name is the only record of the owner: makeChartFolder writes the process id into it,
 * and removeStaleChartFolders reads it back and asks processRuns. The template and the owned
 * pattern must therefore change together.
 */
#include "common/ChartFolder.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>

#include "common/AppLog.h"
#include "platform/Folders.h"

namespace zlt {

namespace {

bool processRuns(qint64 pid) {
    // Zero and negative ids address process groups in kill(), which could succeed and make a
    // folder look owned.
    if (pid <= 0) return false;
    // A killed program stays a zombie until its parent reaps it, which may take a while: it runs no more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.read(4096);
        // The command name stands in parentheses and may itself hold a ')', so the last one is
        // sought; the state letter follows after one blank.
        const qsizetype end = text.lastIndexOf(')');
        if (end >= 0 && end + 2 < text.size()) return text[end + 2] != 'Z' && text[end + 2] != 'X';
    }
    // EPERM: it runs, as another user's program.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::unique_ptr<QTemporaryDir> makeChartFolder() {
    return std::make_unique<QTemporaryDir>(
        QDir(Folders::dataDir()).filePath(QStringLiteral("chart-%1-XXXXXX").arg(QCoreApplication::applicationPid())));
}

int removeStaleChartFolders(const QString& folder) {
    static const QRegularExpression owned(QStringLiteral("^chart-(\\d+)-[A-Za-z0-9]{6}$"));
    static const QRegularExpression older(QStringLiteral("^chart-[A-Za-z0-9]{6}$"));
    const QDir dir(folder.isEmpty() ? Folders::dataDir() : folder);
    int removed = 0;
    for (const QString& name : dir.entryList({QStringLiteral("chart-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = owned.match(name);
        // An id too large for toLongLong() converts to 0, which counts as not running.
        const bool stale =
            match.hasMatch() ? !processRuns(match.captured(1).toLongLong()) : older.match(name).hasMatch();
        if (!stale) continue;
        if (QDir(dir.filePath(name)).removeRecursively())
            ++removed;
        else
            WriteLog(GetAppLog(), LOG_ERROR, "The folder %s left by a program that ended cannot be removed",
                     dir.filePath(name));
    }
    if (removed > 0) WriteLog(GetAppLog(), LOG_INFO, "Removed %d graph folders left by programs that ended", removed);
    return removed;
}

}  // namespace zlt
