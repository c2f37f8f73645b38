/*
 * Three modal dialogs that explain test results or ask how to go on. The first shows a given text
 * read-only, the second shows four rule results as pictures beside fixed sentences, and the third
 * returns the user's choice as its result code. Their controls carry numeric ids, by which callers
 * can find and press them. The texts and pictures are set while the first two are constructed, but
 * the question of the third is loaded only when it is run.
 */
#include "wizard/CFcfvDetailsMsg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "wizard/QuazleResources.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr int kIconProgram = 128;
constexpr unsigned kIdsStiffnessQuestion = 117;

// Data that cannot be decoded leaves a null pixmap, and the label then shows no picture.
QPixmap resourcePixmap(int bitmapId) {
    QPixmap pixmap;
    pixmap.loadFromData(ResourceBitmap(bitmapId));
    return pixmap;
}
}  // namespace

const char* const CFcfvDetailsMsg::kTemplateCaption = "Details - Specification Limits Test Results";

CFcfvDetailsMsg::CFcfvDetailsMsg(const QString& text, const QString& caption, QWidget* parent)
    : QDialog(parent), m_strText(text), m_edit(new QPlainTextEdit(this)) {
    setWindowTitle(caption.isEmpty() ? QString::fromLatin1(kTemplateCaption) : caption);
    setWindowIcon(ResourceIcon(kIconProgram));
    SetDlgCtrlID(m_edit, IDC_DETAILS_TEXT);
    m_edit->setReadOnly(true);
    m_edit->setPlainText(text);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    SetDlgCtrlID(ok, IDOK);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Only OK copies the text back; leaving with Esc keeps the string given to the
        // constructor.
        m_strText = m_edit->toPlainText();
        done(IDOK);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(580, 240);
}

CFcfvDetailsSpcTest::CFcfvDetailsSpcTest(int rule1, int rule2, int rule3, int rule4, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Details - SPC Test Results"));
    setWindowIcon(ResourceIcon(kIconProgram));
    static const char* const kRules[4] = {
        "A single test value falls outside of the 3-standard deviation limit.",
        "2 out of 3 successive test values fall on the same side of the average line and exceed the 2-standard "
        "deviation limit.",
        "4 out of 5 successive test values fall on the same side of the average line and exceed the 1-standard "
        "deviation limit.",
        "8 successive test values fall on one side of the average line."};
    static constexpr int kRuleTextIds[4] = {2554, 2555, 2556, 2557};
    auto* layout = new QGridLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Four individual SPC rules are tested and combined to yield the overall result:")), 0,
        0, 1, 2);
    // The results, picture ids, sentences and text ids are parallel arrays, so index i must mean
    // the same rule in each. Row 0 holds the heading, which puts rule i in row i + 1: the last
    // rule lands in row 4 and the OK button in row 5.
    const int results[4] = {rule1, rule2, rule3, rule4};
    for (int i = 0; i < 4; ++i) {
        m_shown[i] = BitmapForResult(results[i]);
        auto* picture = new QLabel(this);
        SetDlgCtrlID(picture, kPictureIds[i]);
        picture->setPixmap(resourcePixmap(m_shown[i]));
        m_pictures[i] = picture;
        auto* text = new QLabel(QString::fromLatin1(kRules[i]), this);
        SetDlgCtrlID(text, kRuleTextIds[i]);
        text->setWordWrap(true);
        layout->addWidget(picture, i + 1, 0);
        layout->addWidget(text, i + 1, 1);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    SetDlgCtrlID(ok, IDOK);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
    layout->addWidget(ok, 5, 1, Qt::AlignRight);
}

// Any value other than 1 and 0 gets the third bitmap, so no result is left without one. Results 1,
// 0, 1, 5 give bitmaps 132, 134, 132, 131.
int CFcfvDetailsSpcTest::BitmapForResult(int result) {
    if (result == 1) return 132;
    if (result == 0) return 134;
    return 131;
}

FCFVStiffnessPrompt::FCFVStiffnessPrompt(QWidget* parent) : QDialog(parent), m_question(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Quazle"));
    SetDlgCtrlID(m_question, IDC_QUESTION);
    m_question->setWordWrap(true);
    auto* fault = new QPushButton(QStringLiteral("Fault Configuration"), this);
    auto* hold = new QPushButton(QStringLiteral("Hold Last Value"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    SetDlgCtrlID(fault, IDC_FAULT_CONFIGURATION);
    SetDlgCtrlID(hold, IDC_HOLD_LAST_VALUE);
    SetDlgCtrlID(exit, IDCANCEL);
    // The button's answer becomes the dialog's result code. An answer code must not be 0, since
    // DoModal takes 0 for a dismissed dialog and would report it as Exit.
    connect(fault, &QPushButton::clicked, this, [this] { done(kFaultConfiguration); });
    connect(hold, &QPushButton::clicked, this, [this] { done(kHoldLastValue); });
    connect(exit, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fault);
    buttons->addWidget(hold);
    buttons->addWidget(exit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_question);
    layout->addLayout(buttons);
}

// Run the prompt through this method rather than exec: the label has no text until the question is
// loaded here, and only here is a dismissal turned into the Exit answer. The string is loaded
// again on each run.
int FCFVStiffnessPrompt::DoModal() {
    m_strQuestion = LoadString(kIdsStiffnessQuestion);
    m_question->setText(m_strQuestion);
    // Esc ends a dialog with 0 (rejected); here it is the "Exit" answer.
    const int result = exec();
    // Closing the window by its frame also rejects the dialog, so it ends as Exit too; the codes
    // of the three buttons pass through unchanged.
    return result == QDialog::Rejected ? IDCANCEL : result;
}

}  // namespace quazle
