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
    m_bus = bus;
    m_busName = dbusBusName(progId);
    m_path = dbusObjectPath(progId);
    return true;
}

void CSchedulerLaunchInterface::Unregister() {
    if (m_busName.isEmpty()) return;
    m_bus.unregisterService(m_busName);
    m_bus.unregisterObject(m_path);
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
