/*
 * Works the e-mail and customer information dialogs through their own controls and compares what
 * the fields show, what the prompts say and what the settings stores hold afterwards. The fixture
 * gives each test two stores on freshly removed files and scripted prompts that record messages. A
 * test sets the tag or group first, since OnInitDialog loads the entry they name, then edits
 * fields, clicks a button and reads the store back. With neither set, the default entry is edited.
 * The e-mail Test button also saves and sends from a worker thread, so the tests that send wait
 * for it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTest>
#include <thread>

#include "SmtpPeers.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/app/CCustomerInfoDlg.h"
#include "scheduler/app/CEmailNotificationDlg.h"
#include "scheduler/engine/CThread.h"
#include "scheduler/engine/MailEncoding.h"
#include "tests/support/WidgetAudit.h"
#include "tests/support/WorkerPump.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace std::chrono_literals;
using Email = CEmailNotificationDlg;
using Customer = CCustomerInfoDlg;

namespace {

class SettingsDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        zlt::selectStringTable(zlt::StringTableId::Scheduler);
        // The stores sit at fixed default paths, so entries of the test before would still be
        // there. Removing the files before Open starts each test with no default entry, which the
        // checks for "nothing saved" depend on.
        QFile::remove(CEmailAccountInfo::DefaultFilePath());
        QFile::remove(CCustomerInfo::DefaultFilePath());
        ASSERT_TRUE(email.Open(CEmailAccountInfo::DefaultFilePath()));
        ASSERT_TRUE(customer.Open(CCustomerInfo::DefaultFilePath()));
    }
    void TearDown() override {
        // Mail workers must end here, while the prompts and the string table they may use are
        // still in place: the table is switched next, and the fixture's members are destroyed
        // after TearDown.
        CThread::StopOwnedThreads(5s);
        zlt::selectStringTable(zlt::StringTableId::Quazle);
    }

    // Fills every field that the Test button asks for and leaves Cc empty. It has to follow
    // OnInitDialog, which would load the stored entry over these texts. The encryption box and the
    // notification choice are left as they are.
    static void fill(Email& d, const QString& port) {
        d.edit(Email::IDC_ACCOUNT_NAME)->setText(QStringLiteral("Plant Ops"));
        d.edit(Email::IDC_EMAIL_ADDRESS)->setText(QStringLiteral("qz@plant.test"));
        d.edit(Email::IDC_PASSWORD)->setText(QStringLiteral("s3cret"));
        d.edit(Email::IDC_SERVER)->setText(QStringLiteral("127.0.0.1"));
        d.edit(Email::IDC_PORT)->setText(port);
        d.edit(Email::IDC_TO)->setText(QStringLiteral("ops@plant.test"));
        d.edit(Email::IDC_CC)->clear();
    }
    static QPushButton* button(QDialog& d, int id) { return qobject_cast<QPushButton*>(zlt::findChildById(&d, id)); }
    // Lists the messages since the start of the test, not since the last click. back() is
    // therefore the newest, and comparing the whole list also shows that nothing else was asked.
    QStringList promptTexts() const {
        QStringList texts;
        for (const zlt::PromptRequest& r : prompts.service.requests()) texts << r.text;
        return texts;
    }

    zlt::ScopedScriptedPrompts prompts;
    CEmailAccountInfo email;
    CCustomerInfo customer;
};

}  // namespace

TEST_F(SettingsDialogs, OpenedWithoutATaskTheEmailDialogEditsTheDefaultEntry) {
    Email dialog(email);
    dialog.OnInitDialog();
    fill(dialog, QStringLiteral("2525"));
    dialog.radio(Email::IDC_FAILED_ONLY)->setChecked(true);
    button(dialog, Email::IDC_OK)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const QByteArray file = readFile(CEmailAccountInfo::DefaultFilePath());
    EXPECT_TRUE(file.contains("Guid=\"C5F4BB51-BCF8-478f-A72A-FD46B1F725F7\"")) << file.constData();
    TextMap values;
    ASSERT_TRUE(email.GetDefaultInfo(values));
    EXPECT_EQ(values.value("Port"), QStringLiteral("2525"));
    EXPECT_EQ(values.value("NotificationType"), QStringLiteral("1"));
    EXPECT_EQ(values.value("Password"), QStringLiteral("czNjcmV0")) << "Base64 of the password";

    // A task without an entry of its own shows the default one; OK gives it its own.
    Email task(email);
    task.SetTag(QStringLiteral("FT-101"));
    task.OnInitDialog();
    EXPECT_EQ(task.edit(Email::IDC_ACCOUNT_NAME)->text(), QStringLiteral("Plant Ops"));
    EXPECT_TRUE(task.radio(Email::IDC_FAILED_ONLY)->isChecked());
    task.edit(Email::IDC_TO)->setText(QStringLiteral("line3@plant.test"));
    button(task, Email::IDC_OK)->click();
    ASSERT_TRUE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString()));
    EXPECT_EQ(values.value("To"), QStringLiteral("line3@plant.test"));
    ASSERT_TRUE(email.GetDefaultInfo(values));
    EXPECT_EQ(values.value("To"), QStringLiteral("ops@plant.test")) << "the default entry stays";
}

TEST_F(SettingsDialogs, NonAsciiPasswordIsStoredAsBase64OfUtf8AndShownAgain) {
    // Ten characters that make 14 bytes in UTF-8: two each for the two Latin letters outside ASCII
    // and three for the last character. Latin-1 has no code for that last one, so a conversion
    // through it could not give the password back.
    const QString password = QStringLiteral("pa\u00DF w\u00F6rt \u6E2C");
    {
        Email dialog(email);
        dialog.SetGroupName(QStringLiteral("Line 3"));
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.edit(Email::IDC_PASSWORD)->echoMode(), QLineEdit::Password);
        dialog.edit(Email::IDC_PASSWORD)->setText(password);
        button(dialog, Email::IDC_OK)->click();
    }
    TextMap values;
    ASSERT_TRUE(email.GetTaskInfo(values, QString(), QStringLiteral("Line 3")));
    EXPECT_EQ(values.value("Password"), QString::fromLatin1(password.toUtf8().toBase64()));
    Email again(email);
    again.SetGroupName(QStringLiteral("Line 3"));
    again.OnInitDialog();
    EXPECT_EQ(again.edit(Email::IDC_PASSWORD)->text(), password);
}

TEST_F(SettingsDialogs, APasswordLongerThanTheStoreHoldsIsRefused) {
    Email dialog(email);
    dialog.OnInitDialog();
    fill(dialog, QStringLiteral("25"));
    // Each x is one byte in UTF-8, so this is exactly one byte over what the store holds.
    dialog.edit(Email::IDC_PASSWORD)->setText(QString(kMaxStoredSecretBytes + 1, QLatin1Char('x')));
    button(dialog, Email::IDC_OK)->click();
    EXPECT_EQ(
        promptTexts(),
        QStringList{
            QStringLiteral("Character limit exceeded. Character limit is %1 characters.").arg(kMaxStoredSecretBytes)});
    EXPECT_EQ(dialog.result(), 0);
    TextMap values;
    EXPECT_FALSE(email.GetDefaultInfo(values)) << "nothing half-stored";
}

TEST_F(SettingsDialogs, TestNamesTheFirstMissingFieldAndChecksThePort) {
    struct Case {
        int clearedField;
        const char* port;
        const char* expected;
    };
    // A clearedField of 0 clears nothing, so the last two rows leave the port as the only thing
    // wrong. 0 and 65536 are the nearest values outside the range of 1 to 65535.
    const Case cases[] = {
        {Email::IDC_ACCOUNT_NAME, "25", "Please enter Account Name."},
        {Email::IDC_EMAIL_ADDRESS, "25", "Please enter Email Address."},
        {Email::IDC_PASSWORD, "25", "Please enter Password."},
        {Email::IDC_SERVER, "25", "Please enter Outgoing Mail Server."},
        {Email::IDC_PORT, "25", "Please enter Port."},
        {Email::IDC_TO, "25", "Please enter To Address."},
        {0, "0", "Enter a port from 1 to 65535."},
        {0, "65536", "Enter a port from 1 to 65535."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const int before = prompts.service.count();
        Email dialog(email);
        dialog.SetTag(QStringLiteral("FT-101"));
        dialog.OnInitDialog();
        fill(dialog, QString::fromLatin1(c.port));
        if (c.clearedField) dialog.edit(c.clearedField)->clear();
        button(dialog, Email::IDC_TEST)->click();
        ASSERT_EQ(prompts.service.count(), before + 1);
        const zlt::PromptRequest shown = prompts.service.requests().back();
        EXPECT_EQ(shown.text, QString::fromLatin1(c.expected));
        EXPECT_EQ(shown.type, zlt::MB_SETFOREGROUND);
        TextMap values;
        // With good fields one click on Test both saves and sends, so the field checks have to
        // come before either. An entry found here would mean that a refused click had changed the
        // task.
        EXPECT_FALSE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString())) << "nothing saved";
        EXPECT_EQ(CThread::OwnedThreadCount(), 0) << "nothing sent";
    }
    // Two empty fields: the earlier one in the order is named.
    Email dialog(email);
    dialog.OnInitDialog();
    fill(dialog, QStringLiteral("25"));
    // Cleared in the opposite order, To before Email Address, so the message can only follow the
    // dialog's own order of fields.
    dialog.edit(Email::IDC_TO)->clear();
    dialog.edit(Email::IDC_EMAIL_ADDRESS)->clear();
    button(dialog, Email::IDC_TEST)->click();
    EXPECT_EQ(promptTexts().back(), QStringLiteral("Please enter Email Address."));
}

TEST_F(SettingsDialogs, OkStoresEmptyFieldsButNeverAPortNoServerHas) {
    Email dialog(email);
    dialog.SetTag(QStringLiteral("FT-101"));
    dialog.OnInitDialog();
    // 70000 is above 65535. OK refuses it, and then takes the same dialog with an empty port: for
    // OK a missing port is allowed and a wrong one is not.
    dialog.edit(Email::IDC_PORT)->setText(QStringLiteral("70000"));
    button(dialog, Email::IDC_OK)->click();
    EXPECT_EQ(promptTexts(), QStringList{QStringLiteral("Enter a port from 1 to 65535.")});
    EXPECT_EQ(dialog.result(), 0) << "stays open";
    TextMap values;
    EXPECT_FALSE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString()));

    dialog.edit(Email::IDC_PORT)->clear();
    button(dialog, Email::IDC_OK)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString()));
    EXPECT_EQ(values.value("Server"), QString());
    EXPECT_EQ(values.value("Port"), QString());
}

// The port field shows the default port where none is stored; an entry with nothing else set keeps no port, so the
// default entry still serves its task, while one with settings keeps the port shown.
TEST_F(SettingsDialogs, ThePortFieldShowsTheDefaultPort) {
    TextMap values;
    {
        Email dialog(email);
        dialog.SetTag(QStringLiteral("FT-101"));
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.edit(Email::IDC_PORT)->text(), QStringLiteral("25"));
        button(dialog, Email::IDC_OK)->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_TRUE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString()));
        EXPECT_EQ(values.value("Port"), QString());
    }
    Email dialog(email);
    dialog.SetTag(QStringLiteral("FT-101"));
    dialog.OnInitDialog();
    // The entry saved in the block above has an empty port, so this 25 comes from the dialog and
    // not from the store. Setting the server then gives the entry a reason to keep it.
    EXPECT_EQ(dialog.edit(Email::IDC_PORT)->text(), QStringLiteral("25"));
    dialog.edit(Email::IDC_SERVER)->setText(QStringLiteral("mail.plant.test"));
    button(dialog, Email::IDC_OK)->click();
    ASSERT_TRUE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString()));
    EXPECT_EQ(values.value("Port"), QStringLiteral("25"));
    EXPECT_EQ(values.value("Server"), QStringLiteral("mail.plant.test"));
}

TEST_F(SettingsDialogs, TestMessageWithTheSettingsJustEnteredReachesARealServer) {
    // User and password are those that fill types in. Login without encryption must be allowed,
    // since the dialog's box for requiring it stays off, as RequireTLS "0" shows below.
    AiosmtpdPeer peer({"--auth-without-tls", "--user", "qz@plant.test:s3cret"});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    Email dialog(email);
    dialog.SetTag(QStringLiteral("FT-101"));
    dialog.OnInitDialog();
    fill(dialog, QString::number(peer.port()));  // Cc left empty: optional
    button(dialog, Email::IDC_TEST)->click();
    EXPECT_TRUE(promptTexts().isEmpty());
    EXPECT_FALSE(dialog.result()) << "the dialog stays open";
    // The click returns before the message is through. This waits for the worker to end, at most
    // 2000 times 10 ms, about 20 seconds; reading the peer's messages earlier could find none.
    for (int i = 0; i < 2000 && CThread::OwnedThreadCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].login, "qz@plant.test");
    EXPECT_EQ(messages[0].recipients, QList<QByteArray>{"ops@plant.test"});
    EXPECT_TRUE(messages[0].content.contains("Subject: Quazle Test Message"));
    // The settings were saved by the test, whether or not the dialog ends with OK.
    dialog.reject();
    TextMap values;
    ASSERT_TRUE(email.GetTaskInfo(values, QStringLiteral("FT-101"), QString()));
    EXPECT_EQ(values.value("Port"), QString::number(peer.port()));
    EXPECT_EQ(values.value("RequireTLS"), QStringLiteral("0"));
}

TEST_F(SettingsDialogs, CustomerInformationEntriesAndFallBack) {
    // An empty tag with an empty group addresses the default entry, the one that other tags fall
    // back to and that GetDefaultInfo reads at the end.
    ASSERT_TRUE(customer.SetTaskInfo({{"CompanyName", "Acme Chemicals"},
                                      {"InstrumentOwner", "Utilities"},
                                      {"ContactName", "R. Ortiz"},
                                      {"TelephoneNo", "555-0100"}},
                                     QString(), QString()));
    ASSERT_TRUE(customer.SetTaskInfo({{"ContactName", "J. Patel"}}, QStringLiteral("FT-101"), QString()));
    ASSERT_TRUE(customer.SetTaskInfo({{"CompanyName", ""}}, QStringLiteral("FT-102"), QString()));

    struct Case {
        const char* tag;
        const char* company;
        const char* contact;
    };
    // An entry with only a contact is the task's; an entry with every field empty defers to the default.
    const Case cases[] = {
        {"FT-101", "", "J. Patel"}, {"FT-102", "Acme Chemicals", "R. Ortiz"}, {"FT-201", "Acme Chemicals", "R. Ortiz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Customer dialog(customer);
        dialog.SetTag(QString::fromLatin1(c.tag));
        dialog.OnInitDialog();
        // For FT-101 the company must be empty although the default has one: the fallback takes a
        // whole entry or none of it, not field by field. Mixing them would put J. Patel under Acme
        // Chemicals.
        EXPECT_EQ(dialog.edit(Customer::IDC_COMPANY)->text(), QString::fromLatin1(c.company));
        EXPECT_EQ(dialog.edit(Customer::IDC_CONTACT_NAME)->text(), QString::fromLatin1(c.contact));
    }

    // Typing stops at 20 characters. A longer stored text is shown whole, and OK refuses it with a message naming
    // the field and stores nothing until it is shortened.
    const struct {
        int id;
        const char* key;
        const char* message;
    } tooLong[] = {
        {Customer::IDC_COMPANY, "CompanyName", "Company: Character limit exceeded. Character limit is 20 characters."},
        {Customer::IDC_INSTRUMENT_OWNER, "InstrumentOwner",
         "Instrument Owner: Character limit exceeded. Character limit is 20 characters."},
        {Customer::IDC_CONTACT_NAME, "ContactName",
         "Contact Name /Tested By: Character limit exceeded. Character limit is 20 characters."},
        {Customer::IDC_TELEPHONE, "TelephoneNo",
         "Telephone: Character limit exceeded. Character limit is 20 characters."},
    };
    for (const auto& c : tooLong) {
        SCOPED_TRACE(c.message);
        const QString key = QString::fromLatin1(c.key);
        // 21 characters, one over the limit. The text goes straight into the store because the
        // field would not take it from typing. The round before leaves its own field at 20, so
        // only the field under test is too long.
        const QString stored(21, QLatin1Char('7'));
        ASSERT_TRUE(customer.SetTaskInfo({{key, stored}}, QStringLiteral("FT-301"), QString()));
        Customer longer(customer);
        longer.SetTag(QStringLiteral("FT-301"));
        longer.OnInitDialog();
        QLineEdit* field = longer.edit(c.id);
        EXPECT_EQ(field->text(), stored);
        // Puts the cursor at the end with nothing selected; with a selection, the insert would
        // replace text instead of adding to it.
        field->end(false);
        field->insert(QStringLiteral("8"));
        EXPECT_EQ(field->text(), stored) << "a stored text grows no further";
        button(longer, Customer::IDC_OK)->click();
        EXPECT_EQ(promptTexts().back(), QString::fromLatin1(c.message));
        EXPECT_EQ(longer.result(), 0) << "stays open";
        // The refusal selects the whole text, and the loop below builds on it: the first insert
        // replaces all 21 characters, the next 19 bring the field to 20, and the last five are
        // dropped.
        EXPECT_EQ(field->selectedText(), stored);
        TextMap values;
        customer.GetTaskInfo(values, QStringLiteral("FT-301"), QString());
        EXPECT_EQ(values.value(key), stored) << "nothing stored";

        // Typed over, key by key: the field takes up to its limit again.
        for (int i = 0; i < 25; ++i) field->insert(QStringLiteral("6"));
        EXPECT_EQ(field->text(), QString(20, QLatin1Char('6')));
        button(longer, Customer::IDC_OK)->click();
        EXPECT_EQ(longer.result(), QDialog::Accepted);
        customer.GetTaskInfo(values, QStringLiteral("FT-301"), QString());
        EXPECT_EQ(values.value(key), QString(20, QLatin1Char('6')));
    }

    Customer dialog(customer);
    dialog.SetTag(QStringLiteral("FT-201"));
    dialog.OnInitDialog();
    dialog.edit(Customer::IDC_TELEPHONE)->setText(QStringLiteral("555-0199"));
    button(dialog, Customer::IDC_CANCEL)->click();
    TextMap values;
    // FT-201 still has no entry, so the number read here is the default entry's. Had Cancel stored
    // the edit, it would read 555-0199.
    customer.GetTaskInfo(values, QStringLiteral("FT-201"), QString());
    EXPECT_EQ(values.value("TelephoneNo"), QStringLiteral("555-0100")) << "Cancel stores nothing";
    // Cancel only ended the dialog; its fields keep what they showed. OK now stores them for
    // FT-201, which is how Acme Chemicals, shown from the default, becomes part of the task's own
    // entry.
    button(dialog, Customer::IDC_OK)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(customer.GetTaskInfo(values, QStringLiteral("FT-201"), QString()));
    EXPECT_EQ(values.value("TelephoneNo"), QStringLiteral("555-0199"));
    EXPECT_EQ(values.value("CompanyName"), QStringLiteral("Acme Chemicals"));
    ASSERT_TRUE(customer.GetDefaultInfo(values));
    EXPECT_EQ(values.value("TelephoneNo"), QStringLiteral("555-0100")) << "the default entry stays";
}

// "Test Account Settings.." says how the test message went: sent to the recipients, or not sent with the reason the
// box gave; the button waits for the answer of the message on its way. The servers have every reply on its way before
// the client asks, so the client's reply wait (4 s) never meets a server slow to run on a loaded machine.
TEST_F(SettingsDialogs, TestAccountSettingsShowsHowTheMessageWent) {
    const QByteArray greetingAndHello = "220 peer.test ESMTP\r\n250-peer.test\r\n250 AUTH PLAIN LOGIN\r\n";
    // One reply for each step of the client, in the order it reads them: login, sender, recipient,
    // start of data, message taken, end. The login is a single step because name and password go
    // in the AUTH line itself, so one 235 is enough.
    AnswersReadyPeer peer(greetingAndHello +
                          "235 2.7.0 Authentication successful\r\n250 2.1.0 Sender OK\r\n250 2.1.5 Recipient OK\r\n"
                          "354 End data with <CR><LF>.<CR><LF>\r\n250 2.0.0 Queued\r\n221 2.0.0 Bye\r\n");
    // It offers no encryption.
    AnswersReadyPeer plain(greetingAndHello + "221 2.0.0 Bye\r\n");
    ASSERT_NE(peer.port(), 0);
    ASSERT_NE(plain.port(), 0);
    // Listening first makes the system pick a free port; closing it leaves a number that nobody
    // listens on, so the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 nobody = closed.serverPort();
    closed.close();
    struct Case {
        const char* what;
        quint16 port;
        const char* status;
        bool requireTls = false;
    };
    const Case cases[] = {
        {"a server that takes it", peer.port(), "was sent to ops@plant.test"},
        {"no server on the port", nobody,
         "could not be sent. Unable to connect to email server 127.0.0.1. Please check your firewall settings."},
        // Reached, but it offers no encryption: that is what the user reads, not a firewall.
        {"encryption required of a server without it", plain.port(),
         "could not be sent. The email server 127.0.0.1 offers no encrypted connection, but the settings require "
         "one",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Email dialog(email);
        dialog.OnInitDialog();
        dialog.show();
        fill(dialog, QString::number(c.port));
        // The click on Test saves the settings, so the next row's dialog opens with those of the
        // row before. The box is therefore set in each row, off as well as on.
        qobject_cast<QCheckBox*>(zlt::findChildById(&dialog, Email::IDC_REQUIRE_TLS))->setChecked(c.requireTls);
        QPushButton* test = button(dialog, Email::IDC_TEST);
        EXPECT_FALSE(dialog.testStatus()->isVisible());
        // The status appears above the buttons without moving them. The button waits from the click on: seen at
        // once, since the answer (at once, from a closed port) may come with the next events handled.
        bool waitsFromTheClick = false;
        const QStringList moved = zlt::test::controlsMovedBy(&dialog, [&] {
            QTest::mouseClick(test, Qt::LeftButton);
            waitsFromTheClick = !test->isEnabled() && dialog.testStatus()->isVisible();
        });
        EXPECT_TRUE(moved.isEmpty()) << moved.join(u'\n').toStdString();
        EXPECT_TRUE(dialog.testStatus()->isVisible());
        EXPECT_TRUE(waitsFromTheClick);
        // The answer comes from a worker and reaches the dialog through the event loop, so the
        // wait has to handle events; a plain sleeping loop would not see the text change.
        ASSERT_TRUE(
            zlt::test::pumpUntil([&] { return dialog.testStatus()->text().contains(QLatin1String(c.status)); }, 30000))
            << dialog.testStatus()->text().toStdString();
        EXPECT_TRUE(test->isEnabled());
        EXPECT_TRUE(dialog.isVisible());
        if (c.port == peer.port()) {
            // The message went with the account's login, to the recipient, whole.
            // The client has ended its conversation; the peer's thread may still be reading its last bytes.
            const QByteArray sent = peer.receivedEndingWith("QUIT\r\n", 30s);
            // The login text is an empty first part, a zero byte, the account, a zero byte and the
            // password: 1 + 13 + 1 + 6 = 21. The length is given because a QByteArray made from
            // the bare pointer would stop at the first zero byte and be empty.
            EXPECT_TRUE(sent.contains("AUTH PLAIN " + QByteArray("\0qz@plant.test\0s3cret", 21).toBase64() + "\r\n"))
                << sent.constData();
            EXPECT_TRUE(sent.contains("MAIL FROM:<qz@plant.test>\r\nRCPT TO:<ops@plant.test>\r\nDATA\r\n"))
                << sent.constData();
            EXPECT_TRUE(sent.contains("\r\n.\r\nQUIT\r\n")) << sent.constData();
            continue;
        }
        // The box says the same as the status line.
        const auto boxSaysTheSame = [&] {
            const QStringList texts = promptTexts();
            // The status line ends with the box's text after "could not be sent.", hence endsWith.
            // Boxes of earlier rows stay in the list; until this row's box arrives, the last text
            // is a different one and the wait goes on. The empty check keeps back() off an empty
            // list.
            return !texts.isEmpty() && dialog.testStatus()->text().endsWith(texts.back());
        };
        EXPECT_TRUE(zlt::test::pumpUntil(boxSaysTheSame, 30000)) << dialog.testStatus()->text().toStdString();
    }
}
