#include "scheduler/engine/CDeviceInfo.h"

#include "common/AppLog.h"
#include "database/TestInfoSIRecord.h"
#include "scheduler/engine/XmlTree.h"

namespace qzsched {

CDeviceInfo::CDeviceInfo(const QString& xml) { ParseXml(xml); }

bool CDeviceInfo::ParseXml(const QString& xml) {
    if (xml.isEmpty()) return false;
    QString error;
    const std::unique_ptr<XmlNode> root = parseXmlTree(xml.toUtf8(), &error);
    std::vector<XmlNode*> devices;
    if (root) root->collectElements(QStringLiteral("Device"), devices);
    if (devices.empty()) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "CDeviceInfo: no device in \"%s\" (%s)", xml.left(200),
                      root ? QStringLiteral("no Device element") : error);
        return false;
    }
    const XmlNode* device = devices.front();
    const std::pair<const char*, QString*> fields[] = {
        {"KRVTag", &m_krvTag},
        {"PlantServer", &m_plantServer},
        {"KRVId", &m_krvId},
        {"Manufacturer", &m_manufacturer},
        {"DevType", &m_devType},
        {"DevRev", &m_devRev},
        {"Protocol", &m_protocol},
        {"Status2", &m_status2},
        {"Status", &m_status},
        {"SISDevice", &m_sisDevice},
        {"MajorCategory", &m_majorCategory},
        {"MinorCategory", &m_minorCategory},
        {"DeviceDescription", &m_deviceDescription},
    };
    for (const auto& [name, field] : fields) *field = device->attribute(QString::fromLatin1(name));
    // The host may spell the maker its own way ("Tarsell Flow Systems"); the results store and the test program
    // name it one way, and the scheduler's windows and stored runs say the same.
    if (m_manufacturer.startsWith(QLatin1String(kMakerPrefix)))
        m_manufacturer = QString::fromLatin1(zlt::kManufacturerName);
    // The comparison is exact: "hart" counts as Fieldbus, as the host has always been read.
    if (m_protocol == QLatin1String("HART"))
        m_hartDeviceId = device->attribute(QStringLiteral("HartDeviceId"));
    else
        m_ffDeviceId = device->attribute(QStringLiteral("FFDeviceId"));
    return true;
}

}  // namespace qzsched
