/*
 * Hands the simulated plant's device list to callers of the host's export interface. A
 * registration places a factory in the COM registry; the factory makes reference-counted export
 * objects, and each accepted request to such an object builds the XML anew from the plant, so no
 * answer is cached. The factory and the objects share ownership of the plant, so it cannot go
 * while one of them may still read it.
 */
#include "simulator/DeviceExport.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include "common/DeviceExport.h"
#include "simulator/DeviceModels.h"
#include "simulator/HostClient.h"
#include "simulator/Plant.h"

namespace plant {

namespace {

class DeviceExport final : public zlt::IKrvDeviceExport {
public:
    explicit DeviceExport(std::shared_ptr<Plant> plant) : m_plant(std::move(plant)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    zlt::HRESULT QueryInterface(const zlt::IID& iid, void** out) override {
        if (!out) return zlt::E_POINTER;
        *out = nullptr;
        // Refused only after the out pointer was nulled, so a failed query leaves no stale pointer
        // with the caller.
        if (iid != zlt::IUnknown::iid && iid != zlt::IKrvDeviceExport::iid) return zlt::E_NOINTERFACE;
        // The pointer handed out counts as a reference of its own, which the caller has to
        // release.
        AddRef();
        *out = static_cast<zlt::IKrvDeviceExport*>(this);
        return zlt::S_OK;
    }

    // The host answers only a well-formed export request.
    zlt::HRESULT ExportDeviceParams(const QString& request, zlt::Variant* answer) override {
        if (!answer) return zlt::E_POINTER;
        *answer = zlt::Variant();
        QDomDocument doc;
        // Only well-formed XML and the root tag are checked: whatever the request holds inside the
        // root, the answer lists the whole plant. The answer was emptied before, so a refused
        // request leaves no old text in it.
        if (!doc.setContent(request) || doc.documentElement().tagName() != QLatin1String("KRVExportParams"))
            return zlt::E_INVALIDARG;
        *answer = zlt::Variant::fromBstr(QString::fromUtf8(deviceExportXml(*m_plant)));
        return zlt::S_OK;
    }

private:
    zlt::RefCounted m_refs;
    // Keeps the plant alive while a client holds this object, even after the registration has
    // ended.
    std::shared_ptr<Plant> m_plant;
};

}  // namespace

// Writes one element for each device in the order the plant lists them; a plant without devices
// still gives a complete document with an empty list.
QByteArray deviceExportXml(const Plant& plant) {
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("KRVExport"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("1"));
    w.writeStartElement(QStringLiteral("Devices"));
    for (const auto& device : plant.devices()) {
        const DeviceConfig& c = device->config();
        const bool hart = c.protocol == Protocol::HART;
        w.writeStartElement(QStringLiteral("Device"));
        w.writeAttribute(QStringLiteral("KRVTag"), c.tag);
        // The host's own id: the scheduler reads the device type out of it, and builds item ids on it.
        w.writeAttribute(QStringLiteral("KRVId"), Plant::krvId(c));
        w.writeAttribute(QStringLiteral("PlantServer"), Plant::plantServerName(c));
        w.writeAttribute(QStringLiteral("Manufacturer"), c.manufacturer);
        // Named as the test program names the connected device, so the scheduler's windows say the same.
        w.writeAttribute(QStringLiteral("DevType"), modelName(c.deviceType, c.optionBoard));
        w.writeAttribute(QStringLiteral("DevRev"), QString::number(c.deviceRevision));
        w.writeAttribute(QStringLiteral("Protocol"), hart ? QStringLiteral("HART") : QStringLiteral("FF"));
        w.writeAttribute(QStringLiteral("Status"), QStringLiteral("Online"));
        w.writeAttribute(QStringLiteral("MajorCategory"), QStringLiteral("Flow"));
        w.writeAttribute(QStringLiteral("MinorCategory"), QStringLiteral("Coriolis"));
        // The attribute's name and its value switch together: a HART device gives its HART id, a
        // Fieldbus one the id of its core processor.
        w.writeAttribute(hart ? QStringLiteral("HartDeviceId") : QStringLiteral("FFDeviceId"),
                         QString::number(hart ? c.hartDeviceId : c.cpDeviceId));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

zlt::HRESULT createDeviceExport(std::shared_ptr<Plant> plant, zlt::IUnknown** out) {
    // Checked before the object is made, since without an out pointer nobody could release it.
    if (!out) return zlt::E_POINTER;
    *out = new DeviceExport(std::move(plant));  // takes the first reference
    return zlt::S_OK;
}

DeviceExportRegistration::DeviceExportRegistration(std::shared_ptr<Plant> plant) {
    // Runs its set-up once per process, so repeating it for a further registration does no harm.
    installHostActivation();
    // The factory captures the plant by value and so owns a share of it, independent of this
    // object, which has no members.
    zlt::ComRegistry::instance().registerClass(
        QString::fromLatin1(zlt::kDeviceExportProgId),
        [plant](const QString&, zlt::IUnknown** out) { return createDeviceExport(plant, out); });
}

DeviceExportRegistration::~DeviceExportRegistration() {
    zlt::ComRegistry::instance().unregisterClass(QString::fromLatin1(zlt::kDeviceExportProgId));
}

}  // namespace plant
