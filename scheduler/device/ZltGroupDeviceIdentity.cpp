/*
 * Turns four identifying items of one device into plain numbers for the caller. The constructor
 * only makes the items; the getters never start a read but convert whatever the last read of the
 * group left, so Init and a read have to come first.
 */
#include "scheduler/device/ZltGroupDeviceIdentity.h"

namespace qzsched {

ZltGroupDeviceIdentity::ZltGroupDeviceIdentity(int protocol, bool itk, const QString& deviceId,
                                               zlt::IDataItemLookup* database, const QString& groupName)
    : ZltGroup(8, groupName, false, -1) {
    // CreateItem works from the database and protocol that SetDevice stores, so this has to run
    // before any item is made.
    SetDevice(protocol, deviceId, database, 0, itk);
    for (const char* name : {"DEVICE_TYPE", "SW_REV", "CP_SW_REV", "CP_TYPE"}) CreateItem(QString::fromLatin1(name));
}

HRESULT ZltGroupDeviceIdentity::GetDeviceType(int* out) {
    return GetIntValue(QStringLiteral("DEVICE_TYPE"), out, 0, false);
}

HRESULT ZltGroupDeviceIdentity::GetSwRev(float* out) { return GetFloatValue(QStringLiteral("SW_REV"), out, 0, false); }

HRESULT ZltGroupDeviceIdentity::GetCPSwRev(float* out) {
    const QString name = QStringLiteral("CP_SW_REV");
    {
        // The revision comes in one of three types; the first two tries may miss without anything being wrong.
        zlt::ScopedTypeProbe probe;
        int tenths = 0;
        const HRESULT result = GetIntValue(name, &tenths, 0, false);
        // An item the group lacks also gives 0, with the default, so it ends here as revision 0.0
        // and the other types are not tried.
        if (result == 0) {
            *out = static_cast<float>(tenths) / 10.0f;
            return 0;
        }
        if (GetFloatValue(name, out, 0, false) == 0) return 0;
    }
    QString text;
    const HRESULT result = GetStringValue(name, &text, QStringLiteral("0"), false);
    // Text that is no number gives 0.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    *out = ok ? static_cast<float>(value) : 0.0f;
    return result;
}

HRESULT ZltGroupDeviceIdentity::GetCPType(int* out) { return GetIntValue(QStringLiteral("CP_TYPE"), out, 0, false); }

}  // namespace qzsched
