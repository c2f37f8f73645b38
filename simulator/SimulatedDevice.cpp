/*
 * Models one transmitter whose items are read and written and whose command frames are executed.
 * No timer drives it: calls that need current values take m_deviceLock and let advanceLocked() end
 * a run or release log records that have fallen due. startLocked() creates the run, and
 * finishLocked() turns it into a measurement, a counter step and a pending log record. Item values
 * come from three layers: what was set on this device, its configuration, and the shared catalogue
 * defaults. Members named with Locked expect the caller to hold the lock, which is not recursive,
 * so they must not call the public methods that take it.
 */
#include "simulator/SimulatedDevice.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace plant {

using zlt::Clock;
using zlt::HRESULT;
using zlt::Variant;
using zlt::VARTYPE;

namespace {

// What a catalogue item is to the device model, beyond a stored value.
enum class Role {
    Stored,
    CpSwRev,
    Progress,
    AlgState,
    AbortCode,
    AbortState,
    Counter,
    LpoFlag,
    RpoFlag,
    StatFixed,     // one quantity of one data set
    StatSelected,  // one quantity; on Fieldbus of the data set selected by QZ_DATASET_INDEX
    LogRunNumber,
    LogResult,
    LogAbortCode,
    LogTime,
    LogLpo,
    LogRpo,
    LogIndex,
    PowerOnTime,
    TimeUntilNextRun,
    EnableQz,
    EnableFrf,
    DataSetIndex,
    OutputState,
    StiffnessLimit,
    BlockMode,
    Alias,  // the older name of a process value
};

// What roles() works out for one catalogue item. quantity and dataSet mean something for the two
// Stat roles only, and aliasOf for Alias only; laterOnly is filled in for every item.
struct ItemRole {
    Role role = Role::Stored;
    int quantity = 0;
    int dataSet = 0;
    std::size_t aliasOf = 0;
    bool laterOnly = false;
};

int dataSetOfSuffix(const QString& s) {
    if (s == "MEAN") return 0;
    if (s == "STD_DEV") return 1;
    if (s == "CAL_AIR" || s == "AIR") return 2;
    return 3;  // CAL_WATER, WATER
}

// Items that only a transmitter of the later test generation has.
bool laterGenerationOnly(const zlt::CatalogueItem& item) {
    // These names are exempt from the version rule below: whatever their sinceVersion, they do not
    // require the later generation. QZ_DATASET_INDEX is the opposite case and requires it whatever
    // its version.
    static const QStringList general = {"GSV_VALUE", "GSV_UNIT_CODE", "ENABLE_GSV",
                                        "CP_SW_REV", "CP_TYPE",       "FACTORY_ZERO"};
    if (item.itemName == "QZ_DATASET_INDEX") return true;
    return item.sinceVersion >= 2 && !general.contains(item.itemName);
}

// Parallel to the catalogue: entry i describes item i. The table is built once, on first use, and
// shared by all devices. An exact name is tried first, then the two statistics patterns, then the
// aliases; a name that matches none of them stays Stored.
const std::vector<ItemRole>& roles() {
    static const std::vector<ItemRole> table = [] {
        const auto& items = zlt::ItemCatalogue::builtIn().items();
        static const QHash<QString, Role> byName = {
            {"CP_SW_REV", Role::CpSwRev},
            {"ALG_PROGRESS", Role::Progress},
            {"CUR_ALG_STATE", Role::AlgState},
            {"ABORT_CODE", Role::AbortCode},
            {"ALG_STATE_ABORT", Role::AbortState},
            {"VALIDATION_COUNTER", Role::Counter},
            {"LPO_STIFFNESS_OUT_OFF_LIMITS", Role::LpoFlag},
            {"RPO_STIFFNESS_OUT_OFF_LIMITS", Role::RpoFlag},
            {"FCF_RUN_NUMBER_", Role::LogRunNumber},
            {"FCF_TEST_RESULT_", Role::LogResult},
            {"FCF_ABORT_CODE_", Role::LogAbortCode},
            {"FCF_TIME_HRS_", Role::LogTime},
            {"FCF_LPO_NORM_DATA_", Role::LogLpo},
            {"FCF_RPO_NORM_DATA_", Role::LogRpo},
            {"FCF_DATALOG_INDEX", Role::LogIndex},
            {"POWER_ON_TIME", Role::PowerOnTime},
            {"TIME_UNTIL_NEXT_RUN", Role::TimeUntilNextRun},
            {"ENABLE_QZ", Role::EnableQz},
            {"ENABLE_FRF_QZ", Role::EnableFrf},
            {"ENABLE_ITK_FRF_QZ", Role::EnableFrf},
            {"QZ_DATASET_INDEX", Role::DataSetIndex},
            {"OUTPUT_STATE_QZ", Role::OutputState},
            {"STIFFNESS_LIMIT_SETPOINT", Role::StiffnessLimit},
            {"FF_MODE_BLK_TARGET", Role::BlockMode},
        };
        static const QHash<QString, QString> aliases = {
            {"TRANSVAR_MASS_FLOW", "MASS_FLOW_VALUE"}, {"TRANSVAR_VOL_FLOW", "VOL_FLOW_VALUE"},
            {"TRANSVAR_DENS", "DENS_VALUE"},           {"TRANSVAR_TEMP", "TEMP_VALUE"},
            {"TRANSVAR_PRES", "PRES_VALUE"},
        };
        // The order of this list and the next is that of enum Quantity, because a name's position
        // becomes its quantity number. This list starts at kLpoStiffness (0), the next one at
        // kDriveCurrent (5).
        static const QStringList fixedQuantities = {"LPO_STIFFNESS", "RPO_STIFFNESS", "DAMPING", "LPO_MASS",
                                                    "RPO_MASS"};
        static const QStringList selectedQuantities = {"DRIVE_CURRENT", "DELTAT",     "TEMPERATURE", "DENSITY",
                                                       "DRIVE_FREQ",    "LPO_FILTER", "RPO_FILTER"};
        const QRegularExpression fixedRe("^(" + fixedQuantities.join('|') + ")_(MEAN|STD_DEV|CAL_AIR|CAL_WATER)$");
        const QRegularExpression selectedRe("^(" + selectedQuantities.join('|') + ")_(MEAN|STD_DEV|AIR|WATER)$");

        std::vector<ItemRole> t(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const QString& name = items[i].itemName;
            ItemRole& r = t[i];
            r.laterOnly = laterGenerationOnly(items[i]);
            if (auto it = byName.constFind(name); it != byName.constEnd()) {
                r.role = *it;
            } else if (auto m = fixedRe.match(name); m.hasMatch()) {
                r.role = Role::StatFixed;
                r.quantity = int(fixedQuantities.indexOf(m.captured(1)));
                r.dataSet = dataSetOfSuffix(m.captured(2));
            } else if (auto m2 = selectedRe.match(name); m2.hasMatch()) {
                r.role = Role::StatSelected;
                // DRIVE_FREQ is at position 4 of its list, so it becomes 5 + 4 = 9, which is
                // kDriveFrequency.
                r.quantity = kDriveCurrent + int(selectedQuantities.indexOf(m2.captured(1)));
                r.dataSet = dataSetOfSuffix(m2.captured(2));
            } else if (aliases.contains(name)) {
                r.role = Role::Alias;
                const auto* target = zlt::ItemCatalogue::builtIn().find(aliases.value(name));
                // The distance from the start of the item array is the index. An alias whose
                // target is not in the catalogue points to itself and so reads its own stored
                // value.
                r.aliasOf = target ? std::size_t(target - items.data()) : i;
            }
        }
        return t;
    }();
    return table;
}

// An unknown name gives the largest std::size_t, which fails the callers' "index < size" tests.
std::size_t catalogueIndex(const QString& name) {
    const auto& cat = zlt::ItemCatalogue::builtIn();
    const auto* item = cat.find(name);
    return item ? std::size_t(item - cat.items().data()) : std::size_t(-1);
}

Variant fromText(VARTYPE vt, const QString& text);

// Every item's default value, in its natural type: the values a device holds until its plant file or a client
// sets one, shared by all devices.
const std::vector<Variant>& catalogueDefaults() {
    static const std::vector<Variant> table = [] {
        const auto& items = zlt::ItemCatalogue::builtIn().items();
        std::vector<Variant> t(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) t[i] = fromText(items[i].vt, items[i].defaultValue);
        return t;
    }();
    return table;
}

// Gives an empty Variant when the number cannot be expressed in the wanted type.
Variant numberAs(VARTYPE vt, double v) {
    if (vt == zlt::VT_R4) return Variant::fromR4(float(v));
    Variant out;
    if (Variant::fromR8(v).changeType(vt, &out)) return out;
    return Variant();
}

// The outcome of the conversion is not returned. The constructor and restoreState() ask isEmpty()
// of the result instead to find a text that could not be read.
Variant fromText(VARTYPE vt, const QString& text) {
    Variant out;
    if (vt == zlt::VT_BSTR) return Variant::fromBstr(text);
    Variant::fromBstr(text).changeType(vt, &out);
    return out;
}

// A value in another type, the way the host's server reports it; texts of floats read as a person writes them.
Variant convertTo(const Variant& v, VARTYPE vt) {
    if (v.vt() == vt) return v;
    // Seven significant digits hide the error of widening a float: 0.1f reads "0.1" and not
    // "0.1000000015".
    if (vt == zlt::VT_BSTR && v.vt() == zlt::VT_R4)
        return Variant::fromBstr(QString::number(double(v.fltVal()), 'g', 7));
    Variant out;
    v.changeType(vt, &out);
    return out;
}

// A value that is no number counts as 0.0, so callers cannot tell the two apart.
double asDouble(const Variant& v) {
    Variant d;
    return v.changeType(zlt::VT_R8, &d) ? d.dblVal() : 0.0;
}

// High byte first, as are the other put helpers. Just the low 16 bits are kept: 70000 goes out as
// 4464, the bytes 0x11 0x70.
void putU16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void putU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
void putFloat(std::vector<std::uint8_t>& b, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(b, bits);
}
// Reads four bytes, high byte first, without a bounds check: the caller must have made sure that
// at + 4 does not exceed the size.
float getFloat(const std::vector<std::uint8_t>& d, std::size_t at) {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = (bits << 8) | d[at + k];
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// HART response codes the device gives.
enum : std::uint8_t {
    RC_OK = 0,
    RC_INVALID_SELECTION = 2,
    RC_TOO_FEW_DATA_BYTES = 5,
    RC_TRANSMITTER_SPECIFIC = 6,
    RC_WRITE_PROTECT = 7,
    RC_ENABLE_OUT_OF_RANGE = 9,
    RC_OUTPUT_STATE_OUT_OF_RANGE = 10,
    RC_LIMIT_OUT_OF_RANGE = 11,
    RC_ACCESS_RESTRICTED = 16,
    RC_NOT_IMPLEMENTED = 64,
};

constexpr int kCompletedState = 16;
// Bits 4-6 of a logged run's result byte: 0 for a run whose data stand, this for one that was aborted.
constexpr std::uint8_t kAbortedRunStatus = 1 << 4;

}  // namespace

SimulatedDevice::SimulatedDevice(DeviceConfig config, Clock::time_point epoch)
    : m_config(std::move(config)),
      m_epoch(epoch),
      m_laterGeneration(runsLaterGeneration(m_config.deviceType, m_config.swRev, m_config.cpType, m_config.cpSwRev)),
      m_sensor(m_config.sensor),
      m_scriptedAbort(m_config.abort),
      m_writeProtected(m_config.writeProtected),
      m_accessRestricted(m_config.accessRestricted),
      m_startStalls(m_config.startStalls),
      m_testDuration(m_config.testDurationSeconds),
      m_logDelay(m_config.logDelaySeconds),
      m_blockModeRefused(m_config.blockModeRefused),
      m_powerOnFrom(epoch),
      m_powerOnHoursAt(m_config.hoursSincePowerUp.value_or(m_config.powerOnHours)) {
    // No lock is taken here, since no other thread can know the object yet. The data sets and the
    // run history are not made here either; readyLocked() makes them on first use.
    const auto& items = zlt::ItemCatalogue::builtIn().items();
    // The items the configuration gives (the device type, the tag, ...) are read from it (configValue()); the plant
    // file's parameters go over them.
    for (auto it = m_config.params.constBegin(); it != m_config.params.constEnd(); ++it) {
        const std::size_t i = catalogueIndex(it.key());
        if (i < items.size()) {
            Variant v = fromText(items[i].vt, it.value());
            // A parameter with an unknown name or an unreadable text is skipped. The ones taken
            // are not entered in m_written, so saveState() leaves them out and a later change of
            // the plant file still takes effect.
            if (!v.isEmpty()) putLocked(i, std::move(v));
        }
    }
    // The counter must cover the history that is generated later, so that its run numbers start at
    // 1 or above. With a runCounter of 0 and three logged runs it becomes 3, and the records get
    // the numbers 1, 2 and 3.
    m_counter = std::max(m_config.runCounter, m_config.loggedRuns);
}

// The lock travels to the caller and is held until the caller's variable goes out of scope. The
// result must therefore be kept in a named variable; a discarded one would unlock at once.
std::unique_lock<std::mutex> SimulatedDevice::touch() {
    std::unique_lock lock(m_deviceLock);
    readyLocked();
    return lock;
}

void SimulatedDevice::readyLocked() {
    if (m_ready) return;
    m_ready = true;
    // Every caller that could change what this is made from (the sensor, the values, the counter) touched the
    // device first, so it is made as the plant file describes it.
    // Before any run the data sets hold the factory calibration only.
    m_lastMeasurement = measureRun(m_sensor, 0, processLocked(), stiffnessLimitLocked(), m_config.seed);
    for (int set : {0, 1, 4, 5}) m_lastMeasurement.dataSets[std::size_t(set)].fill(0);
    m_lastMeasurement.lpoChangePercent = m_lastMeasurement.rpoChangePercent = 0;
    m_lastMeasurement.lpoOutOfLimits = m_lastMeasurement.rpoOutOfLimits = false;
    // Has to come after the zeroing above: the newest generated run leaves its own measurement in
    // m_lastMeasurement, and the zeros would wipe it out.
    generateHistoryLocked();
}

// Looks in three places, nearest first: the values set on this device, then the configuration,
// then the catalogue default. m_own is kept sorted by index, which the binary search relies on.
// The index must be inside the catalogue.
Variant SimulatedDevice::storedLocked(std::size_t index) const {
    const auto it = std::lower_bound(m_own.begin(), m_own.end(), index,
                                     [](const auto& entry, std::size_t i) { return entry.first < i; });
    if (it != m_own.end() && it->first == index) return it->second;
    if (Variant v = configValue(index); !v.isEmpty()) return v;
    return catalogueDefaults()[index];
}

// An empty result means that the configuration says nothing about this item. The value is made
// from m_config at each call and not copied into m_own, which keeps a device that was never
// written to small.
Variant SimulatedDevice::configValue(std::size_t index) const {
    enum class Field {
        None,
        DeviceType,
        SwRev,
        OptionBoard,
        CpType,
        Serial,
        HartId,
        CpId,
        SensorSerial,
        SensorModel,
        Tag,
        Gsv,
        FlowCal,
        FlowCal2
    };
    // Which item belongs to which field is the same for all devices, so the table is shared. The
    // values are read from this device's own m_config below.
    static const std::vector<Field> fields = [] {
        const std::pair<const char*, Field> names[] = {
            {"DEVICE_TYPE", Field::DeviceType},   {"SW_REV", Field::SwRev},
            {"OPTION_BOARD", Field::OptionBoard}, {"CP_TYPE", Field::CpType},
            {"SERIAL_NUMBER", Field::Serial},     {"HART_DEVICE_ID", Field::HartId},
            {"HART_DEVICE_ID_CP", Field::CpId},   {"SENSOR_SN_NUMBER", Field::SensorSerial},
            {"SENSOR_MODEL", Field::SensorModel}, {"TAG", Field::Tag},
            {"ENABLE_GSV", Field::Gsv},           {"FLOCAL", Field::FlowCal},
            {"FF_FLOCAL2", Field::FlowCal2},
        };
        std::vector<Field> t(catalogueDefaults().size(), Field::None);
        for (const auto& [name, field] : names)
            if (const std::size_t i = catalogueIndex(QString::fromLatin1(name)); i < t.size()) t[i] = field;
        return t;
    }();
    const bool ff = m_config.protocol == Protocol::FF;
    Variant v;
    switch (fields[index]) {
        case Field::None:
            return v;
        case Field::DeviceType:
            v = Variant::fromI4(m_config.deviceType);
            break;
        case Field::SwRev:
            v = Variant::fromR4(m_config.swRev);
            break;
        case Field::OptionBoard:
            v = Variant::fromI4(m_config.optionBoard);
            break;
        case Field::CpType:
            v = Variant::fromI4(m_config.cpType);
            break;
        case Field::Serial:
            v = Variant::fromI4(m_config.serialNumber);
            break;
        case Field::HartId:
            v = Variant::fromI4(m_config.hartDeviceId);
            break;
        case Field::CpId:
            v = Variant::fromI4(m_config.cpDeviceId);
            break;
        case Field::SensorSerial:
            v = Variant::fromI4(m_config.sensorSerial);
            break;
        case Field::SensorModel:
            v = Variant::fromBstr(m_config.sensorModel);
            break;
        case Field::Tag:
            v = Variant::fromBstr(m_config.tag.left(8));  // a HART tag holds eight characters
            break;
        case Field::Gsv:
            v = Variant::fromBool(m_config.gsvEnabled);
            break;
        case Field::FlowCal:
            // A Fieldbus transmitter keeps the ten-character calibration text in two parameters.
            v = Variant::fromBstr(ff ? m_config.flowCal.left(6) : m_config.flowCal);
            break;
        case Field::FlowCal2:
            // Takes characters 7 to 10, where FLOCAL on Fieldbus keeps the first six: "0123456789"
            // is split into "012345" and "6789". A text of six characters or fewer leaves this
            // item an empty text.
            v = Variant::fromBstr(m_config.flowCal.mid(6, 4));
            break;
    }
    return convertTo(v, zlt::ItemCatalogue::builtIn().items()[index].vt);
}

// Replaces the entry or inserts it at its sorted place, which storedLocked() needs for its search.
// The index is kept in 16 bits, so the catalogue must not grow beyond 65536 items. Raising
// m_stateRevision is left to the caller.
void SimulatedDevice::putLocked(std::size_t index, Variant value) {
    const auto it = std::lower_bound(m_own.begin(), m_own.end(), index,
                                     [](const auto& entry, std::size_t i) { return entry.first < i; });
    if (it != m_own.end() && it->first == index)
        it->second = std::move(value);
    else
        m_own.emplace(it, std::uint16_t(index), std::move(value));
}

bool SimulatedDevice::itk() const { return m_config.protocol == Protocol::FF && m_config.deviceRevision >= 7; }

// Pointer arithmetic: item must point into the built-in catalogue's own array. The address of a
// copy would give a meaningless index.
std::size_t SimulatedDevice::indexOf(const zlt::CatalogueItem* item) const {
    return std::size_t(item - zlt::ItemCatalogue::builtIn().items().data());
}

// Decides by protocol first, then by test generation, then by block layout. An item that fails one
// test does not exist on this device, as opposed to one that exists but cannot be written.
bool SimulatedDevice::hasItem(const zlt::CatalogueItem& item) const {
    if (m_config.protocol == Protocol::HART ? !item.hasHART() : !item.hasFF()) return false;
    if (roles()[indexOf(&item)].laterOnly && !m_laterGeneration) return false;
    if (m_config.protocol == Protocol::FF) {
        // The interoperability-test layout renumbers the transducer blocks; each device has one layout only.
        static const QRegularExpression itkBlock("^TRANSDUCER1[2468]00/");
        // An item in block TRANSDUCER1200, 1400, 1600 or 1800 needs a Fieldbus device of revision
        // 7 or higher.
        if (itkBlock.match(item.itemFFName).hasMatch() && !itk()) return false;
    }
    return true;
}

// The type a client sees, which may differ from the catalogue type in which values are stored. A
// type set in the plant file comes before the form chosen for CP_SW_REV, and that comes before the
// catalogue type.
VARTYPE SimulatedDevice::canonicalType(const ItemRef& ref) const {
    if (ref.isFrame()) return zlt::VT_ARRAY | zlt::VT_UI1;
    if (auto it = m_config.types.constFind(ref.item->itemName); it != m_config.types.constEnd()) return *it;
    if (roles()[indexOf(ref.item)].role == Role::CpSwRev) {
        switch (m_config.cpSwRevForm) {
            case CpSwRevForm::Tenths:
                return zlt::VT_I2;
            case CpSwRevForm::Float:
                return zlt::VT_R4;
            case CpSwRevForm::Text:
                return zlt::VT_BSTR;
        }
    }
    return ref.item->vt;
}

bool SimulatedDevice::writable(const ItemRef& ref) const { return ref.isFrame() || ref.item->writable; }

// Adds the time since m_powerOnFrom to the hours that had already accumulated then: 1.5 hours and
// 30 seconds more give 5430. The lower clamp keeps a time before m_powerOnFrom from turning
// negative, which an unsigned result could not hold.
std::uint32_t SimulatedDevice::powerOnSecondsLocked(Clock::time_point t) const {
    const double since = std::chrono::duration<double>(t - m_powerOnFrom).count();
    // The counter is 32 bits of seconds: it stops at its end rather than wrap (about 136 years).
    const double seconds = std::clamp(m_powerOnHoursAt * 3600.0 + since, 0.0, double(UINT32_MAX));
    return std::uint32_t(seconds);
}

// Such devices show the stiffness limit to clients in percent, while the stored value stays a
// fraction. read() multiplies by 100 and write() divides by 100, so a stored 0.04 is seen as 4;
// both must keep asking this same question.
bool SimulatedDevice::limitInPercent() const {
    return m_config.protocol == Protocol::FF && !m_laterGeneration && !itk();
}

// Moves records that are due from the pending queue, oldest first, to the log, newest first. Only
// the front of the queue is examined, so a record waits for the ones ahead of it even if its own
// time has come. Past kLogCapacity the oldest records drop out.
void SimulatedDevice::releaseLoggedLocked(Clock::time_point now) {
    while (!m_pendingLog.empty() && m_pendingLog.front().first <= now) {
        m_log.insert(m_log.begin(), m_pendingLog.front().second);
        m_pendingLog.erase(m_pendingLog.begin());
        // The kept state tells how many records are still to come.
        ++m_stateRevision;
    }
    while (int(m_log.size()) > kLogCapacity) m_log.pop_back();
}

std::uint32_t SimulatedDevice::powerOnSeconds() {
    std::lock_guard lock(m_deviceLock);
    return powerOnSecondsLocked(Clock::instance().now());
}

// The limit as a fraction. The fallback of 0.04 applies only if the catalogue has no such item.
float SimulatedDevice::stiffnessLimitLocked() const {
    static const std::size_t i = catalogueIndex("STIFFNESS_LIMIT_SETPOINT");
    return i < catalogueDefaults().size() ? float(asDouble(storedLocked(i))) : 0.04f;
}

ProcessConditions SimulatedDevice::processLocked() const {
    ProcessConditions p;
    static const std::size_t d = catalogueIndex("DENS_VALUE");
    static const std::size_t t = catalogueIndex("TEMP_VALUE");
    if (d < catalogueDefaults().size()) p.density = asDouble(storedLocked(d));
    if (t < catalogueDefaults().size()) p.temperature = asDouble(storedLocked(t));
    return p;
}

// The share of the test time that has passed, 0 without a run. The duration is taken as at least
// one second, which also rules out a division by zero.
double SimulatedDevice::fractionLocked(Clock::time_point now) const {
    if (!m_run) return 0;
    const double elapsed = std::chrono::duration<double>(now - m_run->start).count();
    return std::clamp(elapsed / std::max(1.0, m_testDuration), 0.0, 1.0);
}

// A run that has started shows at least 1, even at 0.4 % of its time, so 0 means either no run or
// a run that stalls.
int SimulatedDevice::progressLocked(Clock::time_point now) const {
    if (!m_run || m_run->stalls) return 0;
    return std::clamp(int(fractionLocked(now) * 100.0), 1, 100);
}

int SimulatedDevice::algorithmStateLocked(Clock::time_point now) const {
    if (!m_run) return 0;
    if (m_run->stalls) return 1;
    // Starting, drive tone up, ten measurement tones, tone down, computing.
    const double f = fractionLocked(now);
    if (f < 0.05) return 1;
    if (f < 0.10) return 2;
    // Each of the ten tones lasts 8 % of the run. At 55 % this gives 3 + int(0.45 / 0.08) = 3 + 5
    // = 8. The cap of 9 keeps rounding just below 90 % from yielding 13, the number of the next
    // phase.
    if (f < 0.90) return 3 + std::min(9, int((f - 0.10) / 0.08));
    if (f < 0.95) return 13;
    return 14;
}

// Brings the device up to the given moment. It has to run before a value is read or a request is
// judged, because a run does not end by itself. Events are dated to when they were due, not to
// when somebody asked.
void SimulatedDevice::advanceLocked(Clock::time_point now) {
    releaseLoggedLocked(now);
    if (!m_run) return;
    const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_testDuration));
    if (m_run->abort) {
        // With a duration of 120 s and atFraction 0.25 the run ends 30 s after its start, even if
        // the next call comes minutes later. This is tested before the normal end, so an abort at
        // fraction 1.0 wins over completion. It also ends a run that stalls.
        const auto at = m_run->start + std::chrono::duration_cast<Clock::duration>(duration * m_run->abort->atFraction);
        if (now >= at) {
            finishLocked(at, m_run->abort->code);
            return;
        }
    }
    // A run that stalls does not complete, however long it lasts; it takes an abort, a power cycle
    // or a restored state to end it.
    if (!m_run->stalls && now >= m_run->start + duration) finishLocked(m_run->start + duration, 0);
    // Needed a second time: with a log delay of zero, the run completed just above is due already
    // and enters the log in this same call.
    releaseLoggedLocked(now);
}

// Ends the run in progress; m_run must hold one. An abortCode of 0 means completion. Aborted runs
// count too: they raise the counter and get a log record, just without measured data.
void SimulatedDevice::finishLocked(Clock::time_point at, int abortCode) {
    ++m_stateRevision;
    // Has to be read before m_run is reset, since without a run the state is 0. It becomes the
    // abort state that tells how far the run had come.
    const int stateAtEnd = algorithmStateLocked(at);
    const Run run = *m_run;
    m_run.reset();
    ++m_counter;
    LoggedRun rec;
    rec.runNumber = m_counter;
    rec.timeInitiatedHours = powerOnSecondsLocked(run.start) / 3600;  // the device logs whole hours
    // The seed depends on the device and on the run number, so run 7 of a device gets the same
    // noise whenever it is computed. generateHistoryLocked() uses the same formula, and the two
    // must stay alike.
    const std::uint64_t seed = m_config.seed * 0x100000001B3ull + std::uint64_t(m_counter);
    // The limit is the one copied at the start. The sensor and the process values are taken as
    // they are now, so a condition set while the run was going on shows in its result.
    RunMeasurement m = measureRun(m_sensor, m_sensor.severity, processLocked(), run.limit, seed);
    if (abortCode == 0) {
        m_abortCode = 0;
        m_abortState = kCompletedState;
        // Bit 7 marks a run that did not pass: 0x00 for a pass, 0x80 for a side out of limits.
        rec.resultByte = std::uint8_t(m.passed() ? 0 : 0x80);
        rec.lpoNormalized = m.lpoChangePercent;
        rec.rpoNormalized = m.rpoChangePercent;
    } else {
        // An aborted run measured nothing; only the factory calibration stays in the data sets.
        m_abortCode = abortCode;
        m_abortState = stateAtEnd;
        for (int set : {0, 1, 4, 5}) m.dataSets[std::size_t(set)].fill(0);
        m.lpoChangePercent = m.rpoChangePercent = 0;
        m.lpoOutOfLimits = m.rpoOutOfLimits = false;
        // The low four bits carry the abort code: code 1 gives 0x80 | 0x10 | 0x01 = 0x91. A larger
        // code is cut in the record, while m_abortCode keeps it whole.
        rec.resultByte = std::uint8_t(0x80 | kAbortedRunStatus | (abortCode & 0x0F));
    }
    m_lastMeasurement = m;
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_logDelay));
    // The record goes through the queue even without a delay; releaseLoggedLocked() is what puts
    // it into the log. The delay counts from the end of the run, not from this call.
    m_pendingLog.emplace_back(at + delay, rec);
}

// Starts a run, or returns false and leaves the device unchanged if one is in progress, the device
// type cannot test, or the start guard says no. The range of mode and the write protection are the
// callers' business.
bool SimulatedDevice::startLocked(int mode, Clock::time_point now, std::uint64_t master) {
    if (m_run || !canRunTest(m_config.deviceType, m_config.cpType)) return false;
    // The guard is told the number that finishLocked() will give this run, and can ask for the
    // state as it is before the start. It runs with m_deviceLock held, hence the callback into
    // saveStateLocked(); calling saveState() or another locking method of this device from the
    // guard would deadlock.
    if (m_startGuard && !m_startGuard(m_config.id, m_counter + 1, [&] { return saveStateLocked(now); })) return false;
    Run run;
    run.master = master;
    run.start = now;
    run.mode = mode;
    // Limit, scripted abort and stalling are copied into the run, so changing them later affects
    // the next run and not this one.
    run.limit = stiffnessLimitLocked();
    run.abort = m_scriptedAbort;
    run.stalls = m_startStalls;
    // An abort meant for one run is used up by this start; the run keeps its own copy. One marked
    // everyRun stays for the runs to come.
    if (m_scriptedAbort && !m_scriptedAbort->everyRun) m_scriptedAbort.reset();
    m_run = run;
    ++m_stateRevision;
    m_mode = mode;
    m_abortCode = 0;
    m_abortState = 0;
    m_lastMeasurement.lpoOutOfLimits = m_lastMeasurement.rpoOutOfLimits = false;
    advanceLocked(now);  // an abort scripted at the very start ends the run at once
    return true;
}

// Does nothing when no run is in progress, so switching off an idle test is harmless.
void SimulatedDevice::abortLocked(int code, Clock::time_point now) {
    if (m_run) finishLocked(now, code);
}

// Index 0 is the newest run. An index beyond the records gives a default LoggedRun instead of an
// error, so clients can read unfilled log positions.
LoggedRun SimulatedDevice::recordLocked(int index) const {
    if (index < 0 || index >= int(m_log.size())) return LoggedRun{};
    return m_log[std::size_t(index)];
}

void SimulatedDevice::generateHistoryLocked() {
    // Earlier runs, a month apart, on a sensor whose condition developed over that time.
    const int n = m_config.loggedRuns;
    // Goes from the oldest run to the newest, because each record is inserted at the front. With a
    // counter of 12 and three logged runs, k = 3, 2, 1 gives the numbers 10, 11 and 12, and 12
    // ends up first.
    for (int k = n; k >= 1; --k) {
        LoggedRun rec;
        rec.runNumber = m_counter - k + 1;
        if (rec.runNumber <= 0) continue;
        // Steps of 720 hours back from the present count. Where that would fall before the
        // device's first hour, it is held at 1: with 1000 hours and k = 2, 1000 - 1440 becomes 1.
        rec.timeInitiatedHours = std::uint32_t(std::max(1.0, m_config.powerOnHours - 720.0 * k));
        // The severity grows in equal steps and stays below today's value. With n = 3 the runs
        // have 1/4, 2/4 and 3/4 of it, so the next real run continues the trend.
        const double severity = m_sensor.severity * double(n - k + 1) / double(n + 1);
        const auto m = measureRun(m_sensor, severity, processLocked(), stiffnessLimitLocked(),
                                  m_config.seed * 0x100000001B3ull + std::uint64_t(rec.runNumber));
        rec.resultByte = std::uint8_t(m.passed() ? 0 : 0x80);
        rec.lpoNormalized = m.lpoChangePercent;
        rec.rpoNormalized = m.rpoChangePercent;
        m_log.insert(m_log.begin(), rec);
        // The newest made run also supplies the data sets and the state of completion, as if the
        // device had just finished it.
        if (k == 1) {
            m_lastMeasurement = m;
            m_abortState = kCompletedState;
            m_mode = 1;
        }
    }
    while (int(m_log.size()) > kLogCapacity) m_log.pop_back();
}

// Gives the value in the catalogue's type, before the percent scaling and the client's type are
// applied, which is the job of read(). The caller must have called advanceLocked() with the same
// time, or a run that is over would still appear to be going on.
Variant SimulatedDevice::naturalValueLocked(const ItemRef& ref, Clock::time_point now) {
    const std::size_t i = indexOf(ref.item);
    const ItemRole& r = roles()[i];
    const VARTYPE vt = ref.item->vt;
    // A negative record means that the reference names none; then the position last written to
    // FCF_DATALOG_INDEX applies.
    const int record = ref.record >= 0 ? ref.record : m_datalogIndex;
    switch (r.role) {
        case Role::Stored:
        case Role::StiffnessLimit:
        case Role::BlockMode:
            return storedLocked(i);
        case Role::Alias:
            return storedLocked(r.aliasOf);
        case Role::CpSwRev:
            return Variant::fromR4(m_config.cpSwRev);
        case Role::Progress:
            return numberAs(vt, progressLocked(now));
        case Role::AlgState:
            return numberAs(vt, algorithmStateLocked(now));
        case Role::AbortCode:
            return numberAs(vt, m_abortCode);
        case Role::AbortState:
            return numberAs(vt, m_abortState);
        case Role::Counter:
            // The offset falsifies only the number clients are shown here and in command 166.
            // m_counter, and with it the numbering of runs, stays as it is.
            return numberAs(vt, m_counter + m_counterOffset);
        case Role::LpoFlag:
            return numberAs(vt, m_lastMeasurement.lpoOutOfLimits ? 1 : 0);
        case Role::RpoFlag:
            return numberAs(vt, m_lastMeasurement.rpoOutOfLimits ? 1 : 0);
        case Role::StatFixed:
            return numberAs(vt, m_lastMeasurement.dataSets[std::size_t(r.dataSet)][std::size_t(r.quantity)]);
        case Role::StatSelected: {
            // On Fieldbus the data set in the item's name is ignored. With the index at 3,
            // DENSITY_MEAN yields the density of the water calibration, 0.998.
            const int set = m_config.protocol == Protocol::FF ? m_dataSetIndex : r.dataSet;
            return numberAs(vt, m_lastMeasurement.dataSets[std::size_t(set)][std::size_t(r.quantity)]);
        }
        case Role::LogRunNumber:
            return numberAs(vt, recordLocked(record).runNumber);
        case Role::LogResult:
            return numberAs(vt, recordLocked(record).resultByte);
        case Role::LogAbortCode:
            return numberAs(vt, recordLocked(record).abortCode());
        case Role::LogTime:
            return numberAs(vt, recordLocked(record).timeInitiatedHours);
        case Role::LogLpo:
            return numberAs(vt, recordLocked(record).lpoNormalized);
        case Role::LogRpo:
            return numberAs(vt, recordLocked(record).rpoNormalized);
        case Role::LogIndex:
            return numberAs(vt, m_datalogIndex);
        case Role::PowerOnTime:
            return numberAs(vt, powerOnSecondsLocked(now));
        case Role::TimeUntilNextRun: {
            static const std::size_t firstRun = catalogueIndex("FRF_QZ_FIRSTRUN_TIME");
            static const std::size_t recurring = catalogueIndex("FRF_QZ_RECUR_TIME");
            const double first = asDouble(storedLocked(firstRun));
            const double recur = asDouble(storedLocked(recurring));
            const double hours = std::chrono::duration<double>(now - m_epoch).count() / 3600.0;
            double left = 0;
            // Hours count from m_epoch. With a first run at 10 h and a recurrence of 24 h, 40 h
            // gives 24 - fmod(30, 24) = 18 hours left. Without a recurrence, 0 is left once the
            // first run is due.
            if (hours < first) {
                left = first - hours;
            } else if (recur > 0) {
                left = recur - std::fmod(hours - first, recur);
            }
            return numberAs(vt, std::floor(left));
        }
        case Role::EnableQz:
            // Mode 6 belongs to ENABLE_FRF_QZ, so during such a run this item reads 0 and the
            // other one reads 1.
            return numberAs(vt, m_run && m_run->mode != 6 ? m_run->mode : 0);
        case Role::EnableFrf:
            return numberAs(vt, m_run && m_run->mode == 6 ? 1 : 0);
        case Role::DataSetIndex:
            return numberAs(vt, m_dataSetIndex);
        case Role::OutputState:
            return numberAs(vt, m_outputState);
    }
    return Variant();
}

// Works in three steps: bring the device up to date, take the natural value, then convert it to
// what the client sees. A frame reference skips them and gives the reply of the last command.
Variant SimulatedDevice::read(const ItemRef& ref) {
    const auto lock = touch();
    if (ref.isFrame()) return Variant::fromBytes(m_lastReply);
    const auto now = Clock::instance().now();
    advanceLocked(now);
    Variant natural = naturalValueLocked(ref, now);
    const VARTYPE canonical = canonicalType(ref);
    if (roles()[indexOf(ref.item)].role == Role::StiffnessLimit && limitInPercent())
        natural = numberAs(ref.item->vt, asDouble(natural) * 100.0);
    if (roles()[indexOf(ref.item)].role == Role::CpSwRev) {
        // The revision in tenths: 3.2 reads 32. Rounding matters, since a float product slightly
        // under the whole number would otherwise be cut to the one below.
        if (canonical == zlt::VT_I2) return Variant::fromI2(std::int16_t(std::lround(m_config.cpSwRev * 10)));
        if (canonical == zlt::VT_BSTR) return Variant::fromBstr(QString::number(double(m_config.cpSwRev), 'f', 1));
    }
    return convertTo(natural, canonical);
}

// True when another master than the one that started the run makes the request. A master of 0
// stands for an unknown one: it is not held off, and a run started with 0 is open to everybody.
bool SimulatedDevice::heldAgainstLocked(std::uint64_t master) const {
    return m_run && m_run->master != 0 && master != 0 && master != m_run->master;
}

// Applies a value that is already in the catalogue's type, with the limit as a fraction. It checks
// ranges and who may control a run, but neither write protection nor whether the item is writable;
// write() does that first. The caller must have advanced the device to now, so that a run that is
// over does not block a new start.
HRESULT SimulatedDevice::storeLocked(const ItemRef& ref, const Variant& natural, Clock::time_point now,
                                     std::uint64_t master) {
    const std::size_t i = indexOf(ref.item);
    const ItemRole& r = roles()[i];
    const double v = asDouble(natural);
    const bool whole = v == std::floor(v);
    // The block refuses a start while its test runs, and lets nobody but the run's starter change its outputs or
    // end it.
    const bool runControl = r.role == Role::EnableQz || r.role == Role::EnableFrf || r.role == Role::OutputState;
    ++m_stateRevision;  // most stores change a kept value; one more encoding of a store that did not is harmless
    if (runControl && heldAgainstLocked(master)) return zlt::E_FAIL;
    if ((r.role == Role::EnableQz || r.role == Role::EnableFrf) && v != 0 && m_run) return zlt::E_FAIL;
    switch (r.role) {
        case Role::Stored:
            putLocked(i, natural);
            // m_written lists the items whose values saveState() keeps. A value put without this
            // entry would be lost at the next restore.
            m_written.insert(i);
            return zlt::S_OK;
        case Role::StiffnessLimit:
            // Phrased as a negation so that a NaN is refused too, which "v <= 0 || v > 1" would
            // let through.
            if (!(v > 0 && v <= 1)) return zlt::OPC_E_RANGE;
            putLocked(i, natural);
            m_written.insert(i);
            return zlt::S_OK;
        case Role::EnableQz:
            if (v == 0) {
                // Writing 0 ends the run with abort code 1. It succeeds as well when no run is in
                // progress.
                abortLocked(1, now);
                return zlt::S_OK;
            }
            if (v != 1 || !whole) return zlt::OPC_E_RANGE;
            if (!startLocked(1, now, master)) return zlt::E_FAIL;
            return zlt::S_OK;
        case Role::EnableFrf:
            if (v == 0) {
                abortLocked(1, now);
                return zlt::S_OK;
            }
            if (v != 1) return zlt::OPC_E_RANGE;
            // A 1 written to this item starts mode 6, not mode 1.
            if (!startLocked(6, now, master)) return zlt::E_FAIL;
            return zlt::S_OK;
        case Role::DataSetIndex:
            if (!whole || v < 0 || v >= kDataSetCount) return zlt::OPC_E_RANGE;
            m_dataSetIndex = int(v);
            return zlt::S_OK;
        case Role::LogIndex:
            // The log's capacity is the bound, not its present length. A position with no record
            // yet is accepted and reads as a default record.
            if (!whole || v < 0 || v >= kLogCapacity) return zlt::OPC_E_RANGE;
            m_datalogIndex = int(v);
            return zlt::S_OK;
        case Role::OutputState:
            if (!whole || v < 0 || v > 1) return zlt::OPC_E_RANGE;
            m_outputState = int(v);
            return zlt::S_OK;
        case Role::BlockMode:
            // The block refuses a mode change as a Fieldbus device does when the mode is not permitted now.
            if (m_blockModeRefused) return zlt::E_FAIL;
            if (!whole || v <= 0 || v > 0xFF) return zlt::OPC_E_RANGE;
            putLocked(i, natural);
            m_written.insert(i);
            return zlt::S_OK;
        // The remaining roles are measured or computed by the device, so there is nothing a client
        // could store.
        default:
            return zlt::OPC_E_BADRIGHTS;
    }
}

// The value goes through two conversions: into the type the client sees, then into the
// catalogue's. Failing the first means a wrong type, failing the second a value out of range.
HRESULT SimulatedDevice::write(const ItemRef& ref, const Variant& value, std::uint64_t master) {
    if (ref.isFrame()) {
        if (value.vt() != (zlt::VT_ARRAY | zlt::VT_UI1)) return zlt::OPC_E_BADTYPE;
        // This branch must come before touch(): executeCommand() takes the lock itself, and
        // locking twice would deadlock. A refusal by the device is in the reply frame, so the
        // write still reports S_OK.
        executeCommand(value.bytes(), master);
        return zlt::S_OK;
    }
    if (!writable(ref)) return zlt::OPC_E_BADRIGHTS;
    const auto lock = touch();
    if (m_writeProtected) return zlt::E_ACCESSDENIED;
    const VARTYPE canonical = canonicalType(ref);
    Variant converted;
    if (canonical == zlt::VT_UI4 && value.vt() == zlt::VT_I4) {
        // The programs send unsigned values as a signed long with its two 16-bit halves exchanged.
        const std::uint32_t u = value.ulVal();
        // Exchanging the halves again restores the number: for 0x00012345 the client sends
        // 0x23450001. Values that arrive as another type than a signed long are converted as they
        // are.
        converted = Variant::fromUI4((u << 16) | (u >> 16));
    } else if (!value.changeType(canonical, &converted)) {
        return zlt::OPC_E_BADTYPE;
    }
    Variant natural;
    if (!converted.changeType(ref.item->vt, &natural)) return zlt::OPC_E_RANGE;
    // The counterpart of the scaling in read(): a client's 4 is stored as 0.04. It has to happen
    // before storeLocked(), whose range check accepts fractions up to 1.
    if (roles()[indexOf(ref.item)].role == Role::StiffnessLimit && limitInPercent())
        natural = numberAs(ref.item->vt, asDouble(natural) / 100.0);
    const auto now = Clock::instance().now();
    advanceLocked(now);
    return storeLocked(ref, natural, now, master);
}

// Lays out a reply as command, byte count, response code, device status and data. The caller's
// data must not exceed 253 bytes, because the count, which is one byte, includes the two status
// bytes.
std::vector<std::uint8_t> SimulatedDevice::replyLocked(std::uint8_t command, std::uint8_t responseCode,
                                                       const std::vector<std::uint8_t>& data) const {
    // Device status: "loop current fixed" while a run holds the outputs.
    const std::uint8_t status = m_run && m_run->mode != 6 ? 0x08 : 0x00;
    std::vector<std::uint8_t> reply;
    reply.reserve(4 + data.size());
    for (std::uint8_t b : {command, std::uint8_t(data.size() + 2), responseCode, status}) reply.push_back(b);
    for (std::uint8_t b : data) reply.push_back(b);
    return reply;
}

// The test status with one data set, chosen by the first data byte. Fifteen bytes come before the
// floats, so a later device sends 15 + 12 * 4 = 63 data bytes and an earlier one 15 + 5 * 4 = 35.
// Clients find the fields by position, so order and widths must not change.
std::vector<std::uint8_t> SimulatedDevice::command166Locked(const std::vector<std::uint8_t>& data,
                                                            Clock::time_point now) {
    if (data.empty()) return replyLocked(0xA6, RC_TOO_FEW_DATA_BYTES, {});
    const int set = data[0];
    if (set >= kDataSetCount) return replyLocked(0xA6, RC_INVALID_SELECTION, {});
    std::vector<std::uint8_t> d;
    d.push_back(std::uint8_t(set));
    d.push_back(m_run ? 1 : 0);
    // During a run of mode 6 this byte is 2, a value that cannot be stored as output state, since
    // writes accept just 0 and 1.
    d.push_back(std::uint8_t(m_run && m_run->mode == 6 ? 2 : m_outputState));
    putFloat(d, stiffnessLimitLocked());
    d.push_back(std::uint8_t(progressLocked(now)));
    d.push_back(std::uint8_t(algorithmStateLocked(now)));
    d.push_back(std::uint8_t(m_abortCode));
    d.push_back(std::uint8_t(m_abortState));
    putU16(d, unsigned(m_counter + m_counterOffset));
    d.push_back(m_lastMeasurement.lpoOutOfLimits ? 1 : 0);
    d.push_back(m_lastMeasurement.rpoOutOfLimits ? 1 : 0);
    // The later generation pairs the five stiffness values with the seven process means of the same set.
    const int values = m_laterGeneration ? kQuantityCount : 5;
    for (int q = 0; q < values; ++q) putFloat(d, m_lastMeasurement.dataSets[std::size_t(set)][std::size_t(q)]);
    return replyLocked(0xA6, RC_OK, d);
}

// Starts or stops a test. The checks form a chain in which the first failure decides the response
// code, so their order is visible to clients: a protected device says so even if the request is
// also out of range.
std::vector<std::uint8_t> SimulatedDevice::command245Locked(const std::vector<std::uint8_t>& data,
                                                            Clock::time_point now, std::uint64_t master) {
    // The request is the enable byte, the output state byte and a float of four bytes. The length
    // check also covers getFloat(), which reads bytes 2 to 5.
    if (data.size() < 6) return replyLocked(0xF5, RC_TOO_FEW_DATA_BYTES, {});
    const int enable = data[0];
    const int output = data[1];
    const float limit = getFloat(data, 2);
    std::uint8_t rc = RC_OK;
    if (m_writeProtected) {
        rc = RC_WRITE_PROTECT;
    } else if (m_accessRestricted) {
        rc = RC_ACCESS_RESTRICTED;
    } else if (m_run && (enable != 0 || heldAgainstLocked(master))) {
        // Busy with its own test: no second start, and no output state or abort from another master.
        rc = RC_ACCESS_RESTRICTED;
    } else if (!(enable == 0 || enable == 1 || (enable == 6 && m_laterGeneration))) {
        rc = RC_ENABLE_OUT_OF_RANGE;
    } else if (output > 1) {
        rc = RC_OUTPUT_STATE_OUT_OF_RANGE;
    } else if (!(limit > 0 && limit <= 1)) {
        rc = RC_LIMIT_OUT_OF_RANGE;
    } else if (enable != 0 && !canRunTest(m_config.deviceType, m_config.cpType)) {
        rc = RC_TRANSMITTER_SPECIFIC;
    }
    if (rc == RC_OK) {
        ++m_stateRevision;
        if (enable == 0) {
            // A request with enable 0 sets the output state as well as ending the run, and
            // succeeds on an idle device too.
            m_outputState = output;
            abortLocked(1, now);
        } else {
            // The float every command 245 carries is checked, not taken: the limit the test uses is the one the
            // device holds (written as STIFFNESS_LIMIT_SETPOINT).
            const int before = m_outputState;
            m_outputState = output;
            // Only the host's start guard refuses here (the device is free and can run the test): as busy.
            if (!startLocked(enable, now, master)) {
                // The output state was changed before the start was tried; a refused start must
                // leave it as it was.
                m_outputState = before;
                rc = RC_ACCESS_RESTRICTED;
            }
        }
    }
    // The reply repeats what was requested, also when it was refused. It does not show what the
    // device now holds.
    std::vector<std::uint8_t> d{std::uint8_t(enable), std::uint8_t(output)};
    putFloat(d, limit);
    return replyLocked(0xF5, rc, d);
}

// The first data byte selects the answer: 7 gives one log record, 8 the time to go. Devices of the
// earlier generation do not know the command at all, which is checked before the request's length.
std::vector<std::uint8_t> SimulatedDevice::command252Locked(const std::vector<std::uint8_t>& data,
                                                            Clock::time_point now) {
    if (!m_laterGeneration) return replyLocked(0xFC, RC_NOT_IMPLEMENTED, {});
    if (data.empty()) return replyLocked(0xFC, RC_TOO_FEW_DATA_BYTES, {});
    std::vector<std::uint8_t> d;
    if (data[0] == 7) {
        if (data.size() < 2) return replyLocked(0xFC, RC_TOO_FEW_DATA_BYTES, {});
        if (data[1] >= kLogCapacity) return replyLocked(0xFC, RC_INVALID_SELECTION, {});
        // The bound tested above is the log's capacity, so a position without a record gets a
        // valid reply that holds a default record.
        const LoggedRun rec = recordLocked(data[1]);
        d = {7, data[1]};
        putU16(d, unsigned(rec.runNumber));
        d.push_back(rec.resultByte);
        putU32(d, rec.timeInitiatedHours);
        putFloat(d, rec.lpoNormalized);
        putFloat(d, rec.rpoNormalized);
    } else if (data[0] == 8) {
        d = {8};
        // With a test of 120 s at a quarter of its time, 0.75 * 120 / 60 = 1.5 minutes are left.
        const double left = m_run ? (1.0 - fractionLocked(now)) * m_testDuration / 60.0 : 0.0;
        putFloat(d, float(left));  // minutes to go
        d.push_back(std::uint8_t(progressLocked(now)));
    } else {
        return replyLocked(0xFC, RC_INVALID_SELECTION, {});
    }
    return replyLocked(0xFC, RC_OK, d);
}

// Splits the request into command, count and data, and lets the matching method build the reply.
// Errors are answered with a reply frame, not with an exception or an empty result. The device is
// advanced first, so a run that has just ended does not make it look busy.
std::vector<std::uint8_t> SimulatedDevice::executeCommand(const std::vector<std::uint8_t>& request,
                                                          std::uint64_t master) {
    const auto lock = touch();
    const auto now = Clock::instance().now();
    advanceLocked(now);
    const std::uint8_t command = request.empty() ? 0 : request[0];
    std::vector<std::uint8_t> reply;
    if (request.size() < 2) {
        reply = replyLocked(command, RC_TOO_FEW_DATA_BYTES, {});
    } else {
        // Takes the smaller of the announced and the real length. A request that announces 5 bytes
        // but brings 1 yields 1 data byte, and the command methods then judge whether that is
        // enough. Bytes beyond the announced count are ignored.
        const std::size_t count = std::min<std::size_t>(request[1], request.size() - 2);
        const std::vector<std::uint8_t> data(request.begin() + 2, request.begin() + 2 + std::ptrdiff_t(count));
        switch (command) {
            case 0xA6:
                reply = command166Locked(data, now);
                break;
            case 0xF5:
                reply = command245Locked(data, now, master);
                break;
            case 0xFC:
                reply = command252Locked(data, now);
                break;
            default:
                reply = replyLocked(command, RC_NOT_IMPLEMENTED, {});
                break;
        }
    }
    // Kept for read() on a frame reference, which is how a client that wrote a request fetches its
    // answer.
    m_lastReply = reply;
    return reply;
}

std::vector<std::uint8_t> SimulatedDevice::lastReply() const {
    std::lock_guard lock(m_deviceLock);
    return m_lastReply;
}

void SimulatedDevice::setLastReply(std::vector<std::uint8_t> reply) {
    std::lock_guard lock(m_deviceLock);
    m_lastReply = std::move(reply);
}

// All fields are read under one lock and for one moment, so they fit together. The counter is the
// true one, without the offset that clients see.
TestStatus SimulatedDevice::status() {
    const auto lock = touch();
    const auto now = Clock::instance().now();
    advanceLocked(now);
    TestStatus s;
    s.running = m_run.has_value();
    s.progress = progressLocked(now);
    s.algorithmState = algorithmStateLocked(now);
    s.abortCode = m_abortCode;
    s.abortState = m_abortState;
    s.counter = m_counter;
    s.lpoOutOfLimits = m_lastMeasurement.lpoOutOfLimits;
    s.rpoOutOfLimits = m_lastMeasurement.rpoOutOfLimits;
    s.outputState = m_outputState;
    s.mode = m_mode;
    s.stiffnessLimit = stiffnessLimitLocked();
    return s;
}

std::vector<LoggedRun> SimulatedDevice::log() {
    const auto lock = touch();
    advanceLocked(Clock::instance().now());
    return {m_log.begin(), m_log.end()};
}

void SimulatedDevice::appendLoggedRun(const LoggedRun& run) {
    const auto lock = touch();
    ++m_stateRevision;
    m_log.insert(m_log.begin(), run);
    // Raising the counter keeps the next run from getting the number of the record just added. A
    // record with a lower number leaves it alone.
    m_counter = std::max(m_counter, run.runNumber);
    while (int(m_log.size()) > kLogCapacity) m_log.pop_back();
}

RunMeasurement SimulatedDevice::lastMeasurement() {
    const auto lock = touch();
    advanceLocked(Clock::instance().now());
    return m_lastMeasurement;
}

// The natural value: the stiffness limit is a fraction here even on devices that show percent. Log
// items give the record at m_datalogIndex. An unknown name gives an empty Variant.
Variant SimulatedDevice::value(const QString& itemName) {
    const auto* item = zlt::ItemCatalogue::builtIn().find(itemName);
    if (!item) return Variant();
    const auto lock = touch();
    const auto now = Clock::instance().now();
    advanceLocked(now);
    return naturalValueLocked(ItemRef{item, -1}, now);
}

// Unlike write(), this asks neither about write protection nor whether the item is writable, and
// expects the limit as a fraction. Items with a role still go through storeLocked(), so setting
// ENABLE_QZ to 1 starts a real test and can be refused.
bool SimulatedDevice::setValue(const QString& itemName, const Variant& value) {
    const auto* item = zlt::ItemCatalogue::builtIn().find(itemName);
    if (!item) return false;
    Variant natural;
    if (!value.changeType(item->vt, &natural)) return false;
    const auto lock = touch();
    const auto now = Clock::instance().now();
    advanceLocked(now);
    if (roles()[indexOf(item)].role == Role::Stored) {
        ++m_stateRevision;
        putLocked(indexOf(item), natural);
        m_written.insert(indexOf(item));
        return true;
    }
    return storeLocked(ItemRef{item, -1}, natural, now) == zlt::S_OK;
}

SensorState SimulatedDevice::sensor() const {
    std::lock_guard lock(m_deviceLock);
    return m_sensor;
}

// touch() must come before the change: it makes the history from the sensor as the plant file
// describes it, and later runs from the new condition. A run in progress is measured at its end
// and so shows the new condition.
void SimulatedDevice::setCondition(SensorCondition condition, double severity) {
    const auto lock = touch();
    m_sensor.condition = condition;
    m_sensor.severity = std::clamp(severity, 0.0, 1.0);
}

// Takes effect with the next start, since a run in progress has its own copy. An empty optional
// withdraws an abort that has not been used.
void SimulatedDevice::scheduleAbort(std::optional<ScriptedAbort> abort) {
    const auto lock = touch();
    m_scriptedAbort = abort;
}

void SimulatedDevice::setWriteProtected(bool on) {
    const auto lock = touch();
    m_writeProtected = on;
}

void SimulatedDevice::setAccessRestricted(bool on) {
    const auto lock = touch();
    m_accessRestricted = on;
}

void SimulatedDevice::setStartStalls(bool on) {
    const auto lock = touch();
    m_startStalls = on;
}

void SimulatedDevice::setTestDuration(double seconds) {
    const auto lock = touch();
    // A run that is over by the old duration has to end at its old time before the new duration
    // applies. One still going on is then judged by the new duration: 60 s into a test, a change
    // from 120 s to 240 s takes it from 50 % back to 25 %.
    advanceLocked(Clock::instance().now());
    m_testDuration = std::max(1.0, seconds);
}

void SimulatedDevice::setLogDelay(double seconds) {
    const auto lock = touch();
    m_logDelay = std::max(0.0, seconds);
}

void SimulatedDevice::setCounterOffset(int offset) {
    const auto lock = touch();
    m_counterOffset = offset;
}

void SimulatedDevice::setBlockModeRefused(bool on) {
    const auto lock = touch();
    m_blockModeRefused = on;
}

void SimulatedDevice::powerCycle() {
    const auto lock = touch();
    const auto now = Clock::instance().now();
    // A run that was over before the power went is completed and queued for the log first;
    // otherwise the reset below would lose it.
    advanceLocked(now);
    // A run in progress does not survive the power loss; it is not logged.
    m_run.reset();
    // Restarts the power-on time at zero from this moment. The run counter and the log are left as
    // they are.
    m_powerOnFrom = now;
    m_powerOnHoursAt = 0;
}

bool SimulatedDevice::startTest(int mode) {
    const auto lock = touch();
    const auto now = Clock::instance().now();
    advanceLocked(now);
    return startLocked(mode, now);
}

namespace {

QJsonObject loggedRunJson(const LoggedRun& r) {
    return QJsonObject{{"runNumber", r.runNumber},
                       {"resultByte", int(r.resultByte)},
                       {"timeInitiatedHours", double(r.timeInitiatedHours)},
                       {"lpoNormalized", double(r.lpoNormalized)},
                       {"rpoNormalized", double(r.rpoNormalized)}};
}

// The reverse of loggedRunJson(). A missing field reads as 0. The hours are clamped first, because
// converting a negative or too large double to an unsigned integer is undefined.
LoggedRun loggedRunOf(const QJsonObject& o) {
    LoggedRun r;
    r.runNumber = o.value("runNumber").toInt();
    r.resultByte = std::uint8_t(o.value("resultByte").toInt());
    r.timeInitiatedHours = std::uint32_t(std::clamp(o.value("timeInitiatedHours").toDouble(), 0.0, double(UINT32_MAX)));
    r.lpoNormalized = float(o.value("lpoNormalized").toDouble());
    r.rpoNormalized = float(o.value("rpoNormalized").toDouble());
    return r;
}

// A stored value as text that reads back to the same value (floats with every digit they need).
QString valueText(const Variant& v) {
    if (v.vt() == zlt::VT_R4) return QString::number(double(v.fltVal()), 'g', 9);
    if (v.vt() == zlt::VT_R8) return QString::number(v.dblVal(), 'g', 17);
    Variant text;
    return v.changeType(zlt::VT_BSTR, &text) ? text.bstrVal() : QString();
}

}  // namespace

// An empty guard lets starts pass. The lock matters because startLocked() calls the guard while
// holding it, so it cannot be replaced in the middle of a call.
void SimulatedDevice::setStartGuard(StartGuard guard) {
    std::lock_guard lock(m_deviceLock);
    m_startGuard = std::move(guard);
}

// A number that moves when the state worth keeping may have changed, so a caller can skip saving
// when it stands still. The device is advanced first, so that a run that has meanwhile ended is
// counted. It does not make the history just to answer this.
std::uint64_t SimulatedDevice::stateRevision() {
    std::lock_guard lock(m_deviceLock);
    advanceLocked(Clock::instance().now());
    return m_stateRevision;
}

QJsonObject SimulatedDevice::saveState() {
    const auto lock = touch();
    const auto now = Clock::instance().now();
    advanceLocked(now);
    return saveStateLocked(now);
}

// Needs the lock held and the device advanced to now. A run in progress is not part of the state;
// only its mode remains, so restoring does not continue it.
QJsonObject SimulatedDevice::saveStateLocked(Clock::time_point now) const {
    QJsonArray log;
    // Runs that ended but are not in the log yet are kept as logged: they have happened.
    for (auto it = m_pendingLog.rbegin(); it != m_pendingLog.rend(); ++it) log.append(loggedRunJson(it->second));
    for (const LoggedRun& r : m_log) log.append(loggedRunJson(r));
    QJsonObject values;
    const auto& items = zlt::ItemCatalogue::builtIn().items();
    // Only items in m_written are kept. Values from the plant file or the catalogue are found
    // again through those sources.
    for (std::size_t i : m_written) values.insert(items[i].itemName, valueText(storedLocked(i)));
    QJsonArray sets;
    for (const DataSet& set : m_lastMeasurement.dataSets) {
        QJsonArray one;
        for (float f : set) one.append(double(f));
        sets.append(one);
    }
    return QJsonObject{
        {"id", m_config.id},
        {"deviceType", m_config.deviceType},
        {"serialNumber", m_config.serialNumber},
        {"hartDeviceId", m_config.hartDeviceId},
        {"counter", m_counter},
        {"powerOnSeconds", double(powerOnSecondsLocked(now))},
        {"outputState", m_outputState},
        {"mode", m_mode},
        {"abortCode", m_abortCode},
        {"abortState", m_abortState},
        {"log", log},
        // Of the log's newest records, how many the device has not logged yet (read by nobody when restoring).
        {"notLoggedYet", int(m_pendingLog.size())},
        {"values", values},
        {"measurement", QJsonObject{{"dataSets", sets},
                                    {"lpoChangePercent", double(m_lastMeasurement.lpoChangePercent)},
                                    {"rpoChangePercent", double(m_lastMeasurement.rpoChangePercent)},
                                    {"lpoOutOfLimits", m_lastMeasurement.lpoOutOfLimits},
                                    {"rpoOutOfLimits", m_lastMeasurement.rpoOutOfLimits}}},
    };
}

// Checks the whole state before it takes the lock or changes a member, so a refused state leaves
// the device as it was. The identity must match in all four fields. The error text starts with the
// device's id, and error may be null.
bool SimulatedDevice::restoreState(const QJsonObject& state, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("%1: %2").arg(m_config.id, why);
        return false;
    };
    if (state.value("id").toString() != m_config.id || state.value("deviceType").toInt() != m_config.deviceType ||
        state.value("serialNumber").toInt() != m_config.serialNumber ||
        state.value("hartDeviceId").toInt() != m_config.hartDeviceId)
        return fail(QStringLiteral("the kept state is of another device"));
    const QJsonArray log = state.value("log").toArray();
    const QJsonObject values = state.value("values").toObject();
    const QJsonObject measurement = state.value("measurement").toObject();
    const QJsonArray sets = measurement.value("dataSets").toArray();
    // The counter and the power-on time are required. The data sets may be missing altogether, but
    // if there are some, there must be all six.
    if (!state.value("counter").isDouble() || !state.value("powerOnSeconds").isDouble() ||
        (!sets.isEmpty() && sets.size() != kDataSetCount))
        return fail(QStringLiteral("the kept state is incomplete"));

    const auto& items = zlt::ItemCatalogue::builtIn().items();
    std::vector<std::pair<std::size_t, Variant>> written;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const std::size_t i = catalogueIndex(it.key());
        if (i >= items.size()) return fail(QStringLiteral("the kept value %1 is no item").arg(it.key()));
        const Variant v = fromText(items[i].vt, it.value().toString());
        if (v.isEmpty()) return fail(QStringLiteral("the kept value of %1 cannot be read").arg(it.key()));
        written.emplace_back(i, v);
    }

    std::lock_guard lock(m_deviceLock);
    // A state that replaces the log and every data set leaves nothing of the made history: it is not made.
    const bool whole = sets.size() == kDataSetCount && std::all_of(sets.begin(), sets.end(), [](const QJsonValue& set) {
                           return set.toArray().size() >= kQuantityCount;
                       });
    // Setting the flag without making anything spares the measurements of the generated history.
    // Otherwise it is made here first, so that data sets which are missing or too short keep
    // sensible values.
    if (whole)
        m_ready = true;
    else
        readyLocked();
    const auto now = Clock::instance().now();
    m_run.reset();
    ++m_stateRevision;
    m_pendingLog.clear();
    m_log.clear();
    // The highest run number in the kept log also counts for the counter. With 5 from the plant
    // file, 7 as the kept counter, 8 reserved and 7 as the newest record the counter becomes 8,
    // and the next run gets 9.
    int newest = 0;
    for (const QJsonValue& r : log) {
        // The kept log is newest first, like m_log, so appending preserves the order and the
        // trimming below removes the oldest.
        m_log.push_back(loggedRunOf(r.toObject()));
        newest = std::max(newest, m_log.back().runNumber);
    }
    while (int(m_log.size()) > kLogCapacity) m_log.pop_back();
    // The counter never goes back, whatever the plant file says now; a number given out to a run whose end was
    // never kept may have been stored by a program, so it is not given out again.
    m_counter = std::max({m_counter, state.value("counter").toInt(), state.value("counterReserved").toInt(), newest});
    // The power-on time goes on from the kept seconds, starting now. The time between saving and
    // restoring is not counted.
    m_powerOnFrom = now;
    m_powerOnHoursAt = std::max(0.0, state.value("powerOnSeconds").toDouble()) / 3600.0;
    m_outputState = state.value("outputState").toInt();
    m_mode = state.value("mode").toInt();
    m_abortCode = state.value("abortCode").toInt();
    m_abortState = state.value("abortState").toInt();
    for (auto& [i, v] : written) {
        putLocked(i, std::move(v));
        // Marks the value as written again, so that the next save keeps it too.
        m_written.insert(i);
    }
    if (!sets.isEmpty()) {
        for (int k = 0; k < kDataSetCount; ++k) {
            const QJsonArray one = sets.at(k).toArray();
            // Stops at the shorter of the two lengths: a set with fewer numbers leaves the
            // remaining quantities as they were, and surplus numbers are ignored.
            for (int q = 0; q < kQuantityCount && q < one.size(); ++q)
                m_lastMeasurement.dataSets[std::size_t(k)][std::size_t(q)] = float(one.at(q).toDouble());
        }
        m_lastMeasurement.lpoChangePercent = float(measurement.value("lpoChangePercent").toDouble());
        m_lastMeasurement.rpoChangePercent = float(measurement.value("rpoChangePercent").toDouble());
        m_lastMeasurement.lpoOutOfLimits = measurement.value("lpoOutOfLimits").toBool();
        m_lastMeasurement.rpoOutOfLimits = measurement.value("rpoOutOfLimits").toBool();
    }
    return true;
}

void SimulatedDevice::abortTest(int code) {
    const auto lock = touch();
    const auto now = Clock::instance().now();
    // A run whose time is already up completes normally here, and the abort then finds nothing to
    // end.
    advanceLocked(now);
    abortLocked(code, now);
}

}  // namespace plant
