// A program's OPC calls to krv-host over a stream socket of the host's own, beside the session bus. A call through
// the bus daemon takes two hops and two marshallings more than the call itself costs; the socket carries the same
// requests and answers (HostProtocol.h) straight to the host's service thread. Everything else (the host's name,
// callbacks, audit events, the device export) stays on the bus, and a client whose socket cannot be had calls over
// the bus as before.
//
// A connection begins with a hello naming the client's unique bus name; the host takes it only from a process of its
// own user that owns that name, so the socket's calls are that bus client's (its objects, its callbacks, its end).
// Frames: a request is a 32-bit length, a kind byte and the payload; an answer is a 32-bit length, a status byte and
// the payload. Posted requests (releases) get no answer.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <cstdint>

namespace plant::wire {

// The host's bus method that names its socket (an abstract socket name; empty when it has none).
inline const QString kOpcSocketMethod = QStringLiteral("OpcSocket");

enum class FrameKind : std::uint8_t { Hello = 1, Call, Post };
enum class FrameStatus : std::uint8_t { Ok = 0, Refused };

// No answer of the protocol comes near this; a longer frame is a damaged stream.
constexpr std::uint32_t kMaxFrame = 64u << 20;
// What the host takes in one frame: a hello carries a bus name (at most 255 bytes), a request the items and values
// of one call. A longer frame ends the connection before the host buffers it.
constexpr std::uint32_t kMaxHelloFrame = 1 + 255;
constexpr std::uint32_t kMaxRequestFrame = 1 + (1u << 20);

// The socket address of an abstract name (no file on disk); false for a name that does not fit.
bool abstractAddress(const QString& name, sockaddr_un* address, socklen_t* length);

// One frame: length, kind or status byte, payload.
QByteArray frame(std::uint8_t head, const QByteArray& payload);

// Takes one whole frame off the front of buffer. False while the frame is incomplete; damaged is set when the
// stream cannot be read on (a frame longer than maxLength, head byte included, or without its head byte).
bool takeFrame(QByteArray& buffer, std::uint8_t* head, QByteArray* payload, bool* damaged,
               std::uint32_t maxLength = kMaxFrame);

// The client's end of one connection. Calls are made one at a time by the owner (HostClient serialises them).
class OpcSocket {
public:
    OpcSocket() = default;
    ~OpcSocket() { close(); }
    OpcSocket(const OpcSocket&) = delete;
    OpcSocket& operator=(const OpcSocket&) = delete;

    // Connects to the host's socket and introduces the client by its bus name; false, with the reason, when the
    // socket cannot be reached, is not of this user, or the host refuses the name.
    bool open(const QString& socketName, const QString& busName, QDeadlineTimer deadline, QString* error);
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // A request and its answer; false (and the connection closed) when the host did not answer by the deadline,
    // went away or refused the request as damaged.
    bool call(const QByteArray& request, QByteArray* answer, QDeadlineTimer deadline);
    // A request without an answer; false (and the connection closed) when it could not be sent.
    bool post(const QByteArray& request, QDeadlineTimer deadline);

private:
    bool writeAll(const QByteArray& bytes, QDeadlineTimer deadline);
    bool readAnswer(std::uint8_t* status, QByteArray* payload, QDeadlineTimer deadline);

    int m_fd = -1;
    QByteArray m_in;  // what was read past the last answer (nothing, in a sound stream)
};

}  // namespace plant::wire
