/*
 * Builds two small windows by hand from box layouts. The progress window shows itself at the end
 * of its constructor, and its owner then feeds it through setText and setStep. The retry question
 * is only built here and waits for its owner to run it. Its buttons write the answer into the
 * application context before closing, so the answer is read from ConnectionRetryState and not from
 * the dialog's result, which is the same for both.
 */
#include "wizard/WinModelessMessage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/AppContext.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "wizard/ZltMsgBoxTemplate.h"

namespace quazle {

namespace {
const QString kCaption = QStringLiteral("Information Message");
}

CWinModelessMessage::CWinModelessMessage(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(kCaption);
    // CustomizeWindowHint drops the default title bar buttons and only the title is asked for, so
    // the window offers no close box.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(text, this);
    zlt::SetDlgCtrlID(m_text, IDC_MESSAGE_TEXT);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    m_step = new QLabel(this);
    zlt::SetDlgCtrlID(m_step, IDC_MESSAGE_STEP);
    m_step->setWordWrap(true);
    layout->addWidget(m_step);
    m_bar = new QProgressBar(this);
    zlt::SetDlgCtrlID(m_bar, IDC_MESSAGE_PROGRESS);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    // The step's room is kept from the start, so the window does not jump when the first step arrives.
    m_step->setText(QStringLiteral(" "));
    setMinimumSize(360, 98);
    // The busy cursor stays over the window for as long as it is shown.
    setCursor(Qt::WaitCursor);
    // Last, so that the texts, the bar and the minimum size are in place when the window appears.
    show();
}

CWinModelessMessage::~CWinModelessMessage() = default;

QString CWinModelessMessage::text() const { return m_text->text(); }

void CWinModelessMessage::setText(const QString& text) {
    m_text->setText(text);
    // A longer text gets its room at once. setStep does not resize, so the window keeps its size
    // while steps change.
    adjustSize();
}

void CWinModelessMessage::setStep(const QString& step, int percent) {
    m_step->setText(step);
    if (percent < 0) {
        // A busy bar: the step runs, and how long it takes is not known beforehand.
        m_bar->setRange(0, 0);
    } else {
        // Puts the range back after a busy step, which leaves it at 0 to 0. A percent of 150 is
        // shown as 100.
        m_bar->setRange(0, 100);
        m_bar->setValue(std::clamp(percent, 0, 100));
    }
}

// Trimming hides the blank that holds the line's room, so the step reads as empty until one is
// set.
QString CWinModelessMessage::step() const { return m_step->text().trimmed(); }

// A maximum of 0 occurs only in the busy state, so a step set with -1 reads back as -1.
int CWinModelessMessage::stepPercent() const { return m_bar->maximum() == 0 ? -1 : m_bar->value(); }

CWinModelessConnRetryMessage::CWinModelessConnRetryMessage(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setProperty(kPromptWindowProperty, true);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(zlt::LoadString(IDS_CONN_RETRY_TEXT), this);
    zlt::SetDlgCtrlID(m_text, IDC_MESSAGE_TEXT);
    // Wrapped, so that a longer text (another language) grows the window downwards instead of being cut.
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    auto* row = new QHBoxLayout;
    m_yes = new QPushButton(ZltMsgBoxTemplate::ButtonCaption(zlt::IDYES), this);
    m_no = new QPushButton(ZltMsgBoxTemplate::ButtonCaption(zlt::IDNO), this);
    zlt::SetDlgCtrlID(m_yes, zlt::IDYES);
    zlt::SetDlgCtrlID(m_no, zlt::IDNO);
    row->addStretch();
    row->addWidget(m_yes);
    row->addWidget(m_no);
    row->addStretch();
    layout->addLayout(row);
    setMinimumSize(438, 119);
    connect(m_yes, &QPushButton::clicked, this, &CWinModelessConnRetryMessage::OnYes);
    connect(m_no, &QPushButton::clicked, this, &CWinModelessConnRetryMessage::OnNo);
}

QString CWinModelessConnRetryMessage::text() const { return m_text->text(); }

void CWinModelessConnRetryMessage::OnYes() {
    // Written before the window closes, because the owner goes on as soon as its modal run
    // returns.
    zlt::IAppContext::instance().ConnectionRetryState() = zlt::RETRY_STATE_RETRY;
    QDialog::reject();
}

void CWinModelessConnRetryMessage::OnNo() {
    zlt::IAppContext::instance().ConnectionRetryState() = zlt::RETRY_STATE_CLOSE;
    QDialog::reject();
}

}  // namespace quazle
