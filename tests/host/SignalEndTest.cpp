// The signals that ask a program to end (SIGTERM, SIGINT, SIGQUIT from a terminal's Ctrl+\, SIGHUP from a closed
// terminal or a dropped remote session, and SIGUSR1, SIGUSR2 and SIGALRM, which end a program by default) while its
// test runs on the host's plant: the real test program (its headless driver answering each box with its default
// button) and the real scheduler end the device's test as a cancel would, say so in the audit trail, store nothing of
// the test, and end; a test the device had ended is stored instead. krv-host ends on them too, also while its start
// is held up before its loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>

#include "MailServer.h"
#include "SiteFixture.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

std::string signalName(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGHUP:
            return "SIGHUP";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGUSR2:
            return "SIGUSR2";
        case SIGALRM:
            return "SIGALRM";
        case SIGPIPE:
            return "SIGPIPEThenSIGTERM";
    }
    return "signal" + std::to_string(info.param);
}

class SignalEnd : public SiteTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        if (HasFatalFailure()) return;
        // The programs log their debug lines too: the run's steps are read from them.
        ASSERT_TRUE(bus.logDebugLines());
        // The meter's test takes 120 s of plant time: 12 s at ten times the real rate.
        host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
    }
    // The signal of the case. A write to a closed peer never ends a program: SIGPIPE is ignored, and the SIGTERM
    // after it finds the program still running its test (ended by SIGPIPE, it would write no audit event).
    void sendEndingSignal(ProgramRun& program) {
        if (GetParam() == SIGPIPE) program.signal(SIGPIPE);
        program.signal(GetParam() == SIGPIPE ? SIGTERM : GetParam());
    }
    bool registered(const QString& name) {
        QDBusConnection probe = bus.connect();
        const bool is = probe.interface()->isServiceRegistered(name);
        bus.disconnect(probe);
        return is;
    }
};

using TestProgramSignalEnd = SignalEnd;
using SchedulerSignalEnd = SignalEnd;
using SchedulerMailAtEnd = SignalEnd;

TEST_P(TestProgramSignalEnd, DuringItsTestAbortsTheTestAndSaysSo) {
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("ZLT_QUAZLE_HEADLESS_RUN"), QStringLiteral("1"));
    ProgramRun program(QStringLiteral(ZLT_QUAZLE_EXE), programEnv);
    ASSERT_TRUE(eventually([&] { return registered(plant::kQuazleLauncher); }, 30000))
        << program.output().toStdString();
    ASSERT_EQ(launchOnHost(bus, plant::kQuazleLauncher, QStringLiteral("FT-103")), QString());
    ASSERT_TRUE(program.waitForOutput(QRegularExpression(QStringLiteral("test progress ([2-7]\\d) %")), 90000))
        << program.output().toStdString();

    sendEndingSignal(program);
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
    ProgramRun schedulerRun(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    // The test is started (command 245) and its progress followed.
    ASSERT_TRUE(eventually(
        [&] { return schedulerLog().contains(QStringLiteral("starting to monitor Quazle progress")); }, 60000))
        << schedulerLog().toStdString() << schedulerRun.output().toStdString();

    sendEndingSignal(schedulerRun);
    ASSERT_TRUE(schedulerRun.waitForEnd(40000)) << schedulerLog().toStdString();
    const QString aborted = QStringLiteral("Quazle has been aborted: the scheduler was asked to end during the test");
    EXPECT_TRUE(audit().contains(aborted)) << audit().toStdString() << schedulerLog().toStdString();
    EXPECT_TRUE(schedulerLog().contains(aborted)) << schedulerLog().toStdString();
    EXPECT_EQ(storedTests(bus, device->config().tag), 0);
    // The aborted run is kept as a run without result, so the History page lists it after a restart.
    int abortedRows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("runs-without-result"));
        db.setDatabaseName(bus.path("data/DuvaVezOdozod.db"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM tblRunsWithoutResult WHERE txtKrvTag = ? AND nKind = 2"));
            q.addBindValue(device->config().tag);
            if (q.exec() && q.next()) abortedRows = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("runs-without-result"));
    EXPECT_EQ(abortedRows, 1);
}

// The mail of a run the scheduler is asked to end during reaches the mail server before the program ends: the run's
// end is not cut off by the program's.
TEST_F(SchedulerMailAtEnd, TheMailOfARunEndedBySigtermIsSent) {
    MailServer server;
    ASSERT_TRUE(server.ok()) << "the mail server did not start";
    ASSERT_TRUE(server.writeSettings(bus));
    auto plant = plant::Plant::createDefault();
    const auto device = plant->device(QStringLiteral("HART-103"));
    ASSERT_TRUE(storeRunOnceTaskNow(bus, device->config()));
    ProgramRun schedulerRun(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    ASSERT_TRUE(eventually(
        [&] { return schedulerLog().contains(QStringLiteral("starting to monitor Quazle progress")); }, 60000))
        << schedulerLog().toStdString() << schedulerRun.output().toStdString();

    schedulerRun.signal(SIGTERM);
    ASSERT_TRUE(schedulerRun.waitForEnd(40000)) << schedulerLog().toStdString();
    const QByteArray mail = server.message();
    ASSERT_FALSE(mail.isEmpty()) << schedulerLog().toStdString();
    EXPECT_TRUE(mail.contains(device->config().tag.toUtf8())) << mail.toStdString();
    EXPECT_FALSE(schedulerLog().contains(QStringLiteral("was not sent"))) << schedulerLog().toStdString();
}

// The device ends the scheduler's test and logs it 30 s late; SIGTERM reaches the scheduler while its collection waits
// for that record. The test is the run's own result: stored within the bound the exit waits, told as saved and passed
// and never as aborted, and the device is not told to abort it.
class SchedulerEndDuringCollection : public SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(bus.logDebugLines());
        // 120 s of plant time for the test and 300 s before its record is logged: 12 s and 30 s at ten times the
        // real rate.
        QJsonObject root = QJsonDocument::fromJson(plant::Plant::defaultPlantJson()).object();
        QJsonArray devices = root.value("devices").toArray();
        for (qsizetype i = 0; i < devices.size(); ++i) {
            QJsonObject d = devices[i].toObject();
            QJsonObject test = d.value("test").toObject();
            test.insert("logDelaySeconds", 300);
            d.insert("test", test);
            devices[i] = d;
        }
        root.insert("devices", devices);
        QFile plantFile(bus.path("late-log-plant.json"));
        ASSERT_TRUE(plantFile.open(QIODevice::WriteOnly));
        plantFile.write(QJsonDocument(root).toJson());
        plantFile.close();
        host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10"), plantFile.fileName()});
    }
};

TEST_F(SchedulerEndDuringCollection, SigtermStoresTheEndedTestInsteadOfAbortingIt) {
    auto plant = plant::Plant::createDefault();
    const auto device = plant->device(QStringLiteral("HART-103"));
    ASSERT_TRUE(device);
    ASSERT_TRUE(storeRunOnceTaskNow(bus, device->config()));
    ProgramRun schedulerRun(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    ASSERT_TRUE(eventually([&] { return schedulerLog().contains(QStringLiteral("Before collecting QZ data")); }, 90000))
        << schedulerLog().toStdString() << schedulerRun.output().toStdString();

    schedulerRun.signal(SIGTERM);
    ASSERT_TRUE(schedulerRun.waitForEnd(40000)) << schedulerLog().toStdString();
    const QString log = schedulerLog();
    const QString trail = audit();
    EXPECT_FALSE(trail.contains(QStringLiteral("aborted"))) << trail.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("abort of the test"))) << "the device was told to abort an ended test";
    EXPECT_TRUE(trail.contains(QStringLiteral("Test data has been saved to database."))) << trail.toStdString();
    EXPECT_TRUE(trail.contains(QStringLiteral("Meter PASSED verification"))) << trail.toStdString();
    EXPECT_EQ(storedTests(bus, device->config().tag), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, TestProgramSignalEnd,
                         ::testing::Values(SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE), signalName);
INSTANTIATE_TEST_SUITE_P(Signals, SchedulerSignalEnd,
                         ::testing::Values(SIGINT, SIGQUIT, SIGHUP, SIGUSR2, SIGALRM, SIGPIPE), signalName);

// krv-host with its settings file a named pipe nobody writes to: the file is refused unread and said, the host
// serves, and each ending signal stops it in order. With its plant file a pipe the shell hands over (`krv-host
// <(make-plant)`), its start waits for the plant's text, and each ending signal ends it there.
class HostSignalEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }
    void sendEndingSignal() {
        if (GetParam() == SIGPIPE) ::kill(pid_t(host.pid()), SIGPIPE);
        ::kill(pid_t(host.pid()), GetParam() == SIGPIPE ? SIGTERM : GetParam());
    }
    TestBus bus;
    HostProcess host{bus};
};

TEST_P(HostSignalEnd, WithASettingsFileThatIsANamedPipeTheHostServesAndEnds) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(bus.path("config/registry.ini")).constData(), 0600), 0);
    host.startServing();
    // Said before the host serves; its output is read as it comes.
    EXPECT_TRUE(eventually([&] {
        return host.output().contains(QStringLiteral("registry.ini cannot be read (it is a named pipe, not a file)"));
    })) << host.output().toStdString();
    sendEndingSignal();
    EXPECT_EQ(host.waitForExit(20000), 0) << host.output().toStdString();
    EXPECT_TRUE(host.output().contains(QStringLiteral("krv-host: stopped"))) << host.output().toStdString();
}

TEST_P(HostSignalEnd, AStartHeldUpBeforeItsLoopEndsOnTheSignal) {
    // The shell's `<(make-plant)`: a pipe whose writer is there but has sent nothing yet, named by its descriptor.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const QString plantFile = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(ends[0]);
    host.start({QStringLiteral("--no-window"), plantFile});
    // The host has the pipe open once one of its descriptors names it.
    const auto linkOf = [](const QString& path) {
        char target[256] = {};
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
        return n > 0 ? QByteArray(target, int(n)) : QByteArray();
    };
    const QByteArray pipeName = linkOf(plantFile);
    ASSERT_TRUE(pipeName.startsWith("pipe:")) << pipeName.toStdString();
    ASSERT_TRUE(eventually([&] {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(host.pid());
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (linkOf(fds + QLatin1Char('/') + fd) == pipeName) return true;
        return false;
    })) << host.output().toStdString();
    sendEndingSignal();
    EXPECT_TRUE(host.waitForEnd(20000)) << "krv-host still runs after the signal";
    ::close(ends[0]);
    ::close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignalEnd,
                         ::testing::Values(SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE),
                         signalName);

}  // namespace
