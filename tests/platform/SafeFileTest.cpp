#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>

#include "platform/SafeFile.h"

using namespace zlt;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

struct HookReset {
    ~HookReset() { setSafeFileWriteHookForTest(nullptr); }
};

}  // namespace

TEST(SafeFile, WritesAndReplacesWholeKeepingTheFilesMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/store.xml"));
    ASSERT_TRUE(writeFileAtomically(path, "first", nullptr, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(QFile::permissions(path),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    QString error;
    ASSERT_TRUE(writeFileAtomically(path, "second, longer", &error)) << error.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("second, longer"));
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOwner);
    EXPECT_FALSE(QFile::permissions(path) & QFileDevice::ReadOther) << "a private file stays private";
    EXPECT_EQ(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("store.xml")});
}

// A disk that fills up part-way, or a write that fails outright, leaves the previous file and no temporary behind.
TEST(SafeFile, AFailedWriteKeepsThePreviousFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.xml"));
    ASSERT_TRUE(writeFileAtomically(path, "previous"));
    HookReset reset;
    struct Case {
        const char* what;
        SafeFileWriteHook hook;
    };
    const Case cases[] = {
        {"no space at once",
         [](int, const char*, unsigned long) {
             errno = ENOSPC;
             return -1L;
         }},
        {"space for 3 bytes",
         [left = 3L](int fd, const char* d, unsigned long n) mutable {
             if (left <= 0) {
                 errno = ENOSPC;
                 return -1L;
             }
             const long w = ::write(fd, d, std::min<unsigned long>(n, static_cast<unsigned long>(left)));
             left -= w;
             return w;
         }},
        {"a write that writes nothing", [](int, const char*, unsigned long) { return 0L; }},
    };
    for (const Case& c : cases) {
        setSafeFileWriteHookForTest(c.hook);
        QString error;
        EXPECT_FALSE(writeFileAtomically(path, QByteArray(1000, 'x'), &error)) << c.what;
        EXPECT_TRUE(error.contains(QStringLiteral("previous file was kept"))) << c.what << error.toStdString();
        EXPECT_EQ(readAll(path), QByteArray("previous")) << c.what;
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("store.xml")}) << c.what;
    }
}

// The real case: a small filesystem that runs out of space. Needs a tmpfs mount, which only root may make.
TEST(SafeFile, AFullFilesystemKeepsThePreviousFile) {
    QTemporaryDir dir;
    if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString path = dir.filePath(QStringLiteral("store.xml"));
    ASSERT_TRUE(writeFileAtomically(path, QByteArray(20 * 1024, 'a')));
    QFile filler(dir.filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(4096, 'f')) > 0) {
    }
    filler.close();
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, QByteArray(1000, 'b'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), QByteArray(20 * 1024, 'a'));
    ::umount(QFile::encodeName(dir.path()).constData());
}

// A whole-file read judges the size first: a file beyond the bound (a sparse gigabyte here) is refused without being
// read, so it costs no memory; a file at the bound, a missing one and one that cannot be read are told apart.
TEST(SafeFile, ALimitedReadRefusesAFileBeyondItsBoundUnread) {
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small"));
    const QString huge = dir.filePath(QStringLiteral("huge"));
    const QString justOver = dir.filePath(QStringLiteral("just-over"));
    {
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
        QFile o(justOver);
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write(QByteArray((1 << 20) + 1, 'x'));
        QFile g(huge);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        ASSERT_TRUE(g.resize(qint64(1) << 30));
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    struct Case {
        const char* name;
        QString path;
        qint64 bound;
        LimitedRead outcome;
        qsizetype size;
        const char* said;
    };
    const Case cases[] = {
        {"small", small, 4096, LimitedRead::Read, 1000, ""},
        {"exactly at the bound", small, 1000, LimitedRead::Read, 1000, ""},
        {"one byte beyond", small, 999, LimitedRead::TooLarge, 0, "it is 1000 bytes large, more than the 999 bytes"},
        {"a sparse gigabyte", huge, qint64(512) << 20, LimitedRead::TooLarge, 0,
         "it is 1 GB large, more than the 512 MB"},
        // Rounded, the size would read as the bound itself: both are given in bytes.
        {"one byte beyond a megabyte", justOver, 1 << 20, LimitedRead::TooLarge, 0,
         "it is 1,048,577 bytes large, more than the 1,048,576 bytes (1 MB) such"},
        {"twice the bound", justOver, 512 << 10, LimitedRead::TooLarge, 0, "it is 1.0 MB large, more than the 512 KB"},
        {"missing", dir.filePath(QStringLiteral("none")), 4096, LimitedRead::Missing, 0, ""},
        {"a folder", dir.path(), 4096, LimitedRead::Unreadable, 0, "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = "left over";
        QString error;
        EXPECT_EQ(readFileLimited(c.path, c.bound, &bytes, &error), c.outcome);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
    EXPECT_EQ(QFileInfo(huge).size(), qint64(1) << 30);
}
