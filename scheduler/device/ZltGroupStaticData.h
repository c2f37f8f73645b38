// The scheduler's static-data group: the device's configuration, calibration factors, process values and units,
// read once after a run so the result collection can store them with the test record. The getters take the values
// of the group's last read; a missing or unreadable item gives the getter's default.
#pragma once

#include "scheduler/device/ZltGroup.h"

namespace qzsched {

class ZltGroupStaticData : public ZltGroup {
public:
    static inline const QString kDefaultGroupName = QStringLiteral("FCFC_STATIC_DATA");

    ZltGroupStaticData(int protocol, const QString& deviceId, int hartDeviceType, zlt::IDataItemLookup* database,
                       int support, bool itk, const QString& groupName = kDefaultGroupName);

    // Texts: "0" when the item is missing or unreadable.
    HRESULT GetSerialNumber(QString* out);
    // Fieldbus devices have no tag item: "NOT AVAILABLE".
    HRESULT GetTag(QString* out);
    // HART_DEVICE_ID for the device types 51 and 52, HART_DEVICE_ID_CP for the others.
    HRESULT GetHartDeviceId(QString* out, int hartDeviceType);
    HRESULT GetSensorModel(QString* out);
    HRESULT GetSensorSerialNumber(QString* out);
    // The flow calibration; on Fieldbus the first 6 characters of FLOCAL and the first 4 of FF_FLOCAL2.
    HRESULT GetDuvaVezOdozod(QString* out);

    bool GetEnablePres();
    bool GetEnableGSV();

    // Floats: 0 when missing or unreadable.
    float GetMassFlowDamping();
    float GetMassFlowCutoff();
    float GetTempDamping();
    float GetDensDamping();
    float GetFlowPresFactor();
    float GetDensPresFactor();
    float GetZeroPresFactor();
    float GetPresValue();
    float GetTempValue();
    float GetDensValue();
    float GetGSVValue();
    float GetVolFlowValue();
    float GetMassFlowValue();
    float GetFactoryZero();
    float GetCurZero();
    float GetDensFDCal();
    float GetFD();
    float GetK1();
    float GetK2();
    float GetD1();
    float GetD2();
    float GetDCoef();
    float GetVolRateFactor();
    float GetDensFactor();
    float GetMassFlowFactor();

    // HART unit codes: -1 when missing or unreadable.
    int GetMassFlowUnits();
    int GetVolFlowUnits();
    int GetGSVUnits();
    int GetDensityUnits();
    int GetTempUnits();
    int GetPressureUnits();

    // The later test generation's drive and frequency-response settings; 0 without the support flag.
    virtual float GetBrelithFTG();
    virtual float GetBrelithFFQ();
    virtual float GetBrelithDTG();
    virtual float GetBrelithDFQ1();
    virtual float GetBrelithDFQ2();
    virtual float GetFRFToneSpacingMult();
    virtual float GetFRFFreqDriftLimit();
    virtual float GetFRFMaxCurrentMA();
    virtual float GetFRFKFQ2();
    virtual float GetFRFToneLevel();
    virtual float GetFRFToneRampTime();
    virtual float GetFRFBLCoeff();
    virtual float GetFRFDriveTarget();
    virtual float GetFRFDrivePCoeff();

private:
    QString text(const char* item, HRESULT* result);
    float floatOf(const char* item);
    int unitOf(const char* item);
    bool boolOf(const char* item);
    // The FRF item: its ITK name when the ITK flag is set.
    float frfOf(const char* suffix);
};

}  // namespace qzsched
