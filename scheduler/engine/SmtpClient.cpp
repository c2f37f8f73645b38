/*
 * Sends one mail message over an SMTP conversation, either completely or not at all for each
 * recipient the server takes. Send drives the order: connect and greeting, EHLO, an optional
 * STARTTLS with a second EHLO, an optional login, sender, recipients, text, QUIT. Each step sends
 * with sendCommand and reads with WaitForReply, which leave the reply code and the kind of
 * connection failure in members. The error paths read these members to choose between a refusal by
 * the server and a lost connection, so a notice has to be made before the next command overwrites
 * them. Log lines and m_lastError come from fail, the user's messages from notify and
 * notifyConnectionFailure.
 */
#include "scheduler/engine/SmtpClient.h"

#include <QCoreApplication>
#include <QHostInfo>

#include "common/AppLog.h"
#include "common/PrintfFormat.h"
#include "platform/Messages.h"
#include "platform/Strings.h"

namespace qzsched {

namespace {

// Ids in the Scheduler string table. In 64260, 64310 and 64311 notify replaces "%s" by its
// argument; 64330 to 64332 are printf formats that notifyConnectionFailure fills with the server
// and then the step name, so a changed text must keep that order.
enum : unsigned {
    IDS_CAPTION = 175,
    IDS_CANNOT_CONNECT = 64260,
    IDS_LOGIN_INCORRECT = 64261,
    IDS_SEND_ERROR = 64262,
    IDS_NO_ENCRYPTION = 64310,
    IDS_ENCRYPTION_FAILED = 64311,
    IDS_SERVER_CLOSED = 64330,
    IDS_SERVER_SILENT = 64331,
    IDS_SERVER_GARBLED = 64332,
};

void logError(const QString& line) { zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, line); }
void logWarning(const QString& line) { zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_WARNING, line); }

// A server's text as it may go into a log line: printable, one line, short.
QString printable(const QByteArray& bytes) {
    // The cut counts bytes and comes before decoding, so a UTF-8 character split at byte 300 ends
    // as a replacement character.
    QString text = QString::fromUtf8(bytes.left(300));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
    return text;
}

QByteArray crlf(QByteArray line) { return line + "\r\n"; }

}  // namespace

// The argument is moved into m_settings first, so the stop check has to be taken from m_settings
// and not from the emptied parameter. Through it the socket learns of a stop request, which
// WasCancelled later reports to the notice methods.
SmtpClient::SmtpClient(Settings settings) : m_settings(std::move(settings)), m_notice(&SmtpClient::PostNotice) {
    m_socket.SetCancelCheck(m_settings.stopRequested);
}

// Send quits on each way out after connecting, so this closes a conversation that was opened by
// calling Connect outside Send.
SmtpClient::~SmtpClient() {
    if (m_connected) Quit();
}

// The default notice handler. It hands the prompt to the application object, so the sending code
// does not wait for the user's answer; the lambda captures a copy because the caller's request is
// gone by the time it runs. Without an application object the prompt is shown directly.
void SmtpClient::PostNotice(const zlt::PromptRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        zlt::PromptService::instance().show(request);
        return;
    }
    zlt::postCall(app, [request] { zlt::PromptService::instance().show(request); });
}

// Addresses are put between "<" and ">" on a command line: a CR or LF would end that line early
// and an angle bracket would end the address. Blanks around an address pass this check, which is
// why the MAIL FROM and RCPT TO commands trim it; an address of blanks only is refused.
bool SmtpClient::IsSafeAddress(const QByteArray& address) {
    if (address.trimmed().isEmpty()) return false;
    for (const char c : address)
        if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>') return false;
    return true;
}

// Ports 1 to 65535 are kept, anything else becomes 25: 587 stays 587, while 0, -1 and 70000 give
// 25. The result therefore fits the quint16 cast in Connect.
int SmtpClient::EffectivePort(int configured) { return configured <= 0 || configured > 65535 ? 25 : configured; }

// Takes what follows the first "@": "user@host" gives "host". Without an "@" the result is empty,
// and hello then names the bare host.
QByteArray SmtpClient::GetSenderDomain() const {
    const qsizetype at = m_settings.senderAddress.indexOf('@');
    return at < 0 ? QByteArray() : m_settings.senderAddress.mid(at + 1);
}

// Keeps the line as the last error and logs it, with the detail in brackets when there is one. The
// new text is built completely before it is assigned, so a caller may pass m_lastError itself as
// the detail, as Send does when no recipient was accepted.
void SmtpClient::fail(const QString& logLine, const QString& detail) {
    m_lastError = detail.isEmpty() ? logLine : logLine + QStringLiteral(" (") + detail + QLatin1Char(')');
    logError(m_lastError);
}

// Tells the user of a failure that is not a lost connection. Callers pass afterReply as false when
// their own check failed and not the server's answer; otherwise a 4xx code left from an earlier
// command would be quoted as the reason. After a reply of 450 the temporary refusal is added,
// after 550 the text stays as it is.
void SmtpClient::notify(unsigned stringId, const QString& argument, bool afterReply) {
    // Nobody is to be told about a conversation the program itself ended.
    if (m_socket.WasCancelled()) return;
    QString text = zlt::LoadString(zlt::StringTableId::Scheduler, stringId);
    // Only these three texts take the argument; for the others it is ignored.
    if (stringId == IDS_CANNOT_CONNECT || stringId == IDS_NO_ENCRYPTION || stringId == IDS_ENCRYPTION_FAILED)
        text.replace(QStringLiteral("%s"), argument);
    // A 4xx reply refuses for now only (a busy server, a greylisting one): neither a firewall nor a wrong password,
    // whatever the usual text says. The user reads what the server said, and that a later try may pass.
    if (afterReply && m_lastReplyCode >= 400 && m_lastReplyCode < 500)
        text += QStringLiteral("\nThe server refused for the time being (a temporary refusal): %1").arg(replyText());
    // Every notice of one message carries the same caption, whatever step it comes from.
    if (m_notice) m_notice({text, m_caption, zlt::MB_OK | zlt::MB_SETFOREGROUND, 0});
}

// The names appear in the log and also in the user's notice about a lost connection.
QString SmtpClient::StepName(Step step) {
    switch (step) {
        case Step::Greeting:
            return QStringLiteral("greeting");
        case Step::Ehlo:
            return QStringLiteral("EHLO");
        case Step::Helo:
            return QStringLiteral("HELO");
        case Step::StartTls:
            return QStringLiteral("STARTTLS");
        case Step::Auth:
            return QStringLiteral("login (AUTH)");
        case Step::MailFrom:
            return QStringLiteral("MAIL FROM");
        case Step::RcptTo:
            return QStringLiteral("RCPT TO");
        case Step::Data:
            return QStringLiteral("DATA");
        case Step::MessageText:
            return QStringLiteral("message text");
    }
    return {};
}

// Reports a connection that was lost or unreadable, naming the step that m_step holds. Each step
// must therefore set m_step before its first command. A conversation that was stopped on request
// is only logged.
void SmtpClient::notifyConnectionFailure() {
    if (m_socket.WasCancelled()) {
        logError(QStringLiteral("SMTP: the conversation was stopped at the %1 step").arg(StepName(m_step)));
        return;
    }
    // Any failure that is neither a timeout nor an unreadable reply is told as a closed
    // connection.
    const unsigned id = m_connectionFailure == CSocketX::Failure::TimedOut     ? IDS_SERVER_SILENT
                        : m_connectionFailure == CSocketX::Failure::Unreadable ? IDS_SERVER_GARBLED
                                                                               : IDS_SERVER_CLOSED;
    const QString text = QString::fromUtf8(zlt::formatPrintfArgs(
        zlt::LoadString(zlt::StringTableId::Scheduler, id).toUtf8().constData(), m_settings.server, StepName(m_step)));
    // The socket's own error text goes only into the log; the user's notice leaves it out.
    logError(QStringLiteral("SMTP: %1 (%2)").arg(text, m_socket.ErrorString()));
    if (m_notice) m_notice({text, m_caption, zlt::MB_OK | zlt::MB_SETFOREGROUND, 0});
}

// With a code of 0 or less no reply belongs to the last command, and the socket's last reply could
// be an older one, so the socket's error is given instead.
QString SmtpClient::replyText() const {
    if (m_lastReplyCode <= 0) return m_socket.ErrorString();
    return printable(m_socket.LastReply().trimmed());
}

// A negative timeout selects the reply timeout of the settings. On failure the reply code becomes
// -1, so that no older reply is taken for the answer to this command, and the failure kind is made
// something other than None even if the socket names no cause.
bool SmtpClient::sendCommand(const QByteArray& command, int timeoutMs) {
    if (m_socket.SendTimed(command, timeoutMs < 0 ? m_settings.replyTimeoutMs : timeoutMs) >= 0) return true;
    m_lastReplyCode = -1;
    m_connectionFailure = m_socket.LastFailure();
    if (m_connectionFailure == CSocketX::Failure::None) m_connectionFailure = CSocketX::Failure::Closed;
    return false;
}

// Has three outcomes: the expected code gives true; another code gives false with failure None,
// which is a refusal; no reply gives false with a failure kind set. Waiting for 250 and reading
// 550 returns false and leaves 550 in m_lastReplyCode for replyText and notify.
bool SmtpClient::WaitForReply(int expectedCode, int timeoutMs) {
    m_lastReplyCode = m_socket.ReceiveTimed(timeoutMs < 0 ? m_settings.replyTimeoutMs : timeoutMs);
    const bool replied = m_lastReplyCode != CSocketX::kReceiveFailed && m_lastReplyCode != CSocketX::kConnectionClosed;
    // No reply is no refusal: what happened to the connection is what the user is told.
    m_connectionFailure = replied ? CSocketX::Failure::None : m_socket.LastFailure();
    if (!replied && m_connectionFailure == CSocketX::Failure::None) m_connectionFailure = CSocketX::Failure::Closed;
    return replied && m_lastReplyCode == expectedCode;
}

// Reads the reply to EHLO. The loop starts at 1 because the first line holds the server's greeting
// and no capability. The first four characters of a line are the code and its separator: "250-AUTH
// PLAIN LOGIN" becomes the words AUTH, PLAIN and LOGIN, and the last two are stored as mechanisms.
// Upper case makes the comparison independent of the server's spelling.
SmtpClient::Capabilities SmtpClient::ReadCapabilities(const QList<QByteArray>& lines) {
    Capabilities offered;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> words = lines[i].mid(4).trimmed().toUpper().split(' ');
        if (words.isEmpty()) continue;
        if (words[0] == "STARTTLS") offered.startTls = true;
        // "AUTH=..." is the form some older servers add beside the standard one.
        if (words[0] == "AUTH" || words[0].startsWith("AUTH=")) {
            // Set even if no mechanism follows; Authenticate then finds neither PLAIN nor LOGIN
            // and refuses.
            offered.auth = true;
            // "AUTH=LOGIN PLAIN" carries its first mechanism in the same word, after five
            // characters; the size check keeps a bare "AUTH=" from adding an empty name.
            if (words[0].size() > 5 && words[0].startsWith("AUTH=")) offered.authMechanisms.insert(words[0].mid(5));
            for (qsizetype w = 1; w < words.size(); ++w)
                if (!words[w].isEmpty()) offered.authMechanisms.insert(words[w]);
        }
    }
    return offered;
}

// Introduces the client and learns what the server offers. It runs once after the greeting and
// again after the encryption started. HELO is tried only if the server answered EHLO with a
// refusal on an unencrypted connection.
bool SmtpClient::hello() {
    QString host = m_settings.localHostName.isEmpty() ? QHostInfo::localHostName() : m_settings.localHostName;
    if (host.isEmpty()) host = QStringLiteral("localhost");
    // Without a sender domain the bare host name: "host." is no valid domain for a strict server.
    const QByteArray domain = GetSenderDomain();
    // Host "pc1" and sender domain "office" give "pc1.office".
    const QByteArray name = domain.isEmpty() ? host.toUtf8() : host.toUtf8() + '.' + domain;

    // Cleared before asking, so that a second call or the HELO way does not keep offers from an
    // earlier reply.
    m_offersStartTls = false;
    m_offersAuth = false;
    m_authMechanisms.clear();
    m_step = Step::Ehlo;
    if (!sendCommand(crlf("EHLO " + name))) {
        fail(QStringLiteral("Server does not understand EHLO command"), m_socket.ErrorString());
        return false;
    }
    if (WaitForReply(250)) {
        Capabilities offered = ReadCapabilities(m_socket.LastReplyLines());
        m_offersStartTls = offered.startTls;
        m_offersAuth = offered.auth;
        m_authMechanisms = std::move(offered.authMechanisms);
        return true;
    }
    // A server that closed or went silent is not asked again in other words.
    if (m_socket.IsEncrypted() || connectionFailed()) {
        fail(connectionFailed() ? QStringLiteral("SMTP: no reply to EHLO")
                                : QStringLiteral("Server does not understand EHLO command"),
             replyText());
        return false;
    }
    logError(QStringLiteral("Server does not understand EHLO command (%1)").arg(replyText()));
    m_step = Step::Helo;
    if (!sendCommand(crlf("HELO " + name))) {
        fail(QStringLiteral("Server does not understand HELO command"), m_socket.ErrorString());
        return false;
    }
    if (!WaitForReply(250)) {
        fail(QStringLiteral("Server does not understand HELO command"), replyText());
        return false;
    }
    // HELO brings no list of capabilities, so no login is tried. With no STARTTLS offer either,
    // Connect then fails if the settings require encryption.
    m_authenticate = false;
    return true;
}

// Returns true in two cases: the connection is encrypted and the second hello passed, or the
// server refused with a reply and the settings do not require encryption. In the second case the
// offers of the first hello stay in force. Callers that need to know which it was must ask the
// socket.
bool SmtpClient::startTls() {
    m_step = Step::StartTls;
    if (!sendCommand("STARTTLS\r\n")) {
        fail(QStringLiteral("SMTP: STARTTLS could not be sent"), m_socket.ErrorString());
        return false;
    }
    if (!WaitForReply(220)) {
        if (m_settings.requireTls || m_lastReplyCode <= 0) {
            // Set only when the server did answer; without a reply Send reports the lost
            // connection instead.
            if (m_lastReplyCode > 0) m_tlsFailure = TlsFailure::NotOffered;
            fail(QStringLiteral("SMTP: the server refused STARTTLS"), replyText());
            return false;
        }
        logError(
            QStringLiteral("SMTP: the server refused STARTTLS; the message goes unencrypted (%1)").arg(replyText()));
        return true;
    }
    // Bytes that came before the encryption would be taken as if they came through it.
    if (m_socket.HasUnreadBytes()) {
        m_tlsFailure = TlsFailure::Failed;
        fail(QStringLiteral("SMTP: the server sent data before the encryption started"));
        return false;
    }
    QString warnings;
    // A handshake can succeed and still return warnings; these are logged and the conversation
    // goes on.
    if (!m_socket.StartClientEncryption(m_settings.server, m_settings.requireTls, m_settings.trustedCertificates,
                                        m_settings.connectTimeoutMs, &warnings)) {
        m_tlsFailure = TlsFailure::Failed;
        fail(QStringLiteral("SMTP: the encrypted connection failed"), m_socket.ErrorString());
        return false;
    }
    m_usedTls = true;
    if (!warnings.isEmpty())
        logWarning(QStringLiteral("SMTP: the server's certificate is not verified: %1").arg(warnings));
    // The capabilities seen before the encryption no longer count.
    return hello();
}

// Opens the conversation up to the point where a login or a sender can follow. After a false
// result the socket may still be open, so the caller has to call Quit, as Send does.
bool SmtpClient::Connect() {
    m_authenticate = true;
    // The state of an earlier conversation is reset here, since the failure members decide later
    // which message the user gets.
    m_loggedIn = false;
    m_usedTls = false;
    m_tlsFailure = TlsFailure::None;
    m_connectionFailure = CSocketX::Failure::None;
    m_step = Step::Greeting;
    const int port = EffectivePort(m_settings.port);
    if (port != m_settings.port)
        logError(QStringLiteral("SMTP: port %1 is no valid port; port 25 is used").arg(m_settings.port));
    if (!m_socket.ConnectTimed(m_settings.server, static_cast<quint16>(port), m_settings.connectTimeoutMs)) {
        // No reply code may remain from before: Quit sends QUIT only after a positive one. The
        // failure kind stays None here, and Send then tells the user that the server could not be
        // reached.
        m_lastReplyCode = -1;
        fail(QStringLiteral("Could not connect to server"),
             QStringLiteral("%1:%2: %3").arg(m_settings.server).arg(port).arg(m_socket.ErrorString()));
        return false;
    }
    // Set before the greeting is read, so that the destructor also closes a connection whose
    // greeting failed.
    m_connected = true;
    if (!WaitForReply(220)) {
        fail(QStringLiteral("No response from server"), replyText());
        return false;
    }
    if (!hello()) return false;
    if (m_offersStartTls && !m_socket.IsEncrypted()) {
        if (!startTls()) return false;
    }
    // Catches a server that did not list STARTTLS, including one that knows only HELO. A refused
    // STARTTLS has already ended in startTls when encryption is required.
    if (m_settings.requireTls && !m_socket.IsEncrypted()) {
        m_tlsFailure = TlsFailure::NotOffered;
        fail(QStringLiteral("SMTP: the server offers no STARTTLS, but the settings require an encrypted connection"));
        return false;
    }
    return true;
}

// No login is tried after the HELO fallback or with an empty password, both without a log line. A
// password that is set but cannot be used, as the server offers no login, leaves a warning.
bool SmtpClient::shouldAuthenticate() {
    if (!m_authenticate || m_settings.password.isEmpty()) return false;
    if (!m_offersAuth) {
        logWarning(QStringLiteral("SMTP: the server offers no login; the message is sent without one"));
        return false;
    }
    return true;
}

// Tries PLAIN first and then LOGIN on the same connection, each only if offered. AUTH_SEND_FAILED
// covers a command that could not be sent and a reply that never came; the other failure values
// stand for an answer by the server or for no usable mechanism. The sender address serves as the
// user name.
int SmtpClient::Authenticate() {
    m_step = Step::Auth;
    if (!m_socket.IsEncrypted())
        logWarning(QStringLiteral("SMTP: the password goes to the server over an unencrypted connection"));
    const bool plain = m_authMechanisms.contains("PLAIN");
    const bool login = m_authMechanisms.contains("LOGIN");
    if (!plain && !login) {
        fail(QStringLiteral("SMTP: the server offers neither login PLAIN nor LOGIN"),
             QString::fromLatin1(QList<QByteArray>(m_authMechanisms.begin(), m_authMechanisms.end()).join(' ')));
        return AUTH_REFUSED;
    }
    if (plain) {
        // PLAIN wants an empty first field, then user and password, each after a NUL. Joining byte
        // arrays keeps these zero bytes, which a C string would end at.
        const QByteArray credentials = '\0' + m_settings.senderAddress + '\0' + m_settings.password;
        if (!sendCommand(crlf("AUTH PLAIN " + credentials.toBase64()))) return AUTH_SEND_FAILED;
        if (WaitForReply(235)) return AUTH_ACCEPTED;
        logError(QStringLiteral("AUTH PLAIN failed (%1)").arg(replyText()));
        // A connection that closed or went silent refused no login: there is nothing to try LOGIN on.
        if (connectionFailed()) return AUTH_SEND_FAILED;
        if (!login) {
            // The line above has already logged the reply, so the error is set without fail, which
            // would log it a second time.
            m_lastError = QStringLiteral("AUTH PLAIN failed");
            return AUTH_REFUSED;
        }
    }
    if (!sendCommand("AUTH LOGIN\r\n")) return AUTH_SEND_FAILED;
    if (!WaitForReply(334)) {
        if (connectionFailed()) return AUTH_SEND_FAILED;
        fail(QStringLiteral("SMTP: the server refused AUTH LOGIN"), replyText());
        return AUTH_LOGIN_REFUSED;
    }
    // LOGIN is a dialogue: each 334 asks for the next part, first the user name and then the
    // password, and 235 ends it with success.
    if (!sendCommand(crlf(m_settings.senderAddress.toBase64()))) return AUTH_SEND_FAILED;
    // Some servers accept the login at the user name already.
    if (WaitForReply(334)) {
        if (!sendCommand(crlf(m_settings.password.toBase64()))) return AUTH_SEND_FAILED;
        if (WaitForReply(235)) return AUTH_ACCEPTED;
    } else if (m_lastReplyCode == 235) {
        return AUTH_ACCEPTED;
    }
    // Reached when the user name or the password was not accepted, and also when either got no
    // reply; only the former counts as a refused login.
    if (connectionFailed()) return AUTH_SEND_FAILED;
    fail(QStringLiteral("AUTH LOGIN failed. check user mail ID and Password"), replyText());
    return AUTH_REFUSED;
}

bool SmtpClient::SendMailFrom() {
    m_step = Step::MailFrom;
    if (!sendCommand(crlf("MAIL FROM:<" + m_settings.senderAddress.trimmed() + ">"))) {
        fail(QStringLiteral("SMTP: Error sending from address"), m_socket.ErrorString());
        return false;
    }
    if (WaitForReply(250)) return true;
    fail(QStringLiteral("SMTP: Error sending from address"), replyText());
    return false;
}

// The address goes into the error detail, since one message can have several recipients and the
// log must tell which one was refused.
bool SmtpClient::SendRcptTo(const QByteArray& address) {
    m_step = Step::RcptTo;
    if (!sendCommand(crlf("RCPT TO:<" + address.trimmed() + ">"))) {
        fail(QStringLiteral("SMTP: Error sending reception address"), m_socket.ErrorString());
        return false;
    }
    if (WaitForReply(250)) return true;
    fail(QStringLiteral("SMTP: Error sending reception address"),
         QString::fromUtf8(address.trimmed()) + QStringLiteral(": ") + replyText());
    return false;
}

// Ends the conversation and can be called in any state. The answer to QUIT is not judged, but
// waiting for it overwrites the reply code and the failure kind, so errors must be reported before
// this call. m_lastError is left as it is.
int SmtpClient::Quit() {
    // After a reply that never came the server's state is unknown: the connection is only closed.
    if (m_socket.IsConnected() && m_lastReplyCode > 0 && sendCommand("QUIT\r\n")) WaitForReply(221);
    m_socket.Close();
    m_connected = false;
    return 1;
}

// Runs the whole conversation for one message. True means that the server confirmed the text with
// 250 for at least one recipient; others may have been refused, and m_accepted holds those that
// were taken.
bool SmtpClient::Send() {
    // Comes first because the notices of all later steps use this caption.
    m_caption = zlt::LoadString(zlt::StringTableId::Scheduler, IDS_CAPTION);
    if (!m_settings.captionSuffix.isEmpty()) m_caption += QLatin1Char('-') + m_settings.captionSuffix;
    m_accepted.clear();
    m_lastError.clear();

    // The sender and the presence of a recipient are checked before connecting, so these mistakes
    // cost no network wait. The notices pass false because no reply of this conversation exists
    // yet.
    if (!IsSafeAddress(m_settings.senderAddress)) {
        fail(QStringLiteral("SMTP: the sender address is empty or holds CR, LF, NUL, \"<\" or \">\""));
        notify(IDS_LOGIN_INCORRECT, QString(), false);
        return false;
    }
    if (m_settings.to.isEmpty() && m_settings.cc.isEmpty()) {
        fail(QStringLiteral("SMTP: the message has no recipient address"));
        notify(IDS_SEND_ERROR, QString(), false);
        return false;
    }
    if (!Connect()) {
        const QString reason = m_lastError;
        // The user is told what the log knows: a server that was reached but closed the connection, went silent or
        // gave no encryption is no firewall's doing.
        if (connectionFailed()) {
            notifyConnectionFailure();
        } else {
            // A greeting of 554 instead of 220 is a reply without an encryption failure, so it
            // falls through to the last choice. A refused STARTTLS under required encryption gives
            // the first, a failed handshake the second.
            const unsigned told = m_tlsFailure == TlsFailure::NotOffered ? IDS_NO_ENCRYPTION
                                  : m_tlsFailure == TlsFailure::Failed   ? IDS_ENCRYPTION_FAILED
                                                                         : IDS_CANNOT_CONNECT;
            notify(told, m_settings.server);
        }
        logError(QStringLiteral("SMTP: Unable to connect server"));
        m_lastError = reason;
        Quit();
        return false;
    }
    if (shouldAuthenticate()) {
        if (Authenticate() != AUTH_ACCEPTED) {
            // Only a reply that refuses the login says the password is wrong.
            if (connectionFailed()) {
                notifyConnectionFailure();
            } else {
                if (m_lastError.isEmpty())
                    fail(QStringLiteral("SMTP: the login could not be sent"), m_socket.ErrorString());
                notify(IDS_LOGIN_INCORRECT);
            }
            logError(QStringLiteral("SMTP: Unable to connect server"));
            Quit();
            return false;
        }
        m_loggedIn = true;
    }
    if (!SendMailFrom()) {
        if (connectionFailed())
            notifyConnectionFailure();
        else
            notify(IDS_LOGIN_INCORRECT);
        Quit();
        return false;
    }
    // The direct recipients come first, then the copies. The lists are not compared, so an address
    // in both is given to the server twice.
    QList<QByteArray> recipients = m_settings.to;
    recipients += m_settings.cc;
    for (const QByteArray& address : recipients) {
        if (!IsSafeAddress(address)) {
            fail(QStringLiteral("SMTP: a recipient address is empty or holds CR, LF, NUL, \"<\" or \">\""),
                 printable(address));
            notify(IDS_SEND_ERROR, QString(), false);
            // One unusable or refused address does not stop the message for the others; each is
            // reported by itself.
            continue;
        }
        if (SendRcptTo(address)) {
            m_accepted.append(address.trimmed());
        } else if (connectionFailed()) {
            // No further address can be given to a connection that is gone.
            notifyConnectionFailure();
            Quit();
            return false;
        } else {
            notify(IDS_SEND_ERROR);
        }
        // A server can answer and close at once. The reply then counts as received and
        // connectionFailed does not catch it, so the loop ends here.
        if (!m_socket.IsConnected()) break;
    }
    // Each refused address has already been told to the user, so this is only logged, with the
    // last refusal as its detail.
    if (m_accepted.isEmpty()) {
        fail(QStringLiteral("SMTP: no recipient was accepted; the message is not sent"), m_lastError);
        Quit();
        return false;
    }
    m_step = Step::Data;
    if (!sendCommand("DATA\r\n")) {
        fail(QStringLiteral("Error sending DATA block"), m_socket.ErrorString());
        notifyConnectionFailure();
        Quit();
        return false;
    }
    // 354 is the server's go-ahead; the text must not be sent before it, as its lines would be
    // read as commands.
    if (!WaitForReply(354)) {
        fail(QStringLiteral("Error sending DATA block"), replyText());
        if (connectionFailed())
            notifyConnectionFailure();
        else
            notify(IDS_SEND_ERROR);
        Quit();
        return false;
    }
    // The end mark is a line with a single dot. A text ending in "abc" gets CR LF, dot, CR LF; one
    // ending in "abc" and CR LF gets only the dot and CR LF, so no blank line is added.
    QByteArray text = m_settings.messageText;
    // A text without its end mark would leave the server waiting for more.
    if (!text.endsWith("\r\n.\r\n")) text += text.endsWith("\r\n") ? ".\r\n" : "\r\n.\r\n";
    m_step = Step::MessageText;
    // The text can be long, so both sending it and waiting for its confirmation use the separate
    // data timeout.
    if (!sendCommand(text, m_settings.dataTimeoutMs)) {
        fail(QStringLiteral("Error while sending DATA"), m_socket.ErrorString());
        notifyConnectionFailure();
        Quit();
        return false;
    }
    // Only this reply shows that the server took the message; until then the accepted recipients
    // mean nothing has been delivered to it.
    if (!WaitForReply(250, m_settings.dataTimeoutMs)) {
        fail(QStringLiteral("Error while sending DATA"), replyText());
        if (connectionFailed())
            notifyConnectionFailure();
        else
            notify(IDS_SEND_ERROR);
        Quit();
        return false;
    }
    // The message is already confirmed, so a failed QUIT does not change the result.
    Quit();
    return true;
}

}  // namespace qzsched
