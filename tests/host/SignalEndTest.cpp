// The signals that ask a program to end (SIGTERM, SIGINT, and SIGHUP from a closed terminal or a dropped remote
// session) while its test runs on the host's plant: the real test program (its headless driver answering each box
// with its default button) and the real scheduler end the device's test as a cancel would, say so in the audit trail,
// store nothing of the test, and end. krv-host ends on them too, also while its start is held up before its loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>

#include "HostFixture.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

std::string signalName(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
    }
    return "signal" + std::to_string(info.param);
}

class SignalEnd : public ::testing::TestWithParam<int> {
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

using TestProgramSignalEnd = SignalEnd;
using SchedulerSignalEnd = SignalEnd;

TEST_P(TestProgramSignalEnd, DuringItsTestAbortsTheTestAndSaysSo) {
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("ZLT_QUAZLE_HEADLESS_RUN"), QStringLiteral("1"));
    ProgramRun program(QStringLiteral(ZLT_QUAZLE_EXE), programEnv);
    ASSERT_TRUE(eventually([&] { return registered(plant::kQuazleLauncher); }, 30000))
        << program.output().toStdString();
    ASSERT_EQ(launchOnHost(bus, plant::kQuazleLauncher, QStringLiteral("FT-103")), QString());
    ASSERT_TRUE(program.waitForOutput(QRegularExpression(QStringLiteral("test progress ([2-7]\\d) %")), 90000))
        << program.output().toStdString();

    program.signal(GetParam());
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

TEST_P(SchedulerSignalEnd, DuringItsRunAbortsTheTestAndSaysSo) {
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

    scheduler.signal(GetParam());
    ASSERT_TRUE(scheduler.waitForEnd(40000)) << log().toStdString();
    const QString aborted = QStringLiteral("Quazle has been aborted: the scheduler was asked to end during the test");
    EXPECT_TRUE(audit().contains(aborted)) << audit().toStdString() << log().toStdString();
    EXPECT_TRUE(log().contains(aborted)) << log().toStdString();
    EXPECT_EQ(storedTests(bus, device->config().tag), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, TestProgramSignalEnd, ::testing::Values(SIGTERM, SIGHUP), signalName);
INSTANTIATE_TEST_SUITE_P(Signals, SchedulerSignalEnd, ::testing::Values(SIGINT, SIGHUP), signalName);

// krv-host with its settings file a named pipe nobody writes to: the file is refused unread and said, the host
// serves, and each ending signal stops it in order. With its plant file such a pipe (a plant file may be a pipe:
// `krv-host <(make-plant)`), its start waits for the plant's text, and each ending signal ends it there.
class HostSignalEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }
    TestBus bus;
    HostProcess host{bus};
};

TEST_P(HostSignalEnd, WithASettingsFileThatIsANamedPipeTheHostServesAndEnds) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(bus.path("config/registry.ini")).constData(), 0600), 0);
    host.startServing();
    EXPECT_TRUE(host.output().contains(QStringLiteral("registry.ini cannot be read (it is a named pipe, not a file)")))
        << host.output().toStdString();
    ::kill(pid_t(host.pid()), GetParam());
    EXPECT_EQ(host.waitForExit(20000), 0) << host.output().toStdString();
    EXPECT_TRUE(host.output().contains(QStringLiteral("krv-host: stopped"))) << host.output().toStdString();
}

TEST_P(HostSignalEnd, AStartHeldUpBeforeItsLoopEndsOnTheSignal) {
    const QByteArray plantFile = QFile::encodeName(bus.path("plant.json"));
    ASSERT_EQ(::mkfifo(plantFile.constData(), 0600), 0);
    host.start({QStringLiteral("--no-window"), QString::fromLocal8Bit(plantFile)});
    // Opening the pipe's other end succeeds once the host reads it; kept open, its read waits for the text.
    int writer = -1;
    ASSERT_TRUE(eventually([&] {
        return (writer = ::open(plantFile.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    })) << host.output().toStdString();
    ::kill(pid_t(host.pid()), GetParam());
    EXPECT_TRUE(host.waitForEnd(20000)) << "krv-host still runs after the signal";
    ::close(writer);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignalEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP), signalName);

}  // namespace
