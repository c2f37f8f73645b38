// What a program reads from krv-host's socket: a stream of frames (a 32-bit length, a status byte, the answer), and
// in each answer the values the calls decode (results, item states, values, the server's status, callbacks). Read
// as the stream comes, in any pieces, the frames are the same as read at once and each is its bytes again; a
// damaged stream is told, never read past; no answer, however it lies about its lists, crashes or makes the reader
// hold more than it was given.
//
// The first two bytes give the sizes of the pieces the stream arrives in (1 to 256 bytes); the rest is the stream.
#include "fuzz/FuzzSupport.h"
#include "simulator/HostProtocol.h"
#include "simulator/HostSocket.h"

using namespace plant;

namespace {

struct Frame {
    std::uint8_t head = 0;
    QByteArray payload;
    bool operator==(const Frame&) const = default;
};

// Frames taken off a buffer fed in pieces; damaged once the stream cannot be read on.
std::vector<Frame> readFrames(const QByteArray& stream, int first, int second, bool* damaged) {
    std::vector<Frame> frames;
    QByteArray buffer;
    qsizetype at = 0;
    *damaged = false;
    for (int piece = 0; at < stream.size() && !*damaged; ++piece) {
        const qsizetype size = piece % 2 == 0 ? first : second;
        buffer.append(stream.mid(at, size));
        at += size;
        Frame f;
        while (!*damaged && wire::takeFrame(buffer, &f.head, &f.payload, damaged)) frames.push_back(f);
    }
    return frames;
}

// The answers' values, read as the calls read them: whatever the bytes, the reader stops at their end.
template <typename T>
void readAs(const QByteArray& payload) {
    wire::Reader in(payload);
    std::int32_t result = 0;
    T value{};
    in >> result >> value;
    in.atEndOk();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const QByteArray stream = zltfuzz::bytes(data + 2, size - 2);
    bool damagedInPieces = false, damagedAtOnce = false;
    const std::vector<Frame> inPieces = readFrames(stream, data[0] + 1, data[1] + 1, &damagedInPieces);
    const std::vector<Frame> atOnce = readFrames(stream, int(stream.size()) + 1, 1, &damagedAtOnce);
    zltfuzz::check(inPieces == atOnce && damagedInPieces == damagedAtOnce, "frames differ with the pieces",
                   QStringLiteral("%1 frames in pieces, %2 at once").arg(inPieces.size()).arg(atOnce.size()));

    QByteArray again;
    for (const Frame& f : atOnce) again += wire::frame(f.head, f.payload);
    zltfuzz::check(stream.startsWith(again), "a frame is not its own bytes");
    // Only a damaged stream, or an unfinished last frame, leaves bytes unread.
    const qsizetype left = stream.size() - again.size();
    zltfuzz::check(damagedAtOnce || left < 4 ||
                       std::uint64_t(left) < 4 + (std::uint64_t(std::uint8_t(stream[again.size()])) |
                                                  std::uint64_t(std::uint8_t(stream[again.size() + 1])) << 8 |
                                                  std::uint64_t(std::uint8_t(stream[again.size() + 2])) << 16 |
                                                  std::uint64_t(std::uint8_t(stream[again.size() + 3])) << 24),
                   "a whole frame was left unread");

    for (const Frame& f : atOnce) {
        readAs<std::vector<zlt::OPCITEMRESULT>>(f.payload);
        readAs<std::vector<zlt::OPCITEMSTATE>>(f.payload);
        readAs<std::vector<zlt::Variant>>(f.payload);
        readAs<std::vector<std::int32_t>>(f.payload);
        readAs<zlt::OPCSERVERSTATUS>(f.payload);
        readAs<QString>(f.payload);
        wire::Reader callback(f.payload);
        wire::CallbackMessage message;
        callback >> message;
    }
    return 0;
}
