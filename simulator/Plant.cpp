/*
 * Models a simulated plant: a set of devices plus a list of scripted faults. A plant is made from
 * JSON, where PlantReader checks each field and adds devices before faults. An item id is turned
 * into a ResolvedItem by resolve(), and that is what readItem() and writeItem() take. Both ask
 * takeFault() at fixed points whether a fault strikes, and otherwise pass the call on to the
 * device. Devices and faults each have their own mutex, and no method here holds both. Times come
 * from Clock::instance(), so a virtual clock drives faults and time stamps alike.
 */
#include "simulator/Plant.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <cmath>

#include "platform/SafeFile.h"
#include "simulator/HostClient.h"
#include "simulator/OpcServer.h"
#include "simulator/PlantJson.h"

namespace plant {

using zlt::Clock;
using zlt::HRESULT;
using zlt::Variant;

namespace {

// An item id is put together from these parts. A HART id reads
// /DeviceID/<device>/Param/<name>/Value and a Fieldbus id reads /DeviceID/<device>/BLOCK/<path>,
// with no suffix. itemId() builds with them and resolve() takes ids apart with them, so a change
// here alters both directions at once.
const QString kMonikerPrefix = QStringLiteral("/DeviceID/");
const QString kParamPart = QStringLiteral("/Param/");
const QString kBlockPart = QStringLiteral("/BLOCK/");
const QString kValueSuffix = QStringLiteral("/Value");

// The transducer blocks of the interoperability-test layout, in the order the programs look for them.
const std::pair<const char*, const char*> kItkBlocks[] = {
    {"TRANSDUCER400", "TRANSDUCER1200"},
    {"TRANSDUCER500", "TRANSDUCER1400"},
    {"TRANSDUCER600", "TRANSDUCER1600"},
    {"TRANSDUCER700", "TRANSDUCER1800"},
};

// Swaps everything before the first slash for the other block name and keeps the rest, so
// "TRANSDUCER500/X" becomes "TRANSDUCER1400/X". A path without a slash becomes the bare block
// name, and a path that names none of the listed blocks comes back unchanged.
QString mapItkBlock(const QString& path) {
    for (const auto& [from, to] : kItkBlocks) {
        if (path.contains(QLatin1String(from))) {
            const qsizetype slash = path.indexOf('/');
            return QString::fromLatin1(to) + (slash >= 0 ? path.mid(slash) : QString());
        }
    }
    return path;
}

// Parameter names and block paths of the catalogue. A Fieldbus path that several items share (a parameter that
// shows the selected data set) belongs to the first of them.
struct NameSpace {
    // The maps hold plain pointers into the built-in catalogue, so its items must stay where they
    // are for as long as these maps are used. The third map has the keys of the second after
    // mapItkBlock().
    QHash<QString, const zlt::CatalogueItem*> hart;
    QHash<QString, const zlt::CatalogueItem*> ff;
    QHash<QString, const zlt::CatalogueItem*> ffItk;
};

// Built once, on the first call, and only read afterwards; C++ makes the initialisation of a local
// static thread-safe, so callers need no lock.
const NameSpace& nameSpace() {
    static const NameSpace ns = [] {
        NameSpace n;
        for (const auto& item : zlt::ItemCatalogue::builtIn().items()) {
            // QHash::insert replaces an existing entry, so of two items with the same HART name
            // the later one would win. The Fieldbus maps below test contains() first, and there
            // the earlier one stays.
            if (item.hasHART()) n.hart.insert(item.itemHARTName, &item);
            if (item.hasFF()) {
                if (!n.ff.contains(item.itemFFName)) n.ff.insert(item.itemFFName, &item);
                const QString mapped = mapItkBlock(item.itemFFName);
                if (!n.ffItk.contains(mapped)) n.ffItk.insert(mapped, &item);
            }
        }
        return n;
    }();
    return ns;
}

// A name, or a result-log name followed by a record index ("fcf_run_number_3").
const zlt::CatalogueItem* lookup(const QHash<QString, const zlt::CatalogueItem*>& names, const QString& name,
                                 int* record) {
    *record = -1;
    // The full name is tried before any digits are cut off, so an item whose own name ends in a
    // digit is found as itself and not taken for a log record.
    if (auto it = names.constFind(name); it != names.constEnd()) return *it;
    // The first group is lazy, so the second takes two digits when there are two: "x_12" splits
    // into "x_" and 12, not into "x_1" and 2. Three digits, as in "x_123", leave "x_1" as the name
    // to look up.
    static const QRegularExpression indexed("^(.*?)(\\d{1,2})$");
    const auto m = indexed.match(name);
    if (!m.hasMatch()) return nullptr;
    const auto it = names.constFind(m.captured(1));
    // Only items whose catalogue name ends in an underscore take a record index. The test is on
    // itemName, not on the HART or Fieldbus name that was looked up.
    if (it == names.constEnd() || !(*it)->itemName.endsWith('_')) return nullptr;
    const int index = m.captured(2).toInt();
    // Records count from 0, so the highest index accepted is kLogCapacity - 1. *record is still -1
    // on this and every other failing return.
    if (index >= SimulatedDevice::kLogCapacity) return nullptr;
    *record = index;
    return *it;
}

// Goes through Clock and not the system time, so that under a virtual clock the time stamps agree
// with the fault windows.
zlt::FILETIME fileTimeNow() { return zlt::fileTimeFromDateTime(Clock::instance().currentDateTimeUtc()); }

// An empty pattern is a wildcard: a fault that names no device or no item applies to all of them.
bool matches(const QString& pattern, const QString& value) { return pattern.isEmpty() || pattern == value; }

// FNV-1a of the device id: the default noise seed, the same in every run of every build.
std::uint64_t stableHash(const QString& text) {
    // Each step takes in a whole UTF-16 unit, which for the ASCII ids a plant file allows gives
    // the same result as going byte by byte. Changing a constant or the order of the two steps
    // changes the noise of each device that has no seed of its own.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const QChar c : text) {
        h ^= c.unicode();
        h *= 0x100000001b3ull;
    }
    return h;
}

// These kinds strike calls that concern no single device or item, so takeFault() skips the device
// and item filters for them. A new fault kind of that sort has to be added here, or a fault that
// names a device would not strike.
bool serverLevel(FaultKind kind) {
    return kind == FaultKind::StartFailure || kind == FaultKind::StatusFails || kind == FaultKind::AddGroupFails;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

Plant::Plant() : m_epoch(Clock::instance().now()) {}

// Returns null, with the plant unchanged, when the id is empty or is already in use as a plant id
// or a host id. Both lookup maps are filled under one lock, so device() cannot see a half-added
// entry.
std::shared_ptr<SimulatedDevice> Plant::addDevice(DeviceConfig config) {
    std::lock_guard lock(m_devicesLock);
    if (config.id.isEmpty() || m_devices.contains(config.id) || m_byKrvId.contains(config.id)) return nullptr;
    // The id and the host id are worked out before std::move(config) hands the configuration to
    // the device; reading them from config afterwards would find moved-from strings.
    const QString id = config.id;
    const QString hostId = krvId(config);
    auto device = std::make_shared<SimulatedDevice>(std::move(config), m_epoch);
    m_devices.insert(id, device);
    // Two devices of one type and device id would share the host's id: the first keeps it.
    if (!m_byKrvId.contains(hostId) && !m_devices.contains(hostId)) m_byKrvId.insert(hostId, device);
    return device;
}

// Takes either the plant's own id or the host's id of a device. The plant id is tried first, and
// an unknown id gives a null pointer.
std::shared_ptr<SimulatedDevice> Plant::device(const QString& id) const {
    std::lock_guard lock(m_devicesLock);
    if (auto it = m_devices.constFind(id); it != m_devices.constEnd()) return *it;
    return m_byKrvId.value(id);
}

// An empty plantServer stands for the machine the simulation runs on.
QString Plant::plantServerName(const DeviceConfig& c) {
    return c.plantServer.isEmpty() ? QSysInfo::machineHostName() : c.plantServer;
}

// Builds the id from fixed-width, zero-padded upper-case hex. HART type 0x24 with device id
// 1630101 (0x18DF95) gives "0000005A" + "0024" + "0018DF95". Fieldbus type 0x2B with serial number
// 3410201 gives "000310002B-3410201", where the serial number is decimal and not padded.
QString Plant::krvId(const DeviceConfig& c) {
    const auto hex = [](std::uint32_t value, int digits) {
        return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
    };
    if (c.protocol == Protocol::HART)
        return hex(0x5A, 8) + hex(std::uint32_t(c.deviceType), 4) + hex(std::uint32_t(c.hartDeviceId), 8);
    return QStringLiteral("000310") + hex(std::uint32_t(c.deviceType), 4) + QLatin1Char('-') +
           QString::number(c.serialNumber);
}

// Returns a copy of the list, so callers can walk it and call into the devices after the lock is
// released.
std::vector<std::shared_ptr<SimulatedDevice>> Plant::devices() const {
    std::lock_guard lock(m_devicesLock);
    // Sorted once after devices were added: the kept state asks for the list every second.
    if (m_ordered.size() != std::size_t(m_devices.size())) {
        // A difference in size is the only sign that the cached list is out of date. That holds
        // while devices are only ever added; removing one and adding another would leave the size
        // equal and the list stale, so code that removes a device must also clear m_ordered.
        m_ordered.clear();
        m_ordered.reserve(std::size_t(m_devices.size()));
        for (const auto& d : m_devices) m_ordered.push_back(d);
        std::sort(m_ordered.begin(), m_ordered.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
    }
    return m_ordered;
}

QString Plant::deviceMoniker(const QString& deviceId) { return kMonikerPrefix + deviceId; }

// The reverse of resolve(). It gives an empty string when the device is unknown, the item is not
// in the catalogue or the device does not have it. The frame item exists for HART devices only and
// is written without the "/Value" suffix. The device id goes into the result as the caller spelled
// it, so a host id stays a host id.
QString Plant::itemId(const QString& deviceId, const QString& itemName) const {
    const auto dev = device(deviceId);
    if (!dev) return {};
    if (itemName == kFrameItemName)
        return dev->protocol() == Protocol::HART ? deviceMoniker(deviceId) + kParamPart + kFrameItemName : QString();
    const auto* item = zlt::ItemCatalogue::builtIn().find(itemName);
    if (!item || !dev->hasItem(*item)) return {};
    if (dev->protocol() == Protocol::HART)
        return deviceMoniker(deviceId) + kParamPart + item->itemHARTName + kValueSuffix;
    return deviceMoniker(deviceId) + kBlockPart + (dev->itk() ? mapItkBlock(item->itemFFName) : item->itemFFName);
}

// Splits the id, finds the device, then looks the name up in the map that fits its protocol and
// layout. *out is reset first, so after a failure it holds no device from an earlier call. An id
// of the wrong shape gives OPC_E_INVALIDITEMID; a well-formed one that leads to nothing gives
// OPC_E_UNKNOWNITEMID.
HRESULT Plant::resolve(const QString& itemId, ResolvedItem* out) const {
    *out = ResolvedItem();
    if (!itemId.startsWith(kMonikerPrefix)) return zlt::OPC_E_INVALIDITEMID;
    const QString rest = itemId.mid(kMonikerPrefix.size());
    const qsizetype param = rest.indexOf(kParamPart);
    const qsizetype block = rest.indexOf(kBlockPart);
    // If both separators occur, the earlier one decides. For "/DeviceID/HART-101/Param/X/Value"
    // the rest is "HART-101/Param/X/Value": param is 8, block is -1, the device id is the first 8
    // characters, and the tail starts at 8 + 7 = 15 as "X/Value".
    const bool isParam = param >= 0 && (block < 0 || param < block);
    const qsizetype cut = isParam ? param : block;
    // -1 means that neither separator was found, 0 that the device id between prefix and separator
    // is empty.
    if (cut <= 0) return zlt::OPC_E_INVALIDITEMID;
    const auto dev = device(rest.left(cut));
    if (!dev) return zlt::OPC_E_UNKNOWNITEMID;
    const QString tail = rest.mid(cut + (isParam ? kParamPart.size() : kBlockPart.size()));

    ItemRef ref;
    if (isParam) {
        // The form of the id has to fit the protocol: a Param id on a Fieldbus device is unknown,
        // and so is a BLOCK id on a HART device.
        if (dev->protocol() != Protocol::HART) return zlt::OPC_E_UNKNOWNITEMID;
        if (tail == kFrameItemName) {
            // out->ref keeps its default here, and ref, passed on to canonicalType(), is an
            // untouched default as well. writeItem() later asks ref.isFrame() to tell raw frames
            // from ordinary items.
            out->device = dev;
            out->itemName = kFrameItemName;
            out->canonicalType = dev->canonicalType(ref);
            out->accessRights = zlt::OPC_READABLE | zlt::OPC_WRITEABLE;
            return zlt::S_OK;
        }
        if (!tail.endsWith(kValueSuffix)) return zlt::OPC_E_UNKNOWNITEMID;
        ref.item = lookup(nameSpace().hart, tail.chopped(kValueSuffix.size()), &ref.record);
    } else {
        if (dev->protocol() != Protocol::FF) return zlt::OPC_E_UNKNOWNITEMID;
        ref.item = lookup(dev->itk() ? nameSpace().ffItk : nameSpace().ff, tail, &ref.record);
    }
    // The catalogue covers all models, so a known name is not enough: the device itself must have
    // the item. A null item from lookup() is caught first, before it is dereferenced.
    if (!ref.item || !dev->hasItem(*ref.item)) return zlt::OPC_E_UNKNOWNITEMID;
    out->device = dev;
    out->ref = ref;
    out->itemName = ref.item->itemName;
    out->canonicalType = dev->canonicalType(ref);
    out->accessRights = zlt::OPC_READABLE | (dev->writable(ref) ? zlt::OPC_WRITEABLE : 0);
    return zlt::S_OK;
}

// ---------------------------------------------------------------------------------------------------------------
// Faults

int Plant::injectFault(const FaultSpec& fault) {
    // Ids are handed out under the lock and counted upwards without reuse, so an id kept after its
    // fault has gone cannot hit a newer fault.
    std::lock_guard lock(m_faultsLock);
    const int id = m_nextFaultId++;
    m_faults.push_back(ScriptedFault{id, fault, 0});
    return id;
}

void Plant::removeFault(int id) {
    std::lock_guard lock(m_faultsLock);
    // An unknown id, such as that of a fault already used up by its count, removes nothing and is
    // no error.
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(), [id](const auto& f) { return f.id == id; }),
                   m_faults.end());
}

void Plant::clearFaults() {
    std::lock_guard lock(m_faultsLock);
    m_faults.clear();
}

bool Plant::hasFaults() const {
    std::lock_guard lock(m_faultsLock);
    return !m_faults.empty();
}

// Tells whether a fault can still strike. A fault whose start lies ahead counts as pending. One
// without a duration stays pending until it is removed or takeFault() erases it for reaching its
// count; one with a duration stops being pending when its window ends, though it remains in the
// list.
bool Plant::faultPending(int id) const {
    std::lock_guard lock(m_faultsLock);
    const auto it = std::find_if(m_faults.begin(), m_faults.end(), [id](const auto& f) { return f.id == id; });
    if (it == m_faults.end()) return false;
    const FaultSpec& f = it->fault;
    return f.duration.count() <= 0 || Clock::instance().now() < f.start + f.duration;
}

// Starts at once and returns the id for removeFault(). A duration of 0 means no end to
// takeFault(), so calling this with 0 seconds silences the device until the fault is removed.
int Plant::silenceDevice(const QString& deviceId, double seconds) {
    FaultSpec f;
    f.kind = FaultKind::SilentDevice;
    f.device = deviceId;
    f.start = Clock::instance().now();
    f.duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return injectFault(f);
}

// Finds the first fault, in the order of injection, that fits the call and counts the strike.
// Asking is therefore not free of effect: each hit uses up one strike, so call this only where the
// fault will really be acted on. Only one fault strikes per call, even if several fit.
std::optional<FaultSpec> Plant::takeFault(FaultKind kind, const QString& device, const QString& item, int command) {
    std::lock_guard lock(m_faultsLock);
    if (m_faults.empty()) return std::nullopt;
    const auto now = Clock::instance().now();
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        const FaultSpec& f = it->fault;
        if (f.kind != kind) continue;
        if (!serverLevel(kind) && (!matches(f.device, device) || !matches(f.item, item))) continue;
        // A command of 0 in the fault means any command; otherwise it must equal the command of
        // the call.
        if (f.command != 0 && f.command != command) continue;
        if (now < f.start) continue;
        // The window includes its start and excludes its end: with a start of 10 s and a duration
        // of 5 s the fault strikes at 10 s but no longer at 15 s. A duration of 0 has no end.
        if (f.duration.count() > 0 && now >= f.start + f.duration) continue;
        // Copied before the erase below, which would leave f referring to a removed element.
        FaultSpec hit = f;
        // A count of 0 never uses the fault up. With a count of 2 the first hit raises struck to 1
        // and the fault stays; the second raises it to 2 and the fault is erased, while the caller
        // still gets its copy.
        if (f.count > 0 && ++it->struck >= f.count) m_faults.erase(it);
        return hit;
    }
    return std::nullopt;
}

// Needs an item filled by a successful resolve(), since the device pointer is used unchecked.
// Faults come in two groups: the communication faults replace the reading, and the later ones
// alter a reading that was taken.
ItemValue Plant::readItem(const ResolvedItem& item) {
    ItemValue r;
    r.timeStamp = fileTimeNow();
    const QString& dev = item.device->id();
    // Returning here leaves the device unread, and faults of the kinds below are not asked for, so
    // they keep their strikes for a later read. The value stays at its default; the time stamp is
    // the current one.
    if (auto f = takeFault(FaultKind::SilentDevice, dev, item.itemName)) {
        r.error = f->code.value_or(defaultFaultCode(f->kind));
        r.quality = zlt::OPC_QUALITY_COMM_FAILURE;
        return r;
    }
    if (auto f = takeFault(FaultKind::TransmitterCommError, dev, item.itemName)) {
        r.error = f->code.value_or(defaultFaultCode(f->kind));
        r.quality = zlt::OPC_QUALITY_COMM_FAILURE;
        return r;
    }
    r.value = item.device->read(item.ref);
    // The value already read stays in the result beside the error. ItemError and BadQuality are
    // asked for separately, so one read can carry both.
    if (auto f = takeFault(FaultKind::ItemError, dev, item.itemName))
        r.error = f->code.value_or(defaultFaultCode(f->kind));
    if (auto f = takeFault(FaultKind::BadQuality, dev, item.itemName))
        r.quality = std::uint16_t(f->code.value_or(defaultFaultCode(f->kind)));
    // The two time-stamp faults exclude each other. While a zero time stamp strikes, a stale one
    // is not asked for and loses no strike.
    if (takeFault(FaultKind::ZeroTimestamp, dev, item.itemName)) {
        r.timeStamp = zlt::FILETIME{};
    } else if (auto f = takeFault(FaultKind::StaleTimestamp, dev, item.itemName)) {
        // With no positive number of seconds given, the stamp lies one hour back. A fault with 90
        // seconds moves it back by 90000 ms.
        const double lag = f->seconds > 0 ? f->seconds : 3600.0;
        const auto utc = Clock::instance().currentDateTimeUtc().addMSecs(-qint64(lag * 1000));
        r.timeStamp = zlt::fileTimeFromDateTime(utc);
    }
    return r;
}

// Uses the sorted list from devices(), so the same state gives the devices in the same order each
// time. restoreState() checks the "plantState" number written here, so a change of format has to
// be made in both.
QByteArray Plant::saveState() const {
    QJsonArray devices;
    for (const auto& d : this->devices()) devices.append(d->saveState());
    return QJsonDocument(QJsonObject{{"plantState", 1}, {"devices", devices}}).toJson(QJsonDocument::Indented);
}

// Returns false only when the text as a whole is unusable, and then no device has been touched. A
// single device that is missing or refuses its state adds a line to notes while the others are
// still restored, and the result is true. Devices of the plant that the text does not mention keep
// their state. Both error and notes may be null.
bool Plant::restoreState(const QByteArray& json, QString* error, QStringList* notes) {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (doc.isNull()) {
        if (error) *error = QStringLiteral("not JSON (%1 at offset %2)").arg(parse.errorString()).arg(parse.offset);
        return false;
    }
    // For JSON that is not an object, such as a list, object() gives an empty object, which then
    // fails the test below.
    const QJsonObject root = doc.object();
    if (root.value("plantState").toInt() != 1 || !root.value("devices").isArray()) {
        if (error) *error = QStringLiteral("not a saved plant state");
        return false;
    }
    for (const QJsonValue& v : root.value("devices").toArray()) {
        const QJsonObject state = v.toObject();
        const QString id = state.value("id").toString();
        const auto d = device(id);
        QString why;
        if (!d) {
            why = QStringLiteral("%1: the plant has no such device").arg(id);
        } else if (!d->restoreState(state, &why)) {
            // why names it
        } else {
            // Only a device that was restored skips the note below.
            continue;
        }
        if (notes) *notes << why;
    }
    return true;
}

void Plant::setStartGuard(const SimulatedDevice::StartGuard& guard) {
    // Reaches the devices present at the time of the call. addDevice() does not pass the guard on,
    // so a device added later needs another call.
    for (const auto& d : devices()) d->setStartGuard(guard);
}

// An ordinary item goes straight to the device's write(). A frame is run as a command, and its
// reply is both handed to the caller and kept in the device. frameReply may be null and is left
// alone for ordinary items and on errors. The item must come from a successful resolve().
HRESULT Plant::writeItem(const ResolvedItem& item, const Variant& value, std::vector<std::uint8_t>* frameReply,
                         std::uint64_t master) {
    const QString& dev = item.device->id();
    // These kinds fail the write before the device sees it, so nothing in the device changes.
    // Their order decides which error is reported if more than one is active; the later ones then
    // keep their strikes.
    for (FaultKind kind : {FaultKind::SilentDevice, FaultKind::TransmitterCommError, FaultKind::AccessDenied}) {
        if (auto f = takeFault(kind, dev, item.itemName)) return f->code.value_or(defaultFaultCode(kind));
    }
    if (!item.ref.isFrame()) return item.device->write(item.ref, value, master);

    if (value.vt() != (zlt::VT_ARRAY | zlt::VT_UI1)) return zlt::OPC_E_BADTYPE;
    const auto& request = value.bytes();
    // An empty request has no command byte and is treated as command 0 when faults are matched.
    const int command = request.empty() ? 0 : request[0];
    std::vector<std::uint8_t> reply;
    if (auto f = takeFault(FaultKind::ResponseCode, dev, item.itemName, command)) {
        // The device refuses the command: the reply echoes the command with the response code and no data.
        reply = {std::uint8_t(command), 2, std::uint8_t(f->code.value_or(defaultFaultCode(f->kind))), 0};
    } else {
        reply = item.device->executeCommand(request, master);
    }
    // Faults on the reply come after the command has been carried out, so the device has acted on
    // it even though the client gets a damaged answer.
    if (auto f = takeFault(FaultKind::ShortReply, dev, item.itemName, command)) {
        // Can only shorten: with 4 bytes in the reply, a fault with bytes 2 leaves 2, one with 0
        // leaves none, and one with 6 leaves all 4. A negative number counts as 0.
        reply.resize(std::min<std::size_t>(reply.size(), std::size_t(std::max(0, f->bytes))));
    } else if (takeFault(FaultKind::GarbageReply, dev, item.itemName, command)) {
        std::uint64_t n;
        {
            // The counter is guarded by the fault lock, which takeFault() has already released by
            // now. The block gives it up again before the noise is made.
            std::lock_guard lock(m_faultsLock);
            n = ++m_garbageCount;
        }
        // Mixing the running number into the device's seed gives each garbage reply its own bytes,
        // yet the same sequence of calls gives the same bytes again. The length of the reply is
        // kept.
        SeededNoise noise(item.device->config().seed ^ (n * 0x9E3779B97F4A7C15ull));
        for (auto& b : reply) b = std::uint8_t(noise.next());
    }
    // The caller's copy must be made before the move below empties reply.
    if (frameReply) *frameReply = reply;
    item.device->setLastReply(std::move(reply));
    return zlt::S_OK;
}

// ---------------------------------------------------------------------------------------------------------------
// Plant files

namespace {

// The device counts its power-on time in 32 bits of seconds; a plant file may not start it past that.
constexpr double kMaxPowerOnHours = double(UINT32_MAX) / 3600.0;

// Checks a parsed plant file and fills the plant as it goes. Each checking method returns true to
// carry on, or false with error set to the place and the cause. Devices read before a failure are
// already in the plant, so after a failed read() the plant has to be thrown away, as fromJson()
// does.
class PlantReader {
public:
    explicit PlantReader(Plant& plant) : m_plant(plant) {}

    bool read(const JsonNode& root) {
        if (root.type != JsonNode::Object) return fail(root, QString(), QStringLiteral("expected an object"));
        // "name" is accepted but not used. The devices are read before the faults because fault()
        // looks up the device a fault names.
        if (!onlyKnown(root, QString(), {"devices", "faults", "name"})) return false;
        const JsonNode* devices = root.member("devices");
        if (!devices || devices->type != JsonNode::Array)
            return fail(devices ? *devices : root, QStringLiteral("devices"), QStringLiteral("expected a list"));
        for (std::size_t i = 0; i < devices->items.size(); ++i)
            if (!device(devices->items[i], QStringLiteral("devices[%1]").arg(i))) return false;
        if (const JsonNode* faults = root.member("faults")) {
            if (faults->type != JsonNode::Array) return fail(*faults, QStringLiteral("faults"), "expected a list");
            for (std::size_t i = 0; i < faults->items.size(); ++i)
                if (!fault(faults->items[i], QStringLiteral("faults[%1]").arg(i))) return false;
        }
        return true;
    }

    QString error;

private:
    bool fail(const JsonNode& at, const QString& field, const QString& what) {
        error = field.isEmpty() ? QStringLiteral("line %1: %2").arg(at.line).arg(what)
                                : QStringLiteral("line %1, field %2: %3").arg(at.line).arg(field, what);
        return false;
    }

    // Turns a misspelt key into an error instead of a silently kept default. A new field must
    // therefore be added to the list at the call as well as read.
    bool onlyKnown(const JsonNode& obj, const QString& path, std::initializer_list<const char*> known) {
        for (const auto& [key, value] : obj.members) {
            bool ok = false;
            for (const char* k : known) ok = ok || key == QLatin1String(k);
            if (!ok) return fail(value, join(path, key), QStringLiteral("unknown field"));
        }
        return true;
    }

    static QString join(const QString& path, const QString& key) { return path.isEmpty() ? key : path + '.' + key; }

    // A missing key is no error: the result is true with *out null, so callers must test *out
    // before using it.
    bool object(const JsonNode& parent, const QString& path, const char* key, const JsonNode** out) {
        *out = parent.member(QLatin1String(key));
        if (*out && (*out)->type != JsonNode::Object) return fail(**out, join(path, key), "expected an object");
        return true;
    }

    // The reading helpers leave *out untouched when an optional key is absent, so whatever the
    // caller put there serves as the default. In "!required || fail(...)" a missing optional key
    // gives true, while a missing required one goes through fail() and gives false.
    bool text(const JsonNode& obj, const QString& path, const char* key, QString* out, bool required = false) {
        const JsonNode* n = obj.member(QLatin1String(key));
        if (!n) return !required || fail(obj, join(path, key), QStringLiteral("missing"));
        if (n->type != JsonNode::String) return fail(*n, join(path, key), QStringLiteral("expected a text"));
        *out = n->text;
        return true;
    }

    // Accepts a JSON number or a text of hex digits after a lower-case "0x", since JSON itself has
    // no hex numbers: "0x24" gives 36. Both limits are allowed values.
    bool number(const JsonNode& obj, const QString& path, const char* key, double* out, double lo, double hi,
                bool required = false) {
        const JsonNode* n = obj.member(QLatin1String(key));
        if (!n) return !required || fail(obj, join(path, key), QStringLiteral("missing"));
        double v = 0;
        if (n->type == JsonNode::Number) {
            v = n->number;
        } else if (n->type == JsonNode::String && n->text.startsWith(QLatin1String("0x"))) {
            bool ok = false;
            v = double(n->text.mid(2).toLongLong(&ok, 16));
            if (!ok) return fail(*n, join(path, key), QStringLiteral("\"%1\" is not a number").arg(n->text));
        } else {
            return fail(*n, join(path, key), QStringLiteral("expected a number"));
        }
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // refused too.
        if (!(v >= lo && v <= hi))
            return fail(*n, join(path, key), QStringLiteral("%1 is outside %2 to %3").arg(v).arg(lo).arg(hi));
        *out = v;
        return true;
    }

    // Reads through number() and then refuses fractions. v starts from *out, so with the key
    // absent the old value goes to double and back; a T above 2^53 could lose digits that way.
    template <typename T>
    bool integer(const JsonNode& obj, const QString& path, const char* key, T* out, double lo, double hi,
                 bool required = false) {
        double v = double(*out);
        if (!number(obj, path, key, &v, lo, hi, required)) return false;
        if (v != std::floor(v))
            return fail(*obj.member(QLatin1String(key)), join(path, key), "expected a whole number");
        *out = T(v);
        return true;
    }

    bool flag(const JsonNode& obj, const QString& path, const char* key, bool* out) {
        const JsonNode* n = obj.member(QLatin1String(key));
        if (!n) return true;
        if (n->type != JsonNode::Bool) return fail(*n, join(path, key), QStringLiteral("expected true or false"));
        *out = n->boolean;
        return true;
    }

    // The && chain stops at the first bad field, so error describes that one. Values left out keep
    // what the sensor state already has.
    bool side(const JsonNode& sensor, const QString& path, const char* key, TubeSide* out) {
        const JsonNode* n = nullptr;
        if (!object(sensor, path, key, &n)) return false;
        if (!n) return true;
        const QString p = join(path, key);
        return onlyKnown(*n, p, {"stiffness", "damping", "mass"}) &&
               number(*n, p, "stiffness", &out->stiffness, 1, 1e9) && number(*n, p, "damping", &out->damping, 0, 1) &&
               number(*n, p, "mass", &out->mass, 0.001, 1000);
    }

    // Reads one device into a DeviceConfig and adds it only when every part is valid. The id comes
    // first, because the duplicate check, the default tag and the default seed depend on it.
    bool device(const JsonNode& node, const QString& path) {
        if (node.type != JsonNode::Object) return fail(node, path, QStringLiteral("expected an object"));
        if (!onlyKnown(node, path, {"id",           "tag",
                                    "protocol",     "deviceType",
                                    "swRev",        "cpType",
                                    "cpSwRev",      "cpSwRevForm",
                                    "optionBoard",  "deviceRevision",
                                    "serialNumber", "hartDeviceId",
                                    "cpDeviceId",   "sensorSerial",
                                    "sensorModel",  "manufacturer",
                                    "plantServer",  "gsvEnabled",
                                    "flowCal",      "params",
                                    "types",        "sensor",
                                    "test",         "powerOnHours",
                                    "seed",         "hoursSincePowerUp"}))
            return false;
        DeviceConfig c;
        QString protocol;
        // number() writes only doubles, so the two float fields take this detour. They start with
        // the defaults of the configuration, which an absent key leaves in place.
        double swRev = c.swRev, cpSwRev = c.cpSwRev;
        if (!text(node, path, "id", &c.id, true) || !text(node, path, "protocol", &protocol, true)) return false;
        // Keeps the slash out of ids: resolve() cuts the device id out of an item id at "/Param/"
        // or "/BLOCK/", and a slash in the id could make that cut land in the wrong place.
        static const QRegularExpression idChars("^[A-Za-z0-9_.\\-]+$");
        if (!idChars.match(c.id).hasMatch())
            return fail(*node.member("id"), join(path, "id"), QStringLiteral("letters, digits, '-', '_' or '.' only"));
        // device() also knows host ids, so an id equal to the host id of an earlier device is
        // refused as well.
        if (m_plant.device(c.id)) return fail(*node.member("id"), join(path, "id"), "\"" + c.id + "\" given twice");
        if (protocol == QLatin1String("HART")) {
            c.protocol = Protocol::HART;
        } else if (protocol == QLatin1String("FF")) {
            c.protocol = Protocol::FF;
        } else {
            return fail(*node.member("protocol"), join(path, "protocol"),
                        QStringLiteral("expected \"HART\" or \"FF\""));
        }
        // Set before the fields are read, so a device without a "tag" is tagged with its id.
        c.tag = c.id;
        QString form = QStringLiteral("tenths");
        if (!text(node, path, "tag", &c.tag) || !integer(node, path, "deviceType", &c.deviceType, 0, 255, true) ||
            !number(node, path, "swRev", &swRev, 0, 100000) || !integer(node, path, "cpType", &c.cpType, 0, 255) ||
            !number(node, path, "cpSwRev", &cpSwRev, 0, 100) || !text(node, path, "cpSwRevForm", &form) ||
            !integer(node, path, "optionBoard", &c.optionBoard, 0, 255) ||
            !integer(node, path, "deviceRevision", &c.deviceRevision, 0, 255) ||
            !integer(node, path, "serialNumber", &c.serialNumber, 0, 2147483647.0) ||
            !integer(node, path, "hartDeviceId", &c.hartDeviceId, 0, 2147483647.0) ||
            !integer(node, path, "cpDeviceId", &c.cpDeviceId, 0, 2147483647.0) ||
            !integer(node, path, "sensorSerial", &c.sensorSerial, 0, 2147483647.0) ||
            !text(node, path, "sensorModel", &c.sensorModel) || !text(node, path, "manufacturer", &c.manufacturer) ||
            !text(node, path, "plantServer", &c.plantServer) || !flag(node, path, "gsvEnabled", &c.gsvEnabled) ||
            !text(node, path, "flowCal", &c.flowCal) ||
            !number(node, path, "powerOnHours", &c.powerOnHours, 0, kMaxPowerOnHours) ||
            !integer(node, path, "seed", &c.seed, 0, 9007199254740992.0))
            return false;
        // Assigned only when the key is there, so that an absent value stays distinct from a given
        // 0.
        if (node.member(QStringLiteral("hoursSincePowerUp"))) {
            double hours = 0;
            if (!number(node, path, "hoursSincePowerUp", &hours, 0, kMaxPowerOnHours)) return false;
            c.hoursSincePowerUp = hours;
        }
        c.swRev = float(swRev);
        c.cpSwRev = float(cpSwRev);
        if (form == QLatin1String("tenths")) {
            c.cpSwRevForm = CpSwRevForm::Tenths;
        } else if (form == QLatin1String("float")) {
            c.cpSwRevForm = CpSwRevForm::Float;
        } else if (form == QLatin1String("text")) {
            c.cpSwRevForm = CpSwRevForm::Text;
        } else {
            // "tenths" is the default and passes, so reaching this point means the key was given
            // and member() is not null.
            return fail(*node.member("cpSwRevForm"), join(path, "cpSwRevForm"),
                        QStringLiteral("expected \"tenths\", \"float\" or \"text\""));
        }
        if (c.flowCal.size() != 10)
            return fail(*node.member("flowCal"), join(path, "flowCal"), QStringLiteral("expected ten characters"));
        if (!params(node, path, &c) || !types(node, path, &c) || !sensor(node, path, &c.sensor) ||
            !test(node, path, &c))
            return false;
        // The test is for the key, not for the value, so a seed of 0 in the file is kept. The hash
        // must be taken before c is moved into addDevice().
        if (!node.member("seed")) c.seed = stableHash(c.id);
        // The result needs no check: the pattern above rules out an empty id, and the device()
        // lookup rules out one already in use, which are the cases addDevice() refuses.
        m_plant.addDevice(std::move(c));
        return true;
    }

    // Stores each start value as text under its catalogue name. Numbers, texts and booleans are
    // all brought to text first, so one conversion check fits them all.
    bool params(const JsonNode& node, const QString& path, DeviceConfig* c) {
        const JsonNode* p = nullptr;
        if (!object(node, path, "params", &p)) return false;
        if (!p) return true;
        for (const auto& [key, value] : p->members) {
            const QString field = join(join(path, "params"), key);
            const auto* item = zlt::ItemCatalogue::builtIn().find(key);
            if (!item) return fail(value, field, QStringLiteral("not an item of the catalogue"));
            QString textValue;
            if (value.type == JsonNode::String) {
                textValue = value.text;
            } else if (value.type == JsonNode::Number) {
                // 17 significant digits are enough to bring a double back unchanged.
                textValue = QString::number(value.number, 'g', 17);
            } else if (value.type == JsonNode::Bool) {
                textValue = value.boolean ? "1" : "0";
            } else {
                return fail(value, field, QStringLiteral("expected a number, text or boolean"));
            }
            Variant out;
            // The conversion is a trial against the type in the catalogue: its result is dropped
            // and the text is stored. Items of text type take any text and skip the trial. A type
            // given under "types" plays no part here.
            if (item->vt != zlt::VT_BSTR && !Variant::fromBstr(textValue).changeType(item->vt, &out))
                return fail(
                    value, field,
                    QStringLiteral("\"%1\" is not a %2 value").arg(textValue, zlt::ItemCatalogue::typeName(item->vt)));
            c->params.insert(key, textValue);
        }
        return true;
    }

    // Sets another value type for single items. VT_EMPTY serves as the mark for failure, covering
    // both a value that is no text and a type name that typeFromName() does not know.
    bool types(const JsonNode& node, const QString& path, DeviceConfig* c) {
        const JsonNode* t = nullptr;
        if (!object(node, path, "types", &t)) return false;
        if (!t) return true;
        for (const auto& [key, value] : t->members) {
            const QString field = join(join(path, "types"), key);
            if (!zlt::ItemCatalogue::builtIn().find(key)) return fail(value, field, "not an item of the catalogue");
            const zlt::VARTYPE vt = value.type == JsonNode::String ? zlt::ItemCatalogue::typeFromName(value.text)
                                                                   : zlt::VARTYPE(zlt::VT_EMPTY);
            if (vt == zlt::VT_EMPTY) return fail(value, field, QStringLiteral("expected a type name such as \"R8\""));
            c->types.insert(key, vt);
        }
        return true;
    }

    bool sensor(const JsonNode& node, const QString& path, SensorState* s) {
        const JsonNode* n = nullptr;
        if (!object(node, path, "sensor", &n)) return false;
        if (!n) return true;
        const QString p = join(path, "sensor");
        if (!onlyKnown(*n, p, {"condition", "severity", "lpo", "rpo"})) return false;
        // Starts from the name of the present condition, so leaving the key out maps back to the
        // same condition. An unknown name can then only come from the file, which is why
        // member("condition") can be dereferenced below.
        QString condition = conditionName(s->condition);
        if (!text(*n, p, "condition", &condition)) return false;
        const auto c = conditionFromName(condition);
        if (!c)
            return fail(*n->member("condition"), join(p, "condition"),
                        QStringLiteral("expected healthy, eroded, corroded, coated or damaged"));
        s->condition = *c;
        return number(*n, p, "severity", &s->severity, 0, 1) && side(*n, p, "lpo", &s->lpo) &&
               side(*n, p, "rpo", &s->rpo);
    }

    // Fills the test settings from the optional "test" object; without it the configuration keeps
    // its defaults.
    bool test(const JsonNode& node, const QString& path, DeviceConfig* c) {
        const JsonNode* n = nullptr;
        if (!object(node, path, "test", &n)) return false;
        if (!n) return true;
        const QString p = join(path, "test");
        if (!onlyKnown(*n, p,
                       {"durationSeconds", "runCounter", "loggedRuns", "writeProtected", "accessRestricted",
                        "startStalls", "abort", "logDelaySeconds", "blockModeRefused"}))
            return false;
        if (!number(*n, p, "durationSeconds", &c->testDurationSeconds, 1, 86400) ||
            !integer(*n, p, "runCounter", &c->runCounter, 0, 65535) ||
            !integer(*n, p, "loggedRuns", &c->loggedRuns, 0, 65535) ||
            !flag(*n, p, "writeProtected", &c->writeProtected) ||
            !flag(*n, p, "accessRestricted", &c->accessRestricted) || !flag(*n, p, "startStalls", &c->startStalls) ||
            !number(*n, p, "logDelaySeconds", &c->logDelaySeconds, 0, 3600) ||
            !flag(*n, p, "blockModeRefused", &c->blockModeRefused))
            return false;
        const JsonNode* a = nullptr;
        if (!object(*n, p, "abort", &a)) return false;
        if (a) {
            const QString ap = join(p, "abort");
            // Read into a local first and stored in the configuration once all of it is valid.
            // "code" is required and lies between 1 and 15, so an "abort" object without a code is
            // an error.
            ScriptedAbort abort;
            if (!onlyKnown(*a, ap, {"atFraction", "code", "everyRun"}) ||
                !number(*a, ap, "atFraction", &abort.atFraction, 0, 1) ||
                !integer(*a, ap, "code", &abort.code, 1, 15, true) || !flag(*a, ap, "everyRun", &abort.everyRun))
                return false;
            c->abort = abort;
        }
        return true;
    }

    // Reads one fault and injects it at once, so faults enter the plant in file order. That order
    // matters, because takeFault() picks the first one that fits.
    bool fault(const JsonNode& node, const QString& path) {
        if (node.type != JsonNode::Object) return fail(node, path, QStringLiteral("expected an object"));
        if (!onlyKnown(node, path,
                       {"kind", "device", "item", "start", "duration", "count", "code", "command", "bytes", "seconds"}))
            return false;
        FaultSpec f;
        QString kind;
        if (!text(node, path, "kind", &kind, true)) return false;
        const auto k = faultKindFromName(kind);
        if (!k) return fail(*node.member("kind"), join(path, "kind"), "unknown fault \"" + kind + "\"");
        f.kind = *k;
        double start = 0, duration = 0, code = 0;
        if (!text(node, path, "device", &f.device) || !text(node, path, "item", &f.item) ||
            !number(node, path, "start", &start, 0, 1e9) || !number(node, path, "duration", &duration, 0, 1e9) ||
            !integer(node, path, "count", &f.count, 0, 1e9) || !integer(node, path, "command", &f.command, 0, 255) ||
            !integer(node, path, "bytes", &f.bytes, 0, 1e6) || !number(node, path, "seconds", &f.seconds, 0, 1e9))
            return false;
        // Left unset when the key is absent, so that readers fall back to defaultFaultCode() for
        // the kind.
        if (node.member("code")) {
            if (!number(node, path, "code", &code, -2147483648.0, 4294967295.0)) return false;
            // Accepts an error code in signed or unsigned form: -2147467259, 2147500037 and
            // "0x80004005" all end up as the same HRESULT. The step through a 64-bit integer is
            // needed because converting a negative double straight to an unsigned type is
            // undefined.
            f.code = HRESULT(std::uint32_t(std::int64_t(code)));
        }
        if (!f.device.isEmpty() && !m_plant.device(f.device))
            return fail(*node.member("device"), join(path, "device"), "no device \"" + f.device + "\"");
        if (!f.item.isEmpty() && f.item != kFrameItemName && !zlt::ItemCatalogue::builtIn().find(f.item))
            return fail(*node.member("item"), join(path, "item"), "not an item of the catalogue");
        // Starts in the file count in seconds from the plant's epoch: a start of 90 strikes from
        // 90 s after the plant was made. takeFault() compares with the absolute time, so the sum
        // is taken here once.
        f.start = m_plant.epoch() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(start));
        f.duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
        m_plant.injectFault(f);
        return true;
    }

    Plant& m_plant;
};

}  // namespace

// All or nothing: a plant is returned only when the whole text was accepted. On failure the partly
// filled plant is released with its last pointer, and the message goes to error, which may be null
// for errors found by the reader.
std::shared_ptr<Plant> Plant::fromJson(const QByteArray& json, QString* error) {
    const auto root = parseJson(json, error);
    if (!root) return nullptr;
    auto plant = std::make_shared<Plant>();
    PlantReader reader(*plant);
    if (!reader.read(*root)) {
        if (error) *error = reader.error;
        return nullptr;
    }
    return plant;
}

std::shared_ptr<Plant> Plant::fromFile(const QString& path, QString* error) {
    // A plant file is written by hand, a few kilobytes a device; one far larger is refused unread, and so is one
    // whose first bytes are no JSON. A named pipe would hold the start until someone wrote to it: it is refused,
    // while a pipe the shell hands over (`krv-host <(make-plant)`) is read as its writer sends it.
    constexpr qint64 kMaxPlantFileBytes = qint64(64) * 1024 * 1024;
    QByteArray json;
    QString why;
    switch (zlt::readJsonFileLimited(path, kMaxPlantFileBytes, &json, &why, zlt::SpecialFiles::ReadHandedOverPipes)) {
        case zlt::LimitedRead::Read:
            break;
        case zlt::LimitedRead::Missing:
            // Replaces whatever the reader left in why, then falls into the common failure path
            // that puts the file's path in front of the message.
            why = QStringLiteral("there is no such file");
            [[fallthrough]];
        default:
            if (error) *error = QStringLiteral("%1: %2").arg(path, why);
            return nullptr;
    }
    // why is used again here, for the message from fromJson().
    auto plant = fromJson(json, &why);
    if (!plant && error) *error = QStringLiteral("%1: %2").arg(path, why);
    return plant;
}

// The built-in plant takes the same road as a file, so an edit of its text that breaks a rule of
// PlantReader shows up here. Q_ASSERT_X reports it only in builds with assertions on; elsewhere
// the result is a null pointer.
std::shared_ptr<Plant> Plant::createDefault() {
    QString error;
    auto plant = fromJson(defaultPlantJson(), &error);
    Q_ASSERT_X(plant, "Plant::createDefault", qPrintable(error));
    return plant;
}

// The devices give no seed, so each one's noise follows from its id, and renaming a device changes
// its readings. Device types are written as "0x.." texts, which number() turns into integers.
QByteArray Plant::defaultPlantJson() {
    // One transmitter of every model, both test generations, the interoperability-test Fieldbus layout, an
    // unknown model and a combination the programs refuse.
    return R"({
  "name": "Default plant",
  "devices": [
    {"id": "HART-101", "tag": "FT-101", "protocol": "HART", "deviceType": "0x24", "swRev": 6.0,
     "cpType": 50, "cpSwRev": 4.0, "serialNumber": 3410101, "hartDeviceId": 1630101, "cpDeviceId": 2210101,
     "sensorSerial": 1400101, "sensorModel": "KS-100 S", "flowCal": "12.5004.75",
     "test": {"runCounter": 6, "loggedRuns": 6}},
    {"id": "HART-102", "tag": "FT-102", "protocol": "HART", "deviceType": "0x2A", "swRev": 5.3,
     "cpType": 50, "cpSwRev": 3.6, "cpSwRevForm": "float", "serialNumber": 3410102, "hartDeviceId": 1630102,
     "cpDeviceId": 2210102, "sensorSerial": 1400102, "sensorModel": "KS-200 S", "flowCal": "48.2505.02",
     "sensor": {"condition": "eroded", "severity": 1.0}, "test": {"runCounter": 12, "loggedRuns": 12}},
    {"id": "HART-103", "tag": "FT-103", "protocol": "HART", "deviceType": "0x26", "swRev": 5.0,
     "cpType": 50, "cpSwRev": 3.2, "cpSwRevForm": "text", "serialNumber": 3410103, "hartDeviceId": 1630103,
     "cpDeviceId": 2210103, "sensorSerial": 1400103, "sensorModel": "KS-050 S", "test": {"runCounter": 3}},
    {"id": "HART-104", "tag": "FT-104", "protocol": "HART", "deviceType": "0x41", "swRev": 7.2,
     "cpType": 50, "cpSwRev": 3.8, "serialNumber": 3410104, "hartDeviceId": 1630104, "cpDeviceId": 2210104,
     "sensorSerial": 1400104, "sensorModel": "KS-300 H", "gsvEnabled": true,
     "params": {"GSV_VALUE": 1520.5, "GSV_UNIT_CODE": 121},
     "sensor": {"condition": "coated", "severity": 0.8}, "test": {"loggedRuns": 2}},
    {"id": "HART-105", "tag": "FT-105", "protocol": "HART", "deviceType": "0x34", "swRev": 3.8,
     "cpType": 0, "cpSwRev": 0, "serialNumber": 3410105, "hartDeviceId": 1630105, "cpDeviceId": 0,
     "sensorSerial": 1400105, "sensorModel": "KS-025 S"},
    {"id": "HART-106", "tag": "FT-106", "protocol": "HART", "deviceType": "0x33", "swRev": 2.1,
     "cpType": 0, "cpSwRev": 0, "serialNumber": 3410106, "hartDeviceId": 1630106, "sensorSerial": 1400106,
     "sensorModel": "KS-010 S"},
    {"id": "HART-107", "tag": "FT-107", "protocol": "HART", "deviceType": "0x24", "swRev": 5.3, "optionBoard": 5,
     "cpType": 50, "cpSwRev": 3.5, "serialNumber": 3410107, "hartDeviceId": 1630107, "cpDeviceId": 2210107,
     "sensorSerial": 1400107, "sensorModel": "KS-100 S", "sensor": {"condition": "corroded", "severity": 0.6}},
    {"id": "HART-108", "tag": "FT-108", "protocol": "HART", "deviceType": "0x25", "swRev": 5.5,
     "cpType": 50, "cpSwRev": 4.2, "serialNumber": 3410108, "hartDeviceId": 1630108, "cpDeviceId": 2210108,
     "sensorSerial": 1400108, "sensorModel": "KS-150 S"},
    {"id": "HART-109", "tag": "FT-109", "protocol": "HART", "deviceType": "0x27", "swRev": 5.4,
     "cpType": 50, "cpSwRev": 3.9, "serialNumber": 3410109, "hartDeviceId": 1630109, "cpDeviceId": 2210109,
     "sensorSerial": 1400109, "sensorModel": "KS-200 S", "sensor": {"condition": "damaged", "severity": 1.0}},
    {"id": "HART-110", "tag": "FT-110", "protocol": "HART", "deviceType": "0x29", "swRev": 5.3,
     "cpType": 50, "cpSwRev": 3.6, "serialNumber": 3410110, "hartDeviceId": 1630110, "cpDeviceId": 2210110,
     "sensorSerial": 1400110, "sensorModel": "KS-080 S"},
    {"id": "HART-190", "tag": "FT-190", "protocol": "HART", "deviceType": "0x30", "swRev": 1.0,
     "cpType": 50, "cpSwRev": 4.0, "serialNumber": 3410190, "hartDeviceId": 1630190, "cpDeviceId": 2210190,
     "sensorSerial": 1400190, "sensorModel": "KS-100 S"},
    {"id": "HART-191", "tag": "FT-191", "protocol": "HART", "deviceType": "0x24", "swRev": 5.3,
     "cpType": 40, "cpSwRev": 2.4, "serialNumber": 3410191, "hartDeviceId": 1630191, "cpDeviceId": 2210191,
     "sensorSerial": 1400191, "sensorModel": "KS-100 S"},
    {"id": "FF-201", "tag": "FT-201", "protocol": "FF", "deviceType": "0x2B", "swRev": 570, "deviceRevision": 6,
     "cpType": 50, "cpSwRev": 4.0, "serialNumber": 3410201, "cpDeviceId": 2210201, "sensorSerial": 1400201,
     "sensorModel": "KS-200 S", "flowCal": "33.1204.88", "test": {"runCounter": 4, "loggedRuns": 4}},
    {"id": "FF-202", "tag": "FT-202", "protocol": "FF", "deviceType": "0x2B", "swRev": 580, "deviceRevision": 7,
     "cpType": 50, "cpSwRev": 4.1, "serialNumber": 3410202, "cpDeviceId": 2210202, "sensorSerial": 1400202,
     "sensorModel": "KS-300 S", "sensor": {"condition": "eroded", "severity": 0.5}, "test": {"loggedRuns": 3}},
    {"id": "FF-203", "tag": "FT-203", "protocol": "FF", "deviceType": "0x2B", "swRev": 560, "deviceRevision": 5,
     "cpType": 50, "cpSwRev": 3.4, "serialNumber": 3410203, "cpDeviceId": 2210203, "sensorSerial": 1400203,
     "sensorModel": "KS-100 S"},
    {"id": "FF-291", "tag": "FT-291", "protocol": "FF", "deviceType": "0x2B", "swRev": 570, "deviceRevision": 6,
     "cpType": 40, "cpSwRev": 2.8, "serialNumber": 3410291, "cpDeviceId": 2210291, "sensorSerial": 1400291,
     "sensorModel": "KS-100 S"}
  ]
}
)";
}

// ---------------------------------------------------------------------------------------------------------------

HRESULT activatePlantServer(const std::shared_ptr<Plant>& plant, zlt::IUnknown** out) {
    // A start fault returns before any server is made and leaves *out unwritten. The empty device
    // and item do no harm, since serverLevel() makes takeFault() skip those filters.
    if (auto f = plant->takeFault(FaultKind::StartFailure, QString(), QString()))
        return f->code.value_or(defaultFaultCode(f->kind));
    return createOpcServer(plant, out);
}

// Makes the plant's server available under progId for the lifetime of this object. The registered
// function holds its own shared pointer, so the plant lives at least as long as the registration,
// even if the caller lets go of it.
ServerRegistration::ServerRegistration(std::shared_ptr<Plant> plant, QString progId) : m_progId(std::move(progId)) {
    installHostActivation();
    // Uses the member m_progId, because the parameter has been moved from by now.
    zlt::ComRegistry::instance().registerClass(
        m_progId, [plant](const QString&, zlt::IUnknown** out) { return activatePlantServer(plant, out); });
}

// Withdraws the same name that the constructor registered, so no later activation under it reaches
// this plant's function.
ServerRegistration::~ServerRegistration() { zlt::ComRegistry::instance().unregisterClass(m_progId); }

}  // namespace plant
