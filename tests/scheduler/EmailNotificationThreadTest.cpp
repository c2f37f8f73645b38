// The e-mail thread's rules: which settings entry serves a task, when a notice is due, the test message.
#include <gtest/gtest.h>

#include <optional>

#include "SmtpPeers.h"
#include "scheduler/engine/CEmailNotificationThread.h"

using qzsched::CEmailNotificationThread;
using qzsched::EmailRequest;
using qzsched::EmailSettingsSource;
using Outcome = CEmailNotificationThread::Outcome;
using namespace std::chrono_literals;

namespace {

using Values = EmailSettingsSource::Values;

Values account(const QString& server, const QString& type = QStringLiteral("0")) {
    return {{"Server", server},       {"Port", "2525"}, {"AccountName", "Plant"}, {"Email", "qz@plant.test"},
            {"To", "ops@plant.test"}, {"Cc", ""},       {"Password", "c2VjcmV0"}, {"NotificationType", type}};
}

// A settings store as the thread sees it: an entry for the task (or none) and a default entry (or none).
EmailSettingsSource source(std::optional<Values> task, std::optional<Values> defaults) {
    return {[task, defaults](Values& v, const QString&, const QString&) {
                // A task without an entry of its own reads the default entry.
                if (task)
                    v = *task;
                else if (defaults)
                    v = *defaults;
                return task.has_value() || defaults.has_value();
            },
            [defaults](Values& v) {
                if (defaults) v = *defaults;
                return defaults.has_value();
            }};
}

struct ThreadRun {
    Outcome outcome;
    std::optional<EmailRequest> sent;
};

ThreadRun runThread(EmailSettingsSource settings, bool testMail, bool passed) {
    std::optional<EmailRequest> sent;
    CEmailNotificationThread thread(std::move(settings), "FT-101", "Line 3", "FT-101: FAILED", testMail);
    thread.SetPassed(passed);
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
    for (auto& v : blank) v.clear();
    Values blankFailedOnly = blank;
    blankFailedOnly["NotificationType"] = "1";
    struct Case {
        const char* name;
        std::optional<Values> task;
        std::optional<Values> defaults;
        bool passed;
        Outcome outcome;
        const char* server;  // of the request sent
    };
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
        EXPECT_EQ(run.sent->captionSuffix, QStringLiteral("FT-101"));
    }
}

TEST(EmailNotificationThread, TestMessageIgnoresTheNotificationType) {
    const ThreadRun run = runThread(source(account("task.mail", "1"), std::nullopt), true, false);
    EXPECT_EQ(run.outcome, Outcome::Sent);
    ASSERT_TRUE(run.sent);
    EXPECT_EQ(run.sent->subject, QStringLiteral("Quazle Test Message"));
    EXPECT_EQ(run.sent->body, QStringLiteral("This is a test message sent by Quazle. "));

    EXPECT_EQ(runThread(source(std::nullopt, std::nullopt), true, false).outcome, Outcome::NoSettings);
}

TEST(EmailNotificationThread, PortTextIsReadLikeANumberPrefix) {
    const std::pair<const char*, int> cases[] = {
        {"25", 25}, {" 587", 587}, {"abc", 0}, {"", 0}, {"2525x", 2525}, {"-1", -1}, {"99999999999", 0x7FFFFFFF}};
    for (const auto& [text, port] : cases) EXPECT_EQ(CEmailNotificationThread::ParsePort(text), port) << text;
}

TEST(EmailNotificationThread, FailedNoticeIsLogged) {
    qzsched::test::LogWatch log;
    CEmailNotificationThread thread(source(account("task.mail"), std::nullopt), "FT-101", "", "body", false);
    thread.SetSender([](const EmailRequest&) { return false; });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Join(5s));
    EXPECT_EQ(thread.GetOutcome(), Outcome::Failed);
    EXPECT_TRUE(log.contains("[ERROR]E-mail notice \"Quazle Report\" for FT-101 was not sent"));
}
