/*
 * Gives the mail conversation blocking calls that end at a deadline or on a stop request.
 * Connecting, sending, reading and the TLS handshake all wait through waitSliced, which sets
 * m_cancelled once the cancel check answers true; nothing here clears that flag again. Received
 * bytes collect in m_pending, TakeReplyLines cuts whole lines from its front, and whatever follows
 * a reply's last line waits there for the next ReceiveTimed. ConnectTimed has to come first, and
 * StartClientEncryption works only on a connection that is still open.
 */
#include "scheduler/engine/CSocketX.h"

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

namespace qzsched {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The code of a reply line, or -1 when the line is no reply line.
int lineCode(const QByteArray& line) {
    // "250-SIZE" and "250" both give 250, while "2500" fails on its fourth character. "099" has
    // the right shape but is refused below, so a real code can't collide with the results -2, -1
    // and 0.
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    return code >= 100 ? code : -1;
}

// Expects a line that lineCode accepted: it has at least three characters, and the size test first
// keeps line[3] from being read on a bare "250".
bool isLastLine(const QByteArray& line) { return line.size() == 3 || line[3] == ' '; }

// Qt's waits read a negative limit as "no limit", so the value is held at 0 or above before it
// reaches them.
int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

}  // namespace

CSocketX::CSocketX() = default;

CSocketX::~CSocketX() { Close(); }

bool CSocketX::waitSliced(const QDeadlineTimer& deadline, const std::function<bool(int)>& wait) {
    // A limit of 250 ms becomes waits of about 100, 100 and 50 ms, with the cancel check asked
    // before each. Even a limit of 0 gets one try.
    for (;;) {
        if (m_cancelCheck && m_cancelCheck()) {
            m_cancelled = true;
            m_error = QStringLiteral("stopped");
            return false;
        }
        if (wait(std::min(remainingMs(deadline), kWaitSliceMs))) return true;
        // Only the end of a slice is worth another one; a closed or failed connection is not.
        if (m_socket->error() != QAbstractSocket::SocketTimeoutError || deadline.hasExpired()) return false;
    }
}

bool CSocketX::ConnectTimed(const QString& host, quint16 port, int timeoutMs) {
    // Bytes left from an earlier connection go with it; otherwise they would be read as the new
    // server's greeting.
    Close();
    m_socket = std::make_unique<QSslSocket>();
    m_socket->connectToHost(host, port);
    if (!waitSliced(QDeadlineTimer(timeoutMs), [this](int ms) { return m_socket->waitForConnected(ms); })) {
        // The stop is tested first because the socket's own error may then be just the time-out of
        // the last slice; waitSliced has already put "stopped" in m_error.
        m_error = m_cancelled ? m_error
                  : m_socket->error() == QAbstractSocket::SocketTimeoutError
                      ? QStringLiteral("no connection within %1 ms").arg(timeoutMs)
                      : m_socket->errorString();
        m_socket->abort();
        return false;
    }
    return true;
}

bool CSocketX::IsConnected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

int CSocketX::SendTimed(const QByteArray& text, int timeoutMs) {
    // Kept before the connection is checked, so LastCommand names this text even when the send
    // fails.
    m_lastCommand = text;
    m_failure = Failure::None;
    if (!IsConnected()) {
        m_error = m_socket ? QStringLiteral("the server closed the connection") : QStringLiteral("not connected");
        m_failure = Failure::Closed;
        return -1;
    }
    const QDeadlineTimer deadline(timeoutMs);
    if (m_socket->write(text) != text.size()) {
        m_error = m_socket->errorString();
        m_failure = Failure::Closed;
        return -1;
    }
    // write only queues the text, and one wait may pass on just part of it, so the loop runs until
    // the queue is empty. All rounds share one deadline.
    while (m_socket->bytesToWrite() > 0) {
        if (!waitSliced(deadline, [this](int ms) { return m_socket->waitForBytesWritten(ms); })) {
            // A stop can fall together with the deadline; it then counts as Closed and keeps its
            // own error text.
            const bool late = !m_cancelled && deadline.hasExpired();
            if (!m_cancelled)
                m_error =
                    late ? QStringLiteral("send not finished within %1 ms").arg(timeoutMs) : m_socket->errorString();
            // A server that takes no more bytes is as silent as one that does not answer.
            m_failure = late ? Failure::TimedOut : Failure::Closed;
            return -1;
        }
    }
    return static_cast<int>(text.size());
}

bool CSocketX::readMore(const QDeadlineTimer& deadline) {
    // Bytes already received are taken before the state is looked at, so a reply the server sent
    // just before closing is still read.
    if (m_socket->bytesAvailable() == 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) return false;
        if (!waitSliced(deadline, [this](int ms) { return m_socket->waitForReadyRead(ms); })) return false;
    }
    m_pending += m_socket->readAll();
    return true;
}

// With "250-a", "250 b" and the start of a third line in pending, the first two move to lines, 250
// is returned and the rest stays. The code is that of the last line; the codes of earlier lines
// are not compared with it.
int CSocketX::TakeReplyLines(QByteArray& pending, QList<QByteArray>& lines, QString* error) {
    qsizetype replyBytes = 0;
    // A reply may arrive over several calls, so the lines taken earlier count towards the limit
    // again; the 2 stands for the line end that was cut off.
    for (const QByteArray& taken : lines) replyBytes += taken.size() + 2;
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        // A line ended by LF alone is accepted too.
        if (line.endsWith('\r')) line.chop(1);
        const int code = lineCode(line);
        // Added before it is judged, so a malformed line also shows up in LastReplyLines.
        lines.append(line);
        if (code < 0) {
            if (error) *error = QStringLiteral("malformed reply line \"%1\"").arg(QString::fromLatin1(line.left(80)));
            return kReceiveFailed;
        }
        if (isLastLine(line)) return code;
        // A server that sends continuation lines without end is as broken as one that sends one endless line.
        replyBytes += line.size() + 2;
        if (replyBytes > kMaxReplyBytes) {
            if (error) *error = QStringLiteral("reply longer than %1 bytes").arg(kMaxReplyBytes);
            return kReceiveFailed;
        }
    }
    return kNeedMoreBytes;
}

int CSocketX::ReceiveTimed(int timeoutMs) {
    m_lastReplyLines.clear();
    m_lastReplyCode = -1;
    m_failure = Failure::None;
    if (!m_socket) {
        m_error = QStringLiteral("not connected");
        m_failure = Failure::Closed;
        return kReceiveFailed;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QList<QByteArray> lines;
    for (;;) {
        // Parsing comes before reading: a reply already waiting in m_pending is returned without
        // touching the socket, even with a limit of 0.
        const int code = TakeReplyLines(m_pending, lines, &m_error);
        if (code != kNeedMoreBytes) {
            m_lastReplyLines = lines;
            if (code != kReceiveFailed) m_lastReplyCode = code;
            if (code == kReceiveFailed) m_failure = Failure::Unreadable;
            return code;
        }
        // No line end is left in m_pending here, so this bounds a single endless line;
        // TakeReplyLines bounds the number of continuation lines.
        if (m_pending.size() > kMaxReplyBytes) {
            m_error = QStringLiteral("reply longer than %1 bytes").arg(kMaxReplyBytes);
            m_pending.clear();
            m_failure = Failure::Unreadable;
            return kReceiveFailed;
        }
        if (deadline.hasExpired() || !readMore(deadline)) {
            // The lines of an unfinished reply are kept for the caller to look at, while the reply
            // code stays -1.
            m_lastReplyLines = lines;
            if (m_cancelled) {
                m_failure = Failure::Closed;
                return kReceiveFailed;
            }
            // A half line already in m_pending doesn't matter here: with the connection gone, its
            // end can't come any more.
            if (m_socket->state() != QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0) {
                m_error = QStringLiteral("the server closed the connection");
                m_failure = Failure::Closed;
                return kConnectionClosed;
            }
            m_error = QStringLiteral("no whole reply within %1 ms").arg(timeoutMs);
            m_failure = Failure::TimedOut;
            return kReceiveFailed;
        }
    }
}

QByteArray CSocketX::LastReply() const {
    QByteArray text;
    for (const QByteArray& line : m_lastReplyLines) text += line + "\r\n";
    return text;
}

bool CSocketX::StartClientEncryption(const QString& host, bool verifyPeer, const QList<QSslCertificate>& trustedExtra,
                                     int timeoutMs, QString* warnings) {
    if (!IsConnected()) {
        m_error = QStringLiteral("not connected");
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        m_error = QStringLiteral("this system has no TLS support");
        return false;
    }
    // The default configuration brings the system's authorities; trustedExtra adds to them and
    // doesn't replace them.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!trustedExtra.isEmpty()) configuration.addCaCertificates(trustedExtra);
    // Unverified encryption still keeps the password and the message from anyone merely listening.
    configuration.setPeerVerifyMode(verifyPeer ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);
    // Configuration and name have to be set before the handshake starts, as it is checked against
    // them.
    m_socket->setSslConfiguration(configuration);
    m_socket->setPeerVerifyName(host);
    m_socket->startClientEncryption();
    if (!waitSliced(QDeadlineTimer(timeoutMs), [this](int ms) { return m_socket->waitForEncrypted(ms); })) {
        // The socket's general error is used only when neither a stop nor a certificate problem
        // explains the failure.
        QStringList reasons;
        if (m_cancelled) reasons << m_error;
        for (const QSslError& e : m_socket->sslHandshakeErrors()) reasons << e.errorString();
        if (reasons.isEmpty()) reasons << m_socket->errorString();
        m_error = reasons.join(QStringLiteral("; "));
        // After a broken handshake neither side can go back to plain text, so the connection is
        // given up.
        m_socket->abort();
        return false;
    }
    // With QueryPeer the handshake succeeds despite certificate problems, so they are collected
    // here. *warnings is written only on success, and is empty when there were none.
    if (warnings) {
        QStringList problems;
        for (const QSslError& e : m_socket->sslHandshakeErrors()) problems << e.errorString();
        *warnings = problems.join(QStringLiteral("; "));
    }
    return true;
}

bool CSocketX::IsEncrypted() const { return m_socket && m_socket->isEncrypted(); }

// Can be called repeatedly, as the destructor and ConnectTimed do. The last reply, the error text
// and the cancelled flag outlive the connection.
void CSocketX::Close() {
    if (!m_socket) return;
    // A stopped conversation is cut at once; otherwise the server gets the orderly end it expects.
    if (!m_cancelled && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->disconnectFromHost();
        // With nothing left to send the socket may be unconnected already, and Qt doesn't allow
        // this wait in that state. The wait doesn't ask the cancel check, so it can hold the
        // caller for up to a second.
        if (m_socket->state() != QAbstractSocket::UnconnectedState) m_socket->waitForDisconnected(1000);
    }
    m_socket->abort();
    m_socket.reset();
    m_pending.clear();
}

}  // namespace qzsched
