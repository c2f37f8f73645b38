/*
 * Appends levelled text lines to a file and holds the process's shared log. A message goes through
 * WriteLog, which drops it when the log is null, closed or set to a lower level, and then
 * WriteLine, which stamps, escapes and appends it under m_fileLock. The descriptor in m_fd doubles
 * as the open flag: -1 means closed, and it is atomic so that the filter can read it without the
 * lock. Opening and closing log through the same path, so they must not hold m_fileLock at that
 * moment.
 */
#include "common/AppLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace zlt {

namespace {

constexpr int kHighestLevel = 8;

struct AppLogDefaults {
    std::mutex lock;
    QString fileName = QString::fromLatin1(kAppLogFileName);
    int startLevel = LOG_INFO;
};

AppLogDefaults& defaults() {
    static AppLogDefaults d;
    return d;
}

// Carries on after a short write: if 60 of 100 bytes are taken, the next call starts at byte 60
// with 40 left. An interrupted call is repeated; another error returns false, with the bytes
// already written left in the file.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

CAppLog::CAppLog(int startLevel) : m_level(startLevel) {}

CAppLog::CAppLog(const QString& fileName, int startLevel) : m_level(startLevel) { OpenLogFile(fileName); }

CAppLog::~CAppLog() { CloseLogFile(); }

int CAppLog::SetLogLevel(int level) {
    const int previous = GetLogLevel();
    if (level >= 0 && level <= kHighestLevel) m_level.store(level, std::memory_order_relaxed);
    return previous;
}

bool CAppLog::OpenLogFile(const QString& fileName) {
    const QString path = Folders::dataFile(fileName);
    {
        std::lock_guard lock(m_fileLock);
        // An earlier file is closed here without a closing line. If the new one cannot be opened,
        // m_path still names it and m_fd stays -1.
        closeLocked();
        m_path = path;
        QString why;
        const int fd = openInPlace(path, O_WRONLY | O_APPEND, &why);
        if (fd < 0) {
            // The log cannot say it of itself: the terminal is told.
            qWarning("The log file %s is not written: %s.", qPrintable(QDir::toNativeSeparators(path)),
                     qPrintable(why));
            return true;
        }
        m_fd.store(fd, std::memory_order_release);
    }
    // Logged after the block has released m_fileLock: WriteLine takes the same non-recursive mutex
    // and would deadlock. At a level below LOG_INFO this line is filtered out.
    WriteLog(this, LOG_INFO, QStringLiteral("Log file ") + path + QStringLiteral(" opened successfully"));
    return false;
}

void CAppLog::CloseLogFile() {
    if (!IsOpen()) return;
    // Written before the lock is taken and while the descriptor is still open; after closeLocked
    // it would be dropped.
    WriteLog(this, LOG_INFO, QStringLiteral("Log file closed successfully"));
    std::lock_guard lock(m_fileLock);
    closeLocked();
}

// The caller holds m_fileLock. Swapping in -1 makes a repeated call harmless: a descriptor number
// the system has since reused is not closed.
void CAppLog::closeLocked() {
    const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
}

bool CAppLog::SetLogFile(const QString& fileName) {
    WriteLog(this, LOG_DEBUG, "Entering SetLogFile [filename=%s]", fileName);
    CloseLogFile();
    const bool result = OpenLogFile(fileName);
    WriteLog(this, LOG_DEBUG, "Exiting SetLogFile [result=%d]", result);
    return result;
}

QString CAppLog::GetFilePath() const {
    std::lock_guard lock(m_fileLock);
    return m_path;
}

const char* CAppLog::LevelName(int level) {
    static const char* const names[] = {"CRITICAL", "ERROR",     "WARNING",   "INFO",
                                        "DEBUG",    "DEBUG_MIN", "DEBUG_MED", "DEBUG_MAX"};
    if (level < 0) return names[0];
    if (level > LOG_DEBUG_MAX) return names[LOG_DEBUG_MAX];
    return names[level];
}

void CAppLog::WriteLine(int level, const QByteArray& messageUtf8) {
    if (level > GetLogLevel()) return;
    // Stamped with the wall clock under the lock, so the file's lines are in time order whichever thread writes.
    std::lock_guard lock(m_fileLock);
    // Checked again under the lock, since the file may have been closed after the caller's
    // IsLevelEnabled.
    const int fd = m_fd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    const QDateTime now = Clock::wall().currentDateTimeLocal();
    int hour = -1, minute = -1, second = -1;
    if (now.isValid()) {
        const QTime t = now.time();
        hour = t.hour();
        minute = t.minute();
        second = t.second();
    }
    char prefix[1024];
    const int n = std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d   [%s]", hour, minute, second, LevelName(level));
    QByteArray line;
    line.reserve(n + messageUtf8.size() + 1);
    line.append(prefix, n);
    // Control characters are written escaped: text from outside (a launch, a device) must not break a line, forge
    // one, or drive the terminal that shows the log. UTF-8 sequences have no bytes below 0x80, so they pass whole.
    static const char hex[] = "0123456789abcdef";
    for (const char c : messageUtf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the comparison
        // with 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) {
            line.append(c);
        } else if (b == '\n') {
            line.append("\\n");
        } else if (b == '\r') {
            line.append("\\r");
        } else if (b == '\t') {
            line.append("\\t");
        } else {
            // Two hex digits from the high and low half: byte 0x1b becomes \x1b.
            const char escaped[] = {'\\', 'x', hex[b >> 4], hex[b & 0xf]};
            line.append(escaped, sizeof escaped);
        }
    }
    line.append('\n');

    // One write per line on a file opened for appending: neither threads nor other processes can split it.
    writeAll(fd, line.constData(), std::size_t(line.size()));
}

void SetAppLogDefaults(const QString& fileName, int startLevel) {
    AppLogDefaults& d = defaults();
    std::lock_guard lock(d.lock);
    d.fileName = fileName;
    d.startLevel = startLevel;
}

CAppLog* GetAppLog() {
    static CAppLog* const log = [] {
        // The defaults are copied out so that their lock is not held while the file is opened.
        AppLogDefaults& d = defaults();
        QString fileName;
        int level;
        {
            std::lock_guard lock(d.lock);
            fileName = d.fileName;
            level = d.startLevel;
        }
        // Deliberately never destroyed: threads may still log while the process ends.
        return new CAppLog(fileName, level);
    }();
    return log;
}

void CloseAppLog() { GetAppLog()->CloseLogFile(); }

void WriteLog(CAppLog* log, int level, const QString& message) {
    if (!log || !log->IsLevelEnabled(level)) return;
    log->WriteLine(level, message.toUtf8());
}

}  // namespace zlt
