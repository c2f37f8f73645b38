// The log of a refusal a caller in a loop can repeat without end (AddTask past its bound, an audit event the host
// cannot take): each refusal is answered, but the log tells of them at most once a minute, with a count of those
// not told yet. A count left is written once its minute is over, without waiting for another call, and when the
// object goes (the program's end).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

#include "platform/Clock.h"

namespace zlt {

class RefusalLog : public QObject {
public:
    static constexpr std::chrono::seconds kInterval{60};

    // what: the subject of the log lines, as in "<what> refused: <why>" ("AddTask").
    explicit RefusalLog(QString what, QObject* parent = nullptr);
    ~RefusalLog() override;
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // One refusal, for the reason given: a line of its own when none was written within the minute, else counted.
    // Call on the object's thread.
    void refused(const QString& why);
    // Writes the refusals counted and not yet told, if any.
    void tellUntold();
    // The same once the minute since the last line is over; else it is looked at again a little later.
    void tellIfDue();
    // Refusals counted and not yet told.
    int untold() const { return m_untold; }

private:
    const QString m_what;
    int m_untold = 0;
    QString m_untoldReason;
    bool m_logged = false;
    Clock::time_point m_lastLine{};
    // Looks at the clock while a count waits: the clock may be a test's, which a real-time timer alone cannot follow.
    QTimer m_due;
};

}  // namespace zlt
