// Mail servers on loopback for the mail tests: a real SMTP server (aiosmtpd, run from data/smtp_peer.py) that
// records every byte it got and every message it took, and a scripted peer of our own for replies no real server
// sends on demand (split packets, refusals at a chosen step, silence), and a peer whose whole conversation is on
// its way before the client asks, for tests that must not hang on a peer's speed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "common/AppLog.h"

namespace qzsched::test {

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes the process's log got since the object was made.
class LogWatch {
public:
    LogWatch() : m_start(readFile(path()).size()) {}
    QByteArray text() const { return readFile(path()).mid(m_start); }
    bool contains(const char* line) const { return text().contains(line); }

private:
    static QString path() { return zlt::GetAppLog()->GetFilePath(); }
    qsizetype m_start;
};

// A Python with aiosmtpd: Debian's, which the system package serves, before whatever "python3" is first on PATH.
inline QString pythonWithAiosmtpd() {
    static const QString found = [] {
        for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
            QProcess p;
            p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
            if (p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return candidate;
        }
        return QString();
    }();
    return found;
}

// A self-signed certificate for localhost and 127.0.0.1, made once per test run with openssl's command line.
struct TestCertificate {
    QString certPath;
    QString keyPath;
    bool ok = false;

    static const TestCertificate& get() {
        static QTemporaryDir dir;
        static const TestCertificate cert = [] {
            TestCertificate c;
            c.certPath = dir.filePath(QStringLiteral("cert.pem"));
            c.keyPath = dir.filePath(QStringLiteral("key.pem"));
            QProcess p;
            p.start(QStringLiteral("openssl"),
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     c.keyPath, "-out", c.certPath, "-days", "2", "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1"});
            c.ok = p.waitForFinished(20000) && p.exitCode() == 0 && QFile::exists(c.certPath);
            return c;
        }();
        return cert;
    }
};

// One aiosmtpd server on 127.0.0.1, started with the given options of smtp_peer.py.
class AiosmtpdPeer {
public:
    struct Message {
        QByteArray mailFrom;
        QList<QByteArray> recipients;
        QByteArray login;
        bool tls = false;
        QByteArray content;
    };

    explicit AiosmtpdPeer(const QStringList& options) {
        const QString python = pythonWithAiosmtpd();
        if (python.isEmpty()) {
            m_error = QStringLiteral("no python3 with aiosmtpd (package python3-aiosmtpd)");
            return;
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python, QStringList{QStringLiteral(ZLT_TEST_DATA_DIR "/smtp_peer.py"), QStringLiteral("--out"),
                                            m_out.path()} +
                                    options);
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(20000)) line += m_process.readAllStandardOutput();
        if (line.startsWith("PORT ")) m_port = static_cast<quint16>(line.mid(5).trimmed().toUInt());
        if (m_port == 0) m_error = QStringLiteral("the server did not start: ") + QString::fromUtf8(line);
    }
    ~AiosmtpdPeer() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool ok() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }

    // The messages the server took, in order.
    QList<Message> messages() const {
        QList<Message> list;
        for (int n = 1;; ++n) {
            const QByteArray json = readFile(m_out.filePath(QStringLiteral("message-%1.json").arg(n)));
            if (json.isEmpty()) return list;
            const QJsonObject o = QJsonDocument::fromJson(json).object();
            Message m;
            m.mailFrom = o.value("mail_from").toString().toUtf8();
            for (const QJsonValue& r : o.value("rcpt_tos").toArray()) m.recipients << r.toString().toUtf8();
            m.login = o.value("login").toString().toUtf8();
            m.tls = o.value("tls").toBool();
            m.content = QByteArray::fromBase64(o.value("content").toString().toLatin1());
            list << m;
        }
    }
    // Every byte the client sent in session n (1 the first).
    QByteArray sessionBytes(int n = 1) const {
        return readFile(m_out.filePath(QStringLiteral("session-%1.bin").arg(n)));
    }
    bool hasSession(int n = 1) const { return QFile::exists(m_out.filePath(QStringLiteral("session-%1.bin").arg(n))); }

private:
    QTemporaryDir m_out;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A peer that answers as a test scripts it, on a thread of its own, for one connection. The answer function gets
// each command line the client sent (without CRLF; after DATA's 354 the whole message text, end mark included)
// and returns the chunks to write: each chunk goes out on its own, a few milliseconds after the previous one, so
// one reply can reach the client in several packets. No chunk is silence; kClose closes the connection.
class ScriptedPeer {
public:
    using Answer = std::function<QList<QByteArray>(const QByteArray& command)>;
    // A chunk that closes the connection where it stands instead of being written.
    static inline const QByteArray kClose = QByteArrayLiteral("\x01close the connection");

    ScriptedPeer(QList<QByteArray> greeting, Answer answer)
        : m_greeting(std::move(greeting)), m_answer(std::move(answer)) {
        auto port = m_listening.get_future();
        m_thread = std::thread([this] { serve(); });
        m_port = port.get();
    }
    ~ScriptedPeer() {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const { return m_port; }
    // Everything the client sent.
    QByteArray received() const {
        std::lock_guard lock(m_receivedLock);
        return m_received;
    }
    // Everything the client sent, once it ends with tail or a second has passed.
    QByteArray receivedEndingWith(const QByteArray& tail) const {
        for (int i = 0; i < 100 && !received().endsWith(tail); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return received();
    }

private:
    void send(QTcpSocket& socket, const QList<QByteArray>& chunks) {
        for (const QByteArray& chunk : chunks) {
            if (chunk == kClose) {
                socket.disconnectFromHost();
                return;
            }
            socket.write(chunk);
            socket.flush();
            socket.waitForBytesWritten(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    void serve() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_listening.set_value(server.serverPort());
        while (!m_stop && !server.waitForNewConnection(20)) {
        }
        if (m_stop) return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        send(*socket, m_greeting);
        QByteArray buffer;
        bool inData = false;
        while (!m_stop && socket->state() == QAbstractSocket::ConnectedState) {
            if (!socket->waitForReadyRead(20)) continue;
            const QByteArray bytes = socket->readAll();
            {
                std::lock_guard lock(m_receivedLock);
                m_received += bytes;
            }
            buffer += bytes;
            for (;;) {
                QByteArray command;
                if (inData) {
                    const qsizetype end = buffer.indexOf("\r\n.\r\n");
                    if (end < 0) break;
                    command = buffer.left(end + 5);
                    buffer.remove(0, end + 5);
                    inData = false;
                } else {
                    const qsizetype end = buffer.indexOf("\r\n");
                    if (end < 0) break;
                    command = buffer.left(end);
                    buffer.remove(0, end + 2);
                }
                const QList<QByteArray> reply = m_answer(command);
                if (command == "DATA" && !reply.isEmpty() && reply.front().startsWith("354")) inData = true;
                send(*socket, reply);
                if (command == "QUIT") socket->disconnectFromHost();
            }
        }
    }

    QList<QByteArray> m_greeting;
    Answer m_answer;
    std::promise<quint16> m_listening;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    quint16 m_port = 0;
    mutable std::mutex m_receivedLock;
    QByteArray m_received;
};

// A peer that answers before it is asked: each connection gets every reply of the script at once, as soon as it is
// taken, and what the client sends is recorded until it closes. The client finds each reply waiting in its socket
// when it asks, so its reply wait never depends on how soon this peer (or the machine) gets to run. The thread
// sleeps in accept() and read(), woken by the client alone.
class AnswersReadyPeer {
public:
    explicit AnswersReadyPeer(QByteArray script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~AnswersReadyPeer() {
        // Wakes the accept() (and a read of a client that never closes).
        m_stop = true;
        if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
        {
            std::lock_guard lock(m_receivedLock);
            if (m_client >= 0) ::shutdown(m_client, SHUT_RDWR);
        }
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
    }
    AnswersReadyPeer(const AnswersReadyPeer&) = delete;
    AnswersReadyPeer& operator=(const AnswersReadyPeer&) = delete;

    quint16 port() const { return m_port; }
    // Everything the clients sent, connection after connection.
    QByteArray received() const {
        std::lock_guard lock(m_receivedLock);
        return m_received;
    }
    // The same once it ends with tail (the client's last command reached this peer), or when the limit passed.
    QByteArray receivedEndingWith(const QByteArray& tail, std::chrono::milliseconds limit) const {
        std::unique_lock lock(m_receivedLock);
        m_arrived.wait_for(lock, limit, [&] { return m_received.endsWith(tail); });
        return m_received;
    }

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            {
                std::lock_guard lock(m_receivedLock);
                m_client = client;
            }
            for (qsizetype sent = 0; sent < m_script.size();) {
                const ssize_t n =
                    ::send(client, m_script.constData() + sent, size_t(m_script.size() - sent), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::lock_guard lock(m_receivedLock);
                m_received.append(buffer, n);
                m_arrived.notify_all();
            }
            {
                std::lock_guard lock(m_receivedLock);
                m_client = -1;
            }
            ::close(client);
        }
    }

    const QByteArray m_script;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_receivedLock;  // guards m_received and m_client
    mutable std::condition_variable m_arrived;
    QByteArray m_received;
    int m_client = -1;
};

}  // namespace qzsched::test
