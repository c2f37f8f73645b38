// Reads what the process log received since the capture began, at full detail.
#pragma once

#include <QFile>
#include <QString>

#include "common/AppLog.h"

namespace zlt::test {

class LogCapture {
public:
    LogCapture() {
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

private:
    qint64 m_start = 0;
    int m_previousLevel = LOG_INFO;
};

}  // namespace zlt::test
