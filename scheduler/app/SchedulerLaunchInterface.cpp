#include "scheduler/app/SchedulerLaunchInterface.h"

#include <QDBusError>
#include <QTimer>

#include "common/AppLog.h"
#include "platform/DBusActivation.h"
#include "platform/HResult.h"

namespace qzsched {

using namespace zlt;

namespace {

// Counts a request as waiting for as long as it lives.
class WaitingTask {
public:
    explicit WaitingTask(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) { ++*m_count; }
    ~WaitingTask() { --*m_count; }
    WaitingTask(const WaitingTask&) = delete;
    WaitingTask& operator=(const WaitingTask&) = delete;

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

// Whether the text holds a task as the test program writes it: an AddTask element, with its fields or empty. The
// fields are read leniently (a value the test program did not escape is still read), so the element alone is
// judged.
bool holdsTask(const QString& xml) {
    if (xml.contains(QLatin1String("<AddTask/>"))) return true;
    const qsizetype open = xml.indexOf(QLatin1String("<AddTask>"));
    return open >= 0 && xml.indexOf(QLatin1String("</AddTask>"), open) > open;
}

}  // namespace

CSchedulerLaunchInterface::CSchedulerLaunchInterface(Handler handler, ShowHandler show)
    : m_handler(std::move(handler)), m_show(std::move(show)) {}

// Refusals still counted are told as the refusal log goes.
CSchedulerLaunchInterface::~CSchedulerLaunchInterface() { Unregister(); }

bool CSchedulerLaunchInterface::Register(QDBusConnection bus, const QString& progId, QString* error) {
    if (!registerDBusObject(bus, progId, this, error)) return false;
    // The test program calls its hand-over at a path of its own.
    m_callerPath =
        bus.registerObject(QLatin1String(kSchedulerLaunchCallerPath), this, QDBusConnection::ExportScriptableSlots);
    if (!m_callerPath)
        WriteLog(GetAppLog(), LOG_ERROR, "AddTask cannot be offered at %s as well", kSchedulerLaunchCallerPath);
    m_bus = bus;
    m_busName = dbusBusName(progId);
    m_path = dbusObjectPath(progId);
    return true;
}

void CSchedulerLaunchInterface::Unregister() {
    // No call comes once the entry is gone: refusals counted are told now, while the program's log is still open.
    m_refusals.tellUntold();
    if (m_busName.isEmpty()) return;
    m_bus.unregisterService(m_busName);
    m_bus.unregisterObject(m_path);
    if (m_callerPath) m_bus.unregisterObject(QLatin1String(kSchedulerLaunchCallerPath));
    m_callerPath = false;
    m_busName.clear();
}

int CSchedulerLaunchInterface::refuse(int code, const QString& why) {
    m_refusals.refused(why);
    if (calledFromDBus()) sendErrorReply(QDBusError::LimitsExceeded, why);
    return code;
}

int CSchedulerLaunchInterface::AddTask(const QString& krvTag, const QString& xmldata) {
    if (xmldata.size() > kMaxTaskXmlLength || krvTag.size() > kMaxTaskXmlLength)
        return refuse(
            static_cast<int>(E_INVALIDARG),
            QStringLiteral("The task is not taken: its text is longer than %1 characters.").arg(kMaxTaskXmlLength));
    if (!holdsTask(xmldata))
        return refuse(static_cast<int>(E_INVALIDARG),
                      QStringLiteral("The task is not taken: its text holds no task (no AddTask element)."));
    if (m_waiting->load() >= kMaxWaitingTasks)
        return refuse(static_cast<int>(E_OUTOFMEMORY),
                      QStringLiteral("The task is not taken: %1 tasks already wait to be scheduled. Finish those in "
                                     "the scheduler's window first.")
                          .arg(kMaxWaitingTasks));
    // Refusals counted before a call that is taken are told before it, once their minute is over.
    m_refusals.tellIfDue();
    WriteLog(GetAppLog(), LOG_DEBUG, "AddTask called, KrvTag = %s", krvTag);
    QueueSlot slot = std::make_shared<WaitingTask>(m_waiting);
    // The caller is answered first; the dialog opens from the event loop, never inside the bus call.
    QTimer::singleShot(0, this, [this, krvTag, xmldata, slot = std::move(slot)] {
        if (m_handler) m_handler(krvTag, xmldata, slot);
    });
    return static_cast<int>(S_OK);
}

int CSchedulerLaunchInterface::ShowScheduler() {
    WriteLog(GetAppLog(), LOG_INFO, "Another scheduler was started: this one's window is brought forward");
    return m_show ? m_show() : static_cast<int>(S_FALSE);
}

}  // namespace qzsched
