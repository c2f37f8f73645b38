/*
 * Turns stored e-mail settings into an EmailRequest and delivers it on the notice's own thread.
 * Run takes one of two paths: a run's notification, which NotificationDue first checks against the
 * settings, or the test message, which skips that check. Both end in send, which calls Deliver or
 * the replacement sender and records the result in m_outcome. The sender and notice sink are plain
 * members read on that thread, so they must be set before it starts; the passed flag and the
 * outcome are atomic.
 */
#include "scheduler/engine/CEmailNotificationThread.h"

#include "common/AppLog.h"
#include "platform/Strings.h"
#include "scheduler/engine/CSmtpMailer.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/MailEncoding.h"

namespace qzsched {

namespace {

enum : unsigned {
    IDS_REPORT_SUBJECT = 248,
    IDS_TEST_SUBJECT = 64258,
    IDS_TEST_BODY = 64259,
};

QString schedulerString(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }

// The seven texts that make an entry worth reading; NotificationType alone is no setting.
bool hasNoSettings(const EmailSettingsSource::Values& v) {
    // RequireTLS is left out as well: an entry holding just that and NotificationType counts as
    // empty. A missing key and an empty text are treated alike, but a text of blanks counts as a
    // setting.
    for (const char* key : {"Server", "AccountName", "Email", "To", "Cc", "Password", "Port"})
        if (!v.value(QString::fromLatin1(key)).isEmpty()) return false;
    return true;
}

// Overwrites the text fields even when their keys are missing, but leaves the port and
// notification type at the caller's values if the entry has no such key. The test message passes a
// null notificationType because it ignores that rule.
void readEntry(const EmailSettingsSource::Values& v, EmailRequest& request, int* notificationType) {
    request.server = v.value(QStringLiteral("Server"));
    request.senderName = v.value(QStringLiteral("AccountName"));
    request.senderAddress = v.value(QStringLiteral("Email"));
    request.to = v.value(QStringLiteral("To"));
    request.cc = v.value(QStringLiteral("Cc"));
    request.storedPassword = v.value(QStringLiteral("Password"));
    // Without a Port key the request keeps its default of 25; a Port key with an empty text yields
    // 0 instead.
    if (v.contains(QStringLiteral("Port")))
        request.port = CEmailNotificationThread::ParsePort(v[QStringLiteral("Port")]);
    if (notificationType && v.contains(QStringLiteral("NotificationType")))
        *notificationType = CEmailNotificationThread::ParsePort(v[QStringLiteral("NotificationType")]);
    // Exactly "1" after trimming turns this on; "true" or "01" leaves it off.
    request.requireTls = v.value(QStringLiteral("RequireTLS")).trimmed() == QLatin1String("1");
}

}  // namespace

EmailSettingsSource EmailSettingsSource::From(const CEmailAccountInfo& store) {
    return {[&store](Values& values, const QString& tag, const QString& group) {
                return store.GetTaskInfo(values, tag, group);
            },
            [&store](Values& values) { return store.GetDefaultInfo(values); }};
}

CEmailNotificationThread::CEmailNotificationThread(EmailSettingsSource settings, QString tag, QString groupName,
                                                   QString messageText, bool testMail)
    : m_settings(std::move(settings)),
      m_tag(std::move(tag)),
      m_groupName(std::move(groupName)),
      m_messageText(std::move(messageText)),
      m_testMail(testMail) {}

// Joins here rather than leaving it to the base class, because the thread uses this class's
// members, which are already destroyed when the base destructor runs.
CEmailNotificationThread::~CEmailNotificationThread() { StopAndJoin(); }

// Also reads NotificationType. "25x" gives 25, "-5" gives -5, and an empty text or "abc" gives 0;
// no check for a valid port is made.
int CEmailNotificationThread::ParsePort(const QString& text) {
    // Read as the C library's atoi reads: blanks, a sign, then digits up to the first other character.
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) negative = t[i++] == QLatin1Char('-');
    qint64 value = 0;
    // The test against 0x80 keeps to ASCII digits, since isDigit accepts digits of other scripts,
    // for which subtracting '0' gives a wrong value. Stopping once the value passes 0x7FFFFFFF
    // keeps the 64-bit sum from overflowing however long the text is.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 0x80 && value <= 0x7FFFFFFF; ++i)
        value = value * 10 + (t[i].unicode() - '0');
    // For "99999999999" the loop stops at 9999999999, which becomes 2147483647 here, so the cast
    // to int keeps its value.
    value = std::min<qint64>(value, 0x7FFFFFFF);
    return static_cast<int>(negative ? -value : value);
}

void CEmailNotificationThread::Run() {
    if (m_testMail)
        SendTestMail();
    else
        SendNotificationMail();
}

// Tries the entry for the tag and group first, then the default entry. It sends nothing, and
// writes to request when the notice is due and not otherwise. An unset settings function counts as
// an entry not found.
CEmailNotificationThread::Outcome CEmailNotificationThread::NotificationDue(const EmailSettingsSource& settings,
                                                                            const QString& tag,
                                                                            const QString& groupName, bool passed,
                                                                            EmailRequest* request) {
    EmailRequest entry;
    int type = NOTIFY_ALL_RESULTS;
    EmailSettingsSource::Values values;
    bool found = settings.getTaskInfo && settings.getTaskInfo(values, tag, groupName);
    if (found) readEntry(values, entry, &type);
    // Entries are not merged: a task entry with none of the seven texts is discarded before the
    // default is read. Its notification type does survive if the default has none: with type 1 in
    // the task entry and no type in the default, a passed run is NotDue.
    if (hasNoSettings(values)) {
        values.clear();
        entry = EmailRequest();
        found = settings.getDefaultInfo && settings.getDefaultInfo(values);
        if (found) readEntry(values, entry, &type);
    }
    // Nothing set up is nothing to send, whatever the notification type says.
    if (!found || hasNoSettings(values)) return Outcome::NoSettings;
    // Any type other than 0 holds back the notice of a passed run, so an unknown value such as 7
    // acts like 1.
    if (type != NOTIFY_ALL_RESULTS && passed) return Outcome::NotDue;
    if (request) *request = std::move(entry);
    return Outcome::NotRun;
}

// m_passed starts as false, so without a call to SetPassed the run is treated as not passed and
// its notice is sent under either notification type.
void CEmailNotificationThread::SendNotificationMail() {
    EmailRequest request;
    if (const Outcome due = NotificationDue(m_settings, m_tag, m_groupName, m_passed, &request);
        due != Outcome::NotRun) {
        m_outcome = due;
        return;
    }
    request.subject = schedulerString(IDS_REPORT_SUBJECT);
    request.body = m_messageText;
    send(std::move(request));
}

// Uses just the entry the store returns for the tag and group, with no fallback to the default
// entry and no look at the notification type or at whether the texts are filled in.
void CEmailNotificationThread::SendTestMail() {
    EmailRequest request;
    EmailSettingsSource::Values values;
    if (!m_settings.getTaskInfo || !m_settings.getTaskInfo(values, m_tag, m_groupName)) {
        m_outcome = Outcome::NoSettings;
        return;
    }
    readEntry(values, request, nullptr);
    request.subject = schedulerString(IDS_TEST_SUBJECT);
    request.body = schedulerString(IDS_TEST_BODY);
    send(std::move(request));
}

bool CEmailNotificationThread::send(EmailRequest request) {
    request.captionSuffix = m_tag;
    // The stop check is handed to the delivery so that a slow mail server does not hold up the
    // join in the destructor. A replacement sender gets the request alone and no stop check.
    const bool sent =
        m_sender ? m_sender(request) : Deliver(request, m_noticeSink, [this] { return IsStopRequested(); });
    m_outcome = sent ? Outcome::Sent : Outcome::Failed;
    // Nothing retries a notice: the log keeps what was lost, and why when the program's end cut it off.
    if (!sent && IsStopRequested())
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR,
                      "E-mail notice \"%s\" for %s was not sent: the scheduler was ending and could wait no longer "
                      "for the mail server",
                      request.subject, m_tag.isEmpty() ? m_groupName : m_tag);
    // A test message from the settings dialog belongs to no device or group.
    else if (!sent && m_tag.isEmpty() && m_groupName.isEmpty())
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "E-mail notice \"%s\" was not sent", request.subject);
    else if (!sent)
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "E-mail notice \"%s\" for %s was not sent", request.subject,
                      m_tag.isEmpty() ? m_groupName : m_tag);
    return sent;
}

// Static and free of thread state, so it can be called without a notification object; it blocks
// until the conversation ends.
bool CEmailNotificationThread::Deliver(const EmailRequest& request, SmtpClient::NoticeSink noticeSink,
                                       std::function<bool()> stopRequested) {
    CSmtpMailer mailer;
    mailer.SetServer(request.server);
    mailer.SetPort(request.port);
    mailer.SetSubject(request.subject);
    mailer.SetBody(request.body);
    mailer.AddTo(request.to);
    mailer.AddCc(request.cc);
    mailer.SetSenderName(request.senderName);
    mailer.SetSenderAddress(request.senderAddress);
    QString password;
    // The request carries the password as stored, in Base64; it is decoded here, just before the
    // mailer needs it.
    DecodeBase64Text(request.storedPassword, password);
    mailer.SetPassword(password);
    mailer.SetCaptionSuffix(request.captionSuffix);

    // Taken after all the setters, so that the settings contain their values; the TLS demand and
    // the stop check are then added directly, as the mailer is not given them.
    SmtpClient::Settings settings = mailer.GetSmtpSettings();
    settings.requireTls = request.requireTls;
    settings.stopRequested = std::move(stopRequested);
    SmtpClient client(std::move(settings));
    // An empty sink is not passed on, which leaves the client's default way of showing notices in
    // place.
    if (noticeSink) client.SetNoticeSink(std::move(noticeSink));
    return client.Send();
}

bool CEmailNotificationThread::StartNotification(const CEmailAccountInfo& store, const QString& tag,
                                                 const QString& groupName, const QString& resultText, bool passed) {
    auto thread =
        std::make_unique<CEmailNotificationThread>(EmailSettingsSource::From(store), tag, groupName, resultText, false);
    // Has to precede StartOwned: the new thread may read the flag at once, and the object is
    // handed over by that call.
    thread->SetPassed(passed);
    return StartOwned(std::move(thread));
}

bool CEmailNotificationThread::StartTestMail(const CEmailAccountInfo& store, const QString& tag,
                                             const QString& groupName) {
    return StartOwned(
        std::make_unique<CEmailNotificationThread>(EmailSettingsSource::From(store), tag, groupName, QString(), true));
}

}  // namespace qzsched
