// One e-mail notice on a short thread of its own, so neither a test run nor the user interface waits for the mail
// server: the notification after a scheduled run (sent by the task's e-mail settings and their "failed and
// aborted results only" rule) or the fixed test message of the e-mail settings dialog.
#pragma once

#include <QMap>
#include <QString>
#include <atomic>
#include <functional>

#include "scheduler/engine/CThread.h"
#include "scheduler/engine/SmtpClient.h"

namespace qzsched {

class CEmailAccountInfo;

// What the thread reads from the e-mail settings store: the entry that serves a tag and group, and the default
// entry; each false when there is none.
struct EmailSettingsSource {
    using Values = QMap<QString, QString>;
    std::function<bool(Values& values, const QString& tag, const QString& group)> getTaskInfo;
    std::function<bool(Values& values)> getDefaultInfo;

    // Reads the store, which must outlive every thread given the source (the application stops its e-mail
    // threads before it closes the stores).
    static EmailSettingsSource From(const CEmailAccountInfo& store);
};

// One message as the settings describe it.
struct EmailRequest {
    QString server;
    int port = 25;
    QString senderName;
    QString senderAddress;
    // As the settings file keeps it (Base64).
    QString storedPassword;
    // Address lists separated by ";".
    QString to;
    QString cc;
    QString subject;
    QString body;
    // The task's tag: the suffix of the notices' caption.
    QString captionSuffix;
    // "RequireTLS" = "1" in the entry: send only over a verified encrypted connection.
    bool requireTls = false;
};

class CEmailNotificationThread : public CThread {
public:
    // Values of NotificationType.
    enum : int { NOTIFY_ALL_RESULTS = 0, NOTIFY_FAILED_AND_ABORTED = 1 };
    enum class Outcome { NotRun, NoSettings, NotDue, Sent, Failed };

    using Sender = std::function<bool(const EmailRequest&)>;

    CEmailNotificationThread(EmailSettingsSource settings, QString tag, QString groupName, QString messageText,
                             bool testMail);
    ~CEmailNotificationThread() override;

    // Set by the worker when its run passed.
    void SetPassed(bool passed) { m_passed = passed; }
    // Replaces the delivery (tests).
    void SetSender(Sender sender) { m_sender = std::move(sender); }
    // Where the mail conversation's notices go (default: shown without waiting).
    void SetNoticeSink(SmtpClient::NoticeSink sink) { m_noticeSink = std::move(sink); }

    void Run() override;
    void SendNotificationMail();
    void SendTestMail();

    Outcome GetOutcome() const { return m_outcome; }

    // The two starters, each on a thread the process keeps until it ends: the notice after a run, and the test
    // message of the e-mail settings dialog. False when no thread could be started.
    static bool StartNotification(const CEmailAccountInfo& store, const QString& tag, const QString& groupName,
                                  const QString& resultText, bool passed);
    static bool StartTestMail(const CEmailAccountInfo& store, const QString& tag, const QString& groupName);

    // Delivers one request: the message composed and sent over SMTP; the notices go to noticeSink (default: shown
    // without waiting); stopRequested ends a conversation in progress.
    static bool Deliver(const EmailRequest& request, SmtpClient::NoticeSink noticeSink = {},
                        std::function<bool()> stopRequested = {});
    // Whether the settings send the notice of a run of the tag and group: NotRun when they do (the entry that
    // serves it in request), else NoSettings or NotDue.
    static Outcome NotificationDue(const EmailSettingsSource& settings, const QString& tag, const QString& groupName,
                                   bool passed, EmailRequest* request = nullptr);
    // The port as the settings text gives it: the leading number, 0 when there is none.
    static int ParsePort(const QString& text);

private:
    bool send(EmailRequest request);

    EmailSettingsSource m_settings;
    const QString m_tag;
    const QString m_groupName;
    const QString m_messageText;
    const bool m_testMail;
    std::atomic<bool> m_passed{false};
    Sender m_sender;
    SmtpClient::NoticeSink m_noticeSink;
    std::atomic<Outcome> m_outcome{Outcome::NotRun};
};

}  // namespace qzsched
