#include "platform/FileLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>

namespace zlt {

namespace {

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
    int fd = folder ? ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && !folder && (errno == EACCES || errno == EROFS)) {
        // Another user's lock file, or one on a read-only medium: the lock itself needs no write access, only the
        // note of who holds it does.
        writable = false;
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        m_error = QStringLiteral("%1 cannot be opened: %2").arg(m_path, errnoText(errno));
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
                QByteArray text(512, '\0');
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
        const QByteArray note = text.toUtf8();
        // Only a note for a refused program's message: a failed write leaves the lock as good as it was.
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, note.constData(), note.size(), 0) != ssize_t(note.size()))
            (void)::ftruncate(fd, 0);
    }
    m_fd = fd;
    m_writable = writable;
    return Result::Locked;
}

void FileLock::unlock() {
    if (m_fd < 0) return;
    // The file stays: removing it would let a program that opened it a moment ago lock a file nobody else sees.
    // Its note goes, so that it never names a process that let go.
    if (m_writable) (void)::ftruncate(m_fd, 0);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace zlt
