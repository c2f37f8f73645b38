// The host's description of one device as the schedule store keeps it: the texts of a stored "Device" element,
// read from its XML text (CScheduleDeviceTaskInfo::GetDeviceXml). A plain value, copied between threads.
#pragma once

#include <QString>

namespace qzsched {

class CDeviceInfo {
public:
    CDeviceInfo() = default;
    // Empty texts, then ParseXml.
    explicit CDeviceInfo(const QString& xml);

    // The beginning of the manufacturer text of the maker's own devices.
    static constexpr const char* kMakerPrefix = "Tarsell";

    // Reads the attributes of the text's "Device" element; a manufacturer text of the maker's own devices becomes
    // the maker's name as the results store holds it. FFDeviceId is read only for a device whose Protocol is
    // not exactly "HART", HartDeviceId only for one whose Protocol is. A text that is not well-formed, or has no
    // "Device" element, is logged and leaves the fields as they were; false then.
    bool ParseXml(const QString& xml);

    QString GetKrvTag() const { return m_krvTag; }
    QString GetPlantServer() const { return m_plantServer; }
    QString GetKrvId() const { return m_krvId; }
    QString GetManufacturer() const { return m_manufacturer; }
    QString GetDevType() const { return m_devType; }
    QString GetDevRev() const { return m_devRev; }
    QString GetProtocol() const { return m_protocol; }
    QString GetStatus2() const { return m_status2; }
    QString GetStatus() const { return m_status; }
    QString GetSISDevice() const { return m_sisDevice; }
    QString GetMajorCategory() const { return m_majorCategory; }
    QString GetMinorCategory() const { return m_minorCategory; }
    QString GetDeviceDescription() const { return m_deviceDescription; }
    QString GetFFDeviceId() const { return m_ffDeviceId; }
    QString GetHartDeviceId() const { return m_hartDeviceId; }

    friend bool operator==(const CDeviceInfo&, const CDeviceInfo&) = default;

private:
    QString m_krvTag;
    QString m_plantServer;
    QString m_krvId;
    QString m_manufacturer;
    QString m_devType;
    QString m_devRev;
    QString m_protocol;
    QString m_status2;
    QString m_status;
    QString m_sisDevice;
    QString m_majorCategory;
    QString m_minorCategory;
    QString m_deviceDescription;
    QString m_ffDeviceId;
    QString m_hartDeviceId;
};

}  // namespace qzsched
