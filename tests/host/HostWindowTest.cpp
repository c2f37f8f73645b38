// The host's window lists the plant's devices and injects and clears a fault on the selected one.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QScreen>

#include "HostWindowFixture.h"

using namespace zlt;

TEST_F(HostWindow, ListsTheDevicesAndInjectsAndClearsFaults) {
    ASSERT_TRUE(table());
    ASSERT_EQ(table()->rowCount(), int(plant->devices().size()));
    EXPECT_EQ(cell(0, 0), QStringLiteral("FT-201"));  // ordered by device id
    EXPECT_EQ(cell(0, 1), QStringLiteral("FF"));
    // Meters of one device revision are told apart by their software revision; a state stays on one line.
    EXPECT_EQ(cell(0, 3), QStringLiteral("6 (software 5.70)"));
    plant::DeviceConfig hart;
    hart.protocol = plant::Protocol::HART;
    hart.swRev = 6.0f;
    EXPECT_EQ(plant::HostWindow::RevisionText(hart), QStringLiteral("1 (software 6.0)"));
    const auto* view = window.findChild<QTableView*>();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->wordWrap());
    EXPECT_GE(view->columnWidth(4), view->fontMetrics().horizontalAdvance(QStringLiteral("test running, 100 %")));
    // Every device's revision reads whole in its column, whatever rows the view measured first.
    for (int row = 0; row < table()->rowCount(); ++row)
        EXPECT_GE(view->columnWidth(3), view->fontMetrics().horizontalAdvance(cell(row, 3)))
            << cell(row, 0).toStdString();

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

// A fault injected for some seconds leaves the device's list when they have run out; one until cleared stays.
TEST_F(HostWindow, AFaultLeavesTheListWhenItsSecondsRunOut) {
    auto* kinds = window.findChild<QComboBox*>();
    auto* seconds = window.findChild<QDoubleSpinBox*>();
    ASSERT_TRUE(kinds && seconds);
    const auto faultsShown = [&](const QString& tag) {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (cell(row, 0) == tag) return cell(row, table()->columnCount() - 1).toStdString();
        return std::string("no row");
    };

    window.selectDevice(QStringLiteral("HART-101"));
    kinds->setCurrentIndex(kinds->findText(plant::faultKindName(plant::FaultKind::SilentDevice)));
    seconds->setValue(3);
    window.injectFault();
    kinds->setCurrentIndex(kinds->findText(plant::faultKindName(plant::FaultKind::BadQuality)));
    seconds->setValue(0);  // until cleared
    window.injectFault();
    EXPECT_EQ(faultsShown(QStringLiteral("FT-101")), "silent-device, bad-quality");

    clock.clock.advance(std::chrono::seconds(4));
    EXPECT_FALSE(plant->takeFault(plant::FaultKind::SilentDevice, QStringLiteral("HART-101"), QStringLiteral("K1")));
    window.refresh();
    EXPECT_EQ(faultsShown(QStringLiteral("FT-101")), "bad-quality");
    EXPECT_EQ(window.injectedFaults(QStringLiteral("HART-101")), QStringList{QStringLiteral("bad-quality")});
}

// The window opens whole on the screen's free area at every start: centred, within a 1366x768 screen less its task
// bar, its frame and title bar included; on a smaller area it is made smaller rather than pushed off the edge.
TEST_F(HostWindow, OpensWholeOnTheScreen) {
    const struct {
        QRect available;
        QSize wanted;
    } cases[] = {
        {QRect(0, 0, 1366, 728), QSize(820, 480)},
        {QRect(0, 40, 1366, 728), QSize(820, 480)},    // a task bar at the top
        {QRect(0, 0, 800, 500), QSize(820, 480)},      // smaller than the window
        {QRect(1366, 0, 1024, 768), QSize(820, 480)},  // a second screen to the right
    };
    for (const auto& c : cases) {
        const QRect client = plant::HostWindow::OpeningGeometry(c.available, c.wanted);
        const QRect framed = client.marginsAdded(QMargins(8, 32, 8, 8));
        EXPECT_TRUE(c.available.contains(framed))
            << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
        EXPECT_EQ(client.size(), c.wanted.boundedTo(c.available.size() - QSize(16, 40)));
        EXPECT_LE(std::abs(client.center().x() - c.available.center().x()), 1);
    }

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.geometry())) << "the window opens where it was placed";
}
