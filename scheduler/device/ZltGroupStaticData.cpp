/*
 * Creates the device's static items by name and gives each a typed getter that looks it up by that
 * same name. The constructor decides from protocol, device type, support flag and ITK flag which
 * items exist; a getter for an item that was not created falls back to its default. Nearly all
 * getters go through text, floatOf, unitOf, boolOf or frfOf, which hold the defaults. Only the
 * text getters also return a result code, so with the others a default can't be told from a real
 * value of the same size.
 */
#include "scheduler/device/ZltGroupStaticData.h"

#include "platform/AppContext.h"
#include "platform/Strings.h"

namespace qzsched {

namespace {
// Resource number of the text GetTag shows on Fieldbus.
constexpr unsigned kStringNotAvailable = 64075;
// The same device types as 0x33 and 0x34 in the transmitter models.
constexpr int kDeviceTypeOspexa = 51;
constexpr int kDeviceTypeSwivoa = 52;
constexpr int kDeviceTypeWithoutSensorModel = 21;

// The part of the names shared by the plain and ITK items. The getters pass the same spellings to
// frfOf, so a name has to be changed in both places; the order here doesn't matter.
const char* const kFrfSuffixes[] = {"TONESPACINGMULT", "FREQ_DRIFTLIMIT", "MAX_CURRENT_MA", "KFQ2",       "TONELEVEL",
                                    "TONERAMPTIME",    "BLCOEFF",         "DRIVETARGET",    "DRIVEPCOEFF"};

// Used by the constructor and by GetHartDeviceId, so that the item created and the item looked up
// follow one rule.
bool usesHartDeviceId(int deviceType) { return deviceType == kDeviceTypeSwivoa || deviceType == kDeviceTypeOspexa; }
}  // namespace

ZltGroupStaticData::ZltGroupStaticData(int protocol, const QString& deviceId, int hartDeviceType,
                                       zlt::IDataItemLookup* database, int support, bool itk, const QString& groupName)
    : ZltGroup(9, groupName, false, 1000) {
    SetDevice(protocol, deviceId, database, support, itk);
    SetDeviceType(hartDeviceType);

    auto create = [this](const char* name) { CreateItem(QString::fromLatin1(name)); };
    create("SERIAL_NUMBER");
    create("TAG");
    // Only one of the two names is created, so a later lookup has to use the same device type.
    create(usesHartDeviceId(hartDeviceType) ? "HART_DEVICE_ID" : "HART_DEVICE_ID_CP");
    // For type 21 there is no such item, and GetSensorModel then gives its default text.
    if (hartDeviceType != kDeviceTypeWithoutSensorModel) create("SENSOR_MODEL");
    create("SENSOR_SN_NUMBER");
    create("MASS_FLOW_DAMPING");
    create("FLOCAL");
    // The second half of the flow calibration, which GetDuvaVezOdozod asks for on Fieldbus only.
    if (protocol == zlt::PROTOCOL_FF) create("FF_FLOCAL2");
    // Created for every device. Each name has to match the one its getter passes, since the lookup
    // goes by name alone.
    for (const char* name : {"MASS_FLOW_FACTOR",
                             "DENS_FACTOR",
                             "VOL_RATE_FACTOR",
                             "DCOEF",
                             "K1",
                             "K2",
                             "D1",
                             "D2",
                             "FD",
                             "DENS_FD_CAL",
                             "CUR_ZERO",
                             "FACTORY_ZERO",
                             "MASS_FLOW_VALUE",
                             "GSV_VALUE",
                             "GSV_UNIT_CODE",
                             "VOL_FLOW_VALUE",
                             "VOL_FLOW_UNIT_CODE",
                             "DENS_VALUE",
                             "TEMP_VALUE",
                             "PRES_VALUE",
                             "MASS_FLOW_UNIT_CODE",
                             "DENS_UNIT_CODE",
                             "TEMP_UNIT_CODE",
                             "PRES_UNIT_CODE",
                             "FLOW_PRES_FACTOR",
                             "DENS_PRES_FACTOR",
                             "ZERO_PRES_FACTOR",
                             "ENABLE_PRES",
                             "DENS_DAMPING",
                             "TEMP_DAMPING",
                             "MASS_FLOW_CUTOFF",
                             "ENABLE_GSV"})
        create(name);
    // Without the support flag none of these exist, which is why their getters then return 0.
    if (support) {
        for (const char* name : {"BRELITH_FTG", "BRELITH_FFQ", "BRELITH_DTG", "BRELITH_DFQ1", "BRELITH_DFQ2"})
            create(name);
        // Only the FRF items have an ITK variant: KFQ2 becomes FRF_ITK_KFQ2 with the flag and
        // FRF_KFQ2 without it. The BRELITH names above are the same for both.
        for (const char* suffix : kFrfSuffixes)
            CreateItem(QString::fromLatin1(itk ? "FRF_ITK_" : "FRF_") + QLatin1String(suffix));
    }
}

// Returns the text and hands the result code back separately, so a getter can store the text,
// default included, and still report the failure.
QString ZltGroupStaticData::text(const char* item, HRESULT* result) {
    QString value;
    *result = GetStringValue(QString::fromLatin1(item), &value, QStringLiteral("0"), false);
    return value;
}

// The result code is not passed on; callers see only the number.
float ZltGroupStaticData::floatOf(const char* item) {
    float value = 0;
    GetFloatValue(QString::fromLatin1(item), &value, 0, false);
    return value;
}

// The default is -1 because HART unit codes are single bytes from 0 to 255, so it can't be
// mistaken for a unit.
int ZltGroupStaticData::unitOf(const char* item) {
    int value = -1;
    GetIntValue(QString::fromLatin1(item), &value, -1, false);
    return value;
}

// Looks the item up and converts it directly. A missing item, a failed conversion and a setting
// that is off all give false.
bool ZltGroupStaticData::boolOf(const char* item) {
    ClientSideItem* found = FindUsingItemVarName(QString::fromLatin1(item));
    bool value = false;
    if (!found || found->toBool(&value) != 0) return false;
    return value;
}

// Adds the prefix the constructor chose, so callers pass the bare suffix. The temporary QByteArray
// lives until the end of the full expression, which keeps the constData pointer valid while
// floatOf runs.
float ZltGroupStaticData::frfOf(const char* suffix) {
    return floatOf((QByteArray(GetITKFlag() ? "FRF_ITK_" : "FRF_") + suffix).constData());
}

HRESULT ZltGroupStaticData::GetSerialNumber(QString* out) {
    HRESULT r;
    *out = text("SERIAL_NUMBER", &r);
    return r;
}

HRESULT ZltGroupStaticData::GetTag(QString* out) {
    // Fieldbus is answered without a lookup and counts as success, so callers get a text they can
    // store.
    if (GetProtocol() == zlt::PROTOCOL_FF) {
        *out = zlt::LoadString(kStringNotAvailable);
        // Stands in when the string resource comes back empty.
        if (out->isEmpty()) *out = QStringLiteral("NOT AVAILABLE");
        return 0;
    }
    HRESULT r;
    *out = text("TAG", &r);
    return r;
}

// The device type should be the one given to the constructor: with 51 here and another type there,
// HART_DEVICE_ID is looked up although HART_DEVICE_ID_CP was created.
HRESULT ZltGroupStaticData::GetHartDeviceId(QString* out, int hartDeviceType) {
    HRESULT r;
    *out = text(usesHartDeviceId(hartDeviceType) ? "HART_DEVICE_ID" : "HART_DEVICE_ID_CP", &r);
    return r;
}

HRESULT ZltGroupStaticData::GetSensorModel(QString* out) {
    HRESULT r;
    *out = text("SENSOR_MODEL", &r);
    return r;
}

HRESULT ZltGroupStaticData::GetSensorSerialNumber(QString* out) {
    HRESULT r;
    *out = text("SENSOR_SN_NUMBER", &r);
    return r;
}

// Joins two Fieldbus items into one calibration text: 123.45xx and 5.13yy give 123.455.13, the
// first 6 characters and then the first 4, with no separator. A shorter text is taken whole.
HRESULT ZltGroupStaticData::GetDuvaVezOdozod(QString* out) {
    HRESULT r;
    const QString flowCal = text("FLOCAL", &r);
    // HART holds the whole calibration in one item, so it is passed on uncut. A failed first read
    // ends here too, with the default text and its own result code.
    if (GetProtocol() != zlt::PROTOCOL_FF || r != 0) {
        *out = flowCal;
        return r;
    }
    // Reuses r, which is 0 at this point, so the final result is that of the second read. If that
    // fails, out still holds the first part alone, and the caller has to check the result.
    const QString second = text("FF_FLOCAL2", &r);
    *out = flowCal.left(6) + (r == 0 ? second.left(4) : QString());
    return r;
}

bool ZltGroupStaticData::GetEnablePres() { return boolOf("ENABLE_PRES"); }
bool ZltGroupStaticData::GetEnableGSV() { return boolOf("ENABLE_GSV"); }

float ZltGroupStaticData::GetMassFlowDamping() { return floatOf("MASS_FLOW_DAMPING"); }
float ZltGroupStaticData::GetMassFlowCutoff() { return floatOf("MASS_FLOW_CUTOFF"); }
float ZltGroupStaticData::GetTempDamping() { return floatOf("TEMP_DAMPING"); }
float ZltGroupStaticData::GetDensDamping() { return floatOf("DENS_DAMPING"); }
float ZltGroupStaticData::GetFlowPresFactor() { return floatOf("FLOW_PRES_FACTOR"); }
float ZltGroupStaticData::GetDensPresFactor() { return floatOf("DENS_PRES_FACTOR"); }
float ZltGroupStaticData::GetZeroPresFactor() { return floatOf("ZERO_PRES_FACTOR"); }
float ZltGroupStaticData::GetPresValue() { return floatOf("PRES_VALUE"); }
float ZltGroupStaticData::GetTempValue() { return floatOf("TEMP_VALUE"); }
float ZltGroupStaticData::GetDensValue() { return floatOf("DENS_VALUE"); }
float ZltGroupStaticData::GetGSVValue() { return floatOf("GSV_VALUE"); }
float ZltGroupStaticData::GetVolFlowValue() { return floatOf("VOL_FLOW_VALUE"); }
float ZltGroupStaticData::GetMassFlowValue() { return floatOf("MASS_FLOW_VALUE"); }
float ZltGroupStaticData::GetFactoryZero() { return floatOf("FACTORY_ZERO"); }
float ZltGroupStaticData::GetCurZero() { return floatOf("CUR_ZERO"); }
float ZltGroupStaticData::GetDensFDCal() { return floatOf("DENS_FD_CAL"); }
float ZltGroupStaticData::GetFD() { return floatOf("FD"); }
float ZltGroupStaticData::GetK1() { return floatOf("K1"); }
float ZltGroupStaticData::GetK2() { return floatOf("K2"); }
float ZltGroupStaticData::GetD1() { return floatOf("D1"); }
float ZltGroupStaticData::GetD2() { return floatOf("D2"); }
float ZltGroupStaticData::GetDCoef() { return floatOf("DCOEF"); }
float ZltGroupStaticData::GetVolRateFactor() { return floatOf("VOL_RATE_FACTOR"); }
float ZltGroupStaticData::GetDensFactor() { return floatOf("DENS_FACTOR"); }
float ZltGroupStaticData::GetMassFlowFactor() { return floatOf("MASS_FLOW_FACTOR"); }

// Units are read apart from their values, so a caller has to pair each value getter with its unit
// getter.
int ZltGroupStaticData::GetMassFlowUnits() { return unitOf("MASS_FLOW_UNIT_CODE"); }
int ZltGroupStaticData::GetVolFlowUnits() { return unitOf("VOL_FLOW_UNIT_CODE"); }
int ZltGroupStaticData::GetGSVUnits() { return unitOf("GSV_UNIT_CODE"); }
int ZltGroupStaticData::GetDensityUnits() { return unitOf("DENS_UNIT_CODE"); }
int ZltGroupStaticData::GetTempUnits() { return unitOf("TEMP_UNIT_CODE"); }
int ZltGroupStaticData::GetPressureUnits() { return unitOf("PRES_UNIT_CODE"); }

float ZltGroupStaticData::GetBrelithFTG() { return floatOf("BRELITH_FTG"); }
float ZltGroupStaticData::GetBrelithFFQ() { return floatOf("BRELITH_FFQ"); }
float ZltGroupStaticData::GetBrelithDTG() { return floatOf("BRELITH_DTG"); }
float ZltGroupStaticData::GetBrelithDFQ1() { return floatOf("BRELITH_DFQ1"); }
float ZltGroupStaticData::GetBrelithDFQ2() { return floatOf("BRELITH_DFQ2"); }
// From here on only the suffix is passed; a full item name would get the prefix twice.
float ZltGroupStaticData::GetFRFToneSpacingMult() { return frfOf("TONESPACINGMULT"); }
float ZltGroupStaticData::GetFRFFreqDriftLimit() { return frfOf("FREQ_DRIFTLIMIT"); }
float ZltGroupStaticData::GetFRFMaxCurrentMA() { return frfOf("MAX_CURRENT_MA"); }
float ZltGroupStaticData::GetFRFKFQ2() { return frfOf("KFQ2"); }
float ZltGroupStaticData::GetFRFToneLevel() { return frfOf("TONELEVEL"); }
float ZltGroupStaticData::GetFRFToneRampTime() { return frfOf("TONERAMPTIME"); }
float ZltGroupStaticData::GetFRFBLCoeff() { return frfOf("BLCOEFF"); }
float ZltGroupStaticData::GetFRFDriveTarget() { return frfOf("DRIVETARGET"); }
float ZltGroupStaticData::GetFRFDrivePCoeff() { return frfOf("DRIVEPCOEFF"); }

}  // namespace qzsched
