#include "simulator/HostSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace plant::wire {

namespace {

// How long a call looks for its answer before it sleeps: the host answers most requests well within it, and a call
// that waits longer (a silent device) spins only this once.
constexpr std::chrono::microseconds kAnswerSpin(250);

void putLength(char* out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out[i] = char((n >> (8 * i)) & 0xff);
}

std::uint32_t getLength(const char* in) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(std::uint8_t(in[i])) << (8 * i);
    return n;
}

// Waits until fd is ready for events or the deadline passes; false on the deadline or an error.
bool waitFor(int fd, short events, QDeadlineTimer deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const qint64 left = deadline.remainingTime();
        const int n = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

bool abstractAddress(const QString& name, sockaddr_un* address, socklen_t* length) {
    const QByteArray bytes = name.toUtf8();
    if (bytes.isEmpty() || std::size_t(bytes.size()) + 1 > sizeof(address->sun_path)) return false;
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The leading NUL makes the name abstract: it lives as long as the host's socket and leaves nothing behind.
    std::memcpy(address->sun_path + 1, bytes.constData(), std::size_t(bytes.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(bytes.size()));
    return true;
}

QByteArray frame(std::uint8_t head, const QByteArray& payload) {
    QByteArray out(5 + payload.size(), Qt::Uninitialized);
    putLength(out.data(), std::uint32_t(payload.size() + 1));
    out[4] = char(head);
    std::memcpy(out.data() + 5, payload.constData(), std::size_t(payload.size()));
    return out;
}

bool takeFrame(QByteArray& buffer, std::uint8_t* head, QByteArray* payload, bool* damaged, std::uint32_t maxLength) {
    *damaged = false;
    if (buffer.size() < 4) return false;
    const std::uint32_t length = getLength(buffer.constData());
    if (length == 0 || length > maxLength) {
        *damaged = true;
        return false;
    }
    if (std::uint64_t(buffer.size()) < 4 + std::uint64_t(length)) return false;
    *head = std::uint8_t(buffer[4]);
    *payload = buffer.mid(5, qsizetype(length) - 1);
    buffer.remove(0, qsizetype(length) + 4);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------

bool OpcSocket::open(const QString& socketName, const QString& busName, QDeadlineTimer deadline, QString* error) {
    close();
    sockaddr_un address;
    socklen_t length = 0;
    if (!abstractAddress(socketName, &address, &length)) {
        *error = QStringLiteral("the host named no usable socket");
        return false;
    }
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int e = errno;
        if (e != EINPROGRESS && e != EAGAIN) {
            *error = QString::fromLocal8Bit(std::strerror(e));
            close();
            return false;
        }
        int soError = 0;
        socklen_t soLength = sizeof(soError);
        if (!waitFor(m_fd, POLLOUT, deadline) || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0 ||
            soError != 0) {
            *error = soError ? QString::fromLocal8Bit(std::strerror(soError)) : QStringLiteral("no answer");
            close();
            return false;
        }
    }
    // Only a host of this user is told anything: an abstract name can be taken by anyone.
    ucred peer{};
    socklen_t peerLength = sizeof(peer);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::geteuid()) {
        *error = QStringLiteral("the socket is not the host's");
        close();
        return false;
    }
    std::uint8_t status = 0;
    QByteArray payload;
    if (!writeAll(frame(std::uint8_t(FrameKind::Hello), busName.toUtf8()), deadline) ||
        !readAnswer(&status, &payload, deadline)) {
        *error = QStringLiteral("the host did not answer on its socket");
        close();
        return false;
    }
    if (status != std::uint8_t(FrameStatus::Ok)) {
        *error = QStringLiteral("the host refused the connection: %1").arg(QString::fromUtf8(payload));
        close();
        return false;
    }
    return true;
}

void OpcSocket::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_in.clear();
}

bool OpcSocket::writeAll(const QByteArray& bytes, QDeadlineTimer deadline) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(m_fd, p, std::size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(m_fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool OpcSocket::readAnswer(std::uint8_t* status, QByteArray* payload, QDeadlineTimer deadline) {
    char chunk[16384];
    // Most answers come within a short while: looked for first without sleeping, since waking a thread that slept
    // costs more than the host's whole answer to a small request.
    const auto spinUntil = std::chrono::steady_clock::now() + kAnswerSpin;
    bool spinning = true;
    for (;;) {
        bool damaged = false;
        if (takeFrame(m_in, status, payload, &damaged)) return true;
        if (damaged) return false;
        const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            m_in.append(chunk, qsizetype(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (spinning && std::chrono::steady_clock::now() < spinUntil) continue;
            spinning = false;
            if (!waitFor(m_fd, POLLIN, deadline)) return false;
        } else {
            return false;  // the host closed its end, or the connection broke
        }
    }
}

bool OpcSocket::call(const QByteArray& request, QByteArray* answer, QDeadlineTimer deadline) {
    if (m_fd < 0) return false;
    std::uint8_t status = 0;
    if (!writeAll(frame(std::uint8_t(FrameKind::Call), request), deadline) || !readAnswer(&status, answer, deadline) ||
        status != std::uint8_t(FrameStatus::Ok)) {
        // A late answer would be taken for the next call's: the connection is not used again.
        close();
        return false;
    }
    return true;
}

bool OpcSocket::post(const QByteArray& request, QDeadlineTimer deadline) {
    if (m_fd < 0) return false;
    if (!writeAll(frame(std::uint8_t(FrameKind::Post), request), deadline)) {
        close();
        return false;
    }
    return true;
}

}  // namespace plant::wire
