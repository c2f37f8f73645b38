// The small dialogs: the details text under the caller's caption (or the dialog's own), the four rule pictures,
// and the answers of the output-setting question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "wizard/CFcfvDetailsMsg.h"

using namespace quazle;
using namespace zlt;

namespace {

// Runs `act` on the dialog once its modal loop runs.
template <typename Dialog>
void whenShown(std::function<void(Dialog&)> act) {
    // The zero timer only queues the call, and it fires from the event loop that DoModal() starts.
    // So this must be called before DoModal(), and `act` is captured by copy because this function
    // has returned by then.
    QTimer::singleShot(0, [act] {
        // `act` has to end the dialog, otherwise DoModal() does not return.
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) act(*dialog);
    });
}

// Looks a button up by control ID; the callers click the result unchecked, so the ID must exist in
// the dialog.
QPushButton* button(QWidget& dialog, int id) {
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (GetDlgCtrlID(b) == id) return b;
    return nullptr;
}

}  // namespace

TEST(DetailsDialogs, DetailsShowTheTextUnderTheCallersCaption) {
    const QString text = QStringLiteral("- Current Zero is: 1.500000 \u00B5s\r\n");
    CFcfvDetailsMsg titled(text, QStringLiteral("Details - Current Zero Changes"));
    EXPECT_EQ(titled.windowTitle(), "Details - Current Zero Changes");
    // The edit control hands back line breaks as a bare \n, so the \r of the "\r\n" is dropped
    // from the expected text.
    EXPECT_EQ(titled.TextControl()->toPlainText(), QString(text).remove(u'\r'));
    EXPECT_TRUE(titled.TextControl()->isReadOnly());
    CFcfvDetailsMsg untitled(text, QString());
    EXPECT_EQ(untitled.windowTitle(), QString::fromLatin1(CFcfvDetailsMsg::kTemplateCaption));

    whenShown<CFcfvDetailsMsg>([](CFcfvDetailsMsg& d) { button(d, IDOK)->click(); });
    EXPECT_EQ(titled.DoModal(), IDOK);
}

TEST(DetailsDialogs, EachRuleShowsThePictureOfItsResult) {
    CFcfvDetailsSpcTest dialog(1, 0, 1, 5);
    // Result 1 gives picture 132 and 0 gives 134; the 5 of the last rule gives 131, as -1 does
    // below.
    const int expected[4] = {132, 134, 132, 131};
    for (int rule = 0; rule < 4; ++rule) {
        EXPECT_EQ(dialog.ShownBitmap(rule), expected[rule]) << rule;
        EXPECT_EQ(GetDlgCtrlID(dialog.Picture(rule)), CFcfvDetailsSpcTest::kPictureIds[rule]);
        EXPECT_FALSE(dialog.Picture(rule)->pixmap().isNull()) << rule;
    }
    EXPECT_EQ(CFcfvDetailsSpcTest::BitmapForResult(-1), 131);
}

TEST(DetailsDialogs, OutputSettingQuestionAnswers) {
    struct Case {
        const char* name;
        std::function<void(FCFVStiffnessPrompt&)> act;
        // What DoModal() returns: 3 and 1 for the two choices, both distinct from IDCANCEL, which
        // is 2.
        int answer;
    };
    const std::vector<Case> cases = {
        {"fault configuration",
         [](FCFVStiffnessPrompt& d) { button(d, FCFVStiffnessPrompt::IDC_FAULT_CONFIGURATION)->click(); }, 3},
        {"hold last value",
         [](FCFVStiffnessPrompt& d) { button(d, FCFVStiffnessPrompt::IDC_HOLD_LAST_VALUE)->click(); }, 1},
        {"exit", [](FCFVStiffnessPrompt& d) { button(d, IDCANCEL)->click(); }, IDCANCEL},
        {"escape",
         [](FCFVStiffnessPrompt& d) {
             // sendEvent() delivers at once and takes no ownership, so the event can live on the
             // stack.
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &esc);
         },
         IDCANCEL},
    };
    for (const Case& c : cases) {
        FCFVStiffnessPrompt prompt;
        QString question;
        // Capturing by reference works here because the callback runs inside DoModal() below,
        // while `question` and `c` still exist. The question is read before `act` closes the
        // dialog.
        whenShown<FCFVStiffnessPrompt>([&](FCFVStiffnessPrompt& d) {
            question = d.Question();
            c.act(d);
        });
        EXPECT_EQ(prompt.DoModal(), c.answer) << c.name;
        EXPECT_EQ(question, LoadString(117)) << c.name;
    }
}
