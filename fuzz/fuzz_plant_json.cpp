// The plant file (JSON). Our reader must take only what is JSON (Qt's reader is the judge), refuse the rest with
// "line N: ..." and build a plant from what it takes, or refuse that with the line and the field, never crash.
#include <QJsonDocument>

#include "fuzz/FuzzSupport.h"
#include "platform/Clock.h"
#include "simulator/Plant.h"
#include "simulator/PlantJson.h"
#include "simulator/SimulatedDevice.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = zltfuzz::bytes(data, size);
    QString error;
    const auto root = plant::parseJson(bytes, &error);
    if (!root) {
        zltfuzz::check(error.startsWith(QLatin1String("line ")), "a refused plant file names no line", error);
        return 0;
    }
    // Qt takes only an object or an array as a whole document; any JSON value goes inside an array.
    QJsonParseError qtError;
    QJsonDocument::fromJson('[' + bytes + ']', &qtError);
    zltfuzz::check(qtError.error == QJsonParseError::NoError, "the plant reader took what is not JSON",
                   qtError.errorString());

    error.clear();
    const auto built = plant::Plant::fromJson(bytes, &error);
    if (!built) {
        zltfuzz::check(!error.isEmpty(), "a refused plant file says nothing");
        return 0;
    }
    for (const auto& device : built->devices()) {
        const QString id = device->config().id;
        zltfuzz::check(built->device(id) == device, "a device of the plant is not found by its id", id);
        zltfuzz::check(built->device(plant::Plant::krvId(device->config())) != nullptr,
                       "a device of the plant is not found by the host's id", id);
        built->itemId(id, QStringLiteral("HART_Frame"));
    }
    return 0;
}
