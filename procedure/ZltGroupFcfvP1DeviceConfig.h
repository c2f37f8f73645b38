// The device-configuration groups: page 1's own group (no items; the page binds its controls to it) and the group
// of the page-1 reading thread, which reads the device's identity and calibration values.
#pragma once

#include <QString>

#include "device/ZltGroup.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvP1DeviceCfg.h"

namespace quazle {

class ZltGroupFcfvP1DeviceConfig
    : public GroupBase<IFcfvP1DeviceCfg, ZltGroupFcfvP1DeviceConfig, ZltGroupFcfvP1DeviceConfig, zlt::ZltGroup> {
public:
    ZltGroupFcfvP1DeviceConfig();
    ~ZltGroupFcfvP1DeviceConfig() override;
};

class ZltGroupFcfvP1DeviceConfigThread : public GroupBase<IFcfvP1DeviceCfgThread, ZltGroupFcfvP1DeviceConfigThread,
                                                          ZltGroupFcfvP1DeviceConfigThread, zlt::ZltGroup> {
public:
    ZltGroupFcfvP1DeviceConfigThread();
    ~ZltGroupFcfvP1DeviceConfigThread() override;

    HRESULT SetDensCutoff(QString text) override;
    HRESULT GetDensCutoff(QString& text) override;
    HRESULT GetCurZero(QString& text) override;
    HRESULT GetFactoryZero(QString& text) override;
    HRESULT GetHartDeviceID(QString& text) override;
    HRESULT GetSensorModel(QString& text) override;
    HRESULT GetSensorSerial(QString& text) override;
    HRESULT GetDuvaVezOdozod(QString& text) override;
    float GetStiffnessLimit() override;
    float GetFlowPresFactor() override;
    float GetDensPresFactor() override;
    float GetDCoef() override;
    float GetFD() override;
    HRESULT GetSerialNumber(QString& text) override;
    HRESULT GetTag(QString& text) override;
    HRESULT GetMassFlowDamping(QString& text) override;
    HRESULT GetMassFlowFactor(QString& text) override;
    HRESULT GetDensFactor(QString& text) override;
    HRESULT GetVolRateFactor(QString& text) override;
    HRESULT GetDensDamping(QString& text) override;
    HRESULT GetK1(QString& text) override;
    HRESULT GetK2(QString& text) override;
    HRESULT GetD1(QString& text) override;
    HRESULT GetD2(QString& text) override;
    bool IsFactoryZeroAvailable() override;

    // "HART_DEVICE_ID" on the devices without a separate core processor (0x33, 0x34), else "HART_DEVICE_ID_CP".
    static QString HartDeviceIdItemName(int deviceType);

private:
    // The item's value as text. presetZero: the text is "0" until a value replaces it. A missing item logs and
    // leaves the text; a value that does not convert gives "0" and the conversion's code.
    HRESULT ItemText(const QString& itemVarName, QString& text, bool presetZero);
    float ItemFloat(const QString& itemVarName);

    int m_nDeviceType = 0;
};

}  // namespace quazle
