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

// A program of the build started by the test, with its output gathered as it comes.
class ProgramRun {
public:
    ProgramRun(const QString& exe, const QProcessEnvironment& env) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(exe, {});
        EXPECT_TRUE(m_process.waitForStarted(5000));
    }
    ~ProgramRun() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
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

private:
    QProcess m_process;
    QString m_output;
};

class HostLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        env = bus.environmentWithOwnRuntime();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        first.setEnvironment(env);
        second.setEnvironment(env);
    }

    // Asks the host serving the bus to launch a program for a device, as its Verify button does.
    QString launch(const QString& progId, const QString& tag) {
        QDBusConnection caller = bus.connect();
        QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::kLaunchControlPath,
                                                           "zlt.KrvHostLauncher", "Launch");
        call << progId << tag;
        const QDBusMessage reply = caller.call(call, QDBus::Block, 30000);
        bus.disconnect(caller);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toString()
                                                          : QStringLiteral("call failed: ") + reply.errorMessage();
    }
    bool registered(const QString& name) {
        QDBusConnection probe = bus.connect();
        const bool is = probe.interface()->isServiceRegistered(name);
        bus.disconnect(probe);
        return is;
    }

    // The rows the results database holds for a transmitter tag (0 when there is no database yet).
    int storedTests(const QString& tag) {
        if (!QFile::exists(bus.path("data/DuvaVezOdozod.db"))) return 0;
        int n = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hostloss-check"));
            db.setDatabaseName(bus.path("data/DuvaVezOdozod.db"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT COUNT(*) FROM tblTestInfo_SI WHERE txtTransTag = ?"));
                q.addBindValue(tag);
                if (q.exec() && q.next()) n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("hostloss-check"));
        return n;
    }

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
        if (last.isValid()) EXPECT_GE(t, last) << line.toStdString();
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
            if (previous.isValid()) EXPECT_GE(t, previous) << name.toStdString() << ": " << line.toStdString();
            previous = t;
            ++stamped;
        }
    }
    EXPECT_GT(stamped, 0);
}

}  // namespace
