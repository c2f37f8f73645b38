/*
 * Builds a complete plain-text mail and returns it, with the server settings and recipients, as
 * one SmtpClient::Settings value. The setters keep text as UTF-8; a name, subject or address that
 * is refused is logged and leaves the earlier value in place. GetMessageText joins the header
 * lines, each closed by its own CR LF, to the body and the end mark. GetSmtpSettings calls it, so
 * everything must be set before that call.
 */
#include "scheduler/engine/CSmtpMailer.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <atomic>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/HResult.h"
#include "scheduler/engine/MailEncoding.h"

namespace qzsched {

namespace {

// Fixed English names, because the mail date format does not follow the user's locale. Sunday
// comes first to suit the modulo in GetDateHeader.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A line break inside a header value would end that header, and the rest would be read as a new
// header or as the body.
bool holdsLineBreakOrNul(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

// True means refused. The log names the field but leaves out its text.
bool refuseHeaderText(const char* what, const QString& text) {
    if (!holdsLineBreakOrNul(text)) return false;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Mail: %s refused, it holds a line break or NUL", what);
    return true;
}

// Characters that end a word of a display name; a name holding one is written quoted.
bool needsQuoting(const QByteArray& name) {
    for (const char c : name)
        if (QByteArrayView("()<>[]:;@\\,\"").contains(c)) return true;
    return false;
}

// Lines end in CR LF, whatever the caller wrote.
QByteArray withCrLf(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise give two line ends.
            // "a\r\nb\rc\nd" comes out as four lines parted by CR LF.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool CSmtpMailer::SetSenderName(const QString& name) {
    if (refuseHeaderText("sender name", name)) return false;
    ToUtf8(name, m_senderName);
    return true;
}

bool CSmtpMailer::SetSenderAddress(const QString& address) {
    // An empty address is accepted but changes nothing: an address set earlier stays.
    if (address.isEmpty()) return true;
    if (!SmtpClient::IsSafeAddress(address.toUtf8())) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Mail: sender address \"%s\" refused", address.toHtmlEscaped());
        return false;
    }
    ToUtf8(address, m_senderAddress);
    return true;
}

void CSmtpMailer::SetPassword(const QString& password) { ToUtf8(password, m_password); }

bool CSmtpMailer::SetSubject(const QString& subject) {
    if (refuseHeaderText("subject", subject)) return false;
    ToUtf8(subject, m_subject);
    return true;
}

void CSmtpMailer::SetBody(const QString& body) { ToUtf8(body, m_body); }

bool CSmtpMailer::AddTo(const QString& list) { return addRecipients(list, m_to); }

bool CSmtpMailer::AddCc(const QString& list) { return addRecipients(list, m_cc); }

// Splits at semicolons without trimming blanks. "A;;B" gives two pieces, as the empty one is
// skipped. A refused piece does not stop the rest, so false means that at least one was left out,
// not that none was added. Repeated calls add to the list.
bool CSmtpMailer::addRecipients(const QString& list, QList<QByteArray>& to) {
    bool allTaken = true;
    for (const QByteArray& piece : list.toUtf8().split(';')) {
        if (piece.isEmpty()) continue;
        if (!SmtpClient::IsSafeAddress(piece)) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Mail: recipient \"%s\" refused",
                          QString::fromUtf8(piece).toHtmlEscaped());
            allTaken = false;
            continue;
        }
        to.append(piece);
    }
    return allTaken;
}

QByteArray CSmtpMailer::GetSenderDomain() const {
    const qsizetype at = m_senderAddress.indexOf('@');
    return at < 0 ? QByteArray() : m_senderAddress.mid(at + 1);
}

QByteArray CSmtpMailer::GetDateHeader() const {
    // The clock is read once, so date, time and offset belong to the same moment.
    const QDateTime now = zlt::Clock::instance().currentDateTimeLocal();
    const int offsetMinutes = now.offsetFromUtc() / 60;
    // The sign is written on its own: an offset of less than an hour west of UTC keeps its minus.
    const char sign = offsetMinutes < 0 ? '-' : '+';
    // The sign is dropped before the split into hours and minutes: -210 gives 210, then 03 and 30,
    // written as -0330.
    const int magnitude = std::abs(offsetMinutes);
    // Qt counts Monday as 1 and Sunday as 7, so the modulo turns Sunday into index 0. Months count
    // from 1, hence the minus one.
    return QByteArray("Date: ") + kDayNames[now.date().dayOfWeek() % 7] + ", " +
           QByteArray::number(now.date().day()).rightJustified(2, '0') + ' ' + kMonthNames[now.date().month() - 1] +
           ' ' + QByteArray::number(now.date().year()).rightJustified(4, '0') + ' ' +
           QByteArray::number(now.time().hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(now.time().minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(now.time().second()).rightJustified(2, '0') + ' ' + sign +
           QByteArray::number(magnitude / 60).rightJustified(2, '0') +
           QByteArray::number(magnitude % 60).rightJustified(2, '0') + "\r\n";
}

QByteArray CSmtpMailer::GetFromHeader() const {
    if (m_senderName.isEmpty()) return "From: " + m_senderAddress + "\r\n";
    // An encoded name is written without quotes, since mail readers do not decode encoded words
    // inside a quoted string.
    if (!IsAscii(m_senderName))
        return "From: " + EncodeHeaderText(QString::fromUtf8(m_senderName)) + " <" + m_senderAddress + ">\r\n";
    if (needsQuoting(m_senderName)) {
        QByteArray quoted = m_senderName;
        // Backslashes are doubled first; the other way round, those just added before the quotes
        // would be doubled too. A"B\C becomes A\"B\\C.
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        return "From: \"" + quoted + "\" <" + m_senderAddress + ">\r\n";
    }
    // A blank between the name and the address, as mail programs show and write it.
    return "From: " + m_senderName + " <" + m_senderAddress + ">\r\n";
}

QByteArray CSmtpMailer::GetToHeader() const { return "To: " + m_to.join(',') + "\r\n"; }

// Gives nothing at all when there are no copies, so GetMessageText can join it in without a test.
QByteArray CSmtpMailer::GetCcHeader() const { return m_cc.isEmpty() ? QByteArray() : "Cc: " + m_cc.join(',') + "\r\n"; }

QByteArray CSmtpMailer::GetXMailerHeader() const { return QByteArray("X-Mailer: ") + kMailerName + "\r\n"; }

QByteArray CSmtpMailer::GetMessageIdHeader() const {
    static std::atomic<quint32> sequence{0};  // process-wide: two mails of one process never share an id
    const quint64 ticks = zlt::fileTimeFromDateTime(zlt::Clock::instance().currentDateTimeUtc()).ticks();
    // When m_idNumbers is set, it replaces both numbers. The counter moves on even then, because
    // the argument of value_or is evaluated either way.
    const auto [processId, count] =
        m_idNumbers.value_or(std::pair{quint32(QCoreApplication::applicationPid()), sequence.fetch_add(1) + 1});
    QByteArray domain = GetSenderDomain();
    // Without a sender domain the id still needs one: this computer's name.
    if (domain.isEmpty()) domain = QSysInfo::machineHostName().toUtf8();
    if (domain.isEmpty()) domain = "localhost";
    // Pads with zeros to at least the width. The tick count is split into two halves of eight
    // digits; process 6700 with count 1 gives "1a2c1".
    auto hex = [](quint64 v, int width) { return QByteArray::number(v, 16).rightJustified(width, '0'); };
    return "Message-ID: <" + hex(ticks >> 32, 8) + "$ZLT.v1.0.0$" + hex(ticks & 0xFFFFFFFFu, 8) + '$' +
           hex(processId, 1) + hex(count, 1) + '@' + domain + ">\r\n";
}

QByteArray CSmtpMailer::GetSubjectHeader() const {
    return "Subject: " + EncodeHeaderText(QString::fromUtf8(m_subject)) + "\r\n";
}

QByteArray CSmtpMailer::GetMimeVersionHeader() const { return "MIME-Version: 1.0\r\n"; }

QByteArray CSmtpMailer::GetMessageText() const {
    // Line ends are made uniform first, so the trimming here and the dot step below need to look
    // only for CR LF. Trailing line breaks go because the end mark brings its own.
    QByteArray body = withCrLf(m_body);
    while (body.endsWith("\r\n")) body.chop(2);
    const bool ascii = IsAscii(body);

    QByteArray text = GetDateHeader() + GetFromHeader() + GetToHeader() + GetCcHeader() + GetXMailerHeader() +
                      GetMessageIdHeader() + GetSubjectHeader() + GetMimeVersionHeader() +
                      "Content-Type: text/plain; charset=UTF-8\r\n";
    if (ascii) {
        text += "\r\n";
        // A line that begins with "." gets one more, so no body line can end the message.
        if (body.startsWith('.')) text += '.';
        // Covers every line after the first, which the test above handles: ".a\r\n.b" becomes
        // "..a\r\n..b". The base64 branch needs no such step, as that alphabet has no dot.
        body.replace("\r\n.", "\r\n..");
        text += body;
    } else {
        text += "Content-Transfer-Encoding: base64\r\n\r\n";
        QByteArray encoded = Base64EncodeBytes(body, true);
        // Takes off the last two bytes, because the return below adds the CR LF that closes the
        // last line.
        encoded.chop(2);
        text += encoded;
    }
    // The SMTP end mark is already part of the text, so whoever sends it must not add another.
    return text + "\r\n.\r\n";
}

SmtpClient::Settings CSmtpMailer::GetSmtpSettings() const {
    SmtpClient::Settings settings;
    settings.server = m_server;
    settings.port = m_port;
    settings.senderAddress = m_senderAddress;
    settings.password = m_password;
    settings.captionSuffix = m_captionSuffix;
    settings.to = m_to;
    settings.cc = m_cc;
    // The text is built at this moment: its date and message id are those of this call, and later
    // changes to the mailer do not reach it.
    settings.messageText = GetMessageText();
    return settings;
}

}  // namespace qzsched
