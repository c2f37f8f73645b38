// The host goes away while a program works on its plant: the real krv-host killed with SIGKILL during a test the
// real test program follows (its headless driver answering each box with its default button), then started again.
// The program notices the host's name lost its owner, asks whether to retry, reaches the new host after the retry,
// and stores nothing of the half-seen test.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "HostFixture.h"
#include "common/AuditTrail.h"
#include "host/LaunchControl.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

class HostLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        env = bus.headlessEnvironment();
        first.setEnvironment(env);
        second.setEnvironment(env);
        // The programs log their debug lines too: the notices they post are read from them.
        ASSERT_TRUE(bus.logDebugLines());
    }

    // Asks the host serving the bus to launch a program for a device, as its Verify button does.
    QString launch(const QString& progId, const QString& tag) { return launchOnHost(bus, progId, tag); }
    bool registered(const QString& name) {
        QDBusConnection probe = bus.connect();
        const bool is = probe.interface()->isServiceRegistered(name);
        bus.disconnect(probe);
        return is;
    }

    // The rows the results database holds for a transmitter tag (0 when there is no database yet).
    int storedTests(const QString& tag) { return hosttest::storedTests(bus, tag); }

    TestBus bus;
    QProcessEnvironment env;
    HostProcess first{bus};
    HostProcess second{bus};
};

TEST_F(HostLoss, AHostKilledMidTestBringsTheRetryPromptAndARetryReachesTheNewHost) {
    // The meter's test takes 120 s of plant time: 12 s at ten times the real rate.
    first.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("ZLT_QUAZLE_HEADLESS_RUN"), QStringLiteral("1"));
    ProgramRun program(QStringLiteral(ZLT_QUAZLE_EXE), programEnv);
    ASSERT_TRUE(eventually([&] { return registered(plant::kQuazleLauncher); }, 30000))
        << program.output().toStdString();
    ASSERT_EQ(launch(plant::kQuazleLauncher, QStringLiteral("FT-103")), QString());

    // Well into the test, the host dies without a word.
    ASSERT_TRUE(program.waitForOutput(QRegularExpression(QStringLiteral("test progress ([3-9]\\d) %")), 90000))
        << program.output().toStdString();
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    first.kill();

    // Within a few seconds, not after a call's time-out: the retry prompt.
    const QString prompt = QStringLiteral("Could not establish the connection");
    ASSERT_TRUE(program.waitForOutput(prompt, 20000))
        << program.output().toStdString() << readFile(bus.path("data/KRVPlivon.log")).right(6000).toStdString();
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - killedAt, 8000);
    EXPECT_EQ(storedTests(QStringLiteral("FT-103")), 0);

    // A new host serves the bus: the next retry reaches it, and the run says the test cannot be taken as seen.
    second.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("The connection to the host was lost while the test ran"), 60000))
        << program.output().toStdString();
    ASSERT_TRUE(program.waitForEnd(60000)) << program.output().toStdString();

    const QString log = QString::fromUtf8(readFile(bus.path("data/KRVPlivon.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("krv-host left the session bus"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("made again on the new host"))) << log.toStdString();
    // The dead host's connection is not called twice a second for as long as it is away.
    EXPECT_LT(log.count(QStringLiteral("krv-host did not answer")), 5) << log.toStdString();
    // Nothing of the half-seen test is stored.
    EXPECT_EQ(storedTests(QStringLiteral("FT-103")), 0);
    // The audit trail says what happened: no store was tried, so none failed.
    const QByteArray audit = readFile(bus.path("data/audit.log"));
    EXPECT_TRUE(
        audit.contains("The connection to the host was lost while the test ran: the test's result is not known"))
        << audit.toStdString();
    EXPECT_FALSE(audit.contains("Failed to save")) << audit.toStdString();
}

// The scheduler runs a Run Once task on the host's plant; the host dies while the scheduler follows the test's
// progress and comes back. The scheduler waits out the silent server with its notice and retry question, reaches
// the new host, and stores nothing of the test it could not follow to its end.
TEST_F(HostLoss, AHostKilledWhileTheSchedulerWaitsForProgressLeavesNoStoredResult) {
    first.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=4")});
    auto plant = plant::Plant::createDefault();
    const auto device = plant->device(QStringLiteral("HART-103"));
    ASSERT_TRUE(device);
    ASSERT_TRUE(storeRunOnceTaskNow(bus, device->config()));

    ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    const auto log = [&] { return QString::fromUtf8(readFile(bus.path("data/KRVPlivonSheduler.log"))); };
    // The test is started (command 245) and its progress read (command 166).
    const auto following = [&] {
        const QString text = log();
        const int started = text.lastIndexOf(QStringLiteral("Read the HART Response for Command245"));
        return started >= 0 && text.indexOf(QStringLiteral("Read the HART Response for Command166"), started) > 0;
    };
    ASSERT_TRUE(eventually(following, 60000)) << log().toStdString() << scheduler.output().toStdString();

    first.kill();
    ASSERT_TRUE(eventually([&] { return log().contains(QStringLiteral("krv-host left the session bus")); }, 10000))
        << log().toStdString();
    // The next look at the progress finds the server silent: the notice, and soon the retry question.
    ASSERT_TRUE(eventually([&] { return log().contains(QStringLiteral("Posted connection retry prompt")); }, 20000))
        << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Posted Failed to read Message")));
    // Back after a while: the scheduler's wait goes on meanwhile, and reaches the new host.
    second.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=4")});
    ASSERT_TRUE(eventually(
        [&] { return log().contains(QStringLiteral("The connection to the host was lost during the test")); }, 60000))
        << log().toStdString();
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("made again on the new host"))) << text.toStdString();
    EXPECT_LT(text.count(QStringLiteral("krv-host did not answer")), 5) << text.toStdString();
    EXPECT_EQ(storedTests(device->config().tag), 0);
    // The run ends on the record too: the new host's audit trail says the test's result is not known.
    EXPECT_TRUE(eventually(
        [&] {
            return readFile(bus.path("data/audit.log"))
                .contains(
                    "The connection to the host was lost during the test; "
                    "its result is not known");
        },
        10000))
        << readFile(bus.path("data/audit.log")).toStdString();
}

// With the plant's clock sped up, the host's log lines and audit events still carry the wall clock's time, in order.
TEST_F(HostLoss, AFasterPlantClockLeavesLogAndAuditOnTheWallClock) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    first.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=1000")});
    QDBusConnection caller = bus.connect();
    for (int i = 0; i < 3; ++i) {
        QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::wire::kHostPath,
                                                           plant::wire::kHostInterface, "WriteAuditEvent");
        call << QStringList{QLatin1String(zlt::kAuditPropGroup), QLatin1String(zlt::kAuditPropCategory),
                            QLatin1String(zlt::kAuditPropReason)}
             << QStringList{QStringLiteral("Program"), QStringLiteral("Test"), QStringLiteral("event %1").arg(i)};
        const QDBusMessage reply = caller.call(call, QDBus::Block, 10000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QThread::msleep(300);  // 300 s of plant time between two events
    }
    bus.disconnect(caller);
    first.terminate();
    first.waitForExit();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QList<QByteArray> lines = readFile(bus.path("data/audit.log")).split('\n');
    QDateTime last;
    int events = 0;
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        const QDateTime t =
            QDateTime::fromString(QJsonDocument::fromJson(line).object().value("time").toString(), Qt::ISODateWithMs);
        ASSERT_TRUE(t.isValid()) << line.toStdString();
        EXPECT_GE(t, before) << line.toStdString();
        EXPECT_LE(t, after) << line.toStdString();
        if (last.isValid()) {
            EXPECT_GE(t, last) << line.toStdString();
        }
        last = t;
        ++events;
    }
    EXPECT_EQ(events, 3);

    // The host's own log: every line's time of day lies between the start and the end, in order.
    QDir data(bus.path("data"));
    int stamped = 0;
    for (const QString& name : data.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        if (name == QLatin1String("audit.log")) continue;
        QTime previous;
        for (const QByteArray& line : readFile(data.filePath(name)).split('\n')) {
            const QTime t = QTime::fromString(QString::fromLatin1(line.left(8)), QStringLiteral("HH:mm:ss"));
            if (!t.isValid()) continue;
            const QTime from = before.toLocalTime().time();
            const QTime to = after.toLocalTime().time();
            if (from <= to) {  // a run across midnight is not judged
                EXPECT_GE(t, from) << name.toStdString() << ": " << line.toStdString();
                EXPECT_LE(t, to) << name.toStdString() << ": " << line.toStdString();
            }
            if (previous.isValid()) {
                EXPECT_GE(t, previous) << name.toStdString() << ": " << line.toStdString();
            }
            previous = t;
            ++stamped;
        }
    }
    EXPECT_GT(stamped, 0);
}

}  // namespace
