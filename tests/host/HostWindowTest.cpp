// The host's window lists the plant's devices and injects and clears a fault on the selected one.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTableWidget>

#include "host/HostWindow.h"
#include "host/ProgramLauncher.h"
#include "simulator/Plant.h"

using namespace zlt;

TEST(HostWindow, ListsTheDevicesAndInjectsAndClearsFaults) {
    ScopedVirtualClock clock;
    auto plant = plant::Plant::createDefault();
    plant::ProgramLauncher launcher(QDBusConnection(QStringLiteral("none")));
    plant::HostWindow window(plant, nullptr, &launcher);
    auto* table = window.findChild<QTableWidget*>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), int(plant->devices().size()));
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("FT-201"));  // ordered by device id
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("FF"));

    window.selectDevice(QStringLiteral("HART-101"));
    ASSERT_EQ(window.selectedDevice(), QStringLiteral("HART-101"));
    auto* kinds = window.findChild<QComboBox*>();
    kinds->setCurrentIndex(kinds->findText(plant::faultKindName(plant::FaultKind::SilentDevice)));
    window.injectFault();
    EXPECT_EQ(window.injectedFaults(QStringLiteral("HART-101")), QStringList{QStringLiteral("silent-device")});
    EXPECT_TRUE(plant->takeFault(plant::FaultKind::SilentDevice, QStringLiteral("HART-101"), QStringLiteral("K1")));
    EXPECT_FALSE(plant->takeFault(plant::FaultKind::SilentDevice, QStringLiteral("HART-102"), QStringLiteral("K1")));
    window.clearFaults();
    EXPECT_TRUE(window.injectedFaults(QStringLiteral("HART-101")).isEmpty());
    EXPECT_FALSE(plant->takeFault(plant::FaultKind::SilentDevice, QStringLiteral("HART-101"), QStringLiteral("K1")));
}
