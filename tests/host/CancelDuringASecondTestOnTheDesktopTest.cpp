// The test program as the host starts it, on a display of its own, driven as a user drives it: a first test run to
// its end and its outcome answered, then Start again and the wizard's Cancel clicked a moment later, at several
// moments of the start and the run, and every box that comes answered with Return (Yes to "Closing the window will
// force Quazle to abort!!"), at once or after the user has read it for a while (the device meanwhile ending its
// test). Whatever the moments, every box takes its answer and the window closes, and the device is not left
// testing: the second test was never started, or it was aborted and nothing of it is stored, or the device had
// ended it first and it is stored as its own result.
//
// ZLT_CANCEL_DELAYS_MS and ZLT_ANSWER_DELAYS_MS (comma-separated lists of milliseconds) replace the moments tried,
// every pair of them, for repeated checks with --gtest_repeat.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "DesktopFixture.h"
#include "HostFixture.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

const QString kQuazle = QStringLiteral("ZltQuazle");
const QString kTag = QStringLiteral("FT-108");
const QString kId = QStringLiteral("HART-108");

QString programLog(const TestBus& bus) { return QString::fromUtf8(readFile(bus.path("data/KRVPlivon.log"))); }

// Answers every box of the program (a title of "Quazle" alone) with Return until the wizard's window has gone;
// false when it stays.
bool answerBoxesUntilClosed(const Desktop& desktop, int limitMs) {
    return eventually(
        [&] {
            for (const qulonglong box : desktop.windowsNamed(QStringLiteral("^Quazle$")))
                desktop.key(box, QStringLiteral("Return"));
            return desktop.windowsNamed(QStringLiteral("^Quazle - ")).empty();
        },
        limitMs);
}

struct Moments {
    int cancelMs;  // after the click on Start
    int answerMs;  // the question left open
};

void PrintTo(const Moments& m, std::ostream* os) { *os << m.cancelMs << " ms, answered after " << m.answerMs; }

class CancelDuringASecondTestOnTheDesktop : public ::testing::TestWithParam<Moments> {};

TEST_P(CancelDuringASecondTestOnTheDesktop, EveryBoxAnswersAndTheTestIsAbortedOrStored) {
    const int delayMs = GetParam().cancelMs;
    const int answerMs = GetParam().answerMs;
    Desktop desktop;
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.logDebugLines());
    const int runsBefore = plant::Plant::createDefault()->device(kId)->status().counter;

    // The meter's test lasts 600 s of plant time, 6 s at a hundred times the real rate: long enough for the clicks,
    // short enough for a first test run to its end.
    HostProcess host(bus);
    host.setEnvironment(bus.headlessEnvironment());
    host.startServing(
        {QStringLiteral("--no-window"), QStringLiteral("--clock-rate=100"), writePlantFile(bus, {{kTag, 600}})});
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
    ASSERT_EQ(launchOnHost(bus, plant::kQuazleLauncher, kTag), QString());

    const qulonglong sheet = desktop.waitForWindow(QStringLiteral("^Quazle - FT-108$"), 120000);
    ASSERT_NE(sheet, 0u) << quazle.output().toStdString();
    for (const char* page : {"P2 OnSetActive", "P3 OnInitDialog"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(eventually(
            [&] {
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
    const auto counterShown = [&](int value) {
        return eventually(
            [&] {
                for (const Accessibility::Node& n : windows.nodes(kQuazle))
                    if (n.role == QStringLiteral("text") && windows.text(n) == QString::number(value)) return true;
                return false;
            },
            60000);
    };
    ASSERT_TRUE(counterShown(runsBefore)) << programLog(bus).right(3000).toStdString();
    const std::optional<QPoint> start =
        windows.waitForPlace(kQuazle, QStringLiteral("push button"), QStringLiteral("Start Quazle"));
    ASSERT_TRUE(start);
    const auto clicks = [&] { return programLog(bus).count(QStringLiteral("OnBnClickedButtonStartAbort")); };

    // The first test, to its end: its outcome answered OK.
    ASSERT_TRUE(eventually(
        [&] {
            desktop.click(*start);
            return eventually([&] { return clicks() > 0; }, 5000);
        },
        60000));
    const qulonglong outcome = desktop.waitForWindow(QStringLiteral("^Quazle$"), 100000);
    ASSERT_NE(outcome, 0u) << programLog(bus).right(3000).toStdString();
    ASSERT_TRUE(desktop.key(outcome, QStringLiteral("Return")));
    ASSERT_TRUE(desktop.waitForNoWindow(QStringLiteral("^Quazle$"), 30000));
    ASSERT_EQ(storedTests(bus, kTag), 1);
    ASSERT_TRUE(counterShown(runsBefore + 1)) << programLog(bus).right(3000).toStdString();

    // The second: Start, and Cancel the given moment after the click was taken.
    const std::optional<QPoint> cancel =
        windows.waitForPlace(kQuazle, QStringLiteral("push button"), QStringLiteral("Cancel"));
    ASSERT_TRUE(cancel);
    // Start, given again while the page is still busy with the counter it reads once the window is active again
    // (a busy page takes no clicks); then, from the moment the click was taken, the user's pause and Cancel.
    const int clicksBefore = clicks();
    ASSERT_TRUE(eventually(
        [&] {
            desktop.click(*start);
            return eventually([&] { return clicks() > clicksBefore; }, 3000);
        },
        60000))
        << programLog(bus).right(3000).toStdString();
    // One run of the tool: the pause is the tool's, not this process's.
    ASSERT_TRUE(desktop.run(
        QStringLiteral("xdotool"),
        {QStringLiteral("sleep"), QString::number(delayMs / 1000.0, 'f', 3), QStringLiteral("mousemove"),
         QString::number(cancel->x()), QString::number(cancel->y()), QStringLiteral("click"), QStringLiteral("1")}));
    // A click the busy page swallows (while the start waits for the device) is given again: the user clicks until
    // something happens.
    ASSERT_TRUE(eventually(
        [&] {
            if (!desktop.windowsNamed(QStringLiteral("^Quazle$")).empty()) return true;
            if (desktop.windowsNamed(QStringLiteral("^Quazle - ")).empty()) return true;
            desktop.click(*cancel);
            return eventually([&] { return !desktop.windowsNamed(QStringLiteral("^Quazle$")).empty(); }, 1000);
        },
        60000))
        << programLog(bus).right(3000).toStdString();
    // The user reads the question for a while: the tool's pause, as between the clicks.
    if (answerMs > 0) {
        ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
                                {QStringLiteral("sleep"), QString::number(answerMs / 1000.0, 'f', 3)}));
    }
    ASSERT_TRUE(answerBoxesUntilClosed(desktop, 120000)) << "a box took no answer or the window stayed\n"
                                                         << programLog(bus).right(4000).toStdString();

    // The device is not left testing: its numbers given out are used up, and the newest logged run is what was
    // told and stored.
    ASSERT_TRUE(eventually(
        [&] {
            const QJsonObject kept = keptDevice(bus, kId);
            return kept.value("counter").toInt() >= runsBefore + 1 &&
                   kept.value("counterReserved").toInt(kept.value("counter").toInt()) == kept.value("counter").toInt();
        },
        60000))
        << QJsonDocument(keptDevice(bus, kId)).toJson().toStdString();
    const QJsonObject kept = keptDevice(bus, kId);
    const QString audit = QString::fromUtf8(readFile(bus.path("data/audit.log")));
    const int stored = storedTests(bus, kTag);
    if (kept.value("counter").toInt() == runsBefore + 1) {
        EXPECT_EQ(stored, 1) << "the second test never started";
    } else {
        ASSERT_EQ(kept.value("counter").toInt(), runsBefore + 2) << QJsonDocument(kept).toJson().toStdString();
        const QJsonObject newest = kept.value("log").toArray().first().toObject();
        ASSERT_EQ(newest.value("runNumber").toInt(), runsBefore + 2) << QJsonDocument(kept).toJson().toStdString();
        const bool aborted = (newest.value("resultByte").toInt() & 0x10) != 0;
        if (aborted) {
            EXPECT_EQ(stored, 1);
            EXPECT_TRUE(audit.contains(QStringLiteral("Quazle has been aborted"))) << audit.toStdString();
        } else {
            EXPECT_EQ(stored, 2) << "a test the device ended is stored as its own result\n" << audit.toStdString();
        }
    }
    std::printf("[ cancel %d ms, answer %d ms ] counter %d of %d, stored %d\n", delayMs, answerMs,
                kept.value("counter").toInt(), runsBefore + 2, stored);
}

std::vector<int> listed(const char* variable) {
    std::vector<int> out;
    for (const QString& part : qEnvironmentVariable(variable).split(u',', Qt::SkipEmptyParts))
        if (bool ok = false; part.trimmed().toInt(&ok) >= 0 && ok) out.push_back(part.trimmed().toInt());
    return out;
}

std::vector<Moments> moments() {
    const std::vector<int> cancels = listed("ZLT_CANCEL_DELAYS_MS");
    const std::vector<int> answers = listed("ZLT_ANSWER_DELAYS_MS");
    // In the suite (each a whole process of some 45 s): Cancel at once, answered at once; and Cancel well into the
    // run with the question read until after the device has ended its test.
    if (cancels.empty() && answers.empty()) return {{200, 0}, {2500, 9000}};
    std::vector<Moments> out;
    for (int c : cancels.empty() ? std::vector<int>{200} : cancels)
        for (int a : answers.empty() ? std::vector<int>{0} : answers) out.push_back({c, a});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelDuringASecondTestOnTheDesktop, ::testing::ValuesIn(moments()),
                         [](const ::testing::TestParamInfo<Moments>& info) {
                             return "Cancel" + std::to_string(info.param.cancelMs) + "msAnswer" +
                                    std::to_string(info.param.answerMs) + "ms";
                         });

}  // namespace
