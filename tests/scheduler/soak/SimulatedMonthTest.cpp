// A month of a plant's schedules on the virtual clock: 500 devices of the simulated plant in groups on every
// frequency (and a group whose one run passed before the scheduler started), with silent devices, refused starts,
// a day on which the results database refuses records and a day on which the mail server is down. Every due run
// must have happened once, or be reported as missed or given up; every stored result must be stored once; every mail
// must have been delivered or failed; nothing may hang and no thread may be left running.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <map>
#include <set>
#include <thread>

#include "common/AuditTrail.h"
#include "database/CDatabase.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/device/SchedulerContext.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CWorkerThread.h"
#include "scheduler/engine/SchedulerEngine.h"
#include "scheduler/engine/XmlTree.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"
#include "tests/scheduler/SchedulerClock.h"

using namespace qzsched;
using Outcome = CWorkerThread::Outcome;
using Result = CCollectDeviceData::Result;
using namespace std::chrono_literals;

namespace {

constexpr int kDevices = 500;

QString tagOf(int i) { return QStringLiteral("FT-%1").arg(1000 + i); }

// Every fifth device is a Fieldbus transmitter (both generations), the others HART; a short test keeps the month
// within its real-time budget.
QByteArray plantJson() {
    QByteArray json = "{\"name\": \"Month\", \"devices\": [";
    for (int i = 0; i < kDevices; ++i) {
        const int n = 1000 + i;
        const bool ff = i % 5 == 4;
        QByteArray d;
        if (ff) {
            d = QStringLiteral(
                    "{\"id\": \"FF-%1\", \"tag\": \"FT-%1\", \"protocol\": \"FF\", \"deviceType\": \"0x2B\", "
                    "\"swRev\": 580, \"deviceRevision\": %2, \"cpType\": 50, \"cpSwRev\": 4.1, ")
                    .arg(n)
                    .arg(i % 10 == 4 ? 6 : 7)
                    .toLatin1();
        } else {
            d = QStringLiteral(
                    "{\"id\": \"HART-%1\", \"tag\": \"FT-%1\", \"protocol\": \"HART\", \"deviceType\": "
                    "\"0x24\", \"swRev\": 6.0, \"cpType\": 50, \"cpSwRev\": 4.0, \"hartDeviceId\": %2, ")
                    .arg(n)
                    .arg(1700000 + n)
                    .toLatin1();
        }
        d += QStringLiteral(
                 "\"serialNumber\": %1, \"cpDeviceId\": %2, \"sensorSerial\": %3, \"sensorModel\": "
                 "\"KS-100 S\", \"seed\": %4, \"test\": {\"durationSeconds\": 20}}")
                 .arg(3500000 + n)
                 .arg(2300000 + n)
                 .arg(1500000 + n)
                 .arg(n)
                 .toLatin1();
        json += d + (i + 1 < kDevices ? "," : "");
    }
    return json + "]}";
}

struct Group {
    const char* name;
    int first;
    int count;
    int frequency;
    const char* time;  // "ScheduledTime"
    int runs;          // runs each member is due in the month
};

// The month runs from Monday 5 January 00:30 to 5 February 00:30 (UTC).
const Group kGroups[] = {
    {"DAILY", 0, 2, Daily, "01:00,01/05/2026,", 31},      {"WEEKLY", 2, 16, Weekly, "02:00,01/05/2026,2", 5},
    {"MONTHLY", 18, 50, Monthly, "03:00,01/20/2026,", 1}, {"TWICE", 68, 25, TwiceMonthly, "04:00,01/15/2026,", 2},
    {"ONCE", 93, 25, RunOnce, "05:00,01/25/2026,", 1},    {"PAST", 118, 382, RunOnce, "05:00,01/02/2026,", 0},
};

struct MonthRun {
    QString tag;
    Outcome outcome;
    int collect;
    QDateTime at;
};

}  // namespace

TEST(SimulatedMonth, EveryDueRunHappensOnceOrIsReported) {
    QElapsedTimer real;
    real.start();
    zlt::ScopedVirtualClock clock;
    zlt::VirtualClock& vc = clock.clock;
    const QDateTime start(QDate(2026, 1, 5), QTime(0, 30), Qt::UTC);
    const QDateTime end = start.addDays(31);
    vc.setDateTimeUtc(start);
    zlt::selectStringTable(zlt::StringTableId::Scheduler);
    ScopedSchedulerContext app;
    zlt::ScopedScriptedPrompts prompts;
    zlt::ScriptedAuditTrail audit;

    QString error;
    std::shared_ptr<plant::Plant> plant = plant::Plant::fromJson(plantJson(), &error);
    ASSERT_TRUE(plant) << error.toStdString();
    plant::ServerRegistration server{plant};
    plant::DeviceExportRegistration deviceExport{plant};
    ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), zlt::S_OK);
    CFcfvDBIF().CheckDatabaseVersion();

    // Faults: two transmitters refuse every start; two fall silent across one of their runs.
    const QStringList refusing{QStringLiteral("HART-1006"), QStringLiteral("HART-1020")};
    for (const QString& id : refusing) {
        plant::FaultSpec refuse;
        refuse.kind = plant::FaultKind::ResponseCode;
        refuse.device = id;
        refuse.command = 245;
        refuse.code = 0x10;
        plant->injectFault(refuse);
    }
    const auto at = [&](const QDateTime& wall) { return vc.now() + std::chrono::seconds(start.secsTo(wall)); };
    struct Silence {
        QString tag;
        QDateTime from;
        QDateTime until;
    };
    const Silence silences[] = {
        {QStringLiteral("FT-1001"), QDateTime(QDate(2026, 1, 10), QTime(0, 50), Qt::UTC),
         QDateTime(QDate(2026, 1, 10), QTime(2, 0), Qt::UTC)},
        {QStringLiteral("FT-1021"), QDateTime(QDate(2026, 1, 20), QTime(2, 50), Qt::UTC),
         QDateTime(QDate(2026, 1, 20), QTime(4, 50), Qt::UTC)},
    };
    for (const Silence& s : silences) {
        plant::FaultSpec silent;
        silent.kind = plant::FaultKind::SilentDevice;
        silent.device = QStringLiteral("HART-") + s.tag.mid(3);
        silent.start = at(s.from);
        silent.duration = std::chrono::seconds(s.from.secsTo(s.until));
        plant->injectFault(silent);
    }
    const QDate lockedDay(2026, 1, 12);
    const QDate mailDownDay(2026, 1, 19);

    auto document = std::make_shared<ScheduleDocument>();
    document->CreateNewDocument();
    // The plant's list does not change this month: read once, not once for each of the 500 members added.
    struct HostList {
        QDomDocument document;
        std::map<QString, QDomElement> byTag;
    };
    auto host = std::make_shared<HostList>();
    {
        QFile file(CKrvDeviceList::GetDeviceListPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && host->document.setContent(&file));
        const QDomNodeList devices = host->document.elementsByTagName(QStringLiteral("Device"));
        for (int i = 0; i < devices.size(); ++i) {
            const QDomElement e = devices.at(i).toElement();
            host->byTag.emplace(e.attribute(QStringLiteral("KRVTag")), e);
        }
    }
    // Called with the store locked, so never from two threads at once.
    document->SetHostNodeLookup([host](const QString& tag) -> std::unique_ptr<XmlNode> {
        const auto found = host->byTag.find(tag);
        return found == host->byTag.end() ? nullptr : xmlTreeFromDom(found->second);
    });
    for (const Group& g : kGroups) {
        GroupTaskInfo group;
        group.groupName = QString::fromLatin1(g.name);
        group.frequency = g.frequency;
        group.scheduledTime = QString::fromLatin1(g.time);
        QStringList tags;
        for (int i = g.first; i < g.first + g.count; ++i) tags << tagOf(i);
        group.deviceTags = tags;
        group.askBeforeOverwrite = 0;
        ASSERT_EQ(CScheduleDeviceTaskInfo(document).AddOrUpdateGroupTask(group), 1) << g.name;
    }

    std::mutex recordsLock;  // guards runs, mailsSent, mailsFailed
    std::vector<MonthRun> runs;
    int mailsSent = 0;
    int mailsFailed = 0;
    SchedulerEngine::Services services;
    services.schedule = document;
    services.sendMail = [&](const QString&, const QString&, const QString&, bool) {
        std::lock_guard lock(recordsLock);
        // The mail server is down for a day: those notices fail (and the mail thread logs them).
        (vc.currentDateTimeUtc().date() == mailDownDay ? mailsFailed : mailsSent)++;
    };
    services.runEnded = [&](const QString& tag, int outcome, int collect) {
        std::lock_guard lock(recordsLock);
        runs.push_back({tag, static_cast<Outcome>(outcome), collect, vc.currentDateTimeUtc()});
    };
    SchedulerEngine engine(std::move(services));
    ASSERT_EQ(engine.LoadSchedule(), kDevices);
    ASSERT_TRUE(engine.Start(false));

    // The database refuses records for a day, as a locked or damaged file would.
    const QString databaseFile = zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource));
    auto execute = [&](const char* sql) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        db.setDatabaseName(databaseFile);
        EXPECT_TRUE(db.open() && QSqlQuery(db).exec(QString::fromLatin1(sql)));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    };
    bool locked = false;

    // A worker told to give up counts as running until it has left its device.
    auto idle = [&] {
        return engine.GetRunningTag().isEmpty() && engine.GetPendingTags().isEmpty() &&
               engine.GetLingeringWorkerCount() == 0;
    };
    // One limit of real time for the whole month, far above what two loaded cores need: only a thread that hangs
    // reaches it, and the checks below then say which run it was. Nothing else here waits on real time: the clock
    // moves only once every thread that acts on it waits on it again, however long a loaded machine keeps one.
    constexpr qint64 kMonthLimitMs = 540000;
    auto settle = [&] {
        while (real.elapsed() < kMonthLimitMs) {
            const int expected = 1 + (engine.GetRunningTag().isEmpty() ? 0 : 1) + engine.GetLingeringWorkerCount();
            if (vc.waiters() >= expected && qzsched::test::schedulerThreadsWaitOnClock(vc)) return;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    };
    while (vc.currentDateTimeUtc() < end && real.elapsed() < kMonthLimitMs) {
        const QDateTime now = vc.currentDateTimeUtc();
        const bool shouldLock = now.date() == lockedDay;
        if (shouldLock != locked && idle()) {
            execute(shouldLock ? "CREATE TRIGGER refuse BEFORE INSERT ON tblTestInfo_SI BEGIN SELECT RAISE(ABORT, "
                                 "'locked'); END"
                               : "DROP TRIGGER refuse");
            locked = shouldLock;
        }
        engine.Timer().CheckSchedule();
        if (idle()) {
            // Nothing runs: straight to the next due minute, the next change of day, or the end.
            QDateTime next = QDateTime(now.date().addDays(1), QTime(0, 0), Qt::UTC);
            if (const std::optional<QDateTime> due = engine.Timer().GetEarliestNextRun(); due && *due < next)
                next = due->toUTC();
            next = std::min(next, end);
            const qint64 ahead = now.msecsTo(next);
            settle();
            vc.advance(std::chrono::milliseconds(std::max<qint64>(ahead, 1000)));
        } else {
            settle();
            vc.advance(8s);
        }
    }
    ASSERT_GE(vc.currentDateTimeUtc(), end) << "the month did not finish in time";
    ASSERT_TRUE(engine.Stop(10s));
    EXPECT_EQ(engine.GetLingeringWorkerCount(), 0);

    // Every member ran as often as its group was due, and the group whose run passed unseen says so.
    std::map<QString, std::vector<MonthRun>> byTag;
    for (const MonthRun& r : runs) byTag[r.tag].push_back(r);
    for (const Group& g : kGroups) {
        for (int i = g.first; i < g.first + g.count; ++i) {
            const QString tag = tagOf(i);
            EXPECT_EQ(static_cast<int>(byTag[tag].size()), g.runs) << tag.toStdString();
            if (g.runs == 0) {
                EXPECT_TRUE(engine.GetTaskStatus(tag).startsWith(QStringLiteral("Missed 1 scheduled run(s)")))
                    << tag.toStdString();
            }
        }
    }
    // Refused starts, given-up silent runs, the day the database refused, the rest stored.
    int expectedStored = 0;
    int storeFailures = 0;
    int mailsDue = 0;
    for (const MonthRun& r : runs) {
        SCOPED_TRACE(r.tag.toStdString() + " " + r.at.toString(Qt::ISODate).toStdString());
        const bool refused = refusing.contains(QStringLiteral("HART-") + r.tag.mid(3));
        const bool silenced = std::any_of(std::begin(silences), std::end(silences), [&](const Silence& s) {
            return s.tag == r.tag && r.at > s.from && r.at < s.until.addSecs(3600);
        });
        if (refused) {
            EXPECT_EQ(r.outcome, Outcome::StartRefused);
        } else if (silenced) {
            EXPECT_EQ(r.outcome, Outcome::GaveUp);
        } else {
            EXPECT_TRUE(r.outcome == Outcome::Passed || r.outcome == Outcome::Failed || r.outcome == Outcome::Aborted)
                << static_cast<int>(r.outcome);
        }
        if (r.collect == static_cast<int>(Result::Stored)) ++expectedStored;
        if (r.collect == static_cast<int>(Result::StoreFailed)) {
            ++storeFailures;
            EXPECT_EQ(r.at.date(), lockedDay);
        }
        if (r.outcome != Outcome::GaveUp) ++mailsDue;
    }
    EXPECT_GT(storeFailures, 0);
    EXPECT_EQ(mailsSent + mailsFailed, mailsDue);
    EXPECT_GT(mailsFailed, 0);

    // Each stored run is in the database once.
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QString::fromLatin1(kSchedulerDataSource), 1033), zlt::S_OK);
    EXPECT_EQ(db.CountTestInfoRecords_SI(), expectedStored);
    db.Close();
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak-check"));
        check.setDatabaseName(databaseFile);
        ASSERT_TRUE(check.open());
        QSqlQuery twice(check);
        ASSERT_TRUE(twice.exec(QStringLiteral(
            "SELECT txtKrvTag, dtsTestDate FROM tblTestInfo_SI GROUP BY txtKrvTag, dtsTestDate HAVING COUNT(*) > 1")));
        EXPECT_FALSE(twice.next()) << "stored twice: " << twice.value(0).toString().toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak-check"));
}
