/*
 * Finds the device a caller names and starts a program for it, answering a bus caller later
 * through a callback and a direct caller by the return value.
 */
#include "host/LaunchControl.h"

#include <QDBusMessage>

#include "host/ProgramLauncher.h"
#include "simulator/Plant.h"

namespace plant {

LaunchControl::LaunchControl(std::shared_ptr<Plant> plant, ProgramLauncher* launcher)
    : m_plant(std::move(plant)), m_launcher(launcher) {}

bool LaunchControl::registerOn(QDBusConnection bus) {
    return bus.registerObject(kLaunchControlPath, this, QDBusConnection::ExportScriptableSlots);
}

QString LaunchControl::Launch(const QString& progId, const QString& tag) {
    std::shared_ptr<SimulatedDevice> device = m_plant->device(tag);
    // A match by plant id wins; among devices sharing a tag, the first is taken.
    for (const auto& d : m_plant->devices())
        if (!device && d->config().tag == tag) device = d;
    if (!device) return QStringLiteral("The plant has no device with the tag %1.").arg(tag);
    QString error;
    if (!calledFromDBus()) return m_launcher->launch(progId, device->config(), &error) ? QString() : error;
    // Answered when the launch is done, without a wait inside this call: further calls are taken meanwhile.
    setDelayedReply(true);
    // The callback holds copies because connection() and message() are valid only during the call.
    m_launcher->launchAsync(progId, device->config(), [bus = connection(), call = message()](const QString& answer) {
        bus.send(call.createReply(answer));
    });
    return {};
}

}  // namespace plant
