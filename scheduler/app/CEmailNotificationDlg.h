// The e-mail notification settings of one task, of a group, or the default entry (neither tag nor group): the
// sending account, the mail server, the recipients and which results are mailed; and a test message sent with
// the settings just entered.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/Messages.h"
#include "scheduler/engine/CXMLBase.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QRadioButton;

namespace qzsched {

class CEmailNotificationDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_ACCOUNT_NAME = 1033,
        IDC_EMAIL_ADDRESS = 1036,
        IDC_PASSWORD = 1031,
        IDC_SERVER = 1032,
        IDC_PORT = 1028,
        IDC_TO = 1026,
        IDC_CC = 1027,
        IDC_ALL_RESULTS = 1029,
        IDC_FAILED_ONLY = 1030,
        IDC_REQUIRE_TLS = 1037,
        IDC_TEST_STATUS = 1038,
        IDC_OK = 1,
        IDC_CLOSE = 2,
        IDC_TEST = 3,
    };
    static constexpr unsigned IDS_ACCOUNT_NAME = 64263, IDS_EMAIL_ADDRESS = 64264, IDS_PASSWORD = 64265,
                              IDS_SERVER = 64266, IDS_PORT = 64267, IDS_TO = 64268, IDS_PLEASE_ENTER = 64269,
                              IDS_ADDRESS = 64270, IDS_PORT_RANGE = 292, IDS_CHARACTER_LIMIT = 107;
    // The port a mail server listens on when the settings name none.
    static constexpr int kDefaultSmtpPort = 25;

    explicit CEmailNotificationDlg(CEmailAccountInfo& store, QWidget* parent = nullptr);
    ~CEmailNotificationDlg() override;

    // The entry edited: the task's tag and group (both empty: the default entry). Set before DoModal.
    void SetTag(const QString& tag) { m_tag = tag; }
    void SetGroupName(const QString& group) { m_group = group; }

    // Fills the controls from the store; DoModal calls it.
    void OnInitDialog();
    int DoModal();

    // Checks the fields the test message needs, in the order the message names the first missing one.
    bool Validate();
    // Stores the fields as the entry of the tag and group; false (told to the user) when they could not be.
    bool SaveSettings();
    void OnOK();
    // Checks, saves and starts the test message without waiting for it; the dialog's status line follows it.
    void OnTestAccountSettings();
    // How the test message went (the sending thread posts it, with the reason the user was told when it failed);
    // shown in the status line.
    void OnTestMailDone(bool sent, const QString& reason = QString());

    zlt::HWND hwnd() const { return m_handle.hwnd(); }
    QLabel* testStatus() const { return m_testStatus; }

    QLineEdit* edit(int id) const;
    QRadioButton* radio(int id) const;
    QCheckBox* requireTlsBox() const { return m_requireTls; }

private:
    // The port field as a number from 1 to 65535; an empty field passes only when allowEmpty.
    bool checkPort(bool allowEmpty);
    void message(const QString& text);

    CEmailAccountInfo& m_store;
    QString m_tag;
    QString m_group;
    QLineEdit* m_account;
    QLineEdit* m_address;
    QLineEdit* m_password;
    QLineEdit* m_server;
    QLineEdit* m_port;
    QLineEdit* m_to;
    QLineEdit* m_cc;
    QRadioButton* m_all;
    QRadioButton* m_failedOnly;
    QCheckBox* m_requireTls;
    QLabel* m_testStatus;
    QString m_testRecipients;
    QPushButton* m_test = nullptr;
    zlt::WindowHandle m_handle;
};

}  // namespace qzsched
