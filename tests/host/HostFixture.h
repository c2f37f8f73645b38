// A session bus of the test's own (a dbus-daemon on a socket in a temporary folder), the real krv-host started on
// it, and the plant's server reached through a host in this process, as a program in another process reaches it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "host/HostService.h"
#include "host/LaunchControl.h"
#include "simulator/HostClient.h"
#include "simulator/HostProtocol.h"
#include "simulator/Plant.h"
#include "tests/simulator/PlantFixture.h"
#include "tests/support/ProgramEnd.h"

namespace hosttest {

using namespace zlt;

// Polls (real time, bounded) until pred holds.
inline bool eventually(const std::function<bool()>& pred, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// This test program run again for one of its disabled tests, as a second program would run; the extra variables
// go into its environment (ZLT_KEEP_TEST_ENV keeps the folders they name). Started and running.
class ChildRun {
public:
    ChildRun(const QString& test, const QProcessEnvironment& env) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
        EXPECT_TRUE(m_process.waitForStarted(5000)) << test.toStdString();
    }
    ~ChildRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Waits for a line of its output that contains text.
    bool waitForOutput(const QByteArray& text, int limitMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(text)) {
            if (timer.elapsed() > limitMs || m_process.state() == QProcess::NotRunning) return false;
            m_process.waitForReadyRead(50);
            m_output += m_process.readAll();
        }
        return true;
    }
    // Waits for the end and tells whether its one test ran and passed.
    bool passed(int limitMs = 60000) {
        if (m_process.state() != QProcess::NotRunning) m_process.waitForFinished(limitMs);
        m_output += m_process.readAll();
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 &&
               m_output.contains("[  PASSED  ] 1 test");
    }
    void kill() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    std::string output() const { return m_output.toStdString(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

class TestBus {
public:
    TestBus() {
        if (!m_root.isValid()) return;
        QDir(m_root.path()).mkpath(QStringLiteral("data"));
        QDir(m_root.path()).mkpath(QStringLiteral("config"));
        const QString conf = path(QStringLiteral("bus.conf"));
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig>"
                               "<type>session</type><listen>unix:path=%1</listen>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                               "eavesdrop=\"true\"/><allow own=\"*\"/>"
                               "</policy></busconfig>")
                    .arg(path(QStringLiteral("socket")))
                    .toUtf8());
        f.close();
        address = QStringLiteral("unix:path=") + path(QStringLiteral("socket"));
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + conf,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) return;
        m_ok = true;
    }
    ~TestBus() {
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    bool ok() const { return m_ok; }
    QString path(const QString& name) const { return QDir(m_root.path()).filePath(name); }

    // The test program's configuration on this bus asks for its debug lines too, for tests that read them.
    bool logDebugLines() const {
        QFile registry(path(QStringLiteral("config/registry.ini")));
        if (!registry.open(QIODevice::WriteOnly)) return false;
        return registry.write(
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel Systems\\Korvane\\PLIVON\\Operations\\Quazle]\n"
                   "LogLevel=dword:00000004\n") > 0;
    }

    // A new connection of this process to the bus, with a unique name of its own.
    QDBusConnection connect() {
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_connections << name;
        return QDBusConnection::connectToBus(address, name);
    }
    void disconnect(const QDBusConnection& bus) {
        m_connections.removeAll(bus.name());
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // What a process started on this bus sees: the bus as its session bus, and the test's data folder.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("ZLT_DATA_DIR"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("ZLT_CONFIG_DIR"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // The same with a runtime folder of the test's own, so that the programs' launch locks never meet another
    // test's.
    QProcessEnvironment environmentWithOwnRuntime() const {
        const QString runtime = path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return env;
    }
    // The same without a display, as the headless programs run.
    QProcessEnvironment headlessEnvironment() const {
        QProcessEnvironment env = environmentWithOwnRuntime();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    QString address;

private:
    QTemporaryDir m_root;
    QProcess m_daemon;
    bool m_ok = false;
    QStringList m_connections;
};

// The kept state of one device in krv-host's state file; empty when there is none.
inline QJsonObject keptDevice(const TestBus& bus, const QString& id) {
    const QJsonObject root = QJsonDocument::fromJson(readFile(bus.path("data/krv-plant-state.json"))).object();
    for (const QJsonValue& d : root.value("devices").toArray())
        if (d.toObject().value("id").toString() == id) return d.toObject();
    return {};
}

// The real krv-host on a test bus.
class HostProcess {
public:
    explicit HostProcess(TestBus& bus) : m_bus(bus) {}
    // Ended as the system ends it, and its sanitizer reports read.
    ~HostProcess() {
        const QString problem =
            zlt::test::endProgram(m_process, QStringLiteral("krv-host"), [this] { return output(); });
        if (!problem.isEmpty()) ADD_FAILURE() << problem.toStdString();
    }

    // What it starts with instead of the bus's environment.
    void setEnvironment(const QProcessEnvironment& env) { m_env = env; }
    void start(const QStringList& args = {QStringLiteral("--no-window")}) {
        m_process.setProcessEnvironment(m_env.isEmpty() ? m_bus.environment() : m_env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(ZLT_KRV_HOST_EXE), args);
        ASSERT_TRUE(m_process.waitForStarted(5000));
    }
    // Starts it and waits until it serves the bus.
    void startServing(const QStringList& args = {QStringLiteral("--no-window")}) {
        start(args);
        QDBusConnection probe = m_bus.connect();
        ASSERT_TRUE(eventually([&] { return probe.interface()->isServiceRegistered(plant::wire::kHostBusName); }))
            << output().toStdString();
        m_bus.disconnect(probe);
    }
    // Waits for the end; the exit code, or -1 when it did not end in time.
    int waitForExit(int limitMs = 10000) {
        if (!m_process.waitForFinished(limitMs)) return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Waits for the end, however it came (a signal's default action included); false when it did not end in time.
    bool waitForEnd(int limitMs) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(limitMs);
    }
    void terminate() { m_process.terminate(); }
    void kill() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    QString output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    qint64 pid() const { return m_process.processId(); }

private:
    TestBus& m_bus;
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_output;
};

// A program of the build started by the test, with its output gathered as it comes.
class ProgramRun {
public:
    ProgramRun(const QString& exe, const QProcessEnvironment& env) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(exe, {});
        EXPECT_TRUE(m_process.waitForStarted(5000));
    }
    // Ended as the system ends it, and its sanitizer reports read.
    ~ProgramRun() {
        const QString problem =
            zlt::test::endProgram(m_process, QFileInfo(m_process.program()).fileName(), [this] { return output(); });
        if (!problem.isEmpty()) ADD_FAILURE() << problem.toStdString();
    }
    QString output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // Waits (real time, bounded) for output that matches.
    bool waitForOutput(const QRegularExpression& pattern, int limitMs) {
        return eventually([&] { return pattern.match(output()).hasMatch(); }, limitMs);
    }
    bool waitForOutput(const QString& text, int limitMs) {
        return eventually([&] { return output().contains(text); }, limitMs);
    }
    bool waitForEnd(int limitMs) {
        return eventually([&] { return m_process.state() == QProcess::NotRunning; }, limitMs);
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_output;
};

// Asks the host serving the bus to launch a program for a device, as its Verify button does: the answer (empty, or
// what went wrong).
inline QString launchOnHost(TestBus& bus, const QString& progId, const QString& tag) {
    QDBusConnection caller = bus.connect();
    QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::kLaunchControlPath,
                                                       "zlt.KrvHostLauncher", "Launch");
    call << progId << tag;
    const QDBusMessage reply = caller.call(call, QDBus::Block, 30000);
    bus.disconnect(caller);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toString()
                                                      : QStringLiteral("call failed: ") + reply.errorMessage();
}

// Writes the data folder's schedule store with a Run Once task for each device at the current minute, so that the
// scheduler started next runs them at once. A minute with less than 20 s left is waited out first, so the tasks are
// not stale before the scheduler reads them. False when not written.
inline bool storeRunOnceTasksNow(TestBus& bus, const std::vector<plant::DeviceConfig>& devices) {
    if (QTime::currentTime().second() >= 40) eventually([] { return QTime::currentTime().second() < 5; }, 25000);
    const QDateTime now = QDateTime::currentDateTime();
    QString tasks;
    for (const plant::DeviceConfig& device : devices)
        tasks += QStringLiteral(
                     "<Device KRVTag=\"%1\" KRVId=\"%2\" PlantServer=\"\" Protocol=\"%6\" Manufacturer=\"%3\" "
                     "TaskType=\"0\" DeviceOutput=\"0\" FrequencyValue=\"4\" ScheduledTime=\"%4,%5,0\" "
                     "TestName=\"Once\" Note=\"\" AutoGenerateReportStatus=\"0\"/>")
                     .arg(device.tag, plant::Plant::krvId(device), device.manufacturer,
                          now.toString(QStringLiteral("HH:mm")), now.toString(QStringLiteral("M/d/yyyy")),
                          device.protocol == plant::Protocol::HART ? QStringLiteral("HART") : QStringLiteral("FF"));
    const QByteArray store =
        QStringLiteral(
            "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices>%1</Devices>"
            "<GeneralInformation/></ScheduledInformation>")
            .arg(tasks)
            .toUtf8();
    QFile file(bus.path("data/ScheduleDeviceTaskInformation.xml"));
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(store) == store.size();
}
inline bool storeRunOnceTaskNow(TestBus& bus, const plant::DeviceConfig& device) {
    return storeRunOnceTasksNow(bus, {device});
}

// The default plant's devices by tag, as a plant file starts them.
inline std::vector<plant::DeviceConfig> defaultDevices(const QStringList& tags) {
    QString error;
    const auto defaults = plant::Plant::fromJson(plant::Plant::defaultPlantJson(), &error);
    std::vector<plant::DeviceConfig> out;
    if (!defaults) return out;
    for (const QString& tag : tags)
        for (const auto& device : defaults->devices())
            if (device->config().tag == tag) out.push_back(device->config());
    return out;
}

// Writes the default plant to plant.json in the bus's folder, with these devices' tests lasting so many seconds of
// plant time and the `refusing` one refusing every start as access-restricted; the file's path.
inline QString writePlantFile(const TestBus& bus, const std::map<QString, int>& durations,
                              const QString& refusing = QString()) {
    QJsonObject root = QJsonDocument::fromJson(plant::Plant::defaultPlantJson()).object();
    QJsonArray devices = root.value("devices").toArray();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QJsonObject d = devices[i].toObject();
        const auto it = durations.find(d.value("tag").toString());
        QJsonObject test = d.value("test").toObject();
        if (it != durations.end()) test.insert("durationSeconds", it->second);
        if (d.value("tag").toString() == refusing) test.insert("accessRestricted", true);
        d.insert("test", test);
        devices[i] = d;
    }
    root.insert("devices", devices);
    const QString path = bus.path("plant.json");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(root).toJson());
    return path;
}

// How many objects the programs hold on the host serving bus (asked over the bus); -1 when it does not answer.
inline int hostObjects(TestBus& bus) {
    QDBusConnection probe = bus.connect();
    const QDBusMessage reply = probe.call(QDBusMessage::createMethodCall(
        plant::wire::kHostBusName, plant::wire::kHostPath, plant::wire::kHostInterface, "ClientObjects"));
    bus.disconnect(probe);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toInt() : -1;
}

// The rows the results database in the bus's data folder holds for a transmitter tag; 0 without a database, -1 when
// it cannot be read.
inline int storedTests(const TestBus& bus, const QString& tag) {
    const QString file = bus.path("data/DuvaVezOdozod.db");
    if (!QFile::exists(file)) return 0;
    const QString connection = QStringLiteral("stored-tests-check");
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM tblTestInfo_SI WHERE txtTransTag = ?"));
            q.addBindValue(tag);
            if (q.exec() && q.next()) n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return n;
}

// A host in this process serving a plant on a test bus, and a client of it on a connection of its own, as a
// program in another process has it.
struct HostInProcess {
    // Starts serving and returns the client's remote server (null after a failed assertion).
    ComPtr<IOPCServer> start(TestBus& bus, std::shared_ptr<plant::Plant> plant) {
        m_bus = &bus;
        const QDBusConnection hostBus = bus.connect();
        m_hostConnection = hostBus.name();
        service = std::make_unique<plant::HostService>(std::move(plant), hostBus);
        QString error;
        EXPECT_TRUE(service->start(&error)) << error.toStdString();
        client = plant::HostClient::connect(bus.connect(), &error);
        EXPECT_TRUE(client) << error.toStdString();
        ComPtr<IUnknown> unk;
        ComPtr<IOPCServer> server;
        if (client && SUCCEEDED(client->createOpcServer(unk.put()))) unk.queryInterface(&server);
        return server;
    }
    // The host ends as its process would: it leaves the bus.
    void end() {
        if (!service) return;
        service->stop();
        service.reset();
        m_bus->disconnect(QDBusConnection(m_hostConnection));
    }
    void stop() {
        client.reset();
        if (service) service->stop();
        service.reset();
    }

    std::unique_ptr<plant::HostService> service;
    std::shared_ptr<plant::HostClient> client;

private:
    TestBus* m_bus = nullptr;
    QString m_hostConnection;
};

// The plant's server as a program in another process reaches it: a host in this process serves the plant on a
// test bus, and `server` is a client's remote server object, made over a second connection. The helpers of
// simtest::PlantTest (groups, items, reads, writes, HART frames) work on it unchanged.
class RemotePlantTest : public simtest::PlantTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        server = host.start(bus, plant);
        ASSERT_TRUE(server);
        service = host.service.get();
        client = host.client;
    }
    void TearDown() override {
        server.reset();
        client.reset();
        host.stop();
    }

    int hostObjects() const { return service->counts().objects; }
    void endHost() {
        host.end();
        service = nullptr;
    }

    TestBus bus;
    HostInProcess host;
    plant::HostService* service = nullptr;
    std::shared_ptr<plant::HostClient> client;
};

}  // namespace hosttest
