// The e-mail thread's rules: which settings entry serves a task, when a notice is due, the test message.
#include <gtest/gtest.h>

#include <QFile>
#include <optional>

#include "SmtpPeers.h"
#include "scheduler/engine/CEmailNotificationThread.h"
#include "scheduler/engine/CSmtpMailer.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/MailEncoding.h"

using qzsched::CEmailAccountInfo;
using qzsched::CEmailNotificationThread;
using qzsched::CSmtpMailer;
using qzsched::CThread;
using qzsched::EmailRequest;
using qzsched::EmailSettingsSource;
using qzsched::test::AiosmtpdPeer;
using qzsched::test::ScriptedPeer;
using Outcome = CEmailNotificationThread::Outcome;
using namespace std::chrono_literals;

namespace {

using Values = EmailSettingsSource::Values;

// Builds a complete settings entry, so that a test changes only the value it is about. Type "0"
// makes every result due; "1" holds back the notice of a passed run. The password is given in its
// stored, encoded form, and the thread hands it on in that form as storedPassword.
Values account(const QString& server, const QString& type = QStringLiteral("0")) {
    return {{"Server", server},       {"Port", "2525"}, {"AccountName", "Plant"}, {"Email", "qz@plant.test"},
            {"To", "ops@plant.test"}, {"Cc", ""},       {"Password", "c2VjcmV0"}, {"NotificationType", type}};
}

// A settings store as the thread sees it: an entry for the task (or none) and a default entry (or none).
EmailSettingsSource source(std::optional<Values> task, std::optional<Values> defaults) {
    // Both callbacks hold copies of the entries, because they are called from the thread after
    // this function has returned.
    return {[task, defaults](Values& v, const QString&, const QString&) {
                // A task without an entry of its own reads the default entry.
                if (task)
                    v = *task;
                else if (defaults)
                    v = *defaults;
                // An entry whose texts are all empty still counts as found here. Falling back to
                // the default is then up to the thread, which has to call the second callback for
                // it.
                return task.has_value() || defaults.has_value();
            },
            [defaults](Values& v) {
                if (defaults) v = *defaults;
                return defaults.has_value();
            }};
}

// What one run left behind: sent stays empty when the thread ended without calling its sender,
// which tells a notice that was not due from one with empty fields.
struct ThreadRun {
    Outcome outcome;
    std::optional<EmailRequest> sent;
};

// Runs one notice to its end with a sender that records the request instead of mailing it. The
// result flag and the sender are set before Start, since the thread reads them once it runs. The
// recorded request is declared before the thread, so it is destroyed after it.
ThreadRun runThread(EmailSettingsSource settings, bool testMail, bool passed) {
    std::optional<EmailRequest> sent;
    CEmailNotificationThread thread(std::move(settings), "FT-101", "Line 3", "FT-101: FAILED", testMail);
    thread.SetPassed(passed);
    // The sender runs on the thread and writes a local of this function, so that local may be read
    // only after Join. Returning true is what makes the outcome Sent.
    thread.SetSender([&](const EmailRequest& r) {
        sent = r;
        return true;
    });
    EXPECT_TRUE(thread.Start());
    EXPECT_TRUE(thread.Join(5s));
    return {thread.GetOutcome(), sent};
}

}  // namespace

TEST(EmailNotificationThread, NotificationRules) {
    Values blank = account("");
    // The keys stay and only their values go, which gives an entry that exists but says nothing,
    // unlike std::nullopt.
    for (auto& v : blank) v.clear();
    Values blankFailedOnly = blank;
    // A notification type alone does not make an entry usable: with no default behind it the
    // outcome is NoSettings, not Sent or NotDue.
    blankFailedOnly["NotificationType"] = "1";
    struct Case {
        const char* name;
        std::optional<Values> task;
        std::optional<Values> defaults;
        bool passed;
        Outcome outcome;
        const char* server;  // of the request sent
    };
    // In the blank-entry case the first callback returns true with empty texts, so "default.mail"
    // can only have come from the second one. The server column is left empty where no request is
    // expected.
    const Case cases[] = {
        {"all results, passed", account("task.mail"), std::nullopt, true, Outcome::Sent, "task.mail"},
        {"failed and aborted only, passed", account("task.mail", "1"), std::nullopt, true, Outcome::NotDue, ""},
        {"failed and aborted only, failed", account("task.mail", "1"), std::nullopt, false, Outcome::Sent, "task.mail"},
        {"no entry of its own: the default", std::nullopt, account("default.mail"), false, Outcome::Sent,
         "default.mail"},
        {"an entry with every text empty: the default", blank, account("default.mail"), false, Outcome::Sent,
         "default.mail"},
        {"an entry with only its type set, no default", blankFailedOnly, std::nullopt, false, Outcome::NoSettings, ""},
        {"no entry at all", std::nullopt, std::nullopt, false, Outcome::NoSettings, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadRun run = runThread(source(c.task, c.defaults), false, c.passed);
        EXPECT_EQ(run.outcome, c.outcome);
        // Checks both directions: a Sent outcome must have a request, and NotDue or NoSettings
        // must not have called the sender at all.
        ASSERT_EQ(run.sent.has_value(), c.outcome == Outcome::Sent);
        if (!run.sent) continue;
        EXPECT_EQ(run.sent->server, QString::fromLatin1(c.server));
        EXPECT_EQ(run.sent->port, 2525);
        EXPECT_EQ(run.sent->subject, QStringLiteral("Quazle Report"));
        EXPECT_EQ(run.sent->body, QStringLiteral("FT-101: FAILED"));
        EXPECT_EQ(run.sent->senderName, QStringLiteral("Plant"));
        EXPECT_EQ(run.sent->senderAddress, QStringLiteral("qz@plant.test"));
        EXPECT_EQ(run.sent->to, QStringLiteral("ops@plant.test"));
        EXPECT_EQ(run.sent->storedPassword, QStringLiteral("c2VjcmV0"));
        // The thread was given both a tag and a group; the caption takes the tag.
        EXPECT_EQ(run.sent->captionSuffix, QStringLiteral("FT-101"));
    }
}

TEST(EmailNotificationThread, TestMessageIgnoresTheNotificationType) {
    const ThreadRun run = runThread(source(account("task.mail", "1"), std::nullopt), true, false);
    EXPECT_EQ(run.outcome, Outcome::Sent);
    ASSERT_TRUE(run.sent);
    // The test message brings its own subject and body: the "FT-101: FAILED" that runThread passes
    // in is not used.
    EXPECT_EQ(run.sent->subject, QStringLiteral("Quazle Test Message"));
    EXPECT_EQ(run.sent->body, QStringLiteral("This is a test message sent by Quazle. "));

    // A test message needs settings too; without any entry there is no server to send it to.
    EXPECT_EQ(runThread(source(std::nullopt, std::nullopt), true, false).outcome, Outcome::NoSettings);
}

TEST(EmailNotificationThread, EncryptionIsRequiredOnlyWhenTheEntrySaysSo) {
    for (const auto& [value, required] : {std::pair{"1", true}, {"0", false}, {"", false}}) {
        Values v = account("task.mail");
        // account() leaves this key out, so each round adds it. An empty value counts as not
        // required, just like "0".
        v["RequireTLS"] = value;
        const ThreadRun run = runThread(source(v, std::nullopt), false, false);
        ASSERT_TRUE(run.sent);
        EXPECT_EQ(run.sent->requireTls, required) << value;
    }
}

// Leading blanks are skipped, reading stops at the first character that is no digit, and text
// without a number gives 0. A sign is kept, so "-1" comes back as -1, and a number too large for
// an int is held at 0x7FFFFFFF. The result is therefore not limited to valid ports.
TEST(EmailNotificationThread, PortTextIsReadLikeANumberPrefix) {
    const std::pair<const char*, int> cases[] = {
        {"25", 25}, {" 587", 587}, {"abc", 0}, {"", 0}, {"2525x", 2525}, {"-1", -1}, {"99999999999", 0x7FFFFFFF}};
    for (const auto& [text, port] : cases) EXPECT_EQ(CEmailNotificationThread::ParsePort(text), port) << text;
}

// The line names what the notice was for: the device, else the group; a test message of the settings dialog is for
// neither.
TEST(EmailNotificationThread, FailedNoticeIsLogged) {
    const struct {
        const char* tag;
        const char* group;
        bool testMail;
        const char* line;
    } cases[] = {
        {"FT-101", "", false, "[ERROR]E-mail notice \"Quazle Report\" for FT-101 was not sent"},
        {"", "Line 3", false, "[ERROR]E-mail notice \"Quazle Report\" for Line 3 was not sent"},
        {"", "", true, "[ERROR]E-mail notice \"Quazle Test Message\" was not sent"},
    };
    for (const auto& c : cases) {
        // A new watch for each case, so that a line logged by an earlier case cannot satisfy a
        // later one.
        qzsched::test::LogWatch log;
        CEmailNotificationThread thread(source(account("task.mail"), std::nullopt), c.tag, c.group, "body", c.testMail);
        thread.SetSender([](const EmailRequest&) { return false; });
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.Join(5s));
        EXPECT_EQ(thread.GetOutcome(), Outcome::Failed) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << log.text().toStdString();
        // With tag and group both empty, a line put together without checking them would have two
        // blanks after "for".
        EXPECT_FALSE(log.contains("for  was not sent")) << log.text().toStdString();
    }
}

namespace {

// The settings store file with one entry, and the mail servers the notices go to.
class EmailThreadDelivery : public ::testing::Test {
protected:
    // The store is a file at a fixed path, so entries left by an earlier test would otherwise be
    // found by this one.
    void SetUp() override {
        QFile::remove(CEmailAccountInfo::DefaultFilePath());
        ASSERT_TRUE(store.Open(CEmailAccountInfo::DefaultFilePath()));
    }
    // StartNotification and StartTestMail leave their threads to the process, not to the test.
    // They are stopped here, also after a failed assertion, so that none runs on into the next
    // test.
    void TearDown() override { CThread::StopOwnedThreads(5s); }

    // Writes the entry as the store keeps it, with the password encoded first. The doubled and the
    // trailing semicolon in the recipients are deliberate: the empty addresses between them must
    // be dropped. It returns void because the ASSERT macros need that.
    void setEntry(quint16 port, const QString& type, const QString& tag, const QString& group) {
        QString storedPassword;
        ASSERT_TRUE(qzsched::EncodeBase64Text(kPassword, storedPassword));
        ASSERT_TRUE(store.SetTaskInfo({{"Server", "127.0.0.1"},
                                       {"Port", QString::number(port)},
                                       {"AccountName", "Plant Ops"},
                                       {"Email", "qz@plant.test"},
                                       {"To", "ops@plant.test;;lead@plant.test;"},
                                       {"Cc", ""},
                                       {"NotificationType", type},
                                       {"Password", storedPassword}},
                                      tag, group));
    }

    // Waits (real time, bounded) until the process keeps no running e-mail thread.
    static bool ownedThreadsEnded() {
        // At most 2000 waits of 10 ms, about 20 seconds. The count is read again afterwards, so
        // running out of time returns false.
        for (int i = 0; i < 2000 && CThread::OwnedThreadCount() > 0; ++i) std::this_thread::sleep_for(10ms);
        return CThread::OwnedThreadCount() == 0;
    }

    // A message without the two lines that differ from one composition to the next.
    static QByteArray withoutDateAndId(const QByteArray& text) {
        // Splitting at '\n' leaves each '\r' on its line, so joining restores the remaining text
        // byte for byte.
        QList<QByteArray> lines = text.split('\n');
        lines.removeIf([](const QByteArray& l) { return l.startsWith("Date: ") || l.startsWith("Message-ID: "); });
        return lines.join('\n');
    }

    // The blank and the letter outside ASCII make the login depend on the password surviving both
    // encoding and decoding.
    const QString kPassword = QStringLiteral("pa\u00DF wort");
    CEmailAccountInfo store;
};

}  // namespace

TEST_F(EmailThreadDelivery, NoticeOfAFailedRunReachesTheServerAsComposed) {
    AiosmtpdPeer peer({"--auth-without-tls", "--user", "qz@plant.test:" + kPassword});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    setEntry(peer.port(), "1", "FT-101", "");

    // The line holding a single dot would end the message early in SMTP if the sender did not
    // double it.
    const QString result = QStringLiteral("FT-101: FAILED\n.\nSee the report.");
    ASSERT_TRUE(CEmailNotificationThread::StartNotification(store, "FT-101", "", result, false));
    // Failed and aborted results only: the passed run of the same task sends nothing.
    ASSERT_TRUE(CEmailNotificationThread::StartNotification(store, "FT-101", "", "FT-101: PASSED", true));
    // Both threads must have ended before the messages are counted; otherwise a wrongly sent
    // second notice could still be on its way while the count is 1.
    ASSERT_TRUE(ownedThreadsEnded());

    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].login, "qz@plant.test") << "the stored password decoded";
    EXPECT_EQ(messages[0].recipients, (QList<QByteArray>{"ops@plant.test", "lead@plant.test"}));

    // What the server got is the composition of the entry's values, the result as body.
    CSmtpMailer expected;
    expected.SetSenderName("Plant Ops");
    expected.SetSenderAddress("qz@plant.test");
    expected.AddTo("ops@plant.test;;lead@plant.test;");
    expected.SetSubject("Quazle Report");
    expected.SetBody(result);
    QByteArray text = expected.GetMessageText();
    // GetMessageText gives the text as it goes over the wire, while the peer reports it as
    // received. Doubled dots at line starts become single again, so ".." turns back into the
    // body's "." line, and the last three characters, the closing dot with its line end, are cut
    // off.
    text.replace("\r\n..", "\r\n.");
    text.chop(3);
    EXPECT_EQ(withoutDateAndId(messages[0].content), withoutDateAndId(text));
}

TEST_F(EmailThreadDelivery, TestMessageFromTheSettingsDialogGoesOutWhateverTheType) {
    AiosmtpdPeer peer({"--auth-without-tls", "--user", "qz@plant.test:" + kPassword});
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    setEntry(peer.port(), "1", "", "Line 3");
    ASSERT_TRUE(CEmailNotificationThread::StartTestMail(store, "", "Line 3"));
    ASSERT_TRUE(ownedThreadsEnded());
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].content.contains("\r\nSubject: Quazle Test Message\r\n"));
    EXPECT_TRUE(messages[0].content.endsWith("\r\n\r\nThis is a test message sent by Quazle. \r\n"));
}

TEST_F(EmailThreadDelivery, StopEndsANoticeInProgressWithoutAMessageBox) {
    // The peer answers nothing it is sent, so the delivery cannot complete by itself and is still
    // waiting when Stop comes.
    ScriptedPeer silent({}, [](const QByteArray&) { return QList<QByteArray>{}; });
    setEntry(silent.port(), "0", "FT-101", "");
    // The thread is made here rather than through StartNotification, because the test needs the
    // object itself to stop it and ask for its outcome.
    CEmailNotificationThread thread(qzsched::EmailSettingsSource::From(store), "FT-101", "", "body", false);
    std::vector<zlt::PromptRequest> notices;
    thread.SetNoticeSink([&notices](const zlt::PromptRequest& r) { notices.push_back(r); });
    ASSERT_TRUE(thread.Start());
    std::this_thread::sleep_for(30ms);
    thread.Stop();
    // The short limit is part of the check: Stop has to break off the wait for the server. Join
    // also has to come before notices is read, since the thread may write to it.
    EXPECT_TRUE(thread.Join(2s));
    EXPECT_EQ(thread.GetOutcome(), Outcome::Failed);
    EXPECT_TRUE(notices.empty());
}
