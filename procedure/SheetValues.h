// How the page-1 reading thread hands the device's configuration to the wizard sheet. The sheet implements
// ISheetValues; the thread calls it from its own thread once, before it posts its completion to page 1, so an
// implementation takes the record as a whole copy and must not touch widgets there.
#pragma once

#include <QString>
#include <mutex>
#include <optional>
#include <vector>

namespace quazle {

// The device configuration as page 1 shows it. Texts are the items' values as text ("0" when unreadable).
struct SheetDeviceConfig {
    QString sensorModel;
    QString sensorSerialNumber;
    QString transmitterSerialNumber;
    // Read from the device on HART only; on Fieldbus page 1 fills the tag itself, so it is left unset.
    std::optional<QString> transmitterTag;
    QString hartDeviceId;
    QString flowCal;
    QString flowDamping;
    QString massFactor;
    QString densityFactor;
    QString volumeFactor;
    float fd = 0.0f;
    float densityTempCoeff = 0.0f;  // DCOEF
    float flowPressureFactor = 0.0f;
    float densityPressureFactor = 0.0f;
    QString densityDamping;
    QString k1;
    QString k2;
    QString d1;
    QString d2;
    QString currentZero;
    QString factoryZero;
    bool factoryZeroAvailable = false;

    friend bool operator==(const SheetDeviceConfig&, const SheetDeviceConfig&) = default;
};

class ISheetValues {
public:
    virtual ~ISheetValues() = default;
    // Called on the reading thread; the implementation copies what it keeps.
    virtual void SetDeviceConfiguration(const SheetDeviceConfig& config) = 0;
};

// Keeps every record it is handed (tests, and any caller that wants the values without a sheet).
class RecordingSheetValues : public ISheetValues {
public:
    void SetDeviceConfiguration(const SheetDeviceConfig& config) override;

    std::vector<SheetDeviceConfig> records() const;
    // The last record; empty when none arrived.
    std::optional<SheetDeviceConfig> last() const;

private:
    mutable std::mutex m_recordsLock;
    std::vector<SheetDeviceConfig> m_records;
};

}  // namespace quazle
