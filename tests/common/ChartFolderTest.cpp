#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "common/ChartFolder.h"

using namespace zlt;

namespace {

// A process id nobody runs under now.
qint64 deadPid() {
    qint64 pid = 4000000;
    while (pid > 1 && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) --pid;
    return pid;
}

}  // namespace

// A start removes the graph folders of programs that were killed (and those of the older naming, which name no
// owner), never one of a program still running, and nothing that is not a graph folder.
TEST(ChartFolders, OnlyThoseOfProgramsNoLongerRunningAreRemoved) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const struct {
        QString name;
        bool isFolder;
        bool removed;
    } entries[] = {
        {QStringLiteral("chart-%1-Ab12Cd").arg(deadPid()), true, true},
        {QStringLiteral("chart-Xy34Zw"), true, true},
        {QStringLiteral("chart-%1-Ab12Cd").arg(QCoreApplication::applicationPid()), true, false},
        {QStringLiteral("chart-%1-Qr56St").arg(::getppid()), true, false},
        {QStringLiteral("chart-%1-Ab12Cd-notes").arg(deadPid()), true, false},
        {QStringLiteral("charts"), true, false},
        {QStringLiteral("chart-%1-Uv78Wx").arg(deadPid()), false, false},
    };
    for (const auto& e : entries) {
        const QString path = QDir(data.path()).filePath(e.name);
        if (e.isFolder) {
            ASSERT_TRUE(QDir().mkpath(path));
            QFile image(QDir(path).filePath(QStringLiteral("QuazSI.bmp")));
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    EXPECT_EQ(removeStaleChartFolders(data.path()), 2);
    for (const auto& e : entries)
        EXPECT_EQ(QFileInfo::exists(QDir(data.path()).filePath(e.name)), !e.removed) << e.name.toStdString();
}

// A window's folder carries its program's id, so a later start leaves it alone while the program runs.
TEST(ChartFolders, AFolderOfThisProgramSurvivesTheSweep) {
    const auto folder = makeChartFolder();
    ASSERT_TRUE(folder->isValid());
    EXPECT_TRUE(QFileInfo(folder->path())
                    .fileName()
                    .startsWith(QStringLiteral("chart-%1-").arg(QCoreApplication::applicationPid())));
    removeStaleChartFolders();
    EXPECT_TRUE(QDir(folder->path()).exists());
}
