#include "scheduler/app/SchedulerLaunchInterface.h"

#include <QTimer>

#include "common/AppLog.h"
#include "platform/DBusActivation.h"
#include "platform/HResult.h"

namespace qzsched {

using namespace zlt;

CSchedulerLaunchInterface::CSchedulerLaunchInterface(Handler handler) : m_handler(std::move(handler)) {}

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
    if (m_busName.isEmpty()) return;
    m_bus.unregisterService(m_busName);
    m_bus.unregisterObject(m_path);
    if (m_callerPath) m_bus.unregisterObject(QLatin1String(kSchedulerLaunchCallerPath));
    m_callerPath = false;
    m_busName.clear();
}

int CSchedulerLaunchInterface::AddTask(const QString& krvTag, const QString& xmldata) {
    WriteLog(GetAppLog(), LOG_DEBUG, "AddTask called, KrvTag = %s", krvTag);
    // The caller is answered first; the dialog opens from the event loop, never inside the bus call.
    QTimer::singleShot(0, this, [this, krvTag, xmldata] {
        if (m_handler) m_handler(krvTag, xmldata);
    });
    return static_cast<int>(S_OK);
}

}  // namespace qzsched
