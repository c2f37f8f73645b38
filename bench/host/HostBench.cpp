// What another process costs the programs: a synchronous read of 50 items (goal: under 10x the same read in process)
// and a HART frame written and read through krv-host (goal: under 3x the same two round trips of the same sizes over
// a bare Unix socket to another process; the in-process call in the counters), what that makes
// of a whole 120 s test run, and the memory of krv-host serving a plant of 500 devices. The host runs as its own
// process on a bus of the benchmark's own; the OPC calls take its socket, as the programs' do.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <QScopeGuard>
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

QByteArray plantOfDevices(int count) {
    QByteArray json = "{\"devices\": [";
    for (int i = 0; i < count; ++i)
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
        if (!f.open(QIODevice::WriteOnly) || f.write(plantOfDevices(500)) < 0) return fail("no plant file");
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

// krv-host on a plant of `devices` devices, with its window (on the minimal platform, which paints as a screen
// would): from exec to the window first painted, a value written to one device until the kept state on disk holds
// it, and SIGTERM until the process has ended; its peak memory (VmHWM) before the SIGTERM.
struct LargePlant {
    double paintMs = -1, savedMs = -1, endedMs = -1, peakMiB = -1;
    QString error;
};

std::uint64_t fileIdentity(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return std::uint64_t(st.st_ino) * 1000003u + std::uint64_t(st.st_mtim.tv_nsec) + std::uint64_t(st.st_size);
}

LargePlant measureLargePlant(int devices) {
    LargePlant out;
    QTemporaryDir dir;
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) {
        out.error = QStringLiteral("no dbus-daemon");
        return out;
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    const QString plantFile = dir.filePath("plant.json");
    {
        QFile f(plantFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(plantOfDevices(devices)) < 0) {
            out.error = QStringLiteral("no plant file");
            return out;
        }
    }
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("ZLT_DATA_DIR", dir.path());
    env.insert("QT_QPA_PLATFORM", "minimal");
    env.insert("ZLT_REPORT_FIRST_PAINT", "1");
    host.setProcessEnvironment(env);
    host.setReadChannel(QProcess::StandardError);
    const auto finish = [&] {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(10000);
        }
        daemon.terminate();
        daemon.waitForFinished(5000);
    };
    QElapsedTimer timer;
    timer.start();
    host.start(QDir(QCoreApplication::applicationDirPath()).filePath("../host/krv-host"), {plantFile});
    QByteArray err;
    // A large plant takes a while to make on a busy machine: its figure is better than none.
    while (timer.elapsed() < 300000 && !err.contains("first-paint")) {
        if (!host.waitForReadyRead(100) && host.state() == QProcess::NotRunning) break;
        err += host.readAllStandardError();
    }
    if (!err.contains("first-paint")) {
        out.error = QStringLiteral("no window painted: ") + QString::fromLocal8Bit(err.right(500));
        finish();
        return out;
    }
    out.paintMs = double(timer.nsecsElapsed()) / 1e6;

    // A value written to one device through the host's socket, as a program writes it.
    // The change is kept when the state, or (a large plant's) the journal of changes beside it, holds the value: a
    // large plant's whole state written meanwhile in the background is no sign of it. The state is read again only
    // when it was replaced.
    const QString state = dir.filePath("krv-plant-state.json");
    const QString journal = state + QStringLiteral(".changes");
    const QByteArray written = "\"STIFFNESS_LIMIT_SETPOINT\":\"0.123";
    const auto holds = [&](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(written);
    };
    std::uint64_t stateSeen = fileIdentity(state);
    const auto kept = [&] {
        if (holds(journal)) return true;
        const std::uint64_t now = fileIdentity(state);
        if (now == stateSeen) return false;
        stateSeen = now;
        return holds(state);
    };
    // A connection of its own for each plant: a name already taken would give the earlier bus's connection.
    const QString connection = QStringLiteral("bench-large-%1").arg(devices);
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connection); });
    QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
    QString error;
    auto client = plant::HostClient::connect(bus, &error);
    if (!client) {
        out.error = QStringLiteral("no client: ") + error;
        finish();
        return out;
    }
    {
        ComPtr<IUnknown> unk;
        client->createOpcServer(unk.put());
        ComPtr<IOPCServer> server;
        unk.queryInterface(&server);
        OPCHANDLE h = 0;
        ComPtr<IUnknown> group;
        server->AddGroup("BENCH", false, 1000, 1, nullptr, nullptr, 0, &h, nullptr, IOPCItemMgt::iid, group.put());
        ComPtr<IOPCItemMgt> mgt;
        group.queryInterface(&mgt);
        ComPtr<IOPCSyncIO> sync;
        group.queryInterface(&sync);
        // The twin of the plant names the item as the host does.
        auto twin = plant::Plant::fromFile(plantFile, &error);
        std::vector<OPCITEMDEF> defs(1);
        defs[0].szItemID =
            twin ? twin->itemId(QStringLiteral("D1"), QStringLiteral("STIFFNESS_LIMIT_SETPOINT")) : QString();
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        mgt->AddItems(defs, &results, &errors);
        if (kept()) {
            out.error = QStringLiteral("the value was kept before it was written");
            finish();
            return out;
        }
        QElapsedTimer saved;
        saved.start();
        if (results.empty() || sync->Write({results[0].hServer}, {Variant::fromR4(0.123f)}, &errors) != S_OK) {
            out.error = QStringLiteral("the write was refused");
            finish();
            return out;
        }
        bool isKept = false;
        while (saved.elapsed() < 60000 && !(isKept = kept())) QThread::msleep(5);
        if (isKept) out.savedMs = double(saved.nsecsElapsed()) / 1e6;
    }
    client.reset();
    QFile status(QStringLiteral("/proc/%1/status").arg(host.processId()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) out.peakMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    QElapsedTimer ended;
    ended.start();
    ::kill(pid_t(host.processId()), SIGTERM);
    if (host.waitForFinished(60000)) out.endedMs = double(ended.nsecsElapsed()) / 1e6;
    finish();
    return out;
}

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

    // The largest plant, and a tenth of it for its growth. Taken on a machine shared with other work: read the growth
    // more than the times.
    constexpr int kLargest = 110000;
    constexpr double kPaintGoalMs = 5000, kSavedGoalMs = 1000, kEndedGoalMs = 1000;
    const LargePlant tenth = measureLargePlant(kLargest / 10);
    const LargePlant whole = measureLargePlant(kLargest);
    for (const auto& [label, figures] :
         {std::pair{"a tenth (11,000 devices)", &tenth}, std::pair{"110,000 devices", &whole}}) {
        if (!figures->error.isEmpty()) {
            std::printf("  krv-host with %s: NOT measured: %s\n", label, qPrintable(figures->error));
            continue;
        }
        std::printf(
            "  krv-host with %s: window painted %.0f ms (goal under %.0f ms: %s); a change kept on disk "
            "%.0f ms after the write (goal under %.0f ms: %s); SIGTERM to ended %.0f ms (goal under %.0f ms: "
            "%s); peak %.0f MiB\n",
            label, figures->paintMs, kPaintGoalMs,
            zltbench::verdict(figures->paintMs >= 0 && figures->paintMs < kPaintGoalMs), figures->savedMs, kSavedGoalMs,
            zltbench::verdict(figures->savedMs >= 0 && figures->savedMs < kSavedGoalMs), figures->endedMs, kEndedGoalMs,
            zltbench::verdict(figures->endedMs >= 0 && figures->endedMs < kEndedGoalMs), figures->peakMiB);
    }
    if (tenth.error.isEmpty() && whole.error.isEmpty() && tenth.paintMs > 0)
        std::printf("  its growth per x10 devices: paint x%.1f, change kept x%.1f (for information)\n",
                    whole.paintMs / tenth.paintMs, tenth.savedMs > 0 ? whole.savedMs / tenth.savedMs : 0.0);
    return 0;
}
