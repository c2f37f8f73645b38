// Page 3 driven through the real sheet against the simulated plant: whole tests that pass, fail and run again, are
// aborted by the device or the user, or are cancelled with the wizard; a refused start; the comparison with the
// previous test and its details; and the outcomes the page must never leave half done.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "device/RunNumbers.h"
#include "platform/ServerLink.h"
#include "tests/database/DbTestSupport.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/CFcfvDetailsMsg.h"
#include "wizard/WinModelessMessage.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace std::chrono_literals;

namespace {

struct DeviceCase {
    const char* id;
    bool fieldbus;
    bool laterGeneration;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.id; }

class WizardPage3 : public WizardRun {
protected:
    // Start clicked, and the run thread left where a case wants it: with the start not taken yet (the thread idles
    // asleep on the test's clock, which stands still), or with the test running and the clock driven.
    void clickStart(CFCFVRunQZThread* run, bool taken) {
        if (!taken) {
            ASSERT_TRUE(pace([&] { return run->GetRunQZState() == RUNQZ_IDLE && !wizardApp.app.IsBusy(); }));
            QElapsedTimer real;
            real.start();
            const auto asleep = [&] {
                const auto workers = WorkerRegistry::instance().LiveThreadIds();
                return std::any_of(workers.begin(), workers.end(),
                                   [&](std::thread::id id) { return clock.clock.waitsAhead(id); });
            };
            while (!asleep() && real.elapsed() < 10000) PumpWaitingMessages();
            startButton()->click();
            ASSERT_EQ(run->GetRunQZState(), RUNQZ_START);
        } else {
            startButton()->click();
            ASSERT_TRUE(pace([&] { return run->GetRunQZState() == RUNQZ_RUNNING && wizard->GetWizardButtons() == 0; }));
            advanceClockWhileWaiting();
        }
    }
};
class WizardPage3Devices : public WizardRun, public ::testing::WithParamInterface<DeviceCase> {};

int count(const std::vector<QString>& texts, const QString& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace

// A whole test that passes: the counter shown, the questions of the held outputs, progress, the stored record, the
// passed box, Next offered; the record is the previous test of the next visit, whose configuration is unchanged.
TEST_P(WizardPage3Devices, PassedTestOffersNextAndIsThePreviousTestOfTheNextVisit) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    const int counterBefore = d->status().counter;
    Page3& page = toPage3(c.id);
    const int counterId = c.laterGeneration ? Page3::IDC_RUN_COUNTER : Page3::IDC_TEST_COUNTER;
    EXPECT_EQ(text(page, counterId).isEmpty(), false);
    EXPECT_TRUE(page.GetDlgItem(counterId)->isVisibleTo(&page));
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK));
    // The earlier generation cannot keep measuring; the later one starts there.
    EXPECT_EQ(page.GetDlgItem(Page3::IDC_CONTINUE_MEASURING)->isVisibleTo(&page), c.laterGeneration);
    if (!c.laterGeneration) {
        EXPECT_EQ(text(page, Page3::IDC_NOTE_TEXT), LoadString(246));
    }

    const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*d)).size();
    // While the results are read and stored after the measurement, the bar is full and the wait is told.
    QStringList waits;
    int progressAtTheOutcome = -1;
    prompts.setResponder([&](const PromptRequest& r) -> std::optional<int> {
        if (r.text == LoadString(133)) progressAtTheOutcome = page.GetShownProgress();
        return std::nullopt;
    });
    const int outcomes = outcomePrompts();
    startButton()->click();
    EXPECT_FALSE(startButton()->isEnabled()) << "nothing to abort and nothing to start again before it runs";
    ASSERT_TRUE(pace(
        [&] {
            if (!page.GetProgressStatus().isEmpty() && !waits.contains(page.GetProgressStatus()))
                waits << page.GetProgressStatus();
            return outcomePrompts() > outcomes && !page.IsStarted();
        },
        std::chrono::seconds(1), std::chrono::seconds(20)))
        << promptTexts();
    prompts.setResponder({});
    EXPECT_EQ(progressAtTheOutcome, 100);
    EXPECT_EQ(page.GetShownProgress(), 100);
    EXPECT_TRUE(waits.contains(QStringLiteral("Collecting Quazle data. Please wait...")))
        << waits.join('|').toStdString();
    EXPECT_TRUE(page.GetProgressStatus().isEmpty());
    EXPECT_EQ(lastPrompt(), LoadString(133));
    EXPECT_EQ(page.GetStatus(), Page3::kStatusPassed);
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_NEXT));
    EXPECT_FALSE(wizardApp.app.IsBusy());
    EXPECT_FALSE(wizardApp.app.IsTestInProgress());
    EXPECT_FALSE(page.IsWaitWindowShown());
    EXPECT_EQ(startButton()->text(), LoadString(130));
    EXPECT_TRUE(startButton()->isEnabled());
    const auto stored = rows(deviceKey(), sensorSerial(*d));
    ASSERT_EQ(stored.size(), storedBefore + 1);
    EXPECT_EQ(text(page, counterId).toInt(), c.laterGeneration ? stored.back().runNumber : counterBefore + 1);

    const auto reasons = auditReasons();
    // Held outputs are asked for and noted; continuing to measure is not.
    EXPECT_EQ(count(reasons, LoadString(207)), c.laterGeneration ? 0 : 1);
    EXPECT_EQ(count(reasons, LoadString(133)), 1);
    EXPECT_EQ(promptsWith(LoadString(c.laterGeneration ? 248 : 136)), 0 + (c.laterGeneration ? 0 : 1));
    EXPECT_EQ(promptsWith(LoadString(235)), c.fieldbus && !c.laterGeneration ? 1 : 0);

    // Back and Next again: the stored test is now the previous one, with the same configuration and zero.
    wizard->PressButton(ID_WIZBACK);
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_TRUE(waitForCounter());
    EXPECT_TRUE(page.HasPreviousTest());
    EXPECT_EQ(text(page, Page3::IDC_CONFIG_TEXT), LoadString(168));
    EXPECT_EQ(text(page, Page3::IDC_ZERO_TEXT), LoadString(170));
    EXPECT_FALSE(page.GetDlgItem(Page3::IDC_CONFIG_DETAILS)->isEnabled());
    EXPECT_FALSE(page.GetDlgItem(Page3::IDC_ZERO_DETAILS)->isEnabled());
    EXPECT_TRUE(page.GetZeroChangeDetails().contains(LoadString(146))) << page.GetZeroChangeDetails().toStdString();
    EXPECT_EQ(page.GetIndicator(Page3::IDC_CONFIG_ICON), Page3::Icon::Passed);
    // A passed run keeps Next.
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_NEXT));
}

INSTANTIATE_TEST_SUITE_P(Devices, WizardPage3Devices,
                         ::testing::Values(DeviceCase{"HART-101", false, true}, DeviceCase{"HART-103", false, false},
                                           DeviceCase{"FF-201", true, true}, DeviceCase{"FF-203", true, false}),
                         [](const auto& info) {
                             QString name = info.param.id;
                             return name.remove('-').toStdString();
                         });

// A Fieldbus device gives no tag of its own: the test stores the tag page 1 shows (a stored test's here), so the
// record and its report name the device as the wizard did.
TEST_F(WizardPage3, FieldbusTestStoresTheTagPage1Shows) {
    auto d = device("FF-201");
    execSql(QStringLiteral("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, idQZCount, "
                           "idSource, txtTransModel, idMassFlowUnits, txtTransTag) VALUES ('%1', '%2', 1, 1, 2, "
                           "'TernikFieldbus', 73, 'FT-201-LINE')")
                .arg(QString::number(d->config().cpDeviceId), sensorSerial(*d)));
    toPage3("FF-201");
    ASSERT_EQ(text(wizard->Page1(), CRuruZidAVPropertyPage1::IDC_TRANSMITTER_TAG), QStringLiteral("FT-201-LINE"));
    const std::size_t before = rows(deviceKey(), sensorSerial(*d)).size();
    ASSERT_TRUE(runOnce()) << promptTexts();
    const auto stored = rows(deviceKey(), sensorSerial(*d));
    ASSERT_EQ(stored.size(), before + 1) << promptTexts();
    EXPECT_EQ(stored.back().transmitterTag, QStringLiteral("FT-201-LINE"));
}

// Another program holds the results file while the test's result is to be stored: the window tells which file is
// locked, that the result waits for it and how the wait ends; once the file is free the result is stored and the
// notice goes.
TEST_F(WizardPage3, StoreWaitingForALockedFileIsTold) {
    const dbtest::BusyTimeout shortWait(50);
    auto d = device("HART-103");
    Page3& page = toPage3("HART-103");
    const std::size_t before = rows(deviceKey(), sensorSerial(*d)).size();
    const QString file = db.Database().GetDatabaseName();
    {
        dbtest::RawDb other(file);
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE")) << other.lastError().toStdString();

        const int outcomes = outcomePrompts();
        startButton()->click();
        ASSERT_TRUE(pace([&] { return page.GetProgressStatus().contains(QLatin1String("locked by another program")); },
                         std::chrono::seconds(1), std::chrono::seconds(60)))
            << promptTexts();
        const QString notice = page.GetProgressStatus();
        EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(file))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QLatin1String("stored as soon as the file is free"))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QLatin1String("close that program"))) << notice.toStdString();
        ASSERT_TRUE(pace([&] {
            auto* wait = page.findChild<CWinModelessMessage*>();
            return wait && wait->text() == notice;
        }));
        EXPECT_EQ(rows(deviceKey(), sensorSerial(*d)).size(), before);
        EXPECT_EQ(outcomePrompts(), outcomes);

        ASSERT_TRUE(other.exec("COMMIT"));
        ASSERT_TRUE(pace([&] { return outcomePrompts() > outcomes && !page.IsStarted(); }, std::chrono::seconds(1),
                         std::chrono::seconds(60)))
            << promptTexts();
    }
    EXPECT_EQ(rows(deviceKey(), sensorSerial(*d)).size(), before + 1);
    EXPECT_FALSE(page.GetProgressStatus().contains(QLatin1String("locked"))) << page.GetProgressStatus().toStdString();
    EXPECT_FALSE(page.IsWaitWindowShown());
}

// A sensor out of its limits: the failed box asks to run again; Yes runs the test again after the pause without
// another question, No ends with the failed status.
TEST_F(WizardPage3, FailedTestRunsAgainOnYes) {
    device("HART-103")->setCondition(plant::SensorCondition::Damaged, 1.0);
    Page3& page = toPage3(QStringLiteral("HART-103"));
    const QString failed = LoadString(134) + LoadString(135);
    int failures = 0;
    prompts.setResponder([&](const PromptRequest& r) -> std::optional<int> {
        if (r.text == failed) return ++failures == 1 ? IDYES : IDNO;
        return std::nullopt;
    });
    startButton()->click();
    ASSERT_TRUE(pace([&] { return promptsWith(failed) == 2 && !page.IsStarted(); }, 1s, 30s)) << promptTexts();
    EXPECT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), 2u);
    // The question of the held outputs was asked for the first start only.
    EXPECT_EQ(promptsWith(LoadString(136)), 1);
    EXPECT_EQ(page.GetStatus(), Page3::kStatusFinished);
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK));
    EXPECT_FALSE(wizardApp.app.IsBusy());
    EXPECT_TRUE(startButton()->isEnabled());
}

// The device aborts half way: the reason and the recommendation from the database; the later generation keeps its
// logged run and offers Next, the earlier one only Back.
TEST_F(WizardPage3, DeviceAbortTellsReasonAndRecommendation) {
    for (const DeviceCase c : {DeviceCase{"HART-101", false, true}, DeviceCase{"FF-203", true, false}}) {
        SCOPED_TRACE(c.id);
        const int abortedBefore = count(auditReasons(), LoadString(232));
        device(c.id)->scheduleAbort(plant::ScriptedAbort{0.5, 3, false});
        Page3& page = toPage3(QString::fromLatin1(c.id));
        ASSERT_TRUE(runOnce());
        EXPECT_EQ(lastPrompt(), LoadString(267) + "\r\n" + LoadString(268) +
                                    ": The flow rate was too high or unstable during the test.\r\n" + LoadString(266) +
                                    ": Reduce or steady the flow and retry.");
        EXPECT_EQ(page.GetStatus(), c.laterGeneration ? Page3::kStatusFinished : Page3::kStatusAborted);
        EXPECT_EQ(wizard->GetWizardButtons(),
                  c.laterGeneration ? unsigned(PSWIZB_BACK | PSWIZB_NEXT) : unsigned(PSWIZB_BACK));
        EXPECT_FALSE(wizardApp.app.IsBusy());
        // The later generation's aborted run is noted by the page (the thread notes only stops it was asked for).
        EXPECT_EQ(count(auditReasons(), LoadString(232)) - abortedBefore, c.laterGeneration ? 1 : 0);
        closeWizard();
    }
}

// An abort code the database does not know: the reason says so and there is no recommendation line.
TEST_F(WizardPage3, UnknownAbortCodeSaysSo) {
    Page3& page = toPage3(QStringLiteral("HART-103"));
    EXPECT_EQ(page.AbortText(977), LoadString(267) + "\r\n" + LoadString(268) + ": " + LoadString(139));
}

// The user aborts the running test with the page's button: the device stops, nothing is stored, Start comes back.
TEST_F(WizardPage3, UserAbortStopsTheTest) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*launched())).size();
    const zlt::Clock::time_point clicked = clock.clock.now();
    startButton()->click();
    ASSERT_TRUE(pace([&] { return startButton()->text() == LoadString(131) && startButton()->isEnabled(); }));
    EXPECT_EQ(wizard->GetWizardButtons(), 0u);
    // Some progress first, so that there is a bar to stop; the abort is a click of its own, not the rest of a
    // double-click on Start.
    ASSERT_TRUE(pace(
        [&] {
            return page.GetShownProgress() > 0 &&
                   clock.clock.now() - clicked > std::chrono::milliseconds(QApplication::doubleClickInterval());
        },
        1s));
    const int outcomes = outcomePrompts();
    startButton()->click();
    EXPECT_FALSE(startButton()->isEnabled());
    const int stoppedAt = page.GetShownProgress();
    EXPECT_EQ(page.GetProgressStatus(), QStringLiteral("Aborting Quazle. Please wait..."));
    // Until the device confirms the abort, the bar stays where the user stopped it.
    bool moved = false;
    ASSERT_TRUE(pace(
        [&] {
            moved = moved || page.GetShownProgress() != stoppedAt;
            return outcomePrompts() > outcomes;
        },
        1s));
    EXPECT_FALSE(moved);
    EXPECT_TRUE(page.GetProgressStatus().isEmpty());
    EXPECT_TRUE(lastPrompt().startsWith(LoadString(267))) << promptTexts();
    EXPECT_FALSE(launched()->status().running);
    EXPECT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), storedBefore);
    EXPECT_EQ(page.GetStatus(), Page3::kStatusAborted);
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK));
    EXPECT_EQ(startButton()->text(), LoadString(130));
    EXPECT_FALSE(wizardApp.app.IsBusy());
}

// A double-click on Start: its second click lands on the button after it became "Abort Quazle" (a device that
// shows progress at once) and does nothing, so the test goes on. A click after the double-click interval aborts.
TEST_F(WizardPage3, TheSecondClickOfADoubleClickOnStartDoesNotAbort) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    launched()->setTestDuration(10);
    const zlt::Clock::time_point clicked = clock.clock.now();
    startButton()->click();
    ASSERT_TRUE(pace([&] { return startButton()->text() == LoadString(131) && startButton()->isEnabled(); }, 20ms));
    const auto interval = std::chrono::milliseconds(QApplication::doubleClickInterval());
    ASSERT_LT(clock.clock.now() - clicked, interval) << "the device was to show progress within the interval";
    const int outcomes = outcomePrompts();

    startButton()->click();
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(startButton()->text(), LoadString(131));
    EXPECT_TRUE(page.GetProgressStatus().isEmpty()) << page.GetProgressStatus().toStdString();
    EXPECT_EQ(wizard->Page3().GetRunThread()->GetRunQZState(), RUNQZ_RUNNING);
    ASSERT_TRUE(pace([&] { return clock.clock.now() - clicked > interval; }, 50ms));
    EXPECT_TRUE(launched()->status().running);
    EXPECT_EQ(outcomePrompts(), outcomes);

    startButton()->click();
    EXPECT_EQ(page.GetProgressStatus(), QStringLiteral("Aborting Quazle. Please wait..."));
    ASSERT_TRUE(pace([&] { return outcomePrompts() > outcomes; }, 250ms));
    EXPECT_TRUE(lastPrompt().startsWith(LoadString(267))) << promptTexts();
    EXPECT_FALSE(launched()->status().running);
}

// A busy page may handle a double-click's second click long after it came: the gap is read from the clicks' own
// stamps, so a second click stamped within the interval is still the rest of the Start click.
TEST_F(WizardPage3, ADoubleClickHandledLateIsStillOneStart) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    launched()->setTestDuration(10);
    QPushButton* button = startButton();
    const QPointF inside = QPointF(button->rect().center());
    const auto click = [&](quint64 stamp) {
        QMouseEvent press(QEvent::MouseButtonPress, inside, button->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        press.setTimestamp(stamp);
        QApplication::sendEvent(button, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, button->mapToGlobal(inside), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        release.setTimestamp(stamp + 20);
        QApplication::sendEvent(button, &release);
    };
    const auto interval = static_cast<quint64>(QApplication::doubleClickInterval());
    click(100000);
    ASSERT_TRUE(pace([&] { return button->text() == LoadString(131) && button->isEnabled(); }, 20ms));
    // Handled well after the interval on the page's clock, stamped 150 ms after the first.
    const zlt::Clock::time_point late = clock.clock.now() + std::chrono::milliseconds(interval) * 2;
    ASSERT_TRUE(pace([&] { return clock.clock.now() > late; }, 50ms));
    const int outcomes = outcomePrompts();
    click(100150);
    EXPECT_EQ(button->text(), LoadString(131));
    EXPECT_TRUE(page.GetProgressStatus().isEmpty()) << page.GetProgressStatus().toStdString();
    EXPECT_EQ(wizard->Page3().GetRunThread()->GetRunQZState(), RUNQZ_RUNNING);
    EXPECT_EQ(outcomePrompts(), outcomes);

    // A click stamped beyond the interval is the user's Abort.
    click(100150 + interval + 1);
    EXPECT_EQ(page.GetProgressStatus(), QStringLiteral("Aborting Quazle. Please wait..."));
    ASSERT_TRUE(pace([&] { return outcomePrompts() > outcomes; }, 250ms));
    EXPECT_TRUE(lastPrompt().startsWith(LoadString(267))) << promptTexts();
}

// While another program holds the meter the start waits, minutes maybe: the window takes input meanwhile, Back and
// Next stay off, and Cancel ends the wait and the wizard without starting anything or telling a failure.
TEST_F(WizardPage3, CancelEndsAStartWaitingForAMeterAnotherProgramHolds) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    auto scheduler =
        std::make_unique<zlt::OwnRun>(zlt::IAppContext::instance().GetDeviceID(), QStringLiteral("ZltQzScheduler"));
    ASSERT_EQ(scheduler->takeLease(), zlt::DeviceLease::Result::Taken);
    const int counterBefore = launched()->status().counter;
    const int prompted = static_cast<int>(prompts.requests().size());
    startButton()->click();
    ASSERT_TRUE(pace([&] { return page.GetProgressStatus().startsWith(QLatin1String("Waiting: the scheduler")); }));
    EXPECT_FALSE(wizardApp.app.IsBusy()) << "the window ignores input while the start waits";
    EXPECT_EQ(wizard->GetWizardButtons(), 0u);
    EXPECT_FALSE(startButton()->isEnabled());

    wizard->PressButton(IDCANCEL);
    EXPECT_FALSE(wizard->isVisible());
    closeWizard();
    EXPECT_FALSE(launched()->status().running);
    EXPECT_EQ(launched()->status().counter, counterBefore);
    for (std::size_t i = static_cast<std::size_t>(prompted); i < prompts.requests().size(); ++i)
        EXPECT_FALSE(prompts.requests()[i].text.contains(QLatin1String("could not be started")))
            << prompts.requests()[i].text.toStdString();
}

// Cancel while the test runs asks first; No keeps the wizard and the test; Yes aborts the device's test, waits for
// the thread to take the abort and closes. A Fieldbus test that keeps measuring is not aborted by the close.
TEST_F(WizardPage3, CancelWhileRunningAbortsTheTest) {
    struct Case {
        const char* id;
        bool keepMeasuring;
    };
    for (const Case c : {Case{"HART-101", false}, Case{"FF-201", true}}) {
        SCOPED_TRACE(c.id);
        toPage3(QString::fromLatin1(c.id));
        const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*launched())).size();
        startButton()->click();
        // The thread runs before the page has handled its start message: wait for the page to have taken it too.
        ASSERT_TRUE(pace([&] {
            return wizard->Page3().GetRunThread()->GetRunQZState() == RUNQZ_RUNNING && wizard->GetWizardButtons() == 0;
        }));
        EXPECT_EQ(startButton()->isEnabled(), !c.keepMeasuring);
        const QString question = LoadString(c.keepMeasuring ? 64242 : 172);
        prompts.script({IDNO});
        wizard->PressButton(IDCANCEL);
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_TRUE(launched()->status().running);
        prompts.script({IDYES});
        advanceClockWhileWaiting();
        wizard->PressButton(IDCANCEL);
        m_clockDriver.reset();
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_EQ(promptsWith(question), 2);
        EXPECT_EQ(launched()->status().running, c.keepMeasuring);
        closeWizard();
        if (!c.keepMeasuring) {
            EXPECT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), storedBefore);
        }
    }
}

// Cancel during the second test of one session, its question answered Yes at each step the run can be at: a start
// the thread has not taken is withdrawn (the device never starts), a running test is aborted, and a test the device
// ended before the answer came is stored and told as its own result. The window closes, the device is not left
// testing, and no second question follows the answer.
TEST_F(WizardPage3, CancelDuringASecondTestEndsItWhateverStepTheAnswerFinds) {
    enum class At { StartNotTaken, Running, DeviceEnded };
    struct Case {
        const char* name;
        At at;
    };
    for (const Case c : {Case{"start not taken", At::StartNotTaken}, Case{"running", At::Running},
                         Case{"device ended the test", At::DeviceEnded}}) {
        SCOPED_TRACE(c.name);
        Page3& page = toPage3(QStringLiteral("HART-101"));
        ASSERT_TRUE(runOnce()) << promptTexts();
        ASSERT_EQ(lastPrompt(), LoadString(133));
        const auto d = launched();
        const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*d)).size();
        const int counterBefore = d->status().counter;
        const int questions = promptsWith(LoadString(172));
        const int discards = promptsWith(LoadString(110));
        const auto abortsTold = [&] {
            const auto reasons = auditReasons();
            return std::count_if(reasons.begin(), reasons.end(), [](const QString& r) {
                return r.startsWith(QLatin1String("Quazle has been aborted: the test program was closed"));
            });
        };
        const auto abortsBefore = abortsTold();
        CFCFVRunQZThread* run = page.GetRunThread();
        prompts.setResponder([&](const PromptRequest& r) -> std::optional<int> {
            if (r.text != LoadString(172)) return std::nullopt;
            // The user reads the question while the device ends its test and the result is stored.
            if (c.at == At::DeviceEnded)
                EXPECT_TRUE(pace([&] { return run->GetRunQZState() == RUNQZ_IDLE && !d->status().running; }, 1s));
            return IDYES;
        });
        clickStart(run, c.at != At::StartNotTaken);
        if (HasFatalFailure()) return;
        wizard->PressButton(IDCANCEL);
        m_clockDriver.reset();
        prompts.setResponder({});
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_EQ(promptsWith(LoadString(172)), questions + 1);
        EXPECT_EQ(promptsWith(LoadString(110)), discards) << promptTexts();
        EXPECT_FALSE(d->status().running);
        const std::size_t stored = rows(deviceKey(), sensorSerial(*d)).size();
        const bool abortTold = abortsTold() > abortsBefore;
        switch (c.at) {
            case At::StartNotTaken:
                EXPECT_EQ(d->status().counter, counterBefore) << "the device was never started";
                EXPECT_EQ(stored, storedBefore);
                break;
            case At::Running:
                EXPECT_NE(d->status().abortCode, 0);
                EXPECT_EQ(stored, storedBefore);
                EXPECT_TRUE(abortTold);
                break;
            case At::DeviceEnded:
                EXPECT_EQ(d->status().abortCode, 0);
                EXPECT_EQ(stored, storedBefore + 1);
                EXPECT_EQ(lastPrompt(), LoadString(133)) << promptTexts();
                EXPECT_FALSE(abortTold);
                break;
        }
        closeWizard();
    }
}

// Asked to end (SIGTERM, logout) while a start is on its way: a start the thread has not taken is withdrawn, so the
// device never starts; a running test is aborted and told. Nothing is stored and the device is not left testing for
// nobody to follow.
TEST_F(WizardPage3, AskedToEndDuringAStartLeavesNoTestRunning) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "running" : "start not taken");
        Page3& page = toPage3(QStringLiteral("HART-101"));
        ASSERT_TRUE(runOnce()) << promptTexts();
        const auto d = launched();
        const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*d)).size();
        const int counterBefore = d->status().counter;
        CFCFVRunQZThread* run = page.GetRunThread();
        clickStart(run, taken);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(page.EndTestForExit());
        m_clockDriver.reset();
        EXPECT_FALSE(d->status().running);
        EXPECT_EQ(rows(deviceKey(), sensorSerial(*d)).size(), storedBefore);
        const auto reasons = auditReasons();
        const bool told = std::any_of(reasons.begin(), reasons.end(), [](const QString& r) {
            return r.startsWith(QLatin1String("Quazle has been aborted: the test program was asked to end"));
        });
        if (taken) {
            EXPECT_NE(d->status().abortCode, 0);
            EXPECT_TRUE(told);
        } else {
            EXPECT_EQ(d->status().counter, counterBefore) << "the device was started";
        }
        closeWizard();
    }
}

// While a result is stored, the wait's text stays and the step under way is added beside it, in the wait window
// with its bar and in the status line; a step that arrives after the store ended changes nothing.
TEST_F(WizardPage3, StoreWaitTellsItsStepAndProgress) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    const QString saving = LoadString(250);
    SendMessage(page.hwnd(), WM_RUNQZ_DBUPDATE, 0, 1);
    CWinModelessMessage* wait = page.GetWaitWindow();
    ASSERT_NE(wait, nullptr);
    struct Step {
        int step;
        int done;
        int total;
        const char* text;
        int percent;
    };
    const Step steps[] = {
        {STORESTEP_LOG_WAIT, 3, 8, "Waiting for the device to log the run: 3 of 8 s", 37},
        {STORESTEP_LOG_READ, 2, 0, "Reading the run's record from the device's log (record 2)", -1},
        {STORESTEP_DATA_SETS, 2, 6, "Reading the test's data from the device: data set 3 of 6", 33},
        {STORESTEP_WRITE, 0, 0, "Writing the result into the results file", -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        PostMessage(page.hwnd(), WM_RUNQZ_STORESTEP, WPARAM(s.step), LPARAM(s.done | (s.total << 16)));
        PumpWaitingMessages();
        EXPECT_EQ(wait->text(), saving);
        EXPECT_EQ(wait->step(), QLatin1String(s.text));
        EXPECT_EQ(wait->stepPercent(), s.percent);
        EXPECT_EQ(page.GetProgressStatus(), saving + QLatin1Char(' ') + QLatin1String(s.text));
    }
    SendMessage(page.hwnd(), WM_RUNQZ_DBUPDATE, 0, 0);
    EXPECT_FALSE(page.IsWaitWindowShown());
    const QString after = page.GetProgressStatus();
    PostMessage(page.hwnd(), WM_RUNQZ_STORESTEP, WPARAM(STORESTEP_WRITE), 0);
    PumpWaitingMessages();
    EXPECT_FALSE(page.IsWaitWindowShown());
    EXPECT_EQ(page.GetProgressStatus(), after);
}

// A run the device does not log in time is stored without the log's values, and the window says so beside the
// verdict: in the outcome's box, in the status line after it and on the report page; the audit trail as before. The
// store's wait meanwhile counts the seconds it waits for the record.
TEST_F(WizardPage3, ARunStoredWithoutTheLogsValuesIsTold) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    const auto d = launched();
    d->setLogDelay(100000);
    const QString without = storedWithoutLogText(RunRecordSearch::Outcome::NotLogged);
    const QString saving = LoadString(250);
    QStringList waits;
    const int outcomes = outcomePrompts();
    startButton()->click();
    ASSERT_TRUE(pace(
        [&] {
            const QString status = page.GetProgressStatus();
            if (status.startsWith(saving) && !waits.contains(status)) waits << status;
            return outcomePrompts() > outcomes && !page.IsStarted();
        },
        1s, std::chrono::seconds(60)))
        << promptTexts();
    d->setLogDelay(0);
    EXPECT_EQ(lastPrompt(), LoadString(133) + QStringLiteral("\n\n") + without);
    EXPECT_EQ(page.GetProgressStatus(), without);
    EXPECT_EQ(count(auditReasons(), without), 1);
    const bool counted = std::any_of(waits.begin(), waits.end(), [&](const QString& w) {
        return w.startsWith(saving + QStringLiteral(" Waiting for the device to log the run: ")) &&
               w.endsWith(QLatin1String(" s"));
    });
    EXPECT_TRUE(counted) << waits.join('|').toStdString();

    wizard->PressButton(ID_WIZNEXT);
    ASSERT_EQ(wizard->GetActivePage(), &wizard->Page4());
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_EQ(wizard->GetActivePage(), &wizard->Page5());
    EXPECT_TRUE(wizard->Page5().StatusText().startsWith(without)) << wizard->Page5().StatusText().toStdString();
}

// A start the device refuses: the reason with the response code's text, Start back, only Back offered; the next
// start runs.
TEST_F(WizardPage3, RefusedStartTellsTheResponseCode) {
    auto d = device("HART-101");
    Page3& page = toPage3(QStringLiteral("HART-101"));
    d->setAccessRestricted(true);
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(lastPrompt(), LoadString(64255) + "Access Restricted");
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK));
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_FALSE(wizardApp.app.IsBusy());
    d->setAccessRestricted(false);
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(lastPrompt(), LoadString(133));
    EXPECT_EQ(page.GetStatus(), Page3::kStatusPassed);
}

// A device silent for a minute during the test: the page shows the read-failure notice, hides it when the device
// answers again, and the test ends as usual.
TEST_F(WizardPage3, SilentDeviceDuringTheTestComesBack) {
    Page3& page = toPage3(QStringLiteral("HART-103"));
    startButton()->click();
    ASSERT_TRUE(pace([&] { return startButton()->text() == LoadString(131); }));
    plant::FaultSpec silent;
    silent.kind = plant::FaultKind::SilentDevice;
    silent.device = deviceId;
    silent.start = clock.clock.now() + 5s;
    silent.duration = std::chrono::duration_cast<Clock::duration>(60s);
    plant->injectFault(silent);
    QWidget* notice = page.GetDlgItem(IDC_PAGE_NOTICE);
    bool noticeSeen = false;
    ASSERT_TRUE(pace(
        [&] {
            noticeSeen = noticeSeen || notice->isVisibleTo(&page);
            return !page.IsStarted() && outcomePrompts() > 0;
        },
        500ms, 30s));
    EXPECT_TRUE(noticeSeen);
    EXPECT_FALSE(notice->isVisibleTo(&page));
    EXPECT_EQ(lastPrompt(), LoadString(133));
}

// The host goes away during the test and comes back with the device's test lost (as after a power failure): the
// page never shows the results as collected, the bar stays where the test was until the loss is told and is empty
// beside Start afterwards, and the counter is read again (the device numbered another run meanwhile).
TEST_F(WizardPage3, HostLostDuringTheTestIsNotShownAsCollectingAndLeavesNoFullBar) {
    auto d = device("HART-103");
    Page3& page = toPage3(QStringLiteral("HART-103"));
    const int counterBefore = text(page, Page3::IDC_TEST_COUNTER).toInt();
    startButton()->click();
    ASSERT_TRUE(pace([&] { return page.GetShownProgress() >= 10; }, 1s));
    const int reached = page.GetShownProgress();
    serverlink::reportLost();
    d->powerCycle();
    d->setCounterOffset(1);
    serverlink::reportBack();
    QStringList waits;
    int highest = 0;
    const QString told = QStringLiteral("The connection to the host was lost");
    ASSERT_TRUE(pace(
        [&] {
            if (!page.GetProgressStatus().isEmpty()) waits << page.GetProgressStatus();
            highest = std::max(highest, page.GetShownProgress());
            const auto all = prompts.requests();
            const bool isTold =
                std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.text.startsWith(told); });
            return isTold && !page.IsStarted() && !wizardApp.app.IsBusy();
        },
        500ms, 30s))
        << promptTexts();
    EXPECT_FALSE(waits.contains(QStringLiteral("Collecting Quazle data. Please wait...")))
        << waits.join('|').toStdString();
    EXPECT_LT(highest, 100);
    EXPECT_GE(highest, reached);
    EXPECT_EQ(page.GetShownProgress(), 0);
    EXPECT_EQ(startButton()->text(), LoadString(130));
    EXPECT_TRUE(startButton()->isEnabled());
    // The counter is read again once the run thread is back to idle.
    EXPECT_TRUE(pace([&] { return text(page, Page3::IDC_TEST_COUNTER).toInt() == counterBefore + 1; }, 500ms, 10s))
        << text(page, Page3::IDC_TEST_COUNTER).toStdString();
}

// The outcomes that must never leave the wizard busy with Start disabled: a status without an abort code that is
// not "completed", a failure without a text, and the end of the algorithm (progress 0 or above 100).
TEST_F(WizardPage3, NoOutcomeLeavesTheWizardFrozen) {
    Page3& page = toPage3(QStringLiteral("HART-103"));
    for (const WPARAM progress : {WPARAM(0), WPARAM(101)}) {
        SendMessage(page.hwnd(), WM_RUNQZ_PROGRESS, 40, 0);
        EXPECT_TRUE(page.GetDlgItem(Page3::IDC_PROGRESS_VALUE)->isVisibleTo(&page));
        EXPECT_EQ(text(page, Page3::IDC_PROGRESS_VALUE), "40");
        SendMessage(page.hwnd(), WM_RUNQZ_PROGRESS, progress, 0);
        // The measurement is over: the bar is full and the wait for the results is told.
        EXPECT_EQ(page.GetShownProgress(), 100);
        EXPECT_EQ(text(page, Page3::IDC_PROGRESS_VALUE), "100");
        EXPECT_FALSE(page.GetProgressStatus().isEmpty());
        EXPECT_FALSE(startButton()->isEnabled());
        EXPECT_TRUE(wizardApp.app.IsBusy());
        EXPECT_TRUE(wizardApp.app.IsTestInProgress());

        wizard->SetAbortCode(0);
        wizard->SetAbortState(3);
        SendMessage(page.hwnd(), WM_RUNQZ_STATUS, RUNQZ_FINISHED, 0);
        EXPECT_EQ(lastPrompt(), LoadString(269));
        EXPECT_FALSE(wizardApp.app.IsBusy());
        EXPECT_FALSE(wizardApp.app.IsTestInProgress());
        EXPECT_TRUE(page.GetProgressStatus().isEmpty());
        EXPECT_TRUE(startButton()->isEnabled());
        EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK));
    }
    wizardApp.app.DoWaitCursor(1);
    SendMessage(page.hwnd(), WM_RUNQZ_FAILED, 0, 0);
    EXPECT_EQ(lastPrompt(), LoadString(206));
    EXPECT_FALSE(wizardApp.app.IsBusy());
    EXPECT_TRUE(startButton()->isEnabled());
}

// A previous test with another configuration and zero: one line per changed item in the details, the audit events,
// the changed indicators, and the Details dialogs with their captions.
TEST_F(WizardPage3, ChangedConfigurationIsDetailedAndAudited) {
    Page3& page = toPage3(QStringLiteral("HART-103"));
    ASSERT_TRUE(runOnce());
    // The stored test now holds other values than the device: the flow calibration text, the density damping, K1
    // and the zero.
    execSql(
        QStringLiteral("UPDATE tblTestInfo_SI SET txtFlowCal = 'OLD-CAL', dfpDensityDamping = 0.5, dfpK1 = 1000.5, "
                       "dfpCurrentZero = -3"));
    const std::size_t auditBefore = auditReasons().size();
    wizard->PressButton(ID_WIZBACK);
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_TRUE(waitForCounter());
    EXPECT_EQ(text(page, Page3::IDC_CONFIG_TEXT), LoadString(167));
    EXPECT_EQ(text(page, Page3::IDC_ZERO_TEXT), LoadString(169));
    EXPECT_TRUE(page.GetDlgItem(Page3::IDC_CONFIG_DETAILS)->isEnabled());
    EXPECT_EQ(page.GetIndicator(Page3::IDC_ZERO_ICON), Page3::Icon::Changed);

    const QString details = page.GetConfigChangeDetails();
    EXPECT_TRUE(details.startsWith(LoadString(171)));
    const QString flowCal = wizard->GetFlowCal();
    EXPECT_TRUE(details.contains(QStringLiteral("-Flow Calibration Factor  (Current test value is: %1 , Previous test "
                                                "value is: OLD-CAL )\r\n")
                                     .arg(flowCal)))
        << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Previous test value is: 1000.500000 \u00B5s)\r\n")))
        << details.toStdString();
    // A damping is in seconds, as page 1 and the report show it.
    EXPECT_TRUE(details.contains(QStringLiteral("-Density Damping  (Current test value is: %1 s, Previous test value "
                                                "is: 0.500000 s)\r\n")
                                     .arg(wizard->GetDensityDamping().toDouble(), 0, 'f', 6)))
        << details.toStdString();
    EXPECT_EQ(details.count(QStringLiteral("\r\n-")), 3);  // three items: flow calibration, density damping and K1
    EXPECT_TRUE(page.GetZeroChangeDetails().startsWith(QStringLiteral("- Current Zero is: ")));
    EXPECT_TRUE(page.GetZeroChangeDetails().contains(QStringLiteral("- Previous Test Zero is: -3.000000 \u00B5s\r\n")));

    // Both changes are audited as one line each, without line ends.
    const auto reasons = auditReasons();
    ASSERT_GE(reasons.size(), auditBefore + 2);
    EXPECT_TRUE(reasons[auditBefore].startsWith(QStringLiteral("-Flow Calibration Factor")));
    EXPECT_FALSE(reasons[auditBefore].contains(u'\n'));
    EXPECT_TRUE(reasons[auditBefore + 1].startsWith(QStringLiteral("- Current Zero is:")));

    QString shownCaption, shownText;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<CFcfvDetailsMsg*>(QApplication::activeModalWidget())) {
            shownCaption = dialog->windowTitle();
            shownText = dialog->TextControl()->toPlainText();
            dialog->accept();
        }
    });
    qobject_cast<QPushButton*>(page.GetDlgItem(Page3::IDC_CONFIG_DETAILS))->click();
    EXPECT_EQ(shownCaption, LoadString(140));
    EXPECT_EQ(shownText, QString(details).replace("\r\n", "\n"));
}
