// The mail conversation's socket: one TCP connection, optionally switched to TLS after STARTTLS, with sends and
// reply reads that end at a time limit. Blocking calls only, so it runs on a thread without an event loop; it
// belongs to the thread that created it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>

class QDeadlineTimer;
class QSslSocket;

namespace qzsched {

class CSocketX {
public:
    // What ReceiveTimed gives when no reply came: a failure of the connection or the time limit (-1), or a
    // connection the server closed (0). Any other value is a reply code.
    static constexpr int kReceiveFailed = -1;
    static constexpr int kConnectionClosed = 0;
    // A reply longer than this is taken as a broken server rather than kept growing.
    static constexpr int kMaxReplyBytes = 1 << 20;

    CSocketX();
    ~CSocketX();

    // Consulted during every wait: when it answers true, the wait ends at once as a failure ("stopped").
    void SetCancelCheck(std::function<bool()> check) { m_cancelCheck = std::move(check); }
    bool WasCancelled() const { return m_cancelled; }
    CSocketX(const CSocketX&) = delete;
    CSocketX& operator=(const CSocketX&) = delete;

    // Opens the TCP connection; false when it fails or takes longer than timeoutMs (ErrorString says why).
    bool ConnectTimed(const QString& host, quint16 port, int timeoutMs);
    bool IsConnected() const;

    // Sends the whole text; returns the bytes sent, or -1 when the connection failed or the time limit passed.
    // The text becomes the last command.
    int SendTimed(const QByteArray& text, int timeoutMs);

    // Reads one whole reply: CRLF lines up to the line whose fourth character is a blank (or that has only the
    // three digits). Bytes the server sent after it stay for the next reply. Returns the reply code, or
    // kReceiveFailed / kConnectionClosed. A malformed line (no three digits) counts as kReceiveFailed.
    int ReceiveTimed(int timeoutMs);

    // The reply reader itself: moves the whole CRLF lines at the front of pending into lines until the reply's last
    // line. Returns the reply code when that line came, kReceiveFailed (error set) for a malformed line, or
    // kNeedMoreBytes when pending holds no further whole line. Lines taken stay in lines for the next call.
    static constexpr int kNeedMoreBytes = -2;
    static int TakeReplyLines(QByteArray& pending, QList<QByteArray>& lines, QString* error);

    // Why the last send or receive brought no reply: the connection closed (or broke), the time limit passed, or
    // what came is no reply. None after a reply.
    enum class Failure { None, Closed, TimedOut, Unreadable };
    Failure LastFailure() const { return m_failure; }

    // Code of the last reply (-1 before any).
    int GetReplyCode() const { return m_lastReplyCode; }
    // The last reply's lines without their CRLF, and the whole reply text.
    const QList<QByteArray>& LastReplyLines() const { return m_lastReplyLines; }
    QByteArray LastReply() const;
    const QByteArray& LastCommand() const { return m_lastCommand; }
    // True when bytes arrived that no reply has consumed yet.
    bool HasUnreadBytes() const { return !m_pending.isEmpty(); }

    // Switches the open connection to TLS (after the server's answer to STARTTLS). With verifyPeer the server's
    // certificate must be valid for host and issued by a trusted authority (the system's and trustedExtra);
    // without it any certificate is taken and its problems are only reported in *warnings.
    bool StartClientEncryption(const QString& host, bool verifyPeer, const QList<QSslCertificate>& trustedExtra,
                               int timeoutMs, QString* warnings);
    bool IsEncrypted() const;

    void Close();
    QString ErrorString() const { return m_error; }

private:
    // A stop request is noticed within this time during a wait.
    static constexpr int kWaitSliceMs = 100;

    // Runs wait (a Qt wait with a limit in ms) in short slices until it succeeds, fails for another reason than
    // time, the deadline passes or the cancel check answers true.
    bool waitSliced(const QDeadlineTimer& deadline, const std::function<bool(int)>& wait);
    // Moves the socket's bytes into m_pending; false when nothing came before the deadline.
    bool readMore(const QDeadlineTimer& deadline);

    std::unique_ptr<QSslSocket> m_socket;
    QByteArray m_pending;
    QByteArray m_lastCommand;
    QList<QByteArray> m_lastReplyLines;
    int m_lastReplyCode = -1;
    QString m_error;
    Failure m_failure = Failure::None;
    std::function<bool()> m_cancelCheck;
    bool m_cancelled = false;
};

}  // namespace qzsched
