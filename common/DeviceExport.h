// The host's device export: the class that hands out the host's list of devices as one XML text. The scheduler
// activates it by ProgID through the class registry; the host (or the simulated plant in tests) registers it.
#pragma once

#include <QString>

#include "platform/ComRegistry.h"
#include "platform/Variant.h"

namespace zlt {

inline constexpr const char* kDeviceExportProgId = "KRVGenericExports.DeviceParams";

class IKrvDeviceExport : public IUnknown {
public:
    static inline const IID iid{"{9195E57B-69F5-4DB8-A8DA-E85ACF38FE5D}"};
    // Answers the request (an XML text naming what to export) with the export as a VT_BSTR XML text.
    virtual HRESULT ExportDeviceParams(const QString& request, Variant* answer) = 0;
};

}  // namespace zlt
