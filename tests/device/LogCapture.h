// Reads what the process log received since the capture began, at full detail.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTime>

#include "common/AppLog.h"

namespace zlt::test {

class LogCapture {
public:
    LogCapture() {
        // The log opens where the data folder was at its first line; a test that had its own folder took the file
        // with it when it ended: the log is opened again in today's data folder.
        if (!QFileInfo::exists(GetAppLog()->GetFilePath()))
            GetAppLog()->SetLogFile(QFileInfo(GetAppLog()->GetFilePath()).fileName());
        m_previousLevel = GetAppLog()->SetLogLevel(LOG_DEBUG_MAX);
        QFile file(GetAppLog()->GetFilePath());
        m_start = file.exists() ? file.size() : 0;
    }
    ~LogCapture() { GetAppLog()->SetLogLevel(m_previousLevel); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString text() const {
        QFile file(GetAppLog()->GetFilePath());
        if (!file.open(QIODevice::ReadOnly)) return QString();
        file.seek(m_start);
        return QString::fromUtf8(file.readAll());
    }
    bool contains(const QString& fragment) const { return text().contains(fragment); }
    int count(const QString& fragment) const { return int(text().count(fragment)); }

    // The clock time ("hh:mm:ss" at the start of the line) of each line holding the fragment, in order.
    QList<QTime> timesOf(const QString& fragment) const {
        QList<QTime> times;
        for (const QString& line : text().split(u'\n'))
            if (line.contains(fragment)) times << QTime::fromString(line.left(8), QStringLiteral("hh:mm:ss"));
        return times;
    }

private:
    qint64 m_start = 0;
    int m_previousLevel = LOG_INFO;
};

}  // namespace zlt::test
