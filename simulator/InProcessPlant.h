// The simulated plant a program serves in its own process, so that either program runs alone where no krv-host
// serves the bus. While a host serves, activation still reaches the host's server (installHostActivation).
#pragma once

#include <memory>

#include "simulator/Plant.h"

namespace plant {

struct InProcessPlant {
    std::shared_ptr<Plant> plant;
    std::unique_ptr<ServerRegistration> registration;
};

// The plant of the file named by ZLT_PLANT_FILE, else the built-in default plant, registered as the host's OPC server
// class; keep it for the program's life. None when the class is registered already (a plant of the caller's own)
// or the plant file cannot be used (logged with the reason).
std::unique_ptr<InProcessPlant> serveInProcessPlant();

}  // namespace plant
