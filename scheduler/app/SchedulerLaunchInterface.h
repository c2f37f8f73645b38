// The scheduler's task entry on the session bus: the object "ZltQzScheduler.SchedulerLauncher" with
// AddTask(krvTag, xmldata), through which the test program hands over a test to schedule. The call answers S_OK
// at once; the application opens the task dialog for it on the GUI thread. The requests taken and not yet done are
// bounded: beyond the bound, or for a task text no test program sends (too long, or holding no AddTask element),
// the caller gets an error at once.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/RefusalLog.h"

namespace qzsched {

inline constexpr const char* kSchedulerLaunchInterface = "ZltQzScheduler.ISchedulerLaunchInterface";
// The object path the test program calls, besides the path of the bus-name convention.
inline constexpr const char* kSchedulerLaunchCallerPath = "/SchedulerLauncher";

class CSchedulerLaunchInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZltQzScheduler.ISchedulerLaunchInterface")
public:
    // A request's place among the waiting ones: free again once the last copy of it is gone (its dialog closed,
    // or the request dropped).
    using QueueSlot = std::shared_ptr<const void>;
    using Handler = std::function<void(const QString& tag, const QString& xml, QueueSlot slot)>;
    // Brings the running scheduler's window forward; an HRESULT.
    using ShowHandler = std::function<int()>;

    // Requests taken and not yet done, the open task dialog's included.
    static constexpr int kMaxWaitingTasks = 16;
    // The longest task text taken: the test program's eight fields at their longest, escaped, fit well inside.
    static constexpr qsizetype kMaxTaskXmlLength = 256 * 1024;

    explicit CSchedulerLaunchInterface(Handler handler, ShowHandler show = {});
    ~CSchedulerLaunchInterface() override;

    // Registers the object and takes the bus name of progId. False with the reason in *error.
    bool Register(QDBusConnection bus, const QString& progId, QString* error);
    // Takes the entry off the bus and tells the refusals counted and not yet told.
    void Unregister();

    // Requests taken and not yet done.
    int WaitingTasks() const { return m_waiting->load(); }

public Q_SLOTS:
    // S_OK once the request is taken; an error (over the bus, an error reply with the reason) when the waiting
    // requests are at their bound, or the text is too long or holds no task.
    Q_SCRIPTABLE int AddTask(const QString& krvTag, const QString& xmldata);
    // A second scheduler started by the user asks the running one to show its window.
    Q_SCRIPTABLE int ShowScheduler();

private:
    int refuse(int code, const QString& why);

    Handler m_handler;
    ShowHandler m_show;
    std::shared_ptr<std::atomic<int>> m_waiting = std::make_shared<std::atomic<int>>(0);
    QDBusConnection m_bus{QString()};
    QString m_busName;
    QString m_path;
    bool m_callerPath = false;
    // A caller that keeps trying is refused each time, but the log tells of it at most once a minute, with a count.
    zlt::RefusalLog m_refusals{QStringLiteral("AddTask"), this};
};

}  // namespace qzsched
