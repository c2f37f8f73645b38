// The host names each device's model as the test program does once it is connected, so the two windows agree.
#include "HostWindowFixture.h"
#include "device/ZltTransmitter.h"
#include "tests/support/PlantSetup.h"

using namespace zlt;

TEST_F(HostWindow, NamesEveryModelAsTheTestProgramDoes) {
    ASSERT_TRUE(table());
    ASSERT_EQ(table()->rowCount(), int(plant->devices().size()));
    int compared = 0;
    for (int row = 0; row < table()->rowCount(); ++row) {
        const QString id = cell(row, 0, Qt::UserRole);
        const plant::DeviceConfig& c = plant->device(id)->config();
        std::unique_ptr<quazle::ZltTransmitter> transmitter;
        if (quazle::ZltTransmitter::CreateModel(test::transmitterIdentity(c), &transmitter) != S_OK || !transmitter)
            continue;
        EXPECT_EQ(cell(row, 2), transmitter->GetName()) << c.tag.toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 5);
    // The type both programs once named differently: its option board makes it the other model.
    for (int row = 0; row < table()->rowCount(); ++row) {
        if (cell(row, 0) == QStringLiteral("FT-107")) {
            EXPECT_EQ(cell(row, 2), "Dravo");
        }
    }
}
