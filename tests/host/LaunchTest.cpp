// krv-host launches the test program for a device the way the host does, and the program reaches the device
// through the host's server; a program that cannot be started is a clear message.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusMessage>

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
        // The wizard waits for a user that never comes: it ends with the test.
        QDBusConnection probe = bus.connect();
        for (const QString& name : {plant::kQuazleLauncher, plant::kSchedulerLauncher}) {
            const auto pid = probe.interface()->servicePid(name);
            if (pid.isValid() && pid.value() > 0) ::kill(pid_t(pid.value()), SIGKILL);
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
    EXPECT_TRUE(error.contains(QStringLiteral("ZltNothing is not installed"))) << error.toStdString();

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
    EXPECT_TRUE(launchOver("ZltNothing.PlivonLauncher", "FT-101").contains("ZltNothing is not installed"));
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
