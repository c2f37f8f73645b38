// The scheduler's task entry on the session bus: the object "ZltQzScheduler.SchedulerLauncher" with
// AddTask(krvTag, xmldata), through which the test program hands over a test to schedule. The call answers S_OK
// at once; the application opens the task dialog for it on the GUI thread.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace qzsched {

inline constexpr const char* kSchedulerLaunchInterface = "ZltQzScheduler.ISchedulerLaunchInterface";
// The object path the test program calls, besides the path of the bus-name convention.
inline constexpr const char* kSchedulerLaunchCallerPath = "/SchedulerLauncher";

class CSchedulerLaunchInterface : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZltQzScheduler.ISchedulerLaunchInterface")
public:
    using Handler = std::function<void(const QString& tag, const QString& xml)>;

    explicit CSchedulerLaunchInterface(Handler handler);
    ~CSchedulerLaunchInterface() override;

    // Registers the object and takes the bus name of progId. False with the reason in *error.
    bool Register(QDBusConnection bus, const QString& progId, QString* error);
    void Unregister();

public Q_SLOTS:
    // Always 0 (S_OK).
    Q_SCRIPTABLE int AddTask(const QString& krvTag, const QString& xmldata);

private:
    Handler m_handler;
    QDBusConnection m_bus{QString()};
    QString m_busName;
    QString m_path;
    bool m_callerPath = false;
};

}  // namespace qzsched
