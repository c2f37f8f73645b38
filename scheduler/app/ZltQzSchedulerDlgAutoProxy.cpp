/*
 * Counts, per unique bus name, the holds that D-Bus clients place on the main dialog, and reports
 * only the change between no hold and some hold. Hold and Release take the caller from the D-Bus
 * message, so they do nothing when called directly. A client's count ends through Release, through
 * the watcher when the client leaves the bus, or through Unregister; the first two meet in
 * dropClient, which accepts a client that is already gone.
 */
#include "scheduler/app/ZltQzSchedulerDlgAutoProxy.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTimer>

#include "common/AppLog.h"
#include "platform/DBusActivation.h"

namespace qzsched {

using namespace zlt;

CZltQzSchedulerDlgAutoProxy::CZltQzSchedulerDlgAutoProxy(HeldChanged onHeldChanged)
    : m_onHeldChanged(std::move(onHeldChanged)) {
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& client) {
        if (!m_holds.contains(client)) return;
        WriteLog(GetAppLog(), LOG_INFO, "The automation client %s left the bus; its hold on the scheduler ends",
                 client);
        dropClient(client);
    });
}

CZltQzSchedulerDlgAutoProxy::~CZltQzSchedulerDlgAutoProxy() { Unregister(); }

bool CZltQzSchedulerDlgAutoProxy::Register(QDBusConnection bus, QString* error) {
    const QString progId = QString::fromLatin1(kAutomationProgId);
    // State changes only after the registration succeeded, so Unregister does nothing after a
    // failed Register.
    if (!registerDBusObject(bus, progId, this, error)) return false;
    m_bus = bus;
    m_watcher.setConnection(bus);
    m_registered = true;
    return true;
}

void CZltQzSchedulerDlgAutoProxy::Unregister() {
    if (!m_registered) return;
    const QString progId = QString::fromLatin1(kAutomationProgId);
    m_bus.unregisterService(dbusBusName(progId));
    m_bus.unregisterObject(dbusObjectPath(progId));
    m_registered = false;
    // Nobody can release a hold any more: the dialog is no longer kept for anyone.
    const bool wasHeld = IsHeld();
    // Emptied before notify, so that IsHeld already answers false inside the callback.
    m_holds.clear();
    m_watcher.setWatchedServices({});
    if (wasHeld) notify(false);
}

void CZltQzSchedulerDlgAutoProxy::Hold() {
    if (!calledFromDBus()) return;
    const QString client = message().service();
    const bool wasHeld = IsHeld();
    // Only a client's first hold enters the block: two calls see 0, then 1, and leave the count at
    // 2.
    if (m_holds[client]++ == 0) {
        m_watcher.addWatchedService(client);
        WriteLog(GetAppLog(), LOG_INFO, "The automation client %s holds the scheduler", client);
        // A client that left before the watch was set would never be seen leaving: look once now.
        const QDBusReply<bool> present = connection().interface()->isServiceRegistered(client);
        // Dropped from the event loop, not here, so that notify(true) below goes out before the
        // notify(false) of the drop.
        if (present.isValid() && !present.value())
            QTimer::singleShot(0, this, [this, client] { dropClient(client); });
    }
    if (!wasHeld) notify(true);
}

void CZltQzSchedulerDlgAutoProxy::Release() {
    if (!calledFromDBus()) return;
    const QString client = message().service();
    auto it = m_holds.find(client);
    if (it == m_holds.end()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "The automation client %s released a hold it did not have", client);
        return;
    }
    if (--it.value() > 0) return;
    WriteLog(GetAppLog(), LOG_INFO, "The automation client %s released the scheduler", client);
    dropClient(client);
}

void CZltQzSchedulerDlgAutoProxy::dropClient(const QString& client) {
    if (m_holds.remove(client) == 0) return;
    m_watcher.removeWatchedService(client);
    if (!IsHeld()) notify(false);
}

void CZltQzSchedulerDlgAutoProxy::notify(bool held) {
    if (m_onHeldChanged) m_onHeldChanged(held);
}

}  // namespace qzsched
