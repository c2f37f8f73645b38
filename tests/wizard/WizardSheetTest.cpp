// The wizard sheet with its pages against the simulated plant: a silent device's notice and retry prompt, the
// cancel rules and their audit event, the relays of the device notices, and the tab titles.
#include <gtest/gtest.h>

#include <QTimer>

#include "platform/Strings.h"
#include "tests/wizard/WizardPlant.h"
#include "wizard/CRuruZidAVPropertySheetRunner.h"
#include "wizard/SheetRunner.h"
#include "wizard/WinModelessMessage.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace std::chrono_literals;
using Page1 = CRuruZidAVPropertyPage1;

namespace {
class WizardSheet : public WizardPlant {
protected:
    // Opens the sheet while the device is silent: page 1's reader keeps repeating its read.
    CRuruZidAVPropertySheet& openSilent(const char* id) {
        launch(QString::fromLatin1(id));
        CRuruZidAVPropertySheet& s = openSheet(false);
        plant::FaultSpec fault;
        fault.kind = plant::FaultKind::SilentDevice;
        fault.device = deviceId;
        fault.start = clock.clock.now();
        silentFault = plant->injectFault(fault);
        s.Create();
        return s;
    }

    int retryPrompts() const { return promptsWith(LoadString(64259)); }
    int exitEvents() {
        const auto reasons = auditReasons();
        return int(std::count(reasons.begin(), reasons.end(), LoadString(210)));
    }

    int silentFault = 0;
};
}  // namespace

// The page says the device does not answer; after 600 s the retry prompt comes, and Yes waits again; when the
// device answers the notice goes and the page gets its data, with no retry choice left behind.
TEST_F(WizardSheet, ASilentDeviceShowsTheNoticeThenTheRetryPrompt) {
    prompts.script({IDYES});
    const auto silentSince = clock.clock.now();
    CRuruZidAVPropertySheet& s = openSilent("HART-103");
    Page1& page = s.Page1();
    QWidget* notice = page.GetDlgItem(IDC_PAGE_NOTICE);
    ASSERT_TRUE(pace([&] { return text(page, IDC_PAGE_NOTICE) == LoadString(64256); }));
    EXPECT_TRUE(notice->isVisibleTo(&page));
    EXPECT_EQ(retryPrompts(), 0);

    ASSERT_TRUE(pace([&] { return retryPrompts() == 1; }, 5s));
    EXPECT_GT(clock.clock.now() - silentSince, 600s);
    EXPECT_EQ(s.RetryPromptCount(), 1);
    EXPECT_FALSE(page.HasDataArrived());

    plant->removeFault(silentFault);
    ASSERT_TRUE(waitForDeviceData());
    EXPECT_TRUE(page.HasDataArrived());
    ASSERT_TRUE(pace([&] { return !notice->isVisibleTo(&page); }));
    EXPECT_EQ(app.context.ConnectionRetryState().load(), RETRY_STATE_NORMAL);
    EXPECT_EQ(retryPrompts(), 1);
}

// No in the retry prompt closes the wizard at once: no question, no exit event, no failure box afterwards.
TEST_F(WizardSheet, NoInTheRetryPromptClosesTheWizard) {
    prompts.script({IDNO});
    CRuruZidAVPropertySheet& s = openSilent("FF-201");
    ASSERT_TRUE(pace([&] { return !s.isVisible(); }, 5s));
    EXPECT_EQ(s.result(), IDCANCEL);
    EXPECT_EQ(retryPrompts(), 1);
    EXPECT_EQ(exitEvents(), 0);
    pace([&] { return !s.Page1().HasReadFailed(); }, 250ms, 200ms);
    EXPECT_EQ(promptsWith(LoadString(196)), 0);
}

// Two show requests make one prompt object (asked twice); a close request before any show does nothing; a close
// that arrives while the prompt is up ends it without storing the stale "retry".
TEST_F(WizardSheet, TheRetryPromptIsMadeOnceAndAClosedPromptStoresNothing) {
    launch("HART-103");
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    std::atomic<int>& state = app.context.ConnectionRetryState();

    SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE, 0);
    EXPECT_EQ(s.RetryPromptCount(), 0);

    prompts.script({IDYES, IDNO});
    SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW, 0);
    EXPECT_EQ(state.load(), RETRY_STATE_RETRY);
    SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW, 0);
    EXPECT_EQ(state.load(), RETRY_STATE_CLOSE);
    EXPECT_EQ(s.RetryPromptCount(), 1);
    EXPECT_EQ(retryPrompts(), 2);

    state.store(RETRY_STATE_NORMAL);
    prompts.setResponder([&](const PromptRequest&) -> std::optional<int> {
        SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE, 0);
        return IDYES;
    });
    SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW, 0);
    prompts.setResponder({});
    EXPECT_EQ(state.load(), RETRY_STATE_NORMAL);
    EXPECT_FALSE(s.IsRetryPromptShown());
}

// The prompt the user sees (the program's own message box): when the device answers again while it is up, it goes
// away by itself and leaves the retry state as it was.
TEST_F(WizardSheet, TheDevicesRecoveryClosesTheShownPrompt) {
    launch("HART-103");
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    PromptService::install(nullptr);
    qputenv("ZLT_PROMPTS_OFFSCREEN", "1");
    bool closedByTest = false;
    QTimer::singleShot(0, &s, [&] {
        EXPECT_TRUE(QApplication::activeModalWidget() != nullptr);
        PostMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE, 0);
    });
    // Should the close not reach the box, the test ends it rather than hang.
    QTimer::singleShot(3000, &s, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            closedByTest = true;
            box->close();
        }
    });
    SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW, 0);
    qunsetenv("ZLT_PROMPTS_OFFSCREEN");
    PromptService::install(&prompts);
    EXPECT_FALSE(closedByTest);
    EXPECT_FALSE(s.IsRetryPromptShown());
    EXPECT_EQ(app.context.ConnectionRetryState().load(), RETRY_STATE_NORMAL);
}

// The program's own retry window: Yes stores "retry"; a close because the device answered stores nothing.
TEST_F(WizardSheet, TheProgramsRetryWindowAnswersOrClosesWithoutAChoice) {
    InstallWizardSheet();
    launch("HART-103");
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    std::atomic<int>& state = app.context.ConnectionRetryState();
    const auto window = [] { return qobject_cast<CWinModelessConnRetryMessage*>(QApplication::activeModalWidget()); };
    for (bool answerYes : {true, false}) {
        SCOPED_TRACE(answerYes);
        state.store(RETRY_STATE_NORMAL);
        QTimer::singleShot(0, &s, [&] {
            ASSERT_TRUE(window());
            if (answerYes)
                window()->yesButton()->click();
            else
                PostMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE, 0);
        });
        SendMessage(s.hwnd(), WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW, 0);
        EXPECT_EQ(state.load(), answerYes ? RETRY_STATE_RETRY : RETRY_STATE_NORMAL);
        EXPECT_FALSE(s.IsRetryPromptShown());
    }
    EXPECT_EQ(s.RetryPromptCount(), 1);
    CRuruZidAVPropertySheet::SetRetryPromptFactory({});
    SetSheetRunner({});
}

// Cancel: with a test in progress the user is asked and No keeps the wizard; otherwise (or after Yes) the wizard
// closes with the exit event; after "close" in the retry prompt it closes without either.
TEST_F(WizardSheet, CancelRules) {
    struct Case {
        const char* name;
        bool testInProgress;
        int retryState;
        int answer;
        bool closes;
        int questions;
        int exitEventsWritten;
    };
    const Case cases[] = {
        {"idle", false, RETRY_STATE_NORMAL, 0, true, 0, 1},
        {"test running, No", true, RETRY_STATE_NORMAL, IDNO, false, 1, 0},
        {"test running, Yes", true, RETRY_STATE_NORMAL, IDYES, true, 1, 1},
        {"retry prompt said close", true, RETRY_STATE_CLOSE, 0, true, 0, 0},
    };
    launch("HART-103");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRuruZidAVPropertySheet& s = openSheet();
        ASSERT_TRUE(waitForDeviceData());
        const int questionsBefore = promptsWith(LoadString(110));
        const int eventsBefore = exitEvents();
        wizardApp.app.SetTestInProgress(c.testInProgress);
        wizardApp.app.SetCancelConfirmed(false);
        app.context.ConnectionRetryState().store(c.retryState);
        if (c.answer) prompts.script({c.answer});

        s.PressButton(IDCANCEL);
        EXPECT_EQ(!s.isVisible(), c.closes);
        EXPECT_EQ(promptsWith(LoadString(110)) - questionsBefore, c.questions);
        EXPECT_EQ(exitEvents() - eventsBefore, c.exitEventsWritten);
        EXPECT_EQ(wizardApp.app.IsCancelConfirmed(), c.answer == IDYES);
        app.context.ConnectionRetryState().store(RETRY_STATE_NORMAL);
        closeSheet();
    }
}

// The read-failure notice reaches whichever page is active, and the brand of the tab titles follows the device's
// test generation.
TEST_F(WizardSheet, RelaysTheNoticeToTheActivePageAndTitlesTheTabs) {
    launch("HART-103");
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    s.PressButton(ID_WIZNEXT);
    ASSERT_EQ(s.GetActivePage(), &s.Page2());
    PostMessage(s.hwnd(), WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW, 0);
    ASSERT_TRUE(pace([&] { return s.Page2().GetDlgItem(IDC_PAGE_NOTICE)->isVisibleTo(&s.Page2()); }));
    EXPECT_EQ(text(s.Page2(), IDC_PAGE_NOTICE), LoadString(64256));
    PostMessage(s.hwnd(), WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE, 0);
    ASSERT_TRUE(pace([&] { return !s.Page2().GetDlgItem(IDC_PAGE_NOTICE)->isVisibleTo(&s.Page2()); }));

    EXPECT_EQ(s.GetTabTitle(2), "Quazle v2.4 - Start");
    EXPECT_EQ(s.GetTabControl()->tabText(0), "Quazle v2.4 - Sensor and Transmitter Configuration");
    EXPECT_EQ(s.GetPageCount(), 5);
    EXPECT_EQ(s.GetTabControl()->tabText(4), "Quazle v2.4 - Report");
    closeSheet();
    launch("HART-101");
    EXPECT_EQ(openSheet(false).GetTabTitle(2), "Quazlemark v2.4 - Start");
}

// F1 opens the active page's help at its context; a second F1 before the first has opened starts nothing more.
TEST_F(WizardSheet, HelpOpensOnceAtThePagesContext) {
    launch("HART-103");
    CRuruZidAVPropertySheet& s = openSheet();
    SendMessage(s.hwnd(), WM_HELP, 0, 0);
    SendMessage(s.hwnd(), WM_HELP, 0, 0);
    EXPECT_TRUE(ConfigPage::IsHelpPending());
    ASSERT_TRUE(pace([] { return !ConfigPage::IsHelpPending(); }));
    // The built-in application shows no help, so the contents are asked for after the context.
    EXPECT_EQ(wizardApp.app.HelpRequests(), 2);
    EXPECT_EQ(wizardApp.app.LastHelpContext(), 0u);
    EXPECT_FALSE(ConfigPage::IsHelpPending());
}

TEST(WizardSheetValues, CharacterSetOfALanguage) {
    for (auto [language, charSet] : {std::pair{1033, 0}, std::pair{1041, 128}, std::pair{2052, 134}})
        EXPECT_EQ(CRuruZidAVPropertySheet::GetCharSetForLanguage(LANGID(language)), charSet) << language;
}
