// The plant's own device export, in the form the host hands out under "KRVGenericExports.DeviceParams": one
// "Device" element a transmitter, with the attributes the programs read (tag, device id, plant server, protocol,
// manufacturer, model, revision, device ids).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/ComRegistry.h"

namespace plant {

class Plant;

// The export of the plant's devices, ordered by device id, as UTF-8 XML.
QByteArray deviceExportXml(const Plant& plant);

// A new export object on the plant (IKrvDeviceExport).
zlt::HRESULT createDeviceExport(std::shared_ptr<Plant> plant, zlt::IUnknown** out);

// Registers the plant's export class under the host's ProgID for the lifetime of the object; each call of the
// export answers from the plant as it is then. A krv-host serving the session bus takes precedence.
class DeviceExportRegistration {
public:
    explicit DeviceExportRegistration(std::shared_ptr<Plant> plant);
    ~DeviceExportRegistration();
    DeviceExportRegistration(const DeviceExportRegistration&) = delete;
    DeviceExportRegistration& operator=(const DeviceExportRegistration&) = delete;
};

}  // namespace plant
