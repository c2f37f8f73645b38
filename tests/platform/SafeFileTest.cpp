#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>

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
        {"a folder", dir.path(), 4096, LimitedRead::Unreadable, 0, "it is a folder, not a file"},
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

// Every file is opened without waiting and read only when it is a regular file: a named pipe nobody writes to, a
// device (a /dev/zero link, which never ends), a socket or a folder is refused at once and said what it is. A pipe the
// shell hands over (`<(make-plant)`) is read where the caller allows it; a named pipe never is.
// A file opened for reading gives its descriptor back when it closes or goes, once: the same file object opened
// again later never closes the number another file holds by then.
TEST(SafeFile, AFileOpenedForReadingGivesBackItsDescriptorOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.txt"));
    ASSERT_TRUE(writeFileAtomically(path, "text"));
    const auto open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int fd = -1;
    {
        QFile gone;
        ASSERT_TRUE(openRegularFile(gone, path));
        fd = gone.handle();
        ASSERT_TRUE(open(fd));
    }
    EXPECT_FALSE(open(fd)) << "kept by a file that went while open";

    QFile file;
    ASSERT_TRUE(openRegularFile(file, path));
    fd = file.handle();
    EXPECT_EQ(file.readAll(), QByteArray("text"));
    file.close();
    EXPECT_FALSE(open(fd)) << "kept by a closed file";
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    file.setFileName(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.close();
    EXPECT_TRUE(open(other.handle())) << "another file's descriptor closed";
    EXPECT_EQ(other.readAll(), QByteArray("text"));
}

TEST(SafeFile, AnythingButARegularFileIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString socketPath = dir.filePath(QStringLiteral("socket"));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], "{\"a\": 1}", 8), 8);
    ::close(ends[1]);
    const QString handedOver = QStringLiteral("/proc/self/fd/%1").arg(ends[0]);

    const struct {
        const char* name;
        QString path;
        SpecialFiles special;
        LimitedRead outcome;
        const char* said;
    } cases[] = {
        {"a named pipe", fifo, SpecialFiles::Refuse, LimitedRead::Unreadable, "it is a named pipe, not a file"},
        {"a named pipe where handed-over pipes are read", fifo, SpecialFiles::ReadHandedOverPipes,
         LimitedRead::Unreadable, "it is a named pipe, not a file"},
        {"a /dev/zero link", zero, SpecialFiles::Refuse, LimitedRead::Unreadable, "it is a device, not a file"},
        {"a socket", socketPath, SpecialFiles::Refuse, LimitedRead::Unreadable, "it is a socket, not a file"},
        {"a folder", dir.path(), SpecialFiles::ReadHandedOverPipes, LimitedRead::Unreadable,
         "it is a folder, not a file"},
        {"a pipe handed over, not allowed", handedOver, SpecialFiles::Refuse, LimitedRead::Unreadable,
         "it is a named pipe, not a file"},
        {"a pipe handed over", handedOver, SpecialFiles::ReadHandedOverPipes, LimitedRead::Read, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        QString error;
        EXPECT_EQ(readFileLimited(c.path, 1 << 20, &bytes, &error, c.special), c.outcome);
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        if (c.outcome == LimitedRead::Read) {
            EXPECT_EQ(bytes, QByteArray("{\"a\": 1}"));
        }
        QFile file;
        EXPECT_FALSE(openRegularFile(file, c.path)) << "opened";
    }
    ::close(listening);
    ::close(ends[0]);
}

// A JSON file is judged by its first bytes: junk of any size (a sparse gigabyte of zeros within the bound here) is
// refused after its first 64 KB, and a UTF-8 byte order mark, as some editors write one, is no reason to refuse one.
TEST(SafeFile, AJsonFileIsJudgedByItsFirstBytes) {
    QTemporaryDir dir;
    const QString zeros = dir.filePath(QStringLiteral("zeros.json"));
    {
        QFile f(zeros);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 30));
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QByteArray bytes;
    QString error;
    EXPECT_EQ(readJsonFileLimited(zeros, qint64(2) << 30, &bytes, &error), LimitedRead::NotOfItsKind);
    EXPECT_EQ(error, QStringLiteral("it is not JSON: a control byte 0x00 at offset 0"));
    EXPECT_TRUE(bytes.isEmpty());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";

    const struct {
        QByteArray text;
        LimitedRead outcome;
        QByteArray read;  // or what the refusal says
    } cases[] = {
        {"\xEF\xBB\xBF{\"devices\": []}", LimitedRead::Read, "{\"devices\": []}"},
        {" \n[1]", LimitedRead::Read, " \n[1]"},
        {"", LimitedRead::NotOfItsKind, "it is empty"},
        {"devices: []", LimitedRead::NotOfItsKind,
         "it is not JSON: it begins with the byte 0x64 at offset 0, not with \"{\" or \"[\""},
    };
    const QString path = dir.filePath(QStringLiteral("plant.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(writeFileAtomically(path, c.text));
        EXPECT_EQ(readJsonFileLimited(path, 1 << 20, &bytes, &error), c.outcome);
        EXPECT_EQ(c.outcome == LimitedRead::Read ? bytes : error.toUtf8(), c.read);
    }
}
