// The test program as the host starts it, on a display of its own, driven as a user drives it: Next, Next, and a
// real double-click on Start Quazle. The second click is no abort: the meter's test runs to its end, is stored once,
// and the device gave out one run number for it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "DesktopFixture.h"
#include "HostFixture.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

// The test program's name on the accessibility bus.
const QString kQuazle = QStringLiteral("ZltQuazle");

QString programLog(const TestBus& bus) { return QString::fromUtf8(readFile(bus.path("data/KRVPlivon.log"))); }

TEST(StartOnTheDesktop, ADoubleClickOnStartQuazleRunsTheTestOnceToItsEnd) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    // The program's debug lines tell which page it shows and which clicks it took.
    ASSERT_TRUE(bus.logDebugLines());
    const int runsBefore = plant::Plant::createDefault()->device(QStringLiteral("HART-101"))->status().counter;
    ASSERT_GT(runsBefore, 0);

    HostProcess host(bus);
    host.setEnvironment(bus.headlessEnvironment());
    // The meter's test takes 120 s of plant time, 1.2 s at a hundred times the real rate: it shows progress, and
    // the button reads "Abort Quazle", well within a double-click.
    host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=100")});
    Accessibility windows(bus, desktop);
    ASSERT_TRUE(windows.ok()) << windows.error().toStdString();
    ProgramRun quazle(QStringLiteral(ZLT_QUAZLE_EXE),
                      Accessibility::enable(desktop.environment(bus.environmentWithOwnRuntime())));
    ASSERT_TRUE(eventually(
        [&] {
            QDBusConnection probe = bus.connect();
            const bool is = probe.interface()->isServiceRegistered(plant::kQuazleLauncher);
            bus.disconnect(probe);
            return is;
        },
        60000))
        << quazle.output().toStdString();
    ASSERT_EQ(launchOnHost(bus, plant::kQuazleLauncher, QStringLiteral("FT-101")), QString());

    const qulonglong sheet = desktop.waitForWindow(QStringLiteral("^Quazle - FT-101$"), 120000);
    ASSERT_NE(sheet, 0u) << quazle.output().toStdString();
    // Next to the Start page: a page that is still reading the device holds its Next back, so Next is clicked
    // again until the page it opens says it is shown (a click too many on the Start page finds Next disabled).
    for (const char* page : {"P2 OnSetActive", "P3 OnInitDialog"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(eventually(
            [&] {
                // Next while the first page still copies the device's log asks whether to stay: Enter stays.
                for (const qulonglong box : desktop.windowsNamed(QStringLiteral(".")))
                    if (box != sheet) desktop.key(box, QStringLiteral("Return"));
                if (const auto next =
                        windows.waitForPlace(kQuazle, QStringLiteral("push button"), QStringLiteral("Next >")))
                    desktop.click(*next);
                return eventually([&] { return programLog(bus).contains(QLatin1String(page)); }, 3000);
            },
            120000))
            << programLog(bus).right(3000).toStdString();
    }
    // The page is busy (it takes no clicks) until it has read the meter's run counter, and shows it.
    ASSERT_TRUE(eventually(
        [&] {
            for (const Accessibility::Node& n : windows.nodes(kQuazle))
                if (n.role == QStringLiteral("text") && windows.text(n) == QString::number(runsBefore)) return true;
            return false;
        },
        60000))
        << programLog(bus).right(3000).toStdString();

    // The double-click, its clicks 150 ms apart (within Qt's 400 ms). A page still busy for a moment longer lets it
    // pass unseen; then it is given again, once the program has had ample time to take the first.
    const std::optional<QPoint> start =
        windows.waitForPlace(kQuazle, QStringLiteral("push button"), QStringLiteral("Start Quazle"));
    ASSERT_TRUE(start);
    const auto clicks = [&] { return programLog(bus).count(QStringLiteral("OnBnClickedButtonStartAbort")); };
    bool taken = false;
    for (int attempt = 0; attempt < 5 && !taken; ++attempt) {
        ASSERT_TRUE(desktop.click(*start, 2, 150));
        taken = eventually([&] { return clicks() > 0; }, 20000);
    }
    ASSERT_TRUE(taken) << programLog(bus).right(3000).toStdString();

    // The outcome's message comes once the test has ended and its result is stored; OK closes it.
    const qulonglong outcome = desktop.waitForWindow(QStringLiteral("^Quazle$"), 100000);
    ASSERT_NE(outcome, 0u) << programLog(bus).right(3000).toStdString();
    EXPECT_EQ(storedTests(bus, QStringLiteral("FT-101")), 1);
    // It tells the meter's result, not an abort.
    std::optional<Accessibility::Node> said;
    ASSERT_TRUE(eventually(
        [&] {
            said = windows.find(kQuazle, QStringLiteral("label"),
                                [](const QString& name) { return name.contains(QStringLiteral("verification")); });
            return said.has_value();
        },
        30000));
    EXPECT_EQ(said->name.trimmed().toStdString(), "Meter PASSED verification. Meter meets factory specifications.");
    ASSERT_TRUE(desktop.key(outcome, QStringLiteral("Return")));
    ASSERT_TRUE(desktop.waitForNoWindow(QStringLiteral("^Quazle$"), 30000));

    // One run number given out, logged once as a completed run; nothing aborted.
    const QJsonObject kept = keptDevice(bus, QStringLiteral("HART-101"));
    const QByteArray keptText = QJsonDocument(kept).toJson();
    EXPECT_EQ(kept.value("counter").toInt(), runsBefore + 1) << keptText.toStdString();
    EXPECT_LE(kept.value("counterReserved").toInt(runsBefore + 1), runsBefore + 1) << keptText.toStdString();
    EXPECT_EQ(kept.value("abortCode").toInt(-1), 0) << keptText.toStdString();
    const QJsonArray log = kept.value("log").toArray();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.at(0).toObject().value("runNumber").toInt(), runsBefore + 1);
    EXPECT_EQ(log.at(1).toObject().value("runNumber").toInt(), runsBefore);
    EXPECT_EQ(storedTests(bus, QStringLiteral("FT-101")), 1);
    const QString audit = QString::fromUtf8(readFile(bus.path("data/audit.log")));
    EXPECT_EQ(audit.count(QStringLiteral("\"Quazle Started\"")), 1) << audit.toStdString();
    EXPECT_FALSE(audit.contains(QStringLiteral("aborted"), Qt::CaseInsensitive)) << audit.toStdString();
    EXPECT_TRUE(audit.contains(QStringLiteral("Test data has been saved to database."))) << audit.toStdString();
}

}  // namespace
