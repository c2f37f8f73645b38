// One simulated transmitter: its identity and configuration (the catalogue's items), the structural-integrity test
// it runs on its sensor, the result log it keeps, and the HART commands it answers. The test is a state machine on
// the Clock: its state is computed from clock time whenever the device is asked, so no thread ticks it.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/ItemCatalogue.h"
#include "platform/Clock.h"
#include "platform/HResult.h"
#include "platform/Variant.h"
#include "simulator/DeviceModels.h"
#include "simulator/SensorPhysics.h"

namespace plant {

// How the device reports its core processor's software revision (the programs accept all three).
enum class CpSwRevForm {
    Tenths,  // VT_I2, 36 for 3.6
    Float,   // VT_R4, 3.6
    Text,    // VT_BSTR, "3.6"
};

// The device stops its next run (or every run) with an abort code at a fraction of the run's duration; 0 aborts
// before any progress shows.
struct ScriptedAbort {
    double atFraction = 0.5;
    int code = 3;
    bool everyRun = false;
};

// One record of the transmitter's result log.
struct LoggedRun {
    int runNumber = 0;  // 0 marks an empty slot
    // Low 4 bits abort code; bits 4-6 the run's status, 0 when it completed and its data stand, 1 when it was
    // aborted and measured nothing; bit 7 failed or aborted.
    std::uint8_t resultByte = 0;
    std::uint32_t timeInitiatedHours = 0;  // power-on hours when the run started
    float lpoNormalized = 0;               // stiffness change against the factory calibration, percent
    float rpoNormalized = 0;
    int abortCode() const { return resultByte & 0x0F; }
    bool failed() const { return (resultByte & 0x80) != 0; }
};

struct DeviceConfig {
    QString id;  // the host's device id; item ids start "/DeviceID/<id>/"
    QString tag;
    Protocol protocol = Protocol::HART;
    int deviceType = 0x24;
    float swRev = 6.0f;  // as the device reports it (Fieldbus: ×100, e.g. 570)
    int cpType = 50;
    float cpSwRev = 4.0f;
    CpSwRevForm cpSwRevForm = CpSwRevForm::Tenths;
    int optionBoard = 0;
    int deviceRevision = 1;  // Fieldbus: 7 or more runs the interoperability-test (ITK) block layout
    std::int32_t serialNumber = 0;
    std::int32_t hartDeviceId = 0;
    std::int32_t cpDeviceId = 0;
    std::int32_t sensorSerial = 0;
    QString sensorModel;
    // The maker's name as the test program stores it with each run, so the host's export and the records agree.
    QString manufacturer = QStringLiteral("Tarsell, Inc.");
    QString plantServer;
    bool gsvEnabled = false;
    QString flowCal = QStringLiteral("1.00005.13");  // ten characters: factor and temperature coefficient
    QHash<QString, QString> params;                  // catalogue item name -> value text
    QHash<QString, zlt::VARTYPE> types;              // catalogue item name -> type the server reports
    SensorState sensor;
    double testDurationSeconds = 120;
    int runCounter = 0;
    int loggedRuns = 0;
    double powerOnHours = 17520;  // power-on hours when the plant starts; the logged history counts back from it
    // Hours since the device was last powered up, when that differs from powerOnHours: the power-on counter then
    // starts here, and the logged history, stamped in the earlier count, lies before the power-up.
    std::optional<double> hoursSincePowerUp;
    // Seconds after a run ends before its record appears in the result log (0: at once).
    double logDelaySeconds = 0;
    bool blockModeRefused = false;  // Fieldbus: writes of the diagnostic block's target mode are refused
    bool writeProtected = false;    // HART start refused with 7, item writes with E_ACCESSDENIED
    bool accessRestricted = false;  // HART start refused with 16
    bool startStalls = false;       // a started run never shows progress
    std::optional<ScriptedAbort> abort;
    std::uint64_t seed = 1;
};

// What a run looks like from outside, now.
struct TestStatus {
    bool running = false;
    int progress = 0;        // percent; 0 when idle
    int algorithmState = 0;  // 0 idle, 1..14 the phases of a run
    int abortCode = 0;       // of the last run; 0 completed
    int abortState = 0;      // state the last run ended in; 16 completed
    int counter = 0;         // last run number given out (above the newest record's when a run was lost)
    bool lpoOutOfLimits = false;
    bool rpoOutOfLimits = false;
    int outputState = 0;
    int mode = 0;  // start mode of the current or last run (1 outputs held, 6 measurement continues)
    float stiffnessLimit = 0.04f;
};

// An item of the device as an item id names it.
struct ItemRef {
    const zlt::CatalogueItem* item = nullptr;  // null: the raw HART frame
    int record = -1;                           // result-log record named by an index suffix of the item id
    bool isFrame() const { return item == nullptr; }
};

class SimulatedDevice {
public:
    static constexpr int kLogCapacity = 20;

    SimulatedDevice(DeviceConfig config, zlt::Clock::time_point epoch);
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const QString& id() const { return m_config.id; }
    Protocol protocol() const { return m_config.protocol; }
    int deviceType() const { return m_config.deviceType; }
    bool laterGeneration() const { return m_laterGeneration; }
    // A Fieldbus device with the interoperability-test block layout (TRANSDUCER1200 ... 1800).
    bool itk() const;
    // Identity and plant data that do not change while the plant runs.
    const DeviceConfig& config() const { return m_config; }

    // Whether the device has this catalogue item at all (later-generation items, block layout, protocol).
    bool hasItem(const zlt::CatalogueItem& item) const;
    zlt::VARTYPE canonicalType(const ItemRef& ref) const;
    bool writable(const ItemRef& ref) const;

    // The item's value now, in its canonical type.
    zlt::Variant read(const ItemRef& ref);
    // Writes a value as a client sends it; returns S_OK or the item error (OPC_E_BADTYPE, OPC_E_RANGE,
    // OPC_E_BADRIGHTS, E_ACCESSDENIED, E_FAIL).
    //
    // A run in progress belongs to the master (server object) that started it, as a transmitter busy with its own
    // test is held by the host that started it: a start from anyone is refused while it runs (HART: response code
    // 16 "Access Restricted"; Fieldbus: the block refuses the write with E_FAIL), and so is any command 245 or
    // output-state or enable write from another master, so nobody but its starter sets its outputs or aborts it.
    // Master 0 is no master in particular (tests, the local operator) and is never refused for being another.
    zlt::HRESULT write(const ItemRef& ref, const zlt::Variant& value, std::uint64_t master = 0);

    // Executes a raw HART command frame (command, byte count, data) and returns the reply frame (command, byte
    // count, response code, device status, data), which also becomes the frame item's value.
    std::vector<std::uint8_t> executeCommand(const std::vector<std::uint8_t>& request, std::uint64_t master = 0);
    std::vector<std::uint8_t> lastReply() const;
    void setLastReply(std::vector<std::uint8_t> reply);

    // --- for tests and the plant file ---
    TestStatus status();
    std::vector<LoggedRun> log();  // newest first
    void appendLoggedRun(const LoggedRun& run);
    RunMeasurement lastMeasurement();
    // The stored value of a catalogue item, and a way to change it regardless of access rights.
    zlt::Variant value(const QString& itemName);
    bool setValue(const QString& itemName, const zlt::Variant& value);
    SensorState sensor() const;
    void setCondition(SensorCondition condition, double severity);
    void scheduleAbort(std::optional<ScriptedAbort> abort);
    void setWriteProtected(bool on);
    void setAccessRestricted(bool on);
    void setStartStalls(bool on);
    void setTestDuration(double seconds);
    void setLogDelay(double seconds);
    // The test counter reads this much above the run numbers the result log gives: a transmitter that counts its
    // tests apart from numbering its logged runs.
    void setCounterOffset(int offset);
    void setBlockModeRefused(bool on);
    // The device is switched off and on: its power-on counter starts again at 0; the log keeps its records.
    void powerCycle();
    // Earlier-generation Fieldbus devices without the interoperability-test layout show the stiffness limit in
    // percent (4 for 0.04); every other device shows the fraction.
    bool limitInPercent() const;
    // Starts or aborts a run as the local operator would (mode 1 outputs held, 6 measurement continues).
    bool startTest(int mode);
    void abortTest(int code = 1);
    // Power-on time of the transmitter now, in seconds.
    std::uint32_t powerOnSeconds();

    // Asked before any start is accepted, with the device's id and the number the run will get. A host that keeps
    // the devices' state answers false when it cannot keep that number; the start is then refused as a start
    // while the device is busy is (HART: response code 16; Fieldbus: E_FAIL). Called with the device locked: it
    // must not use the device, but may call `state` for what saveState would give now. Null: every start is allowed.
    using StartGuard =
        std::function<bool(const QString& deviceId, int runNumber, const std::function<QJsonObject()>& state)>;
    void setStartGuard(StartGuard guard);

    // What the transmitter keeps while its host is away: its counter and result log, the values clients wrote
    // (limits, block mode, parameters), its outputs, the last run's results and its power-on time. A run in
    // progress is not kept, as after a power loss. restoreState takes what saveState gave for the same device (id,
    // device type, serial number and HART device id); false, with the reason, and nothing changed otherwise. A
    // state may also hold "counterReserved", a run number a host gave out before it could keep the run's end: the
    // counter goes on from there.
    QJsonObject saveState();
    bool restoreState(const QJsonObject& state, QString* error);
    // A number that changes whenever what saveState gives changes (its power-on time aside, which moves on by
    // itself): a host keeping a large plant encodes again only the devices whose number moved. A run whose end
    // has come is ended first.
    std::uint64_t stateRevision();

private:
    struct Run {
        zlt::Clock::time_point start;
        int mode = 1;
        double limit = 0.04;
        std::optional<ScriptedAbort> abort;
        bool stalls = false;
        std::uint64_t master = 0;  // who started it
    };
    // Whether a run in progress holds the device against this master.
    bool heldAgainstLocked(std::uint64_t master) const;

    std::size_t indexOf(const zlt::CatalogueItem* item) const;
    // Locks the device for a caller that reads or changes its test state, made first if it is not yet.
    std::unique_lock<std::mutex> touch();
    // The initial measurement and the logged history, made on the device's first contact rather than with the
    // plant: a plant of a hundred thousand devices starts without making the state of those nobody asks.
    void readyLocked();
    // The stored value at a catalogue position, and a change of it.
    zlt::Variant storedLocked(std::size_t index) const;
    // The value the device's configuration gives the item at a catalogue position; empty for other items.
    zlt::Variant configValue(std::size_t index) const;
    void putLocked(std::size_t index, zlt::Variant value);
    void advanceLocked(zlt::Clock::time_point now);
    void finishLocked(zlt::Clock::time_point at, int abortCode);
    double fractionLocked(zlt::Clock::time_point now) const;
    int progressLocked(zlt::Clock::time_point now) const;
    int algorithmStateLocked(zlt::Clock::time_point now) const;
    std::uint32_t powerOnSecondsLocked(zlt::Clock::time_point t) const;
    // Moves the records whose delay has passed into the log.
    void releaseLoggedLocked(zlt::Clock::time_point now);
    bool startLocked(int mode, zlt::Clock::time_point now, std::uint64_t master = 0);
    void abortLocked(int code, zlt::Clock::time_point now);
    zlt::Variant naturalValueLocked(const ItemRef& ref, zlt::Clock::time_point now);
    zlt::HRESULT storeLocked(const ItemRef& ref, const zlt::Variant& natural, zlt::Clock::time_point now,
                             std::uint64_t master = 0);
    LoggedRun recordLocked(int index) const;
    float stiffnessLimitLocked() const;
    ProcessConditions processLocked() const;
    std::vector<std::uint8_t> replyLocked(std::uint8_t command, std::uint8_t responseCode,
                                          const std::vector<std::uint8_t>& data) const;
    std::vector<std::uint8_t> command166Locked(const std::vector<std::uint8_t>& data, zlt::Clock::time_point now);
    std::vector<std::uint8_t> command245Locked(const std::vector<std::uint8_t>& data, zlt::Clock::time_point now,
                                               std::uint64_t master);
    std::vector<std::uint8_t> command252Locked(const std::vector<std::uint8_t>& data, zlt::Clock::time_point now);
    void generateHistoryLocked();
    QJsonObject saveStateLocked(zlt::Clock::time_point now) const;

    const DeviceConfig m_config;
    const zlt::Clock::time_point m_epoch;
    const bool m_laterGeneration;

    mutable std::mutex m_deviceLock;
    bool m_ready = false;  // readyLocked() has run
    // The natural values set by the plant file's parameters or written since, by catalogue position, ascending;
    // the others come from the configuration or the catalogue's defaults (which all devices share): a device does
    // not hold a copy of the whole catalogue.
    std::vector<std::pair<std::uint16_t, zlt::Variant>> m_own;
    std::set<std::size_t> m_written;  // catalogue positions a client (or setValue) wrote
    SensorState m_sensor;
    std::optional<Run> m_run;
    std::optional<ScriptedAbort> m_scriptedAbort;
    bool m_writeProtected;
    bool m_accessRestricted;
    bool m_startStalls;
    double m_testDuration;
    int m_counter = 0;
    std::uint64_t m_stateRevision = 1;  // see stateRevision(); moved on by every change of the kept state
    int m_mode = 0;
    int m_outputState = 0;
    int m_abortCode = 0;
    int m_abortState = 0;
    RunMeasurement m_lastMeasurement;
    // Newest first; at most kLogCapacity records, so a vector (an empty deque would allocate a block of its own).
    std::vector<LoggedRun> m_log;
    // Runs ended but not yet logged, with the time their record appears; oldest first.
    std::vector<std::pair<zlt::Clock::time_point, LoggedRun>> m_pendingLog;
    double m_logDelay;
    int m_counterOffset = 0;
    bool m_blockModeRefused;
    // The power-on counter reads m_powerOnHoursAt hours at m_powerOnFrom.
    zlt::Clock::time_point m_powerOnFrom;
    double m_powerOnHoursAt;
    int m_dataSetIndex = 0;
    int m_datalogIndex = 0;
    std::vector<std::uint8_t> m_lastReply;
    StartGuard m_startGuard;
};

}  // namespace plant
