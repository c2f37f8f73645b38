#include "wizard/PlivonLaunchInterface.h"

#include <QDBusMessage>
#include <QTimer>

#include "common/AppLog.h"
#include "platform/DBusActivation.h"
#include "platform/HResult.h"
#include "platform/Messages.h"
#include "wizard/MainFrame.h"

namespace quazle {

using namespace zlt;

CPlivonLaunchInterface::CPlivonLaunchInterface() = default;

CPlivonLaunchInterface::~CPlivonLaunchInterface() { Unregister(); }

bool CPlivonLaunchInterface::Register(QDBusConnection bus, const QStringList& progIds, QString* error) {
    Unregister();
    m_bus = bus;
    for (const QString& progId : progIds) {
        if (!registerDBusObject(bus, progId, this, error)) {
            // All names or none: a caller of the one left out would find nobody.
            Unregister();
            return false;
        }
        m_names.push_back({dbusBusName(progId), dbusObjectPath(progId)});
    }
    return true;
}

void CPlivonLaunchInterface::Unregister() {
    for (const auto& [busName, path] : m_names) {
        m_bus.unregisterService(busName);
        m_bus.unregisterObject(path);
    }
    m_names.clear();
}

void CPlivonLaunchInterface::SetFrame(HWND frame) {
    m_frame = frame;
    if (!m_frame) return;
    std::vector<QString> waiting;
    waiting.swap(m_pending);
    for (const QString& text : waiting) deliver(text);
}

int CPlivonLaunchInterface::launchPlivon(const QString& operation, const QString& krvdata) {
    Q_UNUSED(operation);
    WriteLog(GetAppLog(), LOG_DEBUG, "launchPlivon called");
    // The caller is held for the delay, as it always was, while the GUI thread goes on.
    QDBusMessage reply;
    QDBusConnection bus(QString{});
    if (calledFromDBus()) {
        setDelayedReply(true);
        reply = message().createReply(static_cast<int>(S_OK));
        bus = connection();
    }
    QTimer::singleShot(m_delayMs, this, [this, krvdata, reply, bus]() mutable {
        deliver(krvdata);
        if (reply.type() == QDBusMessage::ReplyMessage) bus.send(reply);
    });
    return static_cast<int>(S_OK);
}

void CPlivonLaunchInterface::deliver(const QString& text) {
    if (!m_frame || !PostMessage(m_frame, WM_LAUNCH_PLIVON, 0, 0, makePayload<QString>(text))) {
        // No frame yet: the launch waits for it instead of being lost.
        WriteLog(GetAppLog(), LOG_DEBUG, "launchPlivon: the main frame does not exist yet; the launch waits for it");
        m_pending.push_back(text);
    }
}

}  // namespace quazle
