#include "simulator/DeviceModels.h"

#include <cmath>

namespace plant {

namespace {
const TransmitterModel kModels[] = {
    {0x24, "TernikConfig IO", Protocol::HART}, {0x25, "Plova", Protocol::HART},
    {0x26, "TernikI", Protocol::HART},         {0x27, "RokkoI", Protocol::HART},
    {0x29, "RokkoAnalog", Protocol::HART},     {0x2A, "TernikAnalog", Protocol::HART},
    {0x2B, "TernikFieldbus", Protocol::FF},    {0x33, "Ospex Analog", Protocol::HART},
    {0x34, "SwivoS Analog", Protocol::HART},   {0x41, "Series Kelto", Protocol::HART},
};

bool enhancedCore(int cpType, float cpSwRev) { return cpType == 50 && cpSwRev > 3.5f; }
}  // namespace

const TransmitterModel* findModel(int deviceType) {
    for (const auto& m : kModels)
        if (m.deviceType == deviceType) return &m;
    return nullptr;
}

bool runsLaterGeneration(int deviceType, float swRev, int cpType, float cpSwRev) {
    switch (deviceType) {
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x29:
        case 0x2A:
            return swRev >= 5.3f && enhancedCore(cpType, cpSwRev);
        case 0x2B:
            return std::trunc(swRev) / 100.0f >= 5.7f && enhancedCore(cpType, cpSwRev);
        case 0x33:
            return false;
        case 0x34:
            return swRev >= 3.8f;
        case 0x41:
            return swRev >= 7.2f && enhancedCore(cpType, cpSwRev);
        default:
            return false;
    }
}

bool canRunTest(int deviceType, int cpType) {
    if (deviceType == 0x33 || deviceType == 0x34) return true;
    return cpType == 50;
}

}  // namespace plant
