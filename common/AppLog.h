// The diagnostic log both programs write: one narrow (UTF-8) text file in the data folder, one line per call,
// filtered by a level. A line is "hh:mm:ss   [LEVEL]" + message + "\n", flushed as it is written.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

#include "common/PrintfFormat.h"

namespace zlt {

enum LogLevel {
    LOG_CRITICAL = 0,
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 3,
    LOG_DEBUG = 4,
    LOG_DEBUG_MIN = 5,
    LOG_DEBUG_MED = 6,
    LOG_DEBUG_MAX = 7
};

// The test program's log file and the scheduler's.
inline constexpr const char* kAppLogFileName = "KRVPlivon.log";
inline constexpr const char* kSchedulerLogFileName = "KRVPlivonSheduler.log";

class CAppLog {
public:
    // A log without a file, at the given level.
    explicit CAppLog(int startLevel = LOG_INFO);
    // A log at the given level with fileName (in the data folder) opened for appending; a file that cannot be
    // opened leaves a log that writes nothing. A symbolic link, a named pipe or anything else but a regular file in
    // its place is never opened to write: the terminal (stderr) is told why.
    CAppLog(const QString& fileName, int startLevel);
    virtual ~CAppLog();

    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    // Stores the level when it lies in 0..8 (8 lets every line through, like 7); returns the previous level.
    int SetLogLevel(int level);
    int GetLogLevel() const { return m_level.load(std::memory_order_relaxed); }

    // Opens fileName in the data folder (an absolute name is used as it is) for appending. Note the inverted
    // result, which callers have always seen: false on success, true when the file could not be opened.
    bool OpenLogFile(const QString& fileName);
    void CloseLogFile();
    // Closes the current file and opens another; returns OpenLogFile's (inverted) result.
    bool SetLogFile(const QString& fileName);
    QString GetFilePath() const;

    bool IsOpen() const { return m_fd.load(std::memory_order_acquire) >= 0; }
    // True when a line at this level would be written now.
    bool IsLevelEnabled(int level) const { return level <= GetLogLevel() && IsOpen(); }

    // Writes one whole line; lines of concurrent writers (threads, or processes sharing the file) never mix.
    void WriteLine(int level, const QByteArray& messageUtf8);

    // Name written in the brackets for a level.
    static const char* LevelName(int level);

private:
    void closeLocked();

    std::atomic<int> m_level;
    mutable std::mutex m_fileLock;  // guards m_path and the file behind m_fd
    std::atomic<int> m_fd{-1};
    QString m_path;
};

// Chooses the file name and starting level of the process's log; takes effect only when called before the first
// GetAppLog. The scheduler calls it with kSchedulerLogFileName and LOG_ERROR.
void SetAppLogDefaults(const QString& fileName, int startLevel);
// The process's one log, created on first use with the file opened (by default "KRVPlivon.log", level INFO). It
// lives until the process ends, so threads still logging at exit never meet a deleted object.
CAppLog* GetAppLog();
// Closes the process's log file at exit (writes the closing line); later lines are dropped.
void CloseAppLog();

// Writes an already formatted message.
void WriteLog(CAppLog* log, int level, const QString& message);

// printf-style: %d %ld %u %x %f %g %s ...; a %s argument may be QString, const char*, std::string or
// const wchar_t*. Formats only when the level passes the filter. Without arguments the text is written as it
// is, a percent sign included, since many callers pass finished text.
template <typename... A>
void WriteLog(CAppLog* log, int level, const char* printfFormat, const A&... args) {
    if (!log || !log->IsLevelEnabled(level)) return;
    if constexpr (sizeof...(A) == 0)
        log->WriteLine(level, QByteArray(printfFormat ? printfFormat : ""));
    else
        log->WriteLine(level, formatPrintfArgs(printfFormat, args...));
}

template <typename... A>
void WriteLog(CAppLog* log, int level, const wchar_t* printfFormat, const A&... args) {
    if (!log || !log->IsLevelEnabled(level)) return;
    const QByteArray format = printfFormat ? QString::fromWCharArray(printfFormat).toUtf8() : QByteArray();
    if constexpr (sizeof...(A) == 0)
        log->WriteLine(level, format);
    else
        log->WriteLine(level, formatPrintfArgs(format.constData(), args...));
}

template <typename A0, typename... A>
void WriteLog(CAppLog* log, int level, const QString& printfFormat, const A0& first, const A&... rest) {
    if (!log || !log->IsLevelEnabled(level)) return;
    log->WriteLine(level, formatPrintfArgs(printfFormat.toUtf8().constData(), first, rest...));
}

}  // namespace zlt
