/*
 * Edits the mail account, server, recipients and notification type of a task's entry, and can send
 * a test message with them. OnInitDialog loads the entry of the tag and group, or the default one,
 * so both must be set before DoModal. OK and the test button both pass their checks and then go
 * through SaveSettings, but the test demands complete fields while OK accepts empty ones. The test
 * runs on its own thread, which posts its outcome to the dialog's message handle; OnTestMailDone
 * then shows it and frees the button.
 */
#include "scheduler/app/CEmailNotificationDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "common/PrintfFormat.h"
#include "common/ZltUtility.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/StatusLine.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/TaskDialogHost.h"
#include "scheduler/engine/CEmailNotificationThread.h"
#include "scheduler/engine/MailEncoding.h"

namespace qzsched {

namespace {

using zlt::SetDlgCtrlID;

constexpr zlt::UINT WM_TEST_MAIL_DONE = 0x4C8;  // wParam 1: sent; payload: what the user was told (QString)

// The test message's thread, which tells the dialog how the sending went (nothing when the dialog has gone).
class TestMailThread : public CEmailNotificationThread {
public:
    // The thread holds the dialog's handle and no pointer to it, so the result can be posted
    // without touching a dialog that may already be closed.
    TestMailThread(const CEmailAccountInfo& store, const QString& tag, const QString& group, zlt::HWND dialog)
        : CEmailNotificationThread(EmailSettingsSource::From(store), tag, group, QString(), true), m_dialog(dialog) {
        // The reason the box gives is kept for the status line too, which stays once the box is closed. The sink
        // runs on this thread, in Run.
        SetNoticeSink([this](const zlt::PromptRequest& request) {
            // The text is kept before the notice is passed on. A later notice replaces an earlier
            // one, so the last reason is the one reported.
            m_told = request.text;
            SmtpClient::PostNotice(request);
        });
    }
    void Run() override {
        // The base class does the sending, and the outcome is read after it returns. Posting
        // earlier would report a result that is not yet settled.
        CEmailNotificationThread::Run();
        const bool sent = GetOutcome() == Outcome::Sent;
        // The reason travels as a payload of the message, so the dialog's thread does not read
        // m_told while this thread owns it. A success carries an empty text.
        zlt::PostMessage(m_dialog, WM_TEST_MAIL_DONE, sent ? 1 : 0, 0, zlt::makePayload(sent ? QString() : m_told));
    }

private:
    zlt::HWND m_dialog;
    QString m_told;
};

QLineEdit* makeEdit(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    SetDlgCtrlID(edit, id);
    return edit;
}

}  // namespace

CEmailNotificationDlg::CEmailNotificationDlg(CEmailAccountInfo& store, QWidget* parent)
    : QDialog(parent),
      m_store(store),
      m_account(makeEdit(this, IDC_ACCOUNT_NAME)),
      m_address(makeEdit(this, IDC_EMAIL_ADDRESS)),
      m_password(makeEdit(this, IDC_PASSWORD)),
      m_server(makeEdit(this, IDC_SERVER)),
      m_port(makeEdit(this, IDC_PORT)),
      m_to(makeEdit(this, IDC_TO)),
      m_cc(makeEdit(this, IDC_CC)),
      m_all(new QRadioButton(QStringLiteral("All Results"), this)),
      m_failedOnly(new QRadioButton(QStringLiteral("Failed and Abort Results Only"), this)),
      m_requireTls(new QCheckBox(QStringLiteral("Send only over an encrypted connection"), this)),
      m_testStatus(new QLabel(this)),
      m_handle(this,
               [this](zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM, std::unique_ptr<zlt::MessagePayload> payload) {
                   // The test result is the one message handled here; any other is answered with 0
                   // and ignored.
                   if (msg != WM_TEST_MAIL_DONE) return zlt::LRESULT(0);
                   // A message without a payload counts as one without a reason, and
                   // OnTestMailDone then shows its plain sentence.
                   const QString* told = zlt::payloadValue<QString>(payload);
                   OnTestMailDone(wParam == 1, told ? *told : QString());
                   return zlt::LRESULT(0);
               }) {
    setWindowTitle(QStringLiteral("Email Notification "));
    setProperty(kHelpIdProperty, 130);  // the help page of the dialog
    m_password->setEchoMode(QLineEdit::Password);
    // This limits typing to digits, at most five, and is wider than the range of real ports: 70000
    // can be typed and is refused later by checkPort. Text set by the program is not held back by
    // the validator, so a stored value is shown as it is.
    m_port->setValidator(new QIntValidator(0, 99999, m_port));
    SetDlgCtrlID(m_all, IDC_ALL_RESULTS);
    SetDlgCtrlID(m_failedOnly, IDC_FAILED_ONLY);
    SetDlgCtrlID(m_requireTls, IDC_REQUIRE_TLS);
    SetDlgCtrlID(m_testStatus, IDC_TEST_STATUS);
    m_testStatus->setWordWrap(true);
    // The test message's progress appears above the buttons without moving them.
    zlt::reserveStatusRoom(m_testStatus, 2);
    // Hidden until the first test starts; the room reserved above keeps the layout still when it
    // appears.
    m_testStatus->hide();

    auto* account = new QGroupBox(QStringLiteral("Sending Account "), this);
    auto* accountForm = new QFormLayout(account);
    accountForm->addRow(QStringLiteral("Account Name"), m_account);
    accountForm->addRow(QStringLiteral(" Email Address"), m_address);
    accountForm->addRow(QStringLiteral("Password"), m_password);

    auto* server = new QGroupBox(QStringLiteral("SMTP Server "), this);
    auto* serverForm = new QFormLayout(server);
    serverForm->addRow(QStringLiteral(" Outgoing Mail Server"), m_server);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_port);
    portRow->addWidget(new QLabel(QStringLiteral(" (Default SMTP Port = 25) "), server));
    serverForm->addRow(QStringLiteral("Port"), portRow);
    serverForm->addRow(m_requireTls);

    auto* recipients = new QGroupBox(QStringLiteral("Recipients"), this);
    auto* recipientForm = new QFormLayout(recipients);
    recipientForm->addRow(QStringLiteral("TO:"), m_to);
    recipientForm->addRow(QStringLiteral("CC:"), m_cc);

    auto* type = new QGroupBox(QStringLiteral("Notification Type"), this);
    auto* typeLayout = new QVBoxLayout(type);
    typeLayout->addWidget(m_all);
    typeLayout->addWidget(m_failedOnly);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    // Kept in a member as well, because the button is disabled while a test message is on its way.
    QPushButton* test = m_test =
        buttons->addButton(QStringLiteral("Test Account Settings.."), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    SetDlgCtrlID(ok, IDC_OK);
    SetDlgCtrlID(test, IDC_TEST);
    SetDlgCtrlID(close, IDC_CLOSE);
    ok->setDefault(true);
    // The buttons act themselves: the box's roles would close the dialog before the checks ran.
    connect(ok, &QPushButton::clicked, this, &CEmailNotificationDlg::OnOK);
    connect(test, &QPushButton::clicked, this, &CEmailNotificationDlg::OnTestAccountSettings);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : std::initializer_list<QWidget*>{account, server, recipients, type, m_testStatus, buttons})
        layout->addWidget(w);
}

CEmailNotificationDlg::~CEmailNotificationDlg() = default;

// Loads the entry to be edited. Port, notification type and encryption do not count when deciding
// whether it is empty, since SaveSettings writes the last two even for an entry with nothing else
// set.
void CEmailNotificationDlg::OnInitDialog() {
    TextMap values;
    const bool found = m_store.GetTaskInfo(values, m_tag, m_group);
    auto allEmpty = [&values] {
        for (const char* key : {"Server", "AccountName", "Email", "To", "Cc", "Password"})
            if (!values.value(QString::fromLatin1(key)).isEmpty()) return false;
        return true;
    };
    // An entry stored with every field empty serves as the default entry would.
    if (!found || allEmpty()) {
        // Without this, values of the empty entry, such as its notification type, could remain
        // where the default entry has none.
        values.clear();
        m_store.GetDefaultInfo(values);
    }
    m_server->setText(values.value(QStringLiteral("Server")));
    m_account->setText(values.value(QStringLiteral("AccountName")));
    m_address->setText(values.value(QStringLiteral("Email")));
    m_to->setText(values.value(QStringLiteral("To")));
    m_cc->setText(values.value(QStringLiteral("Cc")));
    // No port stored means the default one, which the field shows as the label beside it says.
    const QString port = values.value(QStringLiteral("Port")).trimmed();
    m_port->setText(port.isEmpty() ? QString::number(kDefaultSmtpPort) : port);
    QString password;
    // The store holds the password in the form EncodeBase64Text made in SaveSettings. An
    // unreadable one is logged and does not keep the dialog from opening, so it can be typed
    // again.
    if (!DecodeBase64Text(values.value(QStringLiteral("Password")), password))
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The stored e-mail password cannot be read; it is left empty");
    m_password->setText(password);
    // A missing or non-numeric value converts to 0 and selects all results; any other number
    // selects failed and aborted ones.
    const bool failedOnly = values.value(QStringLiteral("NotificationType")).toInt() != 0;
    (failedOnly ? m_failedOnly : m_all)->setChecked(true);
    // Exactly "1", apart from surrounding spaces, ticks the box. A missing value or "0" leaves it
    // clear.
    m_requireTls->setChecked(values.value(QStringLiteral("RequireTLS")).trimmed() == QLatin1String("1"));
}

int CEmailNotificationDlg::DoModal() {
    OnInitDialog();
    return exec();
}

// The checks call this before they set the focus, so the focus lands on the field at fault after
// the box has been closed.
void CEmailNotificationDlg::message(const QString& text) {
    zlt::ZltMessageBox(0, text, QString(), zlt::MB_SETFOREGROUND);
}

// The stricter check, run before a test message. It stops at the first empty field, names it and
// puts the focus there, so the user is told of one field at a time. CC is not in the list and may
// stay empty.
bool CEmailNotificationDlg::Validate() {
    const std::pair<QLineEdit*, QString> required[] = {
        {m_account, SchedulerText(IDS_ACCOUNT_NAME)},
        {m_address, SchedulerText(IDS_EMAIL_ADDRESS)},
        {m_password, SchedulerText(IDS_PASSWORD)},
        {m_server, SchedulerText(IDS_SERVER)},
        {m_port, SchedulerText(IDS_PORT)},
        {m_to, SchedulerText(IDS_TO) + QLatin1Char(' ') + SchedulerText(IDS_ADDRESS)},
    };
    for (const auto& [edit, name] : required) {
        if (!edit->text().isEmpty()) continue;
        message(QString::fromUtf8(zlt::formatPrintfArgs(SchedulerText(IDS_PLEASE_ENTER).toUtf8().constData(), name)));
        edit->setFocus();
        return false;
    }
    // The port is known to be filled in here, so what remains is whether it is a number in range.
    return checkPort(false);
}

// Accepts whole numbers from 1 to 65535: 65535 passes, while 0 and 65536 bring up the range
// message. With allowEmpty an empty field passes too, which OnOK needs in order to store an entry
// that defers to the default one.
bool CEmailNotificationDlg::checkPort(bool allowEmpty) {
    const QString text = m_port->text().trimmed();
    if (text.isEmpty() && allowEmpty) return true;
    bool number = false;
    const int port = text.toInt(&number);
    // A text that is not a number fails on the flag, and so does an empty one that was not
    // allowed.
    if (number && port >= 1 && port <= 65535) return true;
    message(SchedulerText(IDS_PORT_RANGE));
    m_port->setFocus();
    // The whole text is selected, so the next digit typed replaces the refused port.
    m_port->selectAll();
    return false;
}

// Writes all fields as the entry of the tag and group. On false the user has already been told
// why, so callers simply stop.
bool CEmailNotificationDlg::SaveSettings() {
    QString storedPassword;
    // Encoding comes first, so a password over the limit is reported before anything reaches the
    // store.
    if (!EncodeBase64Text(m_password->text(), storedPassword)) {
        message(QString::fromUtf8(
            zlt::formatPrintfArgs(SchedulerText(IDS_CHARACTER_LIMIT).toUtf8().constData(), kMaxStoredSecretBytes)));
        m_password->setFocus();
        return false;
    }
    // An entry with nothing else set stays without a port too, so that the default entry still serves the task.
    bool nothingSet = true;
    // The port is left out of this test because OnInitDialog fills it in by itself. In a dialog
    // with nothing but the shown 25, the entry is stored with an empty port.
    for (const QLineEdit* edit : {m_server, m_account, m_address, m_to, m_cc, m_password})
        nothingSet = nothingSet && edit->text().isEmpty();
    const TextMap values{
        {QStringLiteral("Server"), m_server->text()},
        {QStringLiteral("Port"), nothingSet ? QString() : m_port->text()},
        {QStringLiteral("AccountName"), m_account->text()},
        {QStringLiteral("Email"), m_address->text()},
        {QStringLiteral("To"), m_to->text()},
        {QStringLiteral("Cc"), m_cc->text()},
        {QStringLiteral("NotificationType"), QString::number(m_all->isChecked() ? 0 : 1)},
        {QStringLiteral("Password"), storedPassword},
        {QStringLiteral("RequireTLS"), m_requireTls->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
    };
    if (m_store.SetTaskInfo(values, m_tag, m_group)) return true;
    message(m_store.GetLastError());
    return false;
}

void CEmailNotificationDlg::OnOK() {
    // Empty fields may be stored (the entry then defers to the default one), but never a port no server has.
    if (!checkPort(true) || !SaveSettings()) return;
    accept();
}

// Saves before sending, because the thread is given the store and not the fields. The settings
// therefore stay stored even if the dialog is then left with Close.
void CEmailNotificationDlg::OnTestAccountSettings() {
    if (!Validate() || !SaveSettings()) return;
    // The recipients are remembered because the TO field can be edited while the message is on its
    // way; the result then still names the address the test was started with.
    m_testRecipients = m_to->text();
    m_testStatus->setText(QStringLiteral("Sending the test message to %1...").arg(m_testRecipients));
    m_testStatus->show();
    // One test message at a time: the button waits for the answer of the one on its way.
    m_test->setEnabled(false);
    // The thread gets the dialog's handle to answer to. If it cannot be started no answer will
    // come, so the failure is reported directly below; otherwise the button would stay disabled.
    if (!CEmailNotificationThread::StartOwned(std::make_unique<TestMailThread>(m_store, m_tag, m_group, hwnd()))) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The test message thread could not be started");
        OnTestMailDone(false);
    }
}

// Ends a test, whether the thread answered or could not be started. A failure with a reason reads
// "The test message could not be sent." followed by a space and that reason; without one, the
// first sentence stands alone.
void CEmailNotificationDlg::OnTestMailDone(bool sent, const QString& reason) {
    m_test->setEnabled(true);
    const QString notSent = QStringLiteral("The test message could not be sent.");
    m_testStatus->setText(sent               ? QStringLiteral("The test message was sent to %1.").arg(m_testRecipients)
                          : reason.isEmpty() ? notSent
                                             : notSent + QLatin1Char(' ') + reason);
    m_testStatus->show();
}

// Gives null when the id belongs to another kind of widget, so the id of a radio button must go to
// radio instead.
QLineEdit* CEmailNotificationDlg::edit(int id) const { return qobject_cast<QLineEdit*>(zlt::findChildById(this, id)); }

QRadioButton* CEmailNotificationDlg::radio(int id) const {
    return qobject_cast<QRadioButton*>(zlt::findChildById(this, id));
}

}  // namespace qzsched
