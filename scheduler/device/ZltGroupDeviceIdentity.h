// The scheduler's identity group: what identifies the transmitter (device type, software revision, core-processor
// type and revision), read once after Init so the worker can ask the model whether the device runs the test.
#pragma once

#include "scheduler/device/ZltGroup.h"

namespace qzsched {

class ZltGroupDeviceIdentity : public ZltGroup {
public:
    static inline const QString kDefaultGroupName = QStringLiteral("FCFV_DEVICE_INDENTIFICATION");

    ZltGroupDeviceIdentity(int protocol, bool itk, const QString& deviceId, zlt::IDataItemLookup* database,
                           const QString& groupName = kDefaultGroupName);

    HRESULT GetDeviceType(int* out);
    HRESULT GetSwRev(float* out);
    // Tenths as an integer (36 gives 3.6), else a float as it is, else a number in text.
    HRESULT GetCPSwRev(float* out);
    HRESULT GetCPType(int* out);
};

}  // namespace qzsched
