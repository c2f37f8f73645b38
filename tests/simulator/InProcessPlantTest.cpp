// The plant a program serves itself where no host does: the default plant or the plant file, and none where the
// class is registered already or the file cannot be used.
#include <QFile>
#include <QTemporaryDir>

#include "PlantFixture.h"
#include "platform/ComRegistry.h"
#include "simulator/InProcessPlant.h"

using namespace simtest;

namespace {

TEST(InProcessPlant, ServedFromTheDefaultOrTheFileAndGoneWithItsHolder) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.json"));
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"devices": [{"id": "HART-777", "tag": "FT-777", "protocol": "HART", "deviceType": "0x24"}]})");
    file.close();
    struct Case {
        QString file;        // ZLT_PLANT_FILE; empty: unset
        const char* device;  // a device of the served plant; null: nothing is served
    };
    const Case cases[] = {
        {QString(), "HART-101"}, {good, "HART-777"}, {bad, nullptr},  // missing
    };
    auto& registry = zlt::ComRegistry::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        if (c.file.isEmpty())
            qunsetenv("ZLT_PLANT_FILE");
        else
            qputenv("ZLT_PLANT_FILE", c.file.toLocal8Bit());
        auto served = plant::serveInProcessPlant();
        ASSERT_EQ(served != nullptr, c.device != nullptr);
        EXPECT_EQ(registry.isRegistered(plant::kServerProgId), c.device != nullptr);
        if (!served) continue;
        EXPECT_TRUE(served->plant->device(QString::fromLatin1(c.device)));
        zlt::ComPtr<zlt::IUnknown> server;
        EXPECT_EQ(registry.createInstance(plant::kServerProgId, QString(), &server), zlt::S_OK);
        server = {};
        served.reset();
        EXPECT_FALSE(registry.isRegistered(plant::kServerProgId));
    }
    qunsetenv("ZLT_PLANT_FILE");
}

TEST(InProcessPlant, APlantRegisteredAlreadyIsLeftToServe) {
    ScopedVirtualClock clock;
    const auto own = plant::Plant::createDefault();
    plant::ServerRegistration registration(own);
    EXPECT_FALSE(plant::serveInProcessPlant());
    EXPECT_TRUE(zlt::ComRegistry::instance().isRegistered(plant::kServerProgId));
}

}  // namespace
