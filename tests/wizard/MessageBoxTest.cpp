// The program's message box as a user meets it: which buttons, which one is the default, what Esc and the close box
// do, the check box's bit in the result, captions, long texts; the two small message windows; and how the program's
// boxes reach the dialog through the prompt service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

#include "UrlCatcher.h"
#include "common/ZltUtility.h"
#include "platform/AppContext.h"
#include "platform/Messages.h"
#include "platform/Strings.h"
#include "tests/support/WorkerPump.h"
#include "wizard/QuazleResources.h"
#include "wizard/WinModelessMessage.h"
#include "wizard/ZltMsgBoxTemplate.h"

using namespace quazle;
using namespace zlt;

namespace {

// Runs the box and, once it shows, does what the user does; returns the result.
int runWith(ZltMsgBoxTemplate& box, const std::function<void()>& user) {
    // The timer is queued before Display() starts, and it fires inside the box's own event loop.
    // The box is therefore already running when the user's action reaches it, and Display()
    // returns what that action led to.
    QTimer::singleShot(0, box.dialog(), user);
    return box.Display();
}

// sendEvent() delivers the key synchronously, so the box has already dealt with Esc when this
// returns.
void pressEscape(QWidget* w) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &esc);
}

// The ids come out in the order box.buttons() holds them, so comparing the whole vector checks the
// order and the number of buttons at once.
std::vector<int> ids(const ZltMsgBoxTemplate& box) {
    std::vector<int> out;
    for (const auto& b : box.buttons()) out.push_back(b.id);
    return out;
}

}  // namespace

TEST(MessageBox, ButtonSetsInOrder) {
    struct Case {
        std::uint32_t type;
        std::vector<int> buttons;
    };
    // A "to all" button stands directly after the button it extends: Yes/No with both bits gives
    // Yes, Yes to all, No, No to all. Help comes last. The codes 0xB and 0xF name no set here and
    // fall back to a lone OK.
    const Case cases[] = {
        {MB_OK, {IDOK}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {IDYES, IDNO}},
        {MB_YESNO | ZLTMB_YESTOALL | ZLTMB_NOTOALL, {IDYES, IDYESTOALL, IDNO, IDNOTOALL}},
        {MB_YESNOCANCEL | ZLTMB_NOTOALL, {IDYES, IDNO, IDNOTOALL, IDCANCEL}},
        {MB_OKCANCEL | ZLTMB_YESTOALL, {IDOK, IDCANCEL}},  // the "to all" buttons belong to Yes/No sets only
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}},
        {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}},
        {ZLTMB_CONTINUEABORT, {IDCONTINUE, IDABORT}},
        {ZLTMB_SKIPSKIPALLCANCEL, {IDSKIP, IDSKIPALL, IDCANCEL}},
        {ZLTMB_IGNOREIGNOREALLCANCEL, {IDIGNORE, IDIGNOREALL, IDCANCEL}},
        {ZLTMB_CONTINUECANCEL, {IDCONTINUE, IDCANCEL}},
        {0xB, {IDOK}},
        {0xF, {IDOK}},
        {MB_OKCANCEL | MB_HELP, {IDOK, IDCANCEL, IDHELP_BUTTON}},
    };
    for (const Case& c : cases) {
        ZltMsgBoxTemplate box(0, "text", "caption", c.type);
        // std::hex affects only the failure message, where the type is easier to read as bits.
        EXPECT_EQ(ids(box), c.buttons) << std::hex << c.type;
    }
    // Captions come from the string table.
    ZltMsgBoxTemplate box(0, "text", "caption", MB_YESNO | ZLTMB_YESTOALL);
    // The expected captions are read from the string table too, so the test holds whatever wording
    // the table carries.
    EXPECT_EQ(box.button(IDYES)->text(), LoadString(9007));
    EXPECT_EQ(box.button(IDYESTOALL)->text(), LoadString(9013));
}

TEST(MessageBox, RowIsSizedForItsButtons) {
    ZltMsgBoxTemplate four(0, "?", "c", MB_YESNO | ZLTMB_YESTOALL | ZLTMB_NOTOALL);
    ZltMsgBoxTemplate one(0, "?", "c", MB_OK);
    // Four buttons of 90 and three gaps of 6 make a row of 378; with 32 more the box must be at
    // least 410 wide. The same 90 and 6 give the step of 96 checked below.
    EXPECT_GE(four.dialogSize().width(), 4 * 90 + 3 * 6 + 32);
    // Buttons side by side, 96 apart, the row centred.
    EXPECT_EQ(four.buttonRect(IDYESTOALL).left() - four.buttonRect(IDYES).left(), 96);
    EXPECT_EQ(four.buttonRect(IDNOTOALL).left() - four.buttonRect(IDNO).left(), 96);
    const int leftMargin = four.buttonRect(IDYES).left();
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1. In a box 410 wide,
    // a row of 378 starting at 16 has its right() at 393, and 410 - 393 - 1 leaves 16 on that side
    // as well.
    const int rightMargin = four.dialogSize().width() - four.buttonRect(IDNOTOALL).right() - 1;
    // An odd remainder cannot be split evenly, so the margins may differ by one pixel.
    EXPECT_LE(std::abs(leftMargin - rightMargin), 1);
    EXPECT_LT(one.dialogSize().width(), four.dialogSize().width());

    // A short text under a long caption: the box is wide enough for the whole caption in its title bar.
    ZltMsgBoxTemplate captioned(0, "?", "Quazle Scheduler v2.4", MB_OK);
    // The width is measured in bold, which is usually wider than the normal face, and 100 pixels
    // are asked for beyond the caption text.
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GE(captioned.dialogSize().width(), QFontMetrics(bold).horizontalAdvance("Quazle Scheduler v2.4") + 100);
}

TEST(MessageBox, DefaultButton) {
    struct Case {
        std::uint32_t type;
        int expected;
    };
    // The default is a zero-based index in steps of 0x100. The row with 0x500 has six buttons
    // (Yes, Yes to all, No, No to all, Cancel, Help), so index 5 is Help. 0x600 would be index 6,
    // which does not exist, and the first button is taken.
    const Case cases[] = {
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // beyond the buttons: the first
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNOCANCEL | ZLTMB_YESTOALL | ZLTMB_NOTOALL | MB_HELP | 0x500, IDHELP_BUTTON},
        {MB_YESNOCANCEL | ZLTMB_YESTOALL | ZLTMB_NOTOALL | MB_HELP | 0x600, IDYES},  // no seventh
    };
    for (const Case& c : cases) {
        ZltMsgBoxTemplate box(0, "text", "caption", c.type);
        EXPECT_EQ(box.defaultButtonId(), c.expected) << std::hex << c.type;
        // The id the box reports and the button Qt treats as default are separate facts; both must
        // agree, since Enter follows Qt's.
        EXPECT_TRUE(box.button(c.expected)->isDefault()) << std::hex << c.type;
    }
    // Enter presses the default button.
    ZltMsgBoxTemplate box(0, "text", "caption", MB_YESNO | MB_DEFBUTTON2);
    EXPECT_EQ(runWith(box,
                      [&] {
                          // The key goes to the dialog and not to a button, so the dialog has to
                          // find the default itself. No is the second button, so a box that simply
                          // took its first one would return IDYES and fail.
                          QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                          QApplication::sendEvent(box.dialog(), &enter);
                      }),
              IDNO);
}

TEST(MessageBox, EscapeAndTheCloseBox) {
    // What Esc ends the box with; 0: it stays open (and the first button then ends it).
    struct Case {
        std::uint32_t type;
        int onEscape;
        bool closeBox;
    };
    // Each row that Esc can end either has a Cancel button, which gives the result, or has OK as
    // its only button. Yes/No, Abort/Retry/Ignore and Continue/Abort demand a real choice and have
    // no close box either.
    const Case cases[] = {
        {MB_OK, IDOK, true},
        {MB_OKCANCEL, IDCANCEL, true},
        {MB_ABORTRETRYIGNORE, 0, false},
        {MB_YESNOCANCEL, IDCANCEL, true},
        {MB_YESNO, 0, false},
        {MB_RETRYCANCEL, IDCANCEL, true},
        {MB_CANCELTRYCONTINUE, IDCANCEL, true},
        {ZLTMB_CONTINUEABORT, 0, false},
        {ZLTMB_SKIPSKIPALLCANCEL, IDCANCEL, true},
        {ZLTMB_CONTINUECANCEL, IDCANCEL, true},
        {0xC, 0, false},
    };
    for (const Case& c : cases) {
        // Esc and closing the window must end alike, so each type is run once for each way, on a
        // new box.
        for (const bool viaCloseBox : {false, true}) {
            ZltMsgBoxTemplate box(0, "text", "caption", c.type);
            // Without this window flag the title bar offers no close box, but close() can still be
            // called from code, which is why that way is tried for these types too.
            EXPECT_EQ(bool(box.dialog()->windowFlags() & Qt::WindowCloseButtonHint), c.closeBox) << std::hex << c.type;
            const int first = box.buttons().front().id;
            const int result = runWith(box, [&] {
                if (viaCloseBox)
                    box.dialog()->close();
                else
                    pressEscape(box.dialog());
                // A box that ignored Esc would keep Display() waiting for ever. This second step
                // runs after the first has been handled and clicks the first button, but only if
                // the box is still open.
                QTimer::singleShot(0, box.dialog(), [&] {
                    if (box.dialog()->isVisible()) box.button(first)->click();
                });
            });
            // For MB_YESNO, onEscape is 0: the box stays, the second step clicks Yes and IDYES is
            // expected. For MB_YESNOCANCEL the box has already ended with IDCANCEL and the second
            // step finds nothing to click.
            EXPECT_EQ(result, c.onEscape ? c.onEscape : first) << std::hex << c.type << " close box " << viaCloseBox;
        }
    }
}

TEST(MessageBox, CheckBoxBitComesBackOnlyWithAnAnswer) {
    struct Case {
        std::uint32_t type;
        int press;  // IDCANCEL: Esc
        bool checked;
        int expected;
        const char* caption;
    };
    // The result is the button's id with the check box's bit added, so a caller has to mask the
    // bit off before comparing ids. Leaving with Esc drops the bit even if the box is checked, and
    // even where Esc counts as OK.
    const Case cases[] = {
        {MB_YESNO | ZLTMB_DONOTASKAGAIN, IDYES, true, IDYES | ZLTMB_DONOTASKAGAIN, "Don't ask me again"},
        {MB_YESNO | ZLTMB_DONOTASKAGAIN, IDNO, false, IDNO, "Don't ask me again"},
        {MB_YESNOCANCEL | ZLTMB_DONOTTELLAGAIN, IDCANCEL, true, IDCANCEL, "Don't tell me again"},
        {MB_OK | ZLTMB_DONOTSHOWAGAIN, IDCANCEL, true, IDOK, "Don't show again"},  // Esc: OK without the bit
        {MB_OK | ZLTMB_DONOTSHOWAGAIN, IDOK, true, IDOK | ZLTMB_DONOTSHOWAGAIN, "Don't show again"},
        // Only the first of the three bits counts.
        {MB_OK | ZLTMB_DONOTSHOWAGAIN | ZLTMB_DONOTASKAGAIN, IDOK, true, IDOK | ZLTMB_DONOTASKAGAIN,
         "Don't ask me again"},
    };
    for (const Case& c : cases) {
        ZltMsgBoxTemplate box(0, "text", "caption", c.type);
        // An assertion that stops the test, because the lines below dereference the check box.
        ASSERT_NE(box.checkBox(), nullptr);
        EXPECT_EQ(box.checkBoxCaption(), QString::fromLatin1(c.caption));
        EXPECT_FALSE(box.checkBox()->isChecked());
        const int result = runWith(box, [&] {
            // The mark is set before the answer, since the answer ends the box and fixes the
            // result.
            box.checkBox()->setChecked(c.checked);
            if (c.press == IDCANCEL)
                pressEscape(box.dialog());
            else
                box.button(c.press)->click();
        });
        EXPECT_EQ(result, c.expected) << std::hex << c.type;
    }
    // With none of the three bits there is no check box object at all, so callers get a null
    // pointer and not a hidden widget.
    ZltMsgBoxTemplate plain(0, "text", "caption", MB_YESNO);
    EXPECT_EQ(plain.checkBox(), nullptr);
}

TEST(MessageBox, LongTextIsShownWholeAndHelpKeepsTheBoxOpen) {
    const QString text = QString("A long message line. ").repeated(150);  // 3,150 characters
    ZltMsgBoxTemplate box(0, text, "caption", MB_OK | MB_ICONWARNING | MB_HELP);
    EXPECT_EQ(box.textLabel()->text(), text);
    EXPECT_TRUE(box.hasIcon());
    // Five lines is a lower bound taken from the label's own font, so the check does not depend on
    // the font of the machine running it.
    EXPECT_GE(box.textLabel()->height(), box.textLabel()->fontMetrics().lineSpacing() * 5);

    // Help opens the contents of the program showing the box, and the box stays.
    const StringTableId before = selectedStringTable();
    const struct {
        StringTableId table;
        const char* contents;
    } programs[] = {
        {StringTableId::Quazle, "/help/quazle/index.html"},
        {StringTableId::Scheduler, "/help/scheduler/131172.html"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.contents);
        // The selected table stands for the program that is running, so it is set before the box
        // is built and Help is pressed. It is shared by the whole process and is put back at the
        // end for the tests that follow.
        selectStringTable(p.table);
        ZltMsgBoxTemplate shown(0, text, "caption", MB_OK | MB_ICONWARNING | MB_HELP);
        quazle::test::UrlCatcher desktop;
        bool stillOpen = false;
        QString page;
        bool helpTakesInput = false;
        const int result = runWith(shown, [&] {
            // click() runs its handler before it returns, so whether the box survived and which
            // page is showing can be read straight away.
            shown.button(IDHELP_BUTTON)->click();
            stillOpen = shown.dialog()->isVisible();
            if (QTextBrowser* viewer = HelpWindow(); viewer && viewer->isVisible()) {
                page = viewer->source().path();
                // It belongs to the box, so the box's modality leaves it usable.
                helpTakesInput = viewer->parentWidget() == QApplication::activeModalWidget();
            }
            // Help does not end the box, so this click is what lets Display() return. The values
            // noted above are checked after that.
            shown.button(IDOK)->click();
        });
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(result, IDOK);
        // The page must appear in the program's own help window and not be handed to the desktop
        // as a URL.
        EXPECT_TRUE(desktop.urls.isEmpty());
        EXPECT_EQ(page, QLatin1String(p.contents));
        EXPECT_TRUE(helpTakesInput);
    }
    selectStringTable(before);
}

TEST(MessageBox, IconsAndTheUserIcon) {
    ZltMsgBoxTemplate user(0, "t", "c", MB_OK | MB_USERICON, IDI_USER_ICON);
    ASSERT_TRUE(user.hasIcon());
    // The icon label is looked up by its control id, and the cast gives null if that child is
    // missing or is not a label.
    const auto* icon = qobject_cast<QLabel*>(findChildById(user.dialog(), IDC_MSGBOX_ICON));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    // An icon that cannot be loaded leaves its place empty; the layout is the same.
    ZltMsgBoxTemplate missing(0, "t", "c", MB_OK | MB_USERICON, 999);
    // hasIcon() tells that the type asks for an icon and not that a picture was loaded: it stays
    // true for an id with no icon behind it.
    EXPECT_TRUE(missing.hasIcon());
    EXPECT_EQ(missing.dialogSize(), user.dialogSize());
    ZltMsgBoxTemplate none(0, "t", "c", MB_OK);
    EXPECT_FALSE(none.hasIcon());
    // Without an icon bit the label is not created, so code that looks it up must expect null.
    EXPECT_EQ(findChildById(none.dialog(), IDC_MSGBOX_ICON), nullptr);
}

TEST(MessageBox, ProgramBoxesGoThroughThePromptServiceToTheDialog) {
    qputenv("ZLT_PROMPTS_OFFSCREEN", "1");
    QuazlePromptService service;
    PromptService::install(&service);
    ScopedTestAppContext app;
    struct Seen {
        QString title;
        bool system = false;
    };
    // Answers the next modal box that comes up with Yes (or the platform box's OK), noting what it was.
    const auto answerNext = [](Seen* seen) {
        // The box is created inside ZltMessageBox(), which blocks, so the test has no pointer to
        // it. A timer polls for the active modal widget from within the box's event loop, and
        // frees itself once it has found one.
        auto* poll = new QTimer;
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, [seen, poll] {
            QWidget* w = QApplication::activeModalWidget();
            // Nothing to answer yet: the timer keeps running and looks again at its next tick.
            if (!w || !w->isVisible()) return;
            // Stopped before the click, so that one call answers one box and a late tick cannot
            // answer the next.
            poll->stop();
            poll->deleteLater();
            // The title is read before the click, as the box may be gone after it.
            seen->title = w->windowTitle();
            // The program's dialog is not a QMessageBox, so this cast tells the platform's box
            // from it.
            if (auto* system = qobject_cast<QMessageBox*>(w)) {
                seen->system = true;
                system->button(QMessageBox::Ok)->click();
            } else if (auto* yes = qobject_cast<QPushButton*>(findChildById(w, IDYES))) {
                yes->click();
            }
        });
        poll->start();
    };
    Seen seen;
    // Armed before the call, because ZltMessageBox() does not return until the box is answered.
    // The timer keeps the pointer, so the Seen object must live until then.
    answerNext(&seen);
    EXPECT_EQ(ZltMessageBox(0, "Continue?", QString(), MB_YESNO), IDYES);
    EXPECT_EQ(seen.title, LoadString(64170));  // the brand when no caption is given
    EXPECT_FALSE(seen.system);

    // The mark in the application context changes the brand used for a missing caption from string
    // 64170 to 64171. It stays set for the box after this one.
    app.context.setQuazlemark(true);
    Seen later;
    answerNext(&later);
    ZltMessageBox(0, "Continue?", QString(), MB_YESNO);
    EXPECT_EQ(later.title, LoadString(64171));

    // The hand icon with system-modal: the platform's own box, still with the brand.
    Seen system;
    answerNext(&system);
    // The type names no button set, and MB_OK is 0, so the platform's box has an OK button and
    // returns IDOK.
    EXPECT_EQ(ZltMessageBox(0, "Stop", QString(), MB_ICONHAND | MB_SYSTEMMODAL), IDOK);
    EXPECT_TRUE(system.system);
    EXPECT_EQ(system.title, LoadString(64171));

    // From a worker thread the box runs on the GUI thread.
    Seen fromWorker;
    answerNext(&fromWorker);
    // The worker waits for its answer while the box and the polling timer live on this thread.
    // This thread must go on handling events meanwhile; merely blocking on the worker would leave
    // both stuck.
    const int answer = zlt::test::runOnWorker<int>([] { return ZltMessageBox(0, "Worker?", "W", MB_YESNO); }, 5000);
    EXPECT_EQ(answer, IDYES);
    // A caption that is given is used as it stands, even with the mark still set.
    EXPECT_EQ(fromWorker.title, "W");
    // The service is a local object, so it is uninstalled before it goes out of scope and later
    // tests cannot reach it through a dead pointer.
    PromptService::install(nullptr);
    qunsetenv("ZLT_PROMPTS_OFFSCREEN");
}

// A program box sounds before it shows, by its icon, unless its type carries ZLTMB_NOSOUND.
TEST(MessageBox, NoSoundBitSilencesTheBox) {
    qputenv("ZLT_PROMPTS_OFFSCREEN", "1");
    QuazlePromptService service;
    PromptService::install(&service);
    ScopedTestAppContext app;
    std::vector<std::uint32_t> sounds;
    // Sounds are recorded in a vector. The callback holds a reference to this local, so it is
    // taken out again before the test ends.
    SetMessageBeep([&](std::uint32_t icon) { sounds.push_back(icon); });
    // Presses OK in the next box that comes up.
    const auto pressOk = [] {
        auto* poll = new QTimer;
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            QWidget* w = QApplication::activeModalWidget();
            // Stays null while no modal box is visible or the visible one has no OK button, and
            // the timer then tries again.
            auto* ok = w && w->isVisible() ? qobject_cast<QPushButton*>(findChildById(w, IDOK)) : nullptr;
            if (!ok) return;
            poll->stop();
            poll->deleteLater();
            ok->click();
        });
        poll->start();
    };
    pressOk();
    // The silent box comes first, so the vector must still be empty after it and hold only the
    // second box's sound at the end.
    EXPECT_EQ(ZltMessageBox(0, "Quiet", "Q", MB_OK | MB_ICONWARNING | ZLTMB_NOSOUND), IDOK);
    EXPECT_TRUE(sounds.empty());
    pressOk();
    EXPECT_EQ(ZltMessageBox(0, "Loud", "L", MB_OK | MB_ICONWARNING), IDOK);
    // Exactly one sound is expected, and its value is the icon part of the type.
    EXPECT_EQ(sounds, std::vector<std::uint32_t>{MB_ICONWARNING});
    SetMessageBeep({});
    PromptService::install(nullptr);
    qunsetenv("ZLT_PROMPTS_OFFSCREEN");
}

TEST(ModelessMessages, WaitWindowAndTheRetryQuestion) {
    {
        // The inner block destroys the wait window at its closing brace, which the count of
        // top-level widgets below relies on.
        CWinModelessMessage wait(LoadString(250));
        EXPECT_TRUE(wait.isVisible());
        EXPECT_FALSE(wait.isModal());
        EXPECT_EQ(wait.text(), LoadString(250));
        EXPECT_EQ(wait.cursor().shape(), Qt::WaitCursor);
    }
    // Qt counts hidden windows here as well, so a wait window that was only hidden and not
    // destroyed would be noticed.
    EXPECT_EQ(QApplication::topLevelWidgets().count(), 0);

    ScopedTestAppContext app;
    struct Case {
        bool yes;
        int state;
    };
    for (const Case c : {Case{true, RETRY_STATE_RETRY}, Case{false, RETRY_STATE_CLOSE}}) {
        // Reset for each case, so that the answer of the case before cannot make this one pass.
        app.context.ConnectionRetryState() = RETRY_STATE_NORMAL;
        CWinModelessConnRetryMessage prompt;
        EXPECT_EQ(prompt.text(), LoadString(IDS_CONN_RETRY_TEXT));
        QTimer::singleShot(0, &prompt, [&] { (c.yes ? prompt.yesButton() : prompt.noButton())->click(); });
        // Yes and No both end the dialog with Rejected. The answer travels only through the shared
        // retry state, which is where callers have to look.
        EXPECT_EQ(prompt.exec(), QDialog::Rejected);
        EXPECT_EQ(app.context.ConnectionRetryState().load(), c.state);
        // Shown again, it asks again.
        QTimer::singleShot(0, &prompt, [&] { prompt.yesButton()->click(); });
        prompt.exec();
        // After the No case this shows the state going from close back to retry, so an earlier No
        // does not stick to the dialog.
        EXPECT_EQ(app.context.ConnectionRetryState().load(), RETRY_STATE_RETRY);
    }
}
