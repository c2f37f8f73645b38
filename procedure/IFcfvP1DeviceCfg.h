// The operations of the two device-configuration groups. Every operation has a default answer, so a group that
// does not provide one still answers: ZLTPRO_E_UNEXPECTED for a result code, false, 0.0, or -1 for an integer.
#pragma once

#include <QString>

#include "platform/HResult.h"

namespace quazle {

using zlt::HRESULT;

// Page 1's own group: no operations; page 1 uses its ZltGroup side only.
struct IFcfvP1DeviceCfg {
    virtual ~IFcfvP1DeviceCfg() = default;
};

// The group of the page-1 reading thread. Text operations fill their argument and return a result code.
struct IFcfvP1DeviceCfgThread {
    virtual ~IFcfvP1DeviceCfgThread() = default;

    virtual HRESULT SetDensCutoff(QString /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetDensCutoff(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetCurZero(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetFactoryZero(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetHartDeviceID(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetSensorModel(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetSensorSerial(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetDuvaVezOdozod(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual float GetStiffnessLimit() { return 0.0f; }
    virtual float GetFlowPresFactor() { return 0.0f; }
    virtual float GetDensPresFactor() { return 0.0f; }
    virtual float GetDCoef() { return 0.0f; }
    virtual float GetFD() { return 0.0f; }
    virtual HRESULT GetSerialNumber(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetTag(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetMassFlowDamping(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetMassFlowFactor(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetDensFactor(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetVolRateFactor(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetDensDamping(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetK1(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetK2(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetD1(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetD2(QString& /*text*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual bool IsFactoryZeroAvailable() { return false; }
};

}  // namespace quazle
