/*
 * Builds a simulated plant in the calling program and registers a server class for it, the plant
 * first because the registration is made from it. Both come back in one holder; null means that
 * nothing was registered here.
 */
#include "simulator/InProcessPlant.h"

#include "common/AppLog.h"
#include "platform/ComRegistry.h"

namespace plant {

std::unique_ptr<InProcessPlant> serveInProcessPlant() {
    if (zlt::ComRegistry::instance().isRegistered(kServerProgId)) return nullptr;
    auto holder = std::make_unique<InProcessPlant>();
    const QString file = qEnvironmentVariable("ZLT_PLANT_FILE");
    QString error;
    holder->plant = file.isEmpty() ? Plant::createDefault() : Plant::fromFile(file, &error);
    if (!holder->plant) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The plant file %s cannot be used: %s", file, error);
        return nullptr;
    }
    holder->registration = std::make_unique<ServerRegistration>(holder->plant);
    return holder;
}

}  // namespace plant
