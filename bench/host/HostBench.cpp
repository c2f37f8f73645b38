// What another process costs the programs: a synchronous read of 50 items (goal: under 10x the same read in process)
// and a HART frame written and read through krv-host (goal: under 3x the same two round trips of the same sizes over
// a bare Unix socket to another process; the in-process call in the counters), what that makes
// of a whole 120 s test run, and the memory of krv-host serving a plant of 500 devices. The host runs as its own
// process on a bus of the benchmark's own; the OPC calls take its socket, as the programs' do.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>

#include "bench/support/Figures.h"
#include "common/ItemCatalogue.h"
#include "platform/OpcDa.h"
#include "simulator/HostClient.h"
#include "simulator/HostProtocol.h"
#include "simulator/Plant.h"

using namespace zlt;

namespace {

QByteArray plantOf500Devices() {
    QByteArray json = "{\"devices\": [";
    for (int i = 0; i < 500; ++i)
        json += QStringLiteral(
                    "%1{\"id\": \"D%2\", \"tag\": \"T%2\", \"protocol\": \"%3\", \"deviceType\": %4, \"swRev\": %5, "
                    "\"cpType\": 50, \"cpSwRev\": 4.0, \"hartDeviceId\": %2, \"serialNumber\": %2, "
                    "\"test\": {\"loggedRuns\": 10}}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(i % 3 ? "HART" : "FF")
                    .arg(i % 3 ? 36 : 43)
                    .arg(i % 3 ? "6.0" : "570")
                    .toUtf8();
    return json + "]}";
}

// krv-host on a bus of its own, serving the 500-device plant.
struct Host {
    QTemporaryDir dir;
    QProcess daemon;
    QProcess host;
    QString address;
    std::shared_ptr<plant::Plant> twin;  // the same plant in this process, for the in-process calls
    std::shared_ptr<plant::HostClient> client;
    QString error;

    bool start() {
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) return fail("no dbus-daemon");
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        const QString plantFile = dir.filePath("plant.json");
        QFile f(plantFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(plantOf500Devices()) < 0) return fail("no plant file");
        f.close();
        twin = plant::Plant::fromFile(plantFile, &error);
        if (!twin) return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        env.insert("ZLT_DATA_DIR", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QDir(QCoreApplication::applicationDirPath()).filePath("../host/krv-host"),
                   {"--no-window", plantFile});
        if (!host.waitForStarted(5000)) return fail("krv-host cannot be started");
        QDBusConnection bus = QDBusConnection::connectToBus(address, "bench");
        QElapsedTimer timer;
        timer.start();
        while (!bus.interface()->isServiceRegistered(plant::wire::kHostBusName))
            if (timer.elapsed() > 10000)
                return fail("krv-host does not serve");
            else
                QThread::msleep(10);
        client = plant::HostClient::connect(bus, &error);
        return client != nullptr;
    }
    bool fail(const char* why) {
        error = QString::fromLatin1(why);
        return false;
    }
    void stop() {
        client.reset();
        host.terminate();
        host.waitForFinished(5000);
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    // Resident memory of krv-host in MB.
    double hostMemoryMb() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(host.processId()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').at(0).toDouble() / 1024;
        return -1;
    }
};

Host* g_host = nullptr;

// One group of one device's items on a server, as a program holds it.
struct Group {
    ComPtr<IOPCServer> server;
    ComPtr<IOPCSyncIO> sync;
    std::vector<OPCHANDLE> handles;

    Group(bool remote, const std::vector<QString>& ids) {
        ComPtr<IUnknown> unk;
        if (remote) {
            g_host->client->createOpcServer(unk.put());
        } else {
            plant::activatePlantServer(g_host->twin, unk.put());
        }
        unk.queryInterface(&server);
        OPCHANDLE h = 0;
        ComPtr<IUnknown> group;
        server->AddGroup("BENCH", false, 1000, 1, nullptr, nullptr, 0, &h, nullptr, IOPCItemMgt::iid, group.put());
        ComPtr<IOPCItemMgt> mgt;
        group.queryInterface(&mgt);
        group.queryInterface(&sync);
        std::vector<OPCITEMDEF> defs(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) defs[i].szItemID = ids[i];
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        mgt->AddItems(defs, &results, &errors);
        for (const auto& r : results) handles.push_back(r.hServer);
    }
};

// Seconds per iteration of the last in-process run of each benchmark, for the ratios.
std::map<std::string, double> g_inProcess;

void report(benchmark::State& state, const std::string& name, double seconds) {
    if (state.range(0) == 0) {
        g_inProcess[name] = seconds;
    } else if (g_inProcess.count(name) && g_inProcess[name] > 0) {
        state.counters["remote_over_in_process"] = seconds / g_inProcess[name];
    }
}

void BM_SyncRead50Items(benchmark::State& state) {
    std::vector<QString> ids;
    for (const auto& item : ItemCatalogue::builtIn().items()) {
        const QString id = g_host->twin->itemId("D1", item.itemName);
        if (!id.isEmpty() && ids.size() < 50) ids.push_back(id);
    }
    Group g(state.range(0) != 0, ids);
    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g.sync->Read(OPC_DS_DEVICE, g.handles, &states, &errors);
        benchmark::DoNotOptimize(states.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(state, "read", seconds / double(state.iterations()));
    if (state.range(0) != 0) state.counters["over_the_hosts_socket"] = g_host->client->direct() ? 1 : 0;
}
BENCHMARK(BM_SyncRead50Items)->Arg(0)->Arg(1)->ArgName("remote")->Unit(benchmark::kMicrosecond)->Repetitions(3);

// What the bus daemon costs a call: an empty call (the bus's own Ping) to the host's process and its answer over
// the bus. The programs' OPC calls take the host's socket instead.
void BM_BusRoundTrip(benchmark::State& state) {
    QDBusConnection& bus = g_host->client->bus();
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(g_host->client->hostName(), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    for (auto _ : state)
        if (bus.call(ping, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("the host did not answer");
            break;
        }
}
BENCHMARK(BM_BusRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void BM_HartFrameRoundTrip(benchmark::State& state) {
    Group g(state.range(0) != 0, {g_host->twin->itemId("D1", plant::kFrameItemName)});
    std::vector<HRESULT> errors;
    std::vector<OPCITEMSTATE> states;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The progress question of the run thread: the command written, the answer read back.
        g.sync->Write(g.handles, {Variant::fromBytes({0xFC, 0x01, 0x08, 0x00})}, &errors);
        g.sync->Read(OPC_DS_CACHE, g.handles, &states, &errors);
        benchmark::DoNotOptimize(states.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    report(state, "frame", seconds);
    // A 120 s test run: about 70 frame round trips (start, a progress question every 2 s, results).
    state.counters["share_of_a_120s_run_percent"] = 70 * seconds / 120 * 100;
}
BENCHMARK(BM_HartFrameRoundTrip)->Arg(0)->Arg(1)->ArgName("remote")->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The outside baseline of the frame round trip: the same two calls as bare round trips over a Unix stream socket to
// another process (a forked echo), each request and answer of the size the host's socket carries for it (the write:
// 32 bytes asked, 17 answered; the read: 22 asked, 51 answered; as seen on the socket with strace).
constexpr std::pair<int, int> kFrameCalls[] = {{32, 17}, {22, 51}};

bool readFully(int fd, char* buffer, int size) {
    for (int got = 0; got < size;) {
        const ssize_t n = ::read(fd, buffer + got, std::size_t(size - got));
        if (n <= 0) return false;
        got += int(n);
    }
    return true;
}
bool writeFully(int fd, const char* buffer, int size) {
    for (int put = 0; put < size;) {
        const ssize_t n = ::write(fd, buffer + put, std::size_t(size - put));
        if (n <= 0) return false;
        put += int(n);
    }
    return true;
}

void BM_BareUnixSocketRoundTrip(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    char buffer[64] = {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        for (bool open = true; open;)
            for (const auto& [request, answer] : kFrameCalls)
                if (!readFully(fds[1], buffer, request) || !writeFully(fds[1], buffer, answer)) open = false;
        ::_exit(0);
    }
    ::close(fds[1]);
    for (auto _ : state)
        for (const auto& [request, answer] : kFrameCalls)
            if (!writeFully(fds[0], buffer, request) || !readFully(fds[0], buffer, answer)) {
                state.SkipWithError("the echo process did not answer");
                break;
            }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareUnixSocketRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_HostMemoryWith500Devices(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_host->hostMemoryMb());
    state.counters["krv_host_rss_mb"] = g_host->hostMemoryMb();
}
BENCHMARK(BM_HostMemoryWith500Devices)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Host host;
    if (!host.start()) {
        std::fprintf(stderr, "The host cannot be started: %s\n", qPrintable(host.error));
        host.stop();
        return 1;
    }
    g_host = &host;
    zltbench::initialize(&argc, argv);
    zltbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    zltbench::printRatio(reporter, "sync read of 50 items through krv-host", "BM_SyncRead50Items/remote:1",
                         "BM_SyncRead50Items/remote:0", "in process", 10);
    zltbench::printRatio(reporter, "  for comparison, an empty call through the bus daemon", "BM_BusRoundTrip",
                         "BM_SyncRead50Items/remote:0", "the read in process", 0);
    zltbench::printRatio(reporter, "a HART frame written and read through krv-host", "BM_HartFrameRoundTrip/remote:1",
                         "BM_BareUnixSocketRoundTrip", "bare Unix-socket round trips of the same sizes", 3);
    benchmark::Shutdown();
    g_host = nullptr;
    host.stop();
    return 0;
}
