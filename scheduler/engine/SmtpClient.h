// The SMTP conversation that delivers one composed notification: greeting, EHLO (HELO when the server knows no
// EHLO), STARTTLS when the server offers it, login when the server offers one and a password is set, envelope,
// DATA and QUIT. One client serves one message on one thread. Every failure is logged at ERROR with the server's
// answer and shown through a notice that never waits for the user, so an unattended thread goes on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <functional>

#include "common/ZltUtility.h"
#include "platform/Prompts.h"
#include "scheduler/engine/CSocketX.h"

namespace qzsched {

// The scheduler's name, as the caption of the worker's notices.
inline constexpr const char* kSchedulerAppName = zlt::kSchedulerAppTitle;

class SmtpClient {
public:
    using NoticeSink = std::function<void(const zlt::PromptRequest&)>;

    struct Settings {
        QString server;
        // 0 or anything above 65535 is taken as 25, with a log line.
        int port = 25;
        // UTF-8; the sender address is also the login name.
        QByteArray senderAddress;
        QByteArray password;
        // Appended with "-" to the notices' caption (the task's tag).
        QString captionSuffix;
        QList<QByteArray> to;
        QList<QByteArray> cc;
        // The whole text that follows DATA: headers, blank line, dot-stuffed body and the "\r\n.\r\n" end.
        QByteArray messageText;
        // Refuse to send unless the connection is encrypted with a certificate that verifies; without it,
        // STARTTLS is still used whenever the server offers it.
        bool requireTls = false;
        // Certificates trusted besides the system's (a plant's own mail server certificate or authority).
        QList<QSslCertificate> trustedCertificates;
        // Name given in EHLO before the sender's domain; empty: this computer's name.
        QString localHostName;
        int connectTimeoutMs = 30000;
        int replyTimeoutMs = 4000;
        // The answer to the message text can take long on a server that scans what it receives.
        int dataTimeoutMs = 60000;
        // Polled during every wait; true ends the conversation at once (the program is closing).
        std::function<bool()> stopRequested;
    };

    // Results of Authenticate.
    enum : int { AUTH_ACCEPTED = 0, AUTH_SEND_FAILED = 101, AUTH_LOGIN_REFUSED = -1, AUTH_REFUSED = 1 };

    explicit SmtpClient(Settings settings);
    // Says QUIT to a conversation a failure left open.
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Runs the whole conversation; true when the server accepted the message for at least one recipient.
    bool Send();

    // The steps of Send.
    bool Connect();
    int Authenticate();
    bool SendMailFrom();
    bool SendRcptTo(const QByteArray& address);
    int Quit();
    bool WaitForReply(int expectedCode, int timeoutMs = -1);
    // The part of the sender address after its first "@"; empty without one.
    QByteArray GetSenderDomain() const;

    // Where the notices go; by default PostNotice.
    void SetNoticeSink(NoticeSink sink) { m_notice = std::move(sink); }
    // Shows a message box without waiting for it: the box is queued to the GUI thread.
    static void PostNotice(const zlt::PromptRequest& request);

    // False when an address would change the conversation or the headers: empty, or holding CR, LF, NUL, "<" or
    // ">".
    static bool IsSafeAddress(const QByteArray& address);
    // What an EHLO reply offers: STARTTLS, a login and the login's mechanisms (upper case).
    struct Capabilities {
        bool startTls = false;
        bool auth = false;
        QSet<QByteArray> authMechanisms;
    };
    static Capabilities ReadCapabilities(const QList<QByteArray>& replyLines);
    // The port actually used for a configured one.
    static int EffectivePort(int configured);

    // What the last conversation found out.
    int LastReplyCode() const { return m_lastReplyCode; }
    QString LastError() const { return m_lastError; }
    const QList<QByteArray>& AcceptedRecipients() const { return m_accepted; }
    bool UsedTls() const { return m_usedTls; }
    bool LoggedIn() const { return m_loggedIn; }

    // The steps of the conversation, each named in the notice when the server closed the connection or stayed silent
    // there.
    enum class Step { Greeting, Ehlo, Helo, StartTls, Auth, MailFrom, RcptTo, Data, MessageText };
    static QString StepName(Step step);

private:
    bool sendCommand(const QByteArray& command, int timeoutMs = -1);
    bool hello();
    bool startTls();
    bool shouldAuthenticate();
    void fail(const QString& logLine, const QString& detail = QString());
    // afterReply: the notice answers the server's last reply, and a temporary refusal adds what the server said.
    void notify(unsigned stringId, const QString& argument = QString(), bool afterReply = true);
    // True when the last send or wait ended without a reply because of the connection (closed, silent, garbled):
    // no refusal of the server, and nothing to go on with.
    bool connectionFailed() const { return m_connectionFailure != CSocketX::Failure::None; }
    // Tells the user what happened to the connection and at which step, and ends the conversation.
    void notifyConnectionFailure();
    QString replyText() const;

    Settings m_settings;
    CSocketX m_socket;
    NoticeSink m_notice;
    QString m_caption;
    int m_lastReplyCode = -1;
    QString m_lastError;
    bool m_connected = false;
    // Cleared when the server knows only HELO, which has no login.
    bool m_authenticate = true;
    bool m_loggedIn = false;
    bool m_usedTls = false;
    bool m_offersStartTls = false;
    // Why the connection is not encrypted when that ended it: the server offers (or refused) no STARTTLS while the
    // settings require it, or the encrypted connection could not be set up.
    enum class TlsFailure { None, NotOffered, Failed };
    TlsFailure m_tlsFailure = TlsFailure::None;
    bool m_offersAuth = false;
    QSet<QByteArray> m_authMechanisms;
    QList<QByteArray> m_accepted;
    Step m_step = Step::Greeting;
    CSocketX::Failure m_connectionFailure = CSocketX::Failure::None;
};

}  // namespace qzsched
