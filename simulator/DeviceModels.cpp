/*
 * Answers what a transmitter is and can do from its device type and revisions alone, without
 * keeping state between calls. The model table serves the look-up, while the generation and test
 * rules list their device types separately, so a new type has to be considered in each of them.
 */
#include "simulator/DeviceModels.h"

#include <cmath>

#include "common/TransmitterNames.h"

namespace plant {

namespace {
const TransmitterModel kModels[] = {
    {0x24, Protocol::HART}, {0x25, Protocol::HART}, {0x26, Protocol::HART}, {0x27, Protocol::HART},
    {0x29, Protocol::HART}, {0x2A, Protocol::HART}, {0x2B, Protocol::FF},   {0x33, Protocol::HART},
    {0x34, Protocol::HART}, {0x41, Protocol::HART},
};

// The bound itself is excluded: core software 3.5 does not count, 3.6 does.
bool enhancedCore(int cpType, float cpSwRev) { return cpType == 50 && cpSwRev > 3.5f; }
}  // namespace

const TransmitterModel* findModel(int deviceType) {
    for (const auto& m : kModels)
        if (m.deviceType == deviceType) return &m;
    return nullptr;
}

QString modelName(int deviceType, int optionBoard) {
    if (zlt::transmitterNameStringId(deviceType, optionBoard) != zlt::kUnknownTransmitterNameId)
        return zlt::transmitterName(deviceType, optionBoard);
    return QStringLiteral("unknown (0x%1)").arg(deviceType, 0, 16);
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
            // The reported value is a hundredfold: 570 gives 5.7 and passes, while 569.9 is cut to
            // 569, gives 5.69 and fails.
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

// Core software is not looked at: a type 50 core with software 3.0 runs the test, though as the
// earlier generation.
bool canRunTest(int deviceType, int cpType) {
    if (deviceType == 0x33 || deviceType == 0x34) return true;
    return cpType == 50;
}

}  // namespace plant
