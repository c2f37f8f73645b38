// The real krv-host's socket under a client that does not play by the rules: a hello or a request beyond what the
// host takes ends that connection at once instead of being buffered, a process and a bus client hold only so many
// connections, and at the descriptor limit the host waits before it tries again instead of spinning.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>

#include "HostFixture.h"
#include "simulator/HostProtocol.h"
#include "simulator/HostSocket.h"

using namespace zlt;
using namespace hosttest;

namespace {

// A connection of this process to the host's socket, as any program could open it; -1 when none.
int rawConnection(const QString& socketName) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!plant::wire::abstractAddress(socketName, &address, &length)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the host closed the connection within limitMs, reading what it said before into said.
bool endedByHost(int fd, int limitMs, QByteArray* said = nullptr) {
    QElapsedTimer timer;
    timer.start();
    char chunk[4096];
    for (;;) {
        const qint64 left = limitMs - timer.elapsed();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            if (said) said->append(chunk, qsizetype(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return true;
    }
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// An AddItems request for a group the caller does not hold, with count items (named, or with empty ids).
QByteArray addItemsRequest(int count, bool named = true) {
    plant::wire::Writer w;
    std::vector<OPCITEMDEF> items(static_cast<std::size_t>(count));
    if (named)
        for (auto& item : items) item.szItemID = QStringLiteral("/DeviceID/HART-101/Param/K1/Value");
    w << std::uint32_t(999) << plant::wire::Op::AddItems << items;
    return w.take();
}

// The host's CPU time so far (user and system), in clock ticks.
long long cpuTicks(qint64 pid) {
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // After the name: state is field 3, utime field 14 and stime field 15 of the whole line.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

class HostSocketLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        host.startServing();
        mine = bus.connect();
        const QDBusMessage asked =
            mine.call(QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::wire::kHostPath,
                                                     plant::wire::kHostInterface, plant::wire::kOpcSocketMethod));
        socketName = asked.arguments().value(0).toString();
        ASSERT_FALSE(socketName.isEmpty()) << asked.errorMessage().toStdString();
    }
    void TearDown() override {
        for (int fd : fds) ::close(fd);
    }
    int open() {
        const int fd = rawConnection(socketName);
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }

    TestBus bus;
    HostProcess host{bus};
    QDBusConnection mine{QString()};
    QString socketName;
    std::vector<int> fds;
};

// A frame longer than the host takes ends its connection before the host buffers it: a hello of 64 MB, a request
// beyond the request size, a request whose list holds more items than one call may; the host goes on serving.
TEST_F(HostSocketLimits, AnOversizedHelloOrRequestEndsItsConnection) {
    const int hello = open();
    ASSERT_GE(hello, 0);
    QByteArray head(4, '\0');
    const std::uint32_t huge = 64u << 20;
    for (int i = 0; i < 4; ++i) head[i] = char((huge >> (8 * i)) & 0xff);
    ASSERT_TRUE(sendAll(hello, head + char(plant::wire::FrameKind::Hello) + QByteArray(300, 'x')));
    QByteArray said;
    EXPECT_TRUE(endedByHost(hello, 5000, &said));
    EXPECT_TRUE(said.contains("too long")) << said.toStdString();

    const QDeadlineTimer deadline(20000);
    const struct {
        const char* what;
        QByteArray request;
    } oversized[] = {
        {"a request of 3 MB", addItemsRequest(60000)},
        {"a list of 20,000 items in a request under 1 MB", addItemsRequest(20000, false)},
    };
    for (const auto& c : oversized) {
        QString error;
        plant::wire::OpcSocket socket;
        ASSERT_TRUE(socket.open(socketName, mine.baseService(), deadline, &error)) << error.toStdString();
        QByteArray answer;
        EXPECT_FALSE(socket.call(c.request, &answer, deadline)) << c.what;
    }

    // A call of the usual size is served.
    QString error;
    plant::wire::OpcSocket socket;
    ASSERT_TRUE(socket.open(socketName, mine.baseService(), deadline, &error)) << error.toStdString();
    QByteArray answer;
    ASSERT_TRUE(socket.call(addItemsRequest(50), &answer, deadline));
    plant::wire::Reader reader(answer);
    HRESULT h = S_OK;
    reader >> h;
    EXPECT_EQ(h, RPC_E_DISCONNECTED);

    // The same limits hold for a request over the bus.
    QDBusMessage m = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::wire::kHostPath,
                                                    plant::wire::kHostInterface, "Opc");
    m << addItemsRequest(60000);
    EXPECT_EQ(mine.call(m, QDBus::Block, 20000).type(), QDBusMessage::ErrorMessage);
}

// One process holds only so many connections, and one bus client fewer; the ones beyond are refused at once.
TEST_F(HostSocketLimits, AProcessAndABusClientHoldOnlySoManyConnections) {
    const QDeadlineTimer deadline(20000);
    std::vector<std::unique_ptr<plant::wire::OpcSocket>> sockets;
    QString error;
    for (int i = 0; i < plant::HostService::kMaxConnectionsPerClient; ++i) {
        sockets.push_back(std::make_unique<plant::wire::OpcSocket>());
        ASSERT_TRUE(sockets.back()->open(socketName, mine.baseService(), deadline, &error)) << error.toStdString();
    }
    plant::wire::OpcSocket oneMore;
    EXPECT_FALSE(oneMore.open(socketName, mine.baseService(), deadline, &error));
    EXPECT_TRUE(error.contains("refused")) << error.toStdString();
    sockets.clear();
    // Two calls through the host's thread: it has seen those connections end.
    hostObjects(bus);
    hostObjects(bus);

    // Connections that never say hello: the process's share stays open, the rest are closed.
    constexpr int kExtra = 6;
    for (int i = 0; i < plant::HostService::kMaxConnectionsPerProcess + kExtra; ++i) ASSERT_GE(open(), 0);
    const auto ended = [&] {
        int n = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) ++n;
        }
        return n;
    };
    EXPECT_TRUE(eventually([&] { return ended() >= kExtra; }, 5000)) << ended();
    EXPECT_EQ(ended(), kExtra);
}

// At the descriptor limit the waiting connections cannot be taken: the host stops trying for a while instead of
// spinning, and takes new connections again once descriptors are free.
TEST_F(HostSocketLimits, AtTheDescriptorLimitTheHostWaitsInsteadOfSpinning) {
    const qint64 pid = host.pid();
    const int open_ =
        int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    ASSERT_GT(open_, 0);
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit), 0);
    rlimit tight = limit;
    tight.rlim_cur = rlim_t(open_ + 2);
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &tight, nullptr), 0);

    for (int i = 0; i < 8; ++i) ASSERT_GE(open(), 0);
    // Some are taken, the others wait in the socket's queue while the host has no descriptor for them.
    const long long before = cpuTicks(pid);
    ASSERT_GE(before, 0);
    QElapsedTimer window;
    window.start();
    eventually([] { return false; }, 800);  // the window in which a spinning host would burn its CPU
    const double seconds = double(cpuTicks(pid) - before) / double(::sysconf(_SC_CLK_TCK));
    EXPECT_LT(seconds, 0.2 * double(window.elapsed()) / 1000.0) << seconds << " s of CPU";

    // Descriptors come free: the host takes new connections again.
    for (int fd : fds) ::close(fd);
    fds.clear();
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr), 0);
    QString error;
    plant::wire::OpcSocket socket;
    EXPECT_TRUE(socket.open(socketName, mine.baseService(), QDeadlineTimer(10000), &error)) << error.toStdString();
}

}  // namespace
