// The scheduler's statistics group: the results of a finished test (stiffness, mass and damping of both pick-offs
// with their spread and air and water calibration values, the run counter, limit flags, abort code and state, and
// the later generation's mean process values). HART takes them from command 166 for the data set chosen by
// SetFCFVDataSet; Fieldbus reads them as items after the data set index was written.
#pragma once

#include "device/HartResponse.h"
#include "scheduler/device/ZltGroup.h"

namespace qzsched {

class ZltGroupFcfvP4DataCollect : public ZltGroup {
public:
    static inline const QString kDefaultGroupName = QStringLiteral("FCFV_P4_DATA_COLLECT");

    ZltGroupFcfvP4DataCollect(int protocol, const QString& deviceId, int hartDeviceType, zlt::IDataItemLookup* database,
                              int support, bool itk, const QString& groupName = kDefaultGroupName);

    // Means of the later test generation; 0 on HART without the support flag.
    virtual float GetDriveCurrentMean();
    virtual float GetDeltaTMean();
    virtual float GetTemperatureMean();
    virtual float GetDensityMean();
    virtual float GetDriveFreqMean();
    virtual float GetLPOFilterMean();
    virtual float GetRPOFilterMean();

    // index 0 mean, 1 standard deviation, 2 air calibration, 3 water calibration (Fieldbus; HART gives the value
    // of the chosen data set); any other index gives 0 at once.
    float GetStiffnessLPO(int index);
    float GetStiffnessRPO(int index);
    float GetMassLPO(int index);
    float GetMassRPO(int index);
    float GetDamping(int index);
    int GetFCFVCounter();
    int GetStiffLPOLimit();
    int GetStiffRPOLimit();
    // True when neither pick-off is out of its limit.
    bool GetStiffLimits();
    int GetAbortState();
    int GetAbortCode();
    // The stiffness limit in percent (4 when it cannot be had).
    float GetStiffnessLimitSetPoint();
    // Chooses the data set (0-255): HART reads it with command 166; Fieldbus writes the index where the device has
    // one (nothing is written otherwise).
    HRESULT SetFCFVDataSet(int dataSet);

private:
    float statistic(const char* quantity, int index, int hartValue);
    float hartValue(int i) const;
    const zlt::HartCommand166Head& head() const { return GetSupportFlag() ? m_pairReply.head : m_reply.head; }
    // A Fieldbus item through toInt; failure when missing or unreadable.
    int intItem(const char* item, int failure);

    zlt::HartCommand166Reply m_reply;
    zlt::HartCommand166PairReply m_pairReply;
};

}  // namespace qzsched
