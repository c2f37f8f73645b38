#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace zlt {

namespace {

std::mutex g_writeHookLock;  // guards the test seam only
SafeFileWriteHook g_writeHook;

long writeSome(int fd, const char* data, unsigned long size) {
    {
        std::lock_guard lock(g_writeHookLock);
        if (g_writeHook) return g_writeHook(fd, data, size);
    }
    return ::write(fd, data, size);
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

mode_t modeFor(const QString& path, QFileDevice::Permissions permissions) {
    if (permissions) {
        mode_t mode = 0;
        if (permissions & QFileDevice::ReadOwner) mode |= S_IRUSR;
        if (permissions & QFileDevice::WriteOwner) mode |= S_IWUSR;
        if (permissions & QFileDevice::ExeOwner) mode |= S_IXUSR;
        if (permissions & QFileDevice::ReadGroup) mode |= S_IRGRP;
        if (permissions & QFileDevice::WriteGroup) mode |= S_IWGRP;
        if (permissions & QFileDevice::ExeGroup) mode |= S_IXGRP;
        if (permissions & QFileDevice::ReadOther) mode |= S_IROTH;
        if (permissions & QFileDevice::WriteOther) mode |= S_IWOTH;
        if (permissions & QFileDevice::ExeOther) mode |= S_IXOTH;
        return mode;
    }
    struct stat existing {};
    if (::stat(QFile::encodeName(path).constData(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void setSafeFileWriteHookForTest(SafeFileWriteHook hook) {
    std::lock_guard lock(g_writeHookLock);
    g_writeHook = std::move(hook);
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         QFileDevice::Permissions permissions) {
    auto fail = [&](const QString& what) {
        if (error) *error = what;
        return false;
    };
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder)));

    QByteArray tempName = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        const int err = errno;
        return fail(QStringLiteral("No file could be written in %1: %2.")
                        .arg(QDir::toNativeSeparators(folder), systemError(err)));
    }
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tempName.constData());
        return fail(QStringLiteral("%1 could not be written: %2. The previous file was kept.")
                        .arg(QDir::toNativeSeparators(info.absoluteFilePath()), systemError(err)));
    };
    if (::fchmod(fd, modeFor(info.absoluteFilePath(), permissions)) != 0) return abandon(errno);

    const char* next = data.constData();
    unsigned long left = static_cast<unsigned long>(data.size());
    while (left > 0) {
        const long written = writeSome(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (written == 0) return abandon(ENOSPC);
        next += written;
        left -= static_cast<unsigned long>(written);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0) return abandon(errno);
    if (written.st_size != static_cast<off_t>(data.size())) return abandon(ENOSPC);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return fail(QStringLiteral("%1 could not be written: %2. The previous file was kept.")
                        .arg(QDir::toNativeSeparators(info.absoluteFilePath()), systemError(err)));
    }
    if (::rename(tempName.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return fail(QStringLiteral("%1 could not be replaced: %2. The previous file was kept.")
                        .arg(QDir::toNativeSeparators(info.absoluteFilePath()), systemError(err)));
    }
    // The rename itself reaches the disk with the folder's entry.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

namespace {

QString notAFile(mode_t mode) {
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe, not a file");
    if (S_ISDIR(mode)) return QStringLiteral("it is a folder, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a file");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a file");
    return QStringLiteral("it is not a regular file");
}

// Opens path without waiting and judges what was opened. Missing when there is none; Unreadable with error when it
// cannot be opened or is no file that may be read (a pipe only when pipes are).
LimitedRead openForReading(QFile& file, const QString& path, SpecialFiles special, bool* isPipe, QString* error) {
    *isPipe = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return LimitedRead::Missing;
        // A socket cannot be opened at all: said what it is rather than the system's words for it.
        if (error)
            *error = err == ENXIO && ::stat(QFile::encodeName(path).constData(), &st) == 0 ? notAFile(st.st_mode)
                                                                                           : systemError(err);
        return LimitedRead::Unreadable;
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        if (error) *error = systemError(err);
        return LimitedRead::Unreadable;
    }
    // A pipe handed over by a shell lives in the pipe file system; a named one is a name in a folder.
    constexpr long kPipeFsMagic = 0x50495045;
    struct statfs fs {};
    *isPipe = S_ISFIFO(st.st_mode) && ::fstatfs(fd, &fs) == 0 && long(fs.f_type) == kPipeFsMagic;
    if (!S_ISREG(st.st_mode) && !(*isPipe && special == SpecialFiles::ReadHandedOverPipes)) {
        ::close(fd);
        if (error) *error = notAFile(st.st_mode);
        return LimitedRead::Unreadable;
    }
    // A handed-over pipe is read as it comes: its reads wait for the text its writer, already there, sends. A regular
    // file's never wait.
    if (*isPipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        if (error) *error = file.errorString();
        return LimitedRead::Unreadable;
    }
    // The descriptor is closed here, not inside the library, when the file closes (or goes): so the thread checker
    // sees the number free again before another thread's open is given it.
    // Once only: a file opened again later has a descriptor of its own.
    auto closing = std::make_shared<QMetaObject::Connection>();
    *closing = QObject::connect(
        &file, &QIODevice::aboutToClose, &file,
        [fd, closing] {
            QObject::disconnect(*closing);
            ::close(fd);
        },
        Qt::DirectConnection);
    return LimitedRead::Read;
}

}  // namespace

int openInPlace(const QString& path, int flags, QString* error, unsigned mode) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        if (error) {
            if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode))
                *error = QStringLiteral("it is a symbolic link, which is never written through");
            else if ((err == ENXIO || err == EISDIR) && ::lstat(name.constData(), &st) == 0)
                *error = notAFile(st.st_mode);  // a pipe without a reader, a socket, a folder
            else
                *error = systemError(err);
        }
        errno = err;  // the caller may tell a file it may only read from one it may not open
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        const bool known = S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                           S_ISSOCK(st.st_mode);
        ::close(fd);
        if (error) *error = known ? notAFile(st.st_mode) : systemError(err);
        errno = known ? EINVAL : err;
        return -1;
    }
    // A regular file's writes never wait; its descriptor is left as an ordinary one.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QString notRegularFileProblem(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return notAFile(st.st_mode);
}

bool openRegularFile(QFile& file, const QString& path, QString* error) {
    bool isPipe = false;
    switch (openForReading(file, path, SpecialFiles::Refuse, &isPipe, error)) {
        case LimitedRead::Read:
            return true;
        case LimitedRead::Missing:
            if (error) *error = QStringLiteral("there is no such file");
            return false;
        default:
            return false;
    }
}

LimitedRead readFileLimited(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error,
                            SpecialFiles special, const HeadJudge& judgeHead) {
    bytes->clear();
    auto fail = [&](LimitedRead outcome, const QString& what) {
        bytes->clear();
        if (error) *error = what;
        return outcome;
    };
    QFile file;
    bool isPipe = false;
    QString why;
    if (const LimitedRead opened = openForReading(file, path, special, &isPipe, &why); opened != LimitedRead::Read)
        return opened == LimitedRead::Missing ? opened : fail(opened, why);
    auto tooLarge = [&](qint64 size) {
        return fail(LimitedRead::TooLarge,
                    QStringLiteral("it is %1 such a file may be").arg(byteSizeOverBoundText(size, maxBytes)));
    };
    // A pipe has no size before its end: it is judged by what it brings.
    const qint64 size = isPipe ? 0 : file.size();
    if (size > maxBytes) return tooLarge(size);
    constexpr qint64 kHeadBytes = 64 * 1024;
    constexpr qint64 kChunk = 1 << 20;
    bool headJudged = !judgeHead;
    // Room for the whole file only once its head is judged: a huge file of zeros must cost no more than its head.
    bytes->reserve(qsizetype(headJudged ? size : std::min(size, kHeadBytes)));
    for (;;) {
        // A regular file is asked for what its size leaves and a byte more, which shows whether it grew: a small
        // file read again and again costs no buffer of a megabyte each time. One that grew, or a pipe, comes in
        // chunks.
        const qint64 have = bytes->size();
        qint64 want = isPipe || have > size ? kChunk : size - have + 1;
        if (!headJudged) want = std::min(want, kHeadBytes - have);
        const QByteArray chunk = file.read(std::min({want, kChunk, maxBytes + 1 - have}));
        if (file.error() != QFileDevice::NoError) return fail(LimitedRead::Unreadable, file.errorString());
        if (!chunk.isEmpty()) bytes->append(chunk);
        // Grown since its size was taken (or a pipe that never ends): judged by what it holds now.
        if (bytes->size() > maxBytes) return tooLarge(std::max(isPipe ? 0 : file.size(), qint64(bytes->size())));
        if (!headJudged && (bytes->size() >= kHeadBytes || chunk.isEmpty())) {
            headJudged = true;
            if (QString problem = judgeHead(QByteArrayView(*bytes)); !problem.isEmpty())
                return fail(LimitedRead::NotOfItsKind, problem);
            bytes->reserve(qsizetype(size));
        }
        if (chunk.isEmpty()) break;
    }
    return LimitedRead::Read;
}

QString jsonHeadProblem(QByteArrayView head) {
    qsizetype at = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (qsizetype i = at; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return QStringLiteral("it is not JSON: a control byte 0x%1 at offset %2")
                .arg(c, 2, 16, QLatin1Char('0'))
                .arg(i);
    }
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r')) ++at;
    if (at == head.size()) return QStringLiteral("it is empty");
    if (head[at] != '{' && head[at] != '[')
        return QStringLiteral("it is not JSON: it begins with the byte 0x%1 at offset %2, not with \"{\" or \"[\"")
            .arg(static_cast<unsigned char>(head[at]), 2, 16, QLatin1Char('0'))
            .arg(at);
    return {};
}

LimitedRead readJsonFileLimited(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error,
                                SpecialFiles special) {
    const LimitedRead read = readFileLimited(path, maxBytes, bytes, error, special, jsonHeadProblem);
    if (read == LimitedRead::Read && bytes->startsWith("\xEF\xBB\xBF")) bytes->remove(0, 3);
    return read;
}

QString damagedCopyName(const QString& path, const QDateTime& localNow) {
    const QString base = path + QStringLiteral(".damaged-") + localNow.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

namespace {

// A size as a message shows it: the number in its unit, and the text.
struct ShownSize {
    double number = 0;
    qint64 unit = 1;
    QString text;
};

ShownSize shownSize(qint64 bytes) {
    constexpr qint64 kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    auto scaled = [&](qint64 unit, const char* name) {
        // Whole numbers stay whole ("16 MB"); others get one decimal ("1.5 GB").
        ShownSize shown;
        shown.unit = unit;
        if (bytes % unit == 0) {
            shown.number = double(bytes / unit);
            shown.text = QString::number(bytes / unit);
        } else {
            shown.text = QString::number(double(bytes) / double(unit), 'f', 1);
            shown.number = shown.text.toDouble();
        }
        shown.text += QLatin1Char(' ') + QLatin1String(name);
        return shown;
    };
    if (bytes >= kGB) return scaled(kGB, "GB");
    if (bytes >= kMB) return scaled(kMB, "MB");
    if (bytes >= kKB) return scaled(kKB, "KB");
    return {double(bytes), 1, QStringLiteral("%1 bytes").arg(bytes)};
}

QString exactByteText(qint64 bytes) { return QLocale(QLocale::English).toString(bytes) + QStringLiteral(" bytes"); }

}  // namespace

QString byteSizeText(qint64 bytes) { return shownSize(bytes).text; }

QString byteSizeOverBoundText(qint64 size, qint64 bound) {
    const ShownSize shown = shownSize(size);
    // Rounded, a size just over the bound would read as the bound itself ("16.0 MB, more than the 16 MB").
    if (shown.number * double(shown.unit) > double(bound))
        return QStringLiteral("%1 large, more than the %2").arg(shown.text, byteSizeText(bound));
    return QStringLiteral("%1 large, more than the %2 (%3)")
        .arg(exactByteText(size), exactByteText(bound), byteSizeText(bound));
}

}  // namespace zlt
