/*
 * Limits how often repeated refusals reach the log. refused() writes the first at once and counts
 * those that follow within the minute; the timer leads back to tellIfDue(), which rearms it until
 * tellUntold() can write the count. Refusals at 0, 10 and 20 seconds give one line at once and one
 * for 2 more at about 60.
 */
#include "common/RefusalLog.h"

#include <algorithm>

#include "common/AppLog.h"

namespace zlt {

namespace {

// How often a waiting count looks at the clock, at the most.
constexpr std::chrono::milliseconds kLookAgain{250};

}  // namespace

RefusalLog::RefusalLog(QString what, QObject* parent) : QObject(parent), m_what(std::move(what)), m_due(this) {
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &RefusalLog::tellIfDue);
}

RefusalLog::~RefusalLog() { tellUntold(); }

void RefusalLog::refused(const QString& why) {
    const Clock::time_point now = Clock::wall().now();
    // Until m_logged is set, m_lastLine holds no real time to compare with.
    if (m_logged && now - m_lastLine < kInterval) {
        ++m_untold;
        m_untoldReason = why;
        if (!m_due.isActive()) tellIfDue();
    } else if (m_untold > 0) {
        ++m_untold;
        m_untoldReason = why;
        tellUntold();
    } else {
        WriteLog(GetAppLog(), LOG_ERROR, "%s refused: %s", m_what, why);
        m_logged = true;
        m_lastLine = now;
    }
}

void RefusalLog::tellUntold() {
    m_due.stop();
    if (m_untold == 0) return;
    WriteLog(GetAppLog(), LOG_ERROR, "%s refused %d more times since the last such line; the latest: %s", m_what,
             m_untold, m_untoldReason);
    m_untold = 0;
    m_untoldReason.clear();
    m_lastLine = Clock::wall().now();
}

void RefusalLog::tellIfDue() {
    if (m_untold == 0) return;
    const Clock::duration left = kInterval - (Clock::wall().now() - m_lastLine);
    if (left <= Clock::duration::zero()) {
        tellUntold();
        return;
    }
    // A remainder under a millisecond is cut to 0 by the cast, so it is raised to 1 to keep the
    // timer from firing without pause.
    const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                 std::chrono::milliseconds(1), kLookAgain);
    m_due.start(wait);
}

}  // namespace zlt
