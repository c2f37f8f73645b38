// SIGTERM or SIGINT to a program while its test runs on the host's plant: the real test program (its headless driver
// answering each box with its default button) and the real scheduler end the device's test as a cancel would, say so
// in the audit trail, store nothing of the test, and end.
#include <gtest/gtest.h>
#include <signal.h>

#include <QRegularExpression>

#include "HostFixture.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

class SignalEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        env = bus.headlessEnvironment();
        host.setEnvironment(env);
        // The programs log their debug lines too: the run's steps are read from them.
        ASSERT_TRUE(bus.logDebugLines());
        // The meter's test takes 120 s of plant time: 12 s at ten times the real rate.
        host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
    }
    QString audit() const { return QString::fromUtf8(readFile(bus.path("data/audit.log"))); }
    bool registered(const QString& name) {
        QDBusConnection probe = bus.connect();
        const bool is = probe.interface()->isServiceRegistered(name);
        bus.disconnect(probe);
        return is;
    }

    TestBus bus;
    QProcessEnvironment env;
    HostProcess host{bus};
};

TEST_F(SignalEnd, SigtermToTheTestProgramDuringItsTestAbortsTheTestAndSaysSo) {
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("ZLT_QUAZLE_HEADLESS_RUN"), QStringLiteral("1"));
    ProgramRun program(QStringLiteral(ZLT_QUAZLE_EXE), programEnv);
    ASSERT_TRUE(eventually([&] { return registered(plant::kQuazleLauncher); }, 30000))
        << program.output().toStdString();
    ASSERT_EQ(launchOnHost(bus, plant::kQuazleLauncher, QStringLiteral("FT-103")), QString());
    ASSERT_TRUE(program.waitForOutput(QRegularExpression(QStringLiteral("test progress ([2-7]\\d) %")), 90000))
        << program.output().toStdString();

    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForEnd(40000)) << program.output().toStdString();
    const QString trail = audit();
    const int started = trail.lastIndexOf(QStringLiteral("Quazle Started"));
    ASSERT_GE(started, 0) << trail.toStdString();
    EXPECT_GT(
        trail.indexOf(QStringLiteral("Quazle has been aborted: the test program was asked to end during the test"),
                      started),
        started)
        << trail.toStdString();
    EXPECT_EQ(storedTests(bus, QStringLiteral("FT-103")), 0);
}

TEST_F(SignalEnd, SigintToTheSchedulerDuringItsRunAbortsTheTestAndSaysSo) {
    auto plant = plant::Plant::createDefault();
    const auto device = plant->device(QStringLiteral("HART-103"));
    ASSERT_TRUE(device);
    ASSERT_TRUE(storeRunOnceTaskNow(bus, device->config()));
    ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    const auto log = [&] { return QString::fromUtf8(readFile(bus.path("data/KRVPlivonSheduler.log"))); };
    // The test is started (command 245) and its progress followed.
    ASSERT_TRUE(
        eventually([&] { return log().contains(QStringLiteral("starting to monitor Quazle progress")); }, 60000))
        << log().toStdString() << scheduler.output().toStdString();

    scheduler.signal(SIGINT);
    ASSERT_TRUE(scheduler.waitForEnd(40000)) << log().toStdString();
    const QString aborted = QStringLiteral("Quazle has been aborted: the scheduler was asked to end during the test");
    EXPECT_TRUE(audit().contains(aborted)) << audit().toStdString() << log().toStdString();
    EXPECT_TRUE(log().contains(aborted)) << log().toStdString();
    EXPECT_EQ(storedTests(bus, device->config().tag), 0);
}

}  // namespace
