// The simulated plant: the transmitters the host's OPC server reaches, the faults scripted on them, and the item
// space through which the server finds a device parameter by its item id. Tests use it to script faults and look
// at device state; clients reach it only through the OPC server registered in ComRegistry.
//
// Item ids, as the host's server names them (device id = the host's device id):
//   /DeviceID/<device>/Param/<HART name>/Value     HART parameters
//   /DeviceID/<device>/BLOCK/<Fieldbus path>       Fieldbus block parameters (TRANSDUCER1200 ... 1800 on
//                                                  devices with the interoperability-test layout)
//   /DeviceID/<device>/Param/HART_Frame            raw HART commands, VT_ARRAY | VT_UI1
// The names come from the item catalogue (resources/catalogue/items.tsv). Result-log items whose name ends in
// "_" also take a record index appended to the name (fcf_run_number_3).
//
// Plant file (JSON): { "devices": [ {...} ], "faults": [ {...} ] }. A device:
//   "id" (required), "tag", "protocol": "HART" | "FF" (required), "deviceType": 36 or "0x24" (required),
//   "swRev" (as reported; Fieldbus ×100), "cpType", "cpSwRev", "cpSwRevForm": "tenths" | "float" | "text",
//   "optionBoard", "deviceRevision", "serialNumber", "hartDeviceId", "cpDeviceId", "sensorSerial",
//   "sensorModel", "manufacturer", "plantServer", "gsvEnabled", "flowCal" (ten characters),
//   "powerOnHours" (at most 1193046, the device's 32-bit counter of seconds), "hoursSincePowerUp" (the device was
//   power-cycled: its counter starts here, its logged runs lie before), "seed",
//   "params": { "<catalogue item>": value },  "types": { "<catalogue item>": "R8" },
//   "sensor": { "condition": "healthy|eroded|corroded|coated|damaged", "severity": 0..1,
//               "lpo": { "stiffness", "damping", "mass" }, "rpo": { ... } },
//   "test": { "durationSeconds", "runCounter", "loggedRuns", "writeProtected", "accessRestricted",
//             "startStalls", "logDelaySeconds" (a run's record appears in the log this long after it ended),
//             "blockModeRefused" (Fieldbus: diagnostic block mode writes refused),
//             "abort": { "atFraction", "code", "everyRun" } }
// A fault: "kind" (see Faults.h, e.g. "silent-device"), "device", "item", "start" and "duration" in seconds
// after the plant was made, "count", "code" (number or "0x8004F003"), "command", "bytes", "seconds".
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"
#include "simulator/Faults.h"
#include "simulator/SimulatedDevice.h"

namespace plant {

inline const QString kServerProgId = QStringLiteral("KRV.OPCServer.1");
inline const QString kFrameItemName = QStringLiteral("HART_Frame");

// An item id resolved to a device parameter.
struct ResolvedItem {
    std::shared_ptr<SimulatedDevice> device;
    ItemRef ref;
    QString itemName;  // catalogue name, or "HART_Frame"
    zlt::VARTYPE canonicalType = zlt::VT_EMPTY;
    zlt::DWORD accessRights = 0;
};

// One value as the server delivers it.
struct ItemValue {
    zlt::Variant value;
    std::uint16_t quality = zlt::OPC_QUALITY_GOOD;
    zlt::FILETIME timeStamp;
    zlt::HRESULT error = zlt::S_OK;
};

class Plant {
public:
    // An empty plant; its time (power-on hours, fault windows) counts from Clock::instance().now(), so install a
    // virtual clock before making a plant that should run on it.
    Plant();
    Plant(const Plant&) = delete;
    Plant& operator=(const Plant&) = delete;

    static std::shared_ptr<Plant> createDefault();
    // Null, with a message naming the line and field, when the file is not a valid plant.
    static std::shared_ptr<Plant> fromJson(const QByteArray& json, QString* error);
    static std::shared_ptr<Plant> fromFile(const QString& path, QString* error);
    // The built-in default plant as a plant file.
    static QByteArray defaultPlantJson();

    // Null when a device with the id exists already.
    std::shared_ptr<SimulatedDevice> addDevice(DeviceConfig config);
    // By the plant's id or by the host's (krvId).
    std::shared_ptr<SimulatedDevice> device(const QString& id) const;
    std::vector<std::shared_ptr<SimulatedDevice>> devices() const;  // ordered by id

    // "/DeviceID/<id>", the moniker the host hands to the programs.
    static QString deviceMoniker(const QString& deviceId);
    // The host's own id of a device, "KRVId" in its device export. HART: the maker's code in 8 hex digits, the
    // device type in 4 and the HART device id in 8 ("0000005A" "0024" "0018DFA5"); Fieldbus: "000310", the device
    // type in 4 hex digits, "-" and the serial number. Item ids and device() take it as well as the plant's id.
    static QString krvId(const DeviceConfig& config);
    // The machine of the OPC server that serves a device, as the host's export and its launches name it: the
    // device's "plantServer", else this machine's name.
    static QString plantServerName(const DeviceConfig& config);
    // The item id of a catalogue item (or "HART_Frame") on a device; empty when the device lacks it.
    QString itemId(const QString& deviceId, const QString& itemName) const;

    // The devices' state across a restart of the host (SimulatedDevice::saveState), as one JSON document.
    QByteArray saveState() const;
    // Takes a saved state back. False, with the reason, when the text is no saved state (nothing changes then). A
    // device the state names that the plant lacks or that is another device now is left as the plant file made it,
    // and named in *notes.
    bool restoreState(const QByteArray& json, QString* error, QStringList* notes = nullptr);
    // The guard every device asks before it accepts a start (SimulatedDevice::setStartGuard); null: none.
    void setStartGuard(const SimulatedDevice::StartGuard& guard);

    // Faults. Returns an id for removeFault.
    int injectFault(const FaultSpec& fault);
    void removeFault(int id);
    void clearFaults();
    // The device stops answering for the given seconds from now (0: until the fault is removed).
    int silenceDevice(const QString& deviceId, double seconds);
    zlt::Clock::time_point epoch() const { return m_epoch; }

    // --- used by the OPC server ---
    // S_OK, OPC_E_INVALIDITEMID (not an item id of this server) or OPC_E_UNKNOWNITEMID.
    zlt::HRESULT resolve(const QString& itemId, ResolvedItem* out) const;
    ItemValue readItem(const ResolvedItem& item);
    // A frame write executes the command; its reply goes to *frameReply when given (and to the device's last
    // reply). master names the server object that writes (0: none in particular), see SimulatedDevice.
    zlt::HRESULT writeItem(const ResolvedItem& item, const zlt::Variant& value,
                           std::vector<std::uint8_t>* frameReply = nullptr, std::uint64_t master = 0);
    // A scripted fault of the kind that matches the device and item now; counts as struck. Server-level kinds
    // match whatever device and item are given.
    std::optional<FaultSpec> takeFault(FaultKind kind, const QString& device, const QString& item, int command = 0);
    bool hasFaults() const;
    // Whether the fault with this id still plays or is still to come: false once removed, struck its count, or
    // past its duration.
    bool faultPending(int id) const;

private:
    struct ScriptedFault {
        int id;
        FaultSpec fault;
        int struck = 0;
    };

    const zlt::Clock::time_point m_epoch;
    mutable std::mutex m_devicesLock;
    QHash<QString, std::shared_ptr<SimulatedDevice>> m_devices;
    QHash<QString, std::shared_ptr<SimulatedDevice>> m_byKrvId;
    mutable std::vector<std::shared_ptr<SimulatedDevice>> m_ordered;  // m_devices by id, once asked for
    mutable std::mutex m_faultsLock;
    std::vector<ScriptedFault> m_faults;
    int m_nextFaultId = 1;
    std::uint64_t m_garbageCount = 0;
};

// A new server object on the plant, as activation makes it: a scripted start failure makes it fail.
zlt::HRESULT activatePlantServer(const std::shared_ptr<Plant>& plant, zlt::IUnknown** out);

// Registers the plant's OPC server under a ProgID for the lifetime of the object. Each activation makes a new
// server object on the plant (both programs reach the same plant). Any machine name is accepted. While a krv-host
// serves the session bus, activation gives the host's server instead (installHostActivation).
class ServerRegistration {
public:
    explicit ServerRegistration(std::shared_ptr<Plant> plant, QString progId = kServerProgId);
    ~ServerRegistration();
    ServerRegistration(const ServerRegistration&) = delete;
    ServerRegistration& operator=(const ServerRegistration&) = delete;

private:
    QString m_progId;
};

}  // namespace plant
