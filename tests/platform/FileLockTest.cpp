#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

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
