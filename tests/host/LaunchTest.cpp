// krv-host launches the test program for a device the way the host does, and the program reaches the device
// through the host's server; a program that cannot be started is a clear message.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <algorithm>

#include "HostFixture.h"
#include "host/LaunchControl.h"
#include "host/ProgramLauncher.h"
#include "platform/DBusActivation.h"

using namespace zlt;
using namespace hosttest;

namespace {

class HostLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        QDir().mkpath(bus.path("services"));
        env = bus.environmentWithOwnRuntime();
        env.insert(QStringLiteral("ZLT_DBUS_SERVICE_DIR"), bus.path("services"));
    }
    void TearDown() override {
        // The wizard waits for a user that never comes: it ends with the test, as the system ends it (what it wrote
        // goes out with the host's output, which the host's end reads).
        QDBusConnection probe = bus.connect();
        for (const QString& name : {plant::kQuazleLauncher, plant::kSchedulerLauncher}) {
            const auto pid = probe.interface()->servicePid(name);
            if (pid.isValid() && pid.value() > 0)
                if (const QString problem = zlt::test::endProcess(pid.value(), name); !problem.isEmpty())
                    ADD_FAILURE() << problem.toStdString();
        }
        bus.disconnect(probe);
    }
    int hostObjects() { return hosttest::hostObjects(bus); }

    TestBus bus;
    HostProcess host{bus};
    QProcessEnvironment env;
};

TEST_F(HostLaunch, TheLaunchTextCarriesTheSevenFields) {
    plant::DeviceConfig c;
    c.id = QStringLiteral("HART-101");
    c.tag = QStringLiteral("FT-101");
    c.deviceType = 0x24;
    c.hartDeviceId = 0x18DFA5;
    c.deviceRevision = 5;
    c.plantServer = QStringLiteral("PLANT-A");
    EXPECT_EQ(plant::ProgramLauncher::launchText(c, QStringLiteral("operator")),
              QStringLiteral("<KRVDATA><OPCMONIKER>/DeviceID/0000005A00240018DFA5</OPCMONIKER>"
                             "<PLANTSERVERNAME>PLANT-A</PLANTSERVERNAME><KRVUSERNAME>operator</KRVUSERNAME>"
                             "<PROTOCOL>HART</PROTOCOL><KRVTAG>FT-101</KRVTAG><DEVICE_TYPE_ID>36</DEVICE_TYPE_ID>"
                             "<DEVICE_REVISION>5</DEVICE_REVISION></KRVDATA>"));
}

TEST_F(HostLaunch, TheTestProgramIsLaunchedForADeviceAndReachesItThroughTheHost) {
    host.startServing();
    ASSERT_EQ(hostObjects(), 0);
    plant::ProgramLauncher launcher(bus.connect());
    launcher.setEnvironment(env);
    launcher.setProgram(plant::kQuazleLauncher, QStringLiteral(ZLT_QUAZLE_EXE));
    auto plant = plant::Plant::createDefault();
    const auto device = plant->device(QStringLiteral("HART-101"));
    QString error;
    ASSERT_TRUE(launcher.launch(plant::kQuazleLauncher, device->config(), &error)) << error.toStdString();

    // The program takes the launch and connects to the device on the host's server, by the host's id.
    EXPECT_TRUE(eventually([&] { return hostObjects() > 0; }, 30000)) << host.output().toStdString();
    const QString log = QString::fromUtf8(readFile(bus.path("data/KRVPlivon.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("DeviceID = /DeviceID/") + plant::Plant::krvId(device->config())))
        << log.toStdString();
}

TEST_F(HostLaunch, AProgramThatCannotBeStartedIsAClearMessage) {
    plant::ProgramLauncher launcher(bus.connect());
    launcher.setEnvironment(env);
    launcher.setStartTimeout(2000);
    plant::DeviceConfig c;
    c.tag = QStringLiteral("FT-101");
    QString error;
    EXPECT_FALSE(launcher.launch(QStringLiteral("ZltNothing.PlivonLauncher"), c, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("\"ZltNothing.PlivonLauncher\" is not one of this system's programs")))
        << error.toStdString();

    // A program that starts but never takes its launch entry.
    launcher.setProgram(QStringLiteral("ZltSleeper.PlivonLauncher"), QStringLiteral("/bin/true"));
    EXPECT_FALSE(launcher.launch(QStringLiteral("ZltSleeper.PlivonLauncher"), c, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("did not take its launch entry"))) << error.toStdString();
}

}  // namespace

namespace {

// The host's own launch entry, as a script calls it: a device that does not exist and a program that is not there
// are messages; a good launch reaches the program.
TEST_F(HostLaunch, TheHostsLaunchEntryNamesWhatWentWrong) {
    host.startServing();
    QDBusConnection caller = bus.connect();
    const auto launchOver = [&](const QString& progId, const QString& tag) {
        QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::kLaunchControlPath,
                                                           "zlt.KrvHostLauncher", "Launch");
        call << progId << tag;
        const QDBusMessage reply = caller.call(call, QDBus::Block, 30000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toString()
                                                          : QStringLiteral("call failed: ") + reply.errorMessage();
    };
    EXPECT_EQ(launchOver(plant::kQuazleLauncher, "FT-999"),
              QStringLiteral("The plant has no device with the tag FT-999."));

    // Only the system's own programs, by their ProgIDs: a path or another name is refused at once and never run.
    const QString marker = bus.path("ran");
    const QString script = bus.path("program");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& progId : {script, QStringLiteral("ZltNothing.PlivonLauncher"), QStringLiteral("ZltQuazle"),
                                  QStringLiteral("../wizard/ZltQuazle"), QString()}) {
        QElapsedTimer answered;
        answered.start();
        const QString answer = launchOver(progId, "FT-101");
        EXPECT_TRUE(answer.contains("is not one of this system's programs")) << answer.toStdString();
        EXPECT_TRUE(answer.contains(plant::kQuazleLauncher)) << answer.toStdString();
        EXPECT_LT(answered.elapsed(), 5000) << progId.toStdString();
    }
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(caller.interface()->isServiceRegistered(plant::kQuazleLauncher));
}

// krv-host keeps the ending signals blocked for itself; a program it starts must still end when asked to.
TEST_F(HostLaunch, AProgramTheHostStartedEndsWhenAskedTo) {
    host.setEnvironment(env);
    host.startServing();
    QDBusConnection caller = bus.connect();
    QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::kLaunchControlPath,
                                                       "zlt.KrvHostLauncher", "Launch");
    call << plant::kQuazleLauncher << QStringLiteral("FT-103");
    const QDBusMessage reply = caller.call(call, QDBus::Block, 30000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(reply.arguments().at(0).toString(), QString());
    const auto pid = caller.interface()->servicePid(plant::kQuazleLauncher);
    ASSERT_TRUE(pid.isValid() && pid.value() > 0);
    ::kill(pid_t(pid.value()), SIGTERM);
    EXPECT_TRUE(eventually([&] { return !caller.interface()->isServiceRegistered(plant::kQuazleLauncher); }, 15000));
}

// The Scheduler button's launch: the host finds the scheduler in the build tree, starts it, and hands it the
// device's launch fields; the scheduler takes the user from them.
TEST_F(HostLaunch, TheSchedulerIsLaunchedForADevice) {
    env.insert(QStringLiteral("USER"), QStringLiteral("shift-b"));
    host.setEnvironment(env);
    host.startServing();
    QDBusConnection caller = bus.connect();
    QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::kLaunchControlPath,
                                                       "zlt.KrvHostLauncher", "Launch");
    call << plant::kSchedulerLauncher << QStringLiteral("FT-101");
    const QDBusMessage reply = caller.call(call, QDBus::Block, 30000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().at(0).toString(), QString());
    EXPECT_TRUE(caller.interface()->isServiceRegistered(plant::kSchedulerLauncher));
    const auto log = [&] { return QString::fromUtf8(readFile(bus.path("data/KRVPlivonSheduler.log"))); };
    EXPECT_TRUE(eventually([&] { return log().contains(QStringLiteral(" KRVUSERNAME = shift-b")); }, 30000))
        << log().toStdString() << host.output().toStdString();
}

}  // namespace

namespace {

// Launches of one program that come while it is being started wait for that one start and share its outcome,
// instead of each starting a copy of the program after the one before gave up.
TEST(HostLaunchAtOnce, ConcurrentLaunchesOfOneProgramStartItOnce) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    // A stand-in for the test program that counts its starts and never takes its launch entry.
    const QString starts = bus.path("starts");
    const QString script = bus.path("counting-program");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(starts).toUtf8());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto plant = plant::Plant::createDefault();
    QDBusConnection hostBus = bus.connect();
    plant::ProgramLauncher launcher(hostBus);
    launcher.setEnvironment(bus.environment());
    launcher.setProgram(plant::kQuazleLauncher, script);
    launcher.setStartTimeout(3000);
    plant::LaunchControl control(plant, &launcher);
    ASSERT_TRUE(control.registerOn(hostBus));

    QDBusConnection caller = bus.connect();
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 5; ++i) {
        QDBusMessage call = QDBusMessage::createMethodCall(hostBus.baseService(), plant::kLaunchControlPath,
                                                           "zlt.KrvHostLauncher", "Launch");
        call << plant::kQuazleLauncher << QString::fromLatin1(i % 2 ? "FT-101" : "FT-102");
        calls.push_back(caller.asyncCall(call, 30000));
    }
    ASSERT_TRUE(eventually(
        [&] {
            return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
        },
        30000));

    EXPECT_EQ(readFile(starts), QByteArray("started\n"));
    for (const QDBusPendingCall& call : calls) {
        QDBusPendingReply<QString> reply = call;
        ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
        EXPECT_TRUE(reply.value().contains("did not take its launch entry within 3 s")) << reply.value().toStdString();
    }
}

}  // namespace
