// The host names each device's model as the test program does once it is connected, so the two windows agree.
#include <gtest/gtest.h>

#include <QTableWidget>

#include "device/ZltTransmitter.h"
#include "host/HostWindow.h"
#include "host/ProgramLauncher.h"
#include "simulator/Plant.h"

using namespace zlt;

TEST(HostWindow, NamesEveryModelAsTheTestProgramDoes) {
    ScopedVirtualClock clock;
    auto plant = plant::Plant::createDefault();
    plant::ProgramLauncher launcher(QDBusConnection(QStringLiteral("none")));
    plant::HostWindow window(plant, nullptr, &launcher);
    auto* table = window.findChild<QTableWidget*>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), int(plant->devices().size()));
    int compared = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString id = table->item(row, 0)->data(Qt::UserRole).toString();
        const plant::DeviceConfig& c = plant->device(id)->config();
        quazle::ZltTransmitter::Identity identity;
        identity.deviceType = c.deviceType;
        identity.softwareRevision = c.swRev;
        identity.boardType = c.optionBoard;
        identity.cpSoftwareRevision = c.cpSwRev;
        identity.cpType = c.cpType;
        std::unique_ptr<quazle::ZltTransmitter> transmitter;
        if (quazle::ZltTransmitter::CreateModel(identity, &transmitter) != S_OK || !transmitter) continue;
        EXPECT_EQ(table->item(row, 2)->text(), transmitter->GetName()) << c.tag.toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 5);
    // The type both programs once named differently: its option board makes it the other model.
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == QStringLiteral("FT-107")) {
            EXPECT_EQ(table->item(row, 2)->text(), "Dravo");
        }
    }
}
