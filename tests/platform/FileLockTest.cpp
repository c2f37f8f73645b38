#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "platform/FileLock.h"

using namespace zlt;

// The lock is one holder's at a time, a refused one learns who holds it, and it is free again once let go.
TEST(FileLock, OneHolderAtATimeAndTheRefusedOneLearnsWho) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("program.lock"));
    FileLock first(path);
    FileLock second(path);
    ASSERT_EQ(first.tryLock(), FileLock::Result::Locked);
    EXPECT_EQ(first.tryLock(), FileLock::Result::Locked);
    EXPECT_EQ(second.tryLock(), FileLock::Result::HeldByOther);
    EXPECT_FALSE(second.isLocked());
    EXPECT_TRUE(
        second.holder().startsWith(QStringLiteral("process %1 of user ").arg(QCoreApplication::applicationPid())))
        << second.holder().toStdString();

    first.unlock();
    ASSERT_EQ(second.tryLock(), FileLock::Result::Locked);
    EXPECT_EQ(first.tryLock(), FileLock::Result::HeldByOther);
    second.unlock();
    EXPECT_EQ(first.tryLock(), FileLock::Result::Locked);
}

TEST(FileLock, AFileThatCannotBeMadeIsAFailureWithTheReason) {
    QTemporaryDir dir;
    FileLock lock(QDir(dir.path()).filePath(QStringLiteral("missing/program.lock")));
    EXPECT_EQ(lock.tryLock(), FileLock::Result::Failed);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.errorString().contains(QStringLiteral("missing/program.lock")))
        << lock.errorString().toStdString();
}

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A lock file is written only within its note, over the earlier holder's and never cut short; once let go the note
// is blanks, so a refused program never names a holder that left.
TEST(FileLock, TheNoteIsWrittenOverAndBlankedNeverCut) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("program.lock"));
    const QByteArray earlier = "ZltQzScheduler: process 123456789 of user somebody-with-a-long-name on far-host\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    FileLock lock(path);
    lock.setOwnerName(QStringLiteral("Me"));
    ASSERT_EQ(lock.tryLock(), FileLock::Result::Locked);
    EXPECT_EQ(contents(path).size(), earlier.size());
    FileLock other(path);
    EXPECT_EQ(other.tryLock(), FileLock::Result::HeldByOther);
    EXPECT_TRUE(other.holder().startsWith(QStringLiteral("Me: process %1 ").arg(QCoreApplication::applicationPid())))
        << other.holder().toStdString();
    lock.unlock();
    EXPECT_EQ(contents(path), QByteArray(earlier.size(), ' '));
}

// What lies in a lock file's place and is no regular file is refused and said, and a file a link points to is
// left exactly as it was: nothing outside the folder is written through the lock.
TEST(FileLock, ALinkOrAPipeInItsPlaceIsRefusedAndWhatItNamesIsLeftAlone) {
    QTemporaryDir dir;
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("outside.txt"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own text\n");
    }
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;
        const char* said;
    };
    const Case cases[] = {
        {"link to a file", [&](const QString& p) { return QFile::link(outside, p); }, "symbolic link"},
        {"dangling link", [&](const QString& p) { return QFile::link(outside + QStringLiteral(".new"), p); },
         "symbolic link"},
        {"named pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "named pipe"},
        {"folder", [](const QString& p) { return QDir().mkpath(p); }, "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QDir(dir.path()).filePath(QString::fromLatin1(c.what) + QStringLiteral(".lock"));
        ASSERT_TRUE(c.make(path));
        FileLock lock(path);
        EXPECT_EQ(lock.tryLock(), FileLock::Result::Failed);
        EXPECT_TRUE(lock.errorString().contains(QLatin1String(c.said))) << lock.errorString().toStdString();
        EXPECT_FALSE(lock.isLocked());
    }
    EXPECT_EQ(contents(outside), QByteArray("the user's own text\n"));
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral(".new")));
}
