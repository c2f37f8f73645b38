#include "platform/FileLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/SafeFile.h"

namespace zlt {

namespace {

// The bytes of a lock file that hold the holder's note; a reader reads no more.
constexpr qsizetype kNoteBytes = 512;

QString userName() {
    if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

FileLock::FileLock(QString path, Kind kind) : m_path(std::move(path)), m_kind(kind) {}

FileLock::~FileLock() { unlock(); }

FileLock::Result FileLock::tryLock() {
    if (m_fd >= 0) return Result::Locked;
    m_holder.clear();
    m_error.clear();
    const QByteArray name = QFile::encodeName(m_path);
    const bool folder = m_kind == Kind::Folder;
    bool writable = !folder;
    QString why;
    int fd = folder ? ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : openInPlace(m_path, O_RDWR, &why);
    if (fd < 0 && !folder && (errno == EACCES || errno == EROFS)) {
        // Another user's lock file, or one on a read-only medium: the lock itself needs no write access, only the
        // note of who holds it does.
        writable = false;
        why.clear();
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            why = QStringLiteral("it is no regular file");
        }
    }
    if (fd < 0) {
        m_error = QStringLiteral("%1 cannot be opened: %2").arg(m_path, why.isEmpty() ? errnoText(errno) : why);
        return Result::Failed;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            if (!folder) {
                QByteArray text(kNoteBytes, '\0');
                const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
                m_holder = QString::fromUtf8(text.left(n > 0 ? n : 0)).trimmed();
            }
        } else {
            m_error = QStringLiteral("%1 cannot be locked: %2").arg(m_path, errnoText(code));
        }
        ::close(fd);
        return code == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
    }
    if (writable) {
        QString text = QStringLiteral("process %1 of user %2 on %3\n")
                           .arg(::getpid())
                           .arg(userName(), QSysInfo::machineHostName());
        if (!m_ownerName.isEmpty()) text.prepend(m_ownerName + QStringLiteral(": "));
        // Written over whatever an earlier holder left, blanks after it, never cut: a lock file is only ever
        // written within its note's bytes. Only a note for a refused program's message: a failed write leaves the
        // lock as good as it was.
        struct stat st {};
        const qsizetype earlier = ::fstat(fd, &st) == 0 ? qsizetype(std::min<off_t>(st.st_size, kNoteBytes)) : 0;
        QByteArray note = text.toUtf8();
        if (note.size() < earlier) note.append(earlier - note.size(), ' ');
        if (::pwrite(fd, note.constData(), std::size_t(note.size()), 0) == ssize_t(note.size()))
            m_noteBytes = note.size();
    }
    m_fd = fd;
    m_writable = writable;
    return Result::Locked;
}

void FileLock::unlock() {
    if (m_fd < 0) return;
    // The file stays: removing it would let a program that opened it a moment ago lock a file nobody else sees.
    // Its note is blanked, so that it never names a process that let go.
    if (m_writable && m_noteBytes > 0) {
        const QByteArray blanks(m_noteBytes, ' ');
        (void)::pwrite(m_fd, blanks.constData(), std::size_t(blanks.size()), 0);
    }
    m_noteBytes = 0;
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace zlt
