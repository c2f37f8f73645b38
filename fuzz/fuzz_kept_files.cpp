// The files krv-host and the scheduler keep across their restarts, as a crash, a full disk or a hand may leave
// them. The plant's device state: a text that is no state is refused with a reason and changes nothing; a state
// taken back is kept again as a state that gives the same devices. The scheduler's kept runs: whatever the file
// holds, the runs read from it are written and read back the same.
//
// The first byte chooses the file (even: the plant's state, odd: the kept runs); the rest is the file.
#include <QDir>
#include <QFile>

#include "fuzz/FuzzSupport.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "scheduler/history/UnstoredRuns.h"
#include "simulator/Plant.h"

namespace {

// Two devices of the default plant, one of each protocol.
const char* const kPlantJson = R"({"devices": [
  {"id": "HART-101", "tag": "FT-101", "protocol": "HART", "deviceType": "0x24", "swRev": 6.0, "cpType": 50,
   "cpSwRev": 4.0, "serialNumber": 3410101, "hartDeviceId": 1630101, "cpDeviceId": 2210101, "sensorSerial": 1400101,
   "sensorModel": "KS-100 S", "test": {"runCounter": 6, "loggedRuns": 6}},
  {"id": "FF-201", "tag": "FT-201", "protocol": "FF", "deviceType": "0x2B", "swRev": 570, "deviceRevision": 6,
   "serialNumber": 3410201}]})";

std::shared_ptr<plant::Plant> freshPlant() {
    QString error;
    auto p = plant::Plant::fromJson(kPlantJson, &error);
    if (!p) zltfuzz::fail("the fuzz plant does not load", error);
    return p;
}

void plantState(const QByteArray& bytes) {
    const auto first = freshPlant();
    const QByteArray fresh = first->saveState();
    QString error;
    QStringList notes;
    if (!first->restoreState(bytes, &error, &notes)) {
        zltfuzz::check(!error.isEmpty(), "a refused state says nothing");
        zltfuzz::check(first->saveState() == fresh, "a refused state changed the plant", error);
        return;
    }
    const QByteArray kept = first->saveState();
    const auto second = freshPlant();
    error.clear();
    zltfuzz::check(second->restoreState(kept, &error), "a kept state is refused when taken back", error);
    zltfuzz::check(second->saveState() == kept, "a kept state gives other devices when taken back",
                   QString::fromUtf8(kept) + QStringLiteral("\n") + QString::fromUtf8(second->saveState()));
}

void keptRuns(const QByteArray& bytes) {
    const QString path = zlt::Folders::dataFile(QStringLiteral("fuzz-kept-runs.json"));
    // Files set aside by earlier inputs would pile up.
    for (const QString& name : QDir(zlt::Folders::dataDir()).entryList({QStringLiteral("fuzz-kept-runs.json*")}))
        QFile::remove(zlt::Folders::dataFile(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        zltfuzz::fail("the fuzz input cannot be written", path);
    file.close();
    qzsched::UnstoredRuns store(path);
    const std::vector<qzsched::UnstoredRuns::Run> runs = store.Read();
    if (runs.empty()) return;
    zltfuzz::check(store.Replace(runs), "kept runs cannot be written again");
    const std::vector<qzsched::UnstoredRuns::Run> again = store.Read();
    zltfuzz::check(again == runs, "kept runs read back otherwise",
                   QStringLiteral("%1 runs written, %2 read back").arg(runs.size()).arg(again.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    // The devices' clocks stand still: a state saved twice is the same state.
    static zlt::ScopedVirtualClock clock;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        plantState(zltfuzz::bytes(data + 1, size - 1));
    else
        keptRuns(zltfuzz::bytes(data + 1, size - 1));
    return 0;
}
