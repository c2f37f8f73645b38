// The test-definition group of page 2: typed reads of the process values, unit codes and the calibration and
// compensation values the page shows, and the write of the stiffness limit set point. It creates no items of its
// own: the page base binds its controls' items to it. Reads take the item's current value without a device read.
#pragma once

#include <QString>

#include "device/ZltGroup.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvP2TestDefSI.h"

namespace quazle {

class ZltGroupFcfvP2TestDefSI
    : public GroupBase<IFcfvP2TestDefSI, ZltGroupFcfvP2TestDefSI, ZltGroupFcfvP2TestDefSI, zlt::ZltGroup> {
public:
    // Page 2's controls whose items carry the volume flow and its unit (found by control id, since the item
    // behind them is the volume or the gas standard volume one).
    static constexpr int kVolumeFlowControlId = 1019;
    static constexpr int kVolumeFlowUnitsControlId = 1024;

    ZltGroupFcfvP2TestDefSI();
    ~ZltGroupFcfvP2TestDefSI() override;

    float GetTransVarMassFlow() override;
    int GetMassFlowUnitCode() override;
    float GetTransVarVolFlow() override;
    int GetVolFlowUnitCode() override;
    float GetTransVarDens() override;
    int GetDensUnitCode() override;
    float GetTransVarTemp() override;
    int GetTempUnitCode() override;
    float GetTransVarPres() override;
    int GetPresUnitCode() override;
    float GetDCoef() override;
    float GetTempDamping() override;
    float GetMassFlowCutoff() override;
    float GetFlowPresFactor() override;
    float GetDensPresFactor() override;
    float GetZeroPresFactor() override;
    bool GetEnablePres() override;
    float GetDensFDCal() override;
    float GetFD() override;
    // Stages the set point as text (the server converts it to the item's type) and writes every pending item of
    // the group at once. Returns the write's result; ZLTPRO_E_ITEM_NOT_FOUND when the group has no set-point item
    // (the other pending items are still written).
    HRESULT SetStiffnessLimitSetPoint(QString value) override;
    float GetBrelithFTG() override;
    float GetBrelithFFQ() override;
    float GetBrelithDTG() override;
    float GetBrelithDFQ1() override;
    float GetBrelithDFQ2() override;
    float GetFRFToneSpacingMult() override;
    float GetFRFFreqDriftLimit() override;
    float GetFRFMaxCurrentMA() override;
    float GetFRFKFQ2() override;
    float GetFRFToneLevel() override;
    float GetFRFToneRampTime() override;
    float GetFRFBLCoeff() override;
    float GetFRFDriveTarget() override;
    float GetFRFDrivePCoeff() override;

private:
    float ProcessValue(zlt::ClientSideItem* item, const QString& logName);
    float ProcessValue(const QString& itemVarName);
    int UnitCode(const QString& itemVarName);
    float CachedFloat(const QString& itemVarName);
};

}  // namespace quazle
