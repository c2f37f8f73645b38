// Unattended runs through the engine on the simulated plant: HART and Fieldbus devices of both test generations,
// passed, failed and aborted runs, refused and impossible starts, a silent device, a task removed while it runs,
// a run stored once, and what the status, the mail and the History page are told.
#include "tests/scheduler/EngineRunTest.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include "database/CDatabase.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Strings.h"
#include "tests/support/OtherProgram.h"

using namespace qzsched;
using namespace qzsched::test;
using Outcome = CWorkerThread::Outcome;

namespace {

// The scheduler's results file refuses every new test record from now on.
bool refuseTestRecords() {
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
        made = db.open() &&
               QSqlQuery(db).exec(QStringLiteral(
                   "CREATE TRIGGER refuse BEFORE INSERT ON tblTestInfo_SI BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    return made;
}

QString text(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }

// The newest stored record as the test program's result pages judge it: shown when it has units and, on the later
// generation, a run status of 0, on the earlier a state that is not 0.
bool newestRecordIsShown(bool laterGeneration) {
    bool shown = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newest"));
        db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT idMassFlowUnits, idAbortStatus, bQZState FROM tblTestInfo_SI ORDER BY "
                                      "idTestInfoRec DESC LIMIT 1")) &&
                q.next())
                shown =
                    q.value(0).toInt() != -1 && (laterGeneration ? q.value(1).toInt() == 0 : q.value(2).toInt() != 0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newest"));
    return shown;
}

}  // namespace

TEST_F(EngineOnPlant, CompletedRunsAreStoredReportedAndMailedOnce) {
    struct Case {
        const char* tag;
        Outcome outcome;
        unsigned statusText;
        int kind;
        bool later;
    };
    const Case cases[] = {
        {"FT-101", Outcome::Passed, 237, HistoryItem::PASSED, true},   // HART, later generation
        {"FT-109", Outcome::Failed, 238, HistoryItem::FAILED, true},   // HART, damaged sensor
        {"FT-103", Outcome::Passed, 237, HistoryItem::PASSED, false},  // HART, earlier generation
        {"FT-201", Outcome::Passed, 237, HistoryItem::PASSED, true},   // Fieldbus, later generation
        {"FT-203", Outcome::Passed, 237, HistoryItem::PASSED, false},  // Fieldbus, earlier generation
    };
    // Only the first task asks for the automatic report.
    for (const Case& c : cases) addTask(QString::fromLatin1(c.tag), 0, QString(), &c == &cases[0] ? 1 : 0);
    start();
    int records = storedRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const QString tag = QString::fromLatin1(c.tag);
        const std::size_t mailsBefore = sentMails().size();
        ASSERT_TRUE(runTask(tag));
        EXPECT_EQ(outcome(tag), c.outcome) << engine->GetTaskStatus(tag).toStdString();
        EXPECT_EQ(engine->GetTaskStatus(tag), text(c.statusText));
        EXPECT_EQ(storedRecords(), ++records);
        // A completed run, passed or failed, is one the test program's result and report pages show.
        EXPECT_TRUE(newestRecordIsShown(c.later));
        const std::vector<SentMail> mails = sentMails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        EXPECT_TRUE(mails.back().text.startsWith(QStringLiteral("Krv Tag : ") + tag + QStringLiteral("\r\n")));
        EXPECT_TRUE(mails.back().text.contains(QStringLiteral("Sensor Serial Number: ")));
        // The device's own tag only where it says more than the host's (a Fieldbus device keeps one of its own);
        // the run's time and, where the device numbers its runs, its number.
        EXPECT_FALSE(mails.back().text.contains(QStringLiteral("Device Tag : ") + tag + QStringLiteral("\r\n")))
            << mails.back().text.toStdString();
        EXPECT_TRUE(mails.back().text.contains(
            QStringLiteral("Test Time: ") +
            zlt::userLocale().toString(historyItems().back().testTime.date(), QLocale::LongFormat)))
            << mails.back().text.toStdString();
        EXPECT_EQ(mails.back().text.contains(QStringLiteral("Run Number: ")), c.later)
            << mails.back().text.toStdString();
        EXPECT_TRUE(mails.back().text.endsWith(text(252) + text(c.statusText)));
        EXPECT_EQ(mails.back().passed, c.outcome == Outcome::Passed);
        ASSERT_FALSE(historyItems().empty());
        EXPECT_EQ(historyItems().back().tag, tag);
        EXPECT_EQ(historyItems().back().kind, c.kind);
        EXPECT_EQ(historyItems().back().testTime.time().msec(), 0);
    }
    std::lock_guard lock(m_recordLock);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().tag, QStringLiteral("FT-101"));
    EXPECT_EQ(reports.front().testTime, history.front().testTime);
    EXPECT_EQ(reports.front().device.GetKrvTag(), QStringLiteral("FT-101"));
    EXPECT_EQ(reports.front().device.GetProtocol(), QStringLiteral("HART"));
}

// Runs that cannot start say why in the status and the mail, and store nothing.
TEST_F(EngineOnPlant, StartsThatCannotBeMadeAreReported) {
    plant::FaultSpec refuse;
    refuse.kind = plant::FaultKind::ResponseCode;
    refuse.device = QStringLiteral("HART-101");
    refuse.command = 245;
    refuse.code = 0x10;
    plant->injectFault(refuse);
    struct Case {
        const char* tag;
        int deviceOutput;
        Outcome outcome;
        QString status;
    };
    const Case cases[] = {
        {"FT-191", 0, Outcome::NotSupported, text(64254)},  // standard core processor
        {"FT-291", 0, Outcome::NotSupported, text(64254)},  // Fieldbus without the enhanced core
        {"FT-103", 2, Outcome::NotSupported, text(64243)},  // Continue Measuring on the earlier generation
        {"FT-101", 0, Outcome::StartRefused, text(64253)},  // the device refuses the start command
    };
    for (const Case& c : cases) addTask(QString::fromLatin1(c.tag), c.deviceOutput);
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const QString tag = QString::fromLatin1(c.tag);
        ASSERT_TRUE(runTask(tag));
        EXPECT_EQ(outcome(tag), c.outcome);
        EXPECT_TRUE(engine->GetTaskStatus(tag).startsWith(c.status)) << engine->GetTaskStatus(tag).toStdString();
        ASSERT_FALSE(sentMails().empty());
        EXPECT_TRUE(sentMails().back().text.endsWith(engine->GetTaskStatus(tag)));
    }
    EXPECT_GT(engine->GetTaskStatus(QStringLiteral("FT-101")).size(), text(64253).size());  // the code's text
    EXPECT_EQ(storedRecords(), 0);
    // Only the refused start is a History item: the others never reached the device's test.
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().back().tag, QStringLiteral("FT-101"));
    EXPECT_EQ(historyItems().back().kind, HistoryItem::NOT_STARTED);
}

// The other program runs a test on the meter when the task falls due: the device refuses the scheduler's output
// state and start, the running test goes on untouched, nothing is stored, and status, audit trail, History and mail
// say the device was busy. The task keeps its schedule.
TEST_F(EngineOnPlant, ADeviceBusyWithAnotherProgramsTestRefusesTheRun) {
    struct Case {
        const char* tag;
        const char* device;
        int deviceOutput;
    };
    const Case cases[] = {
        {"FT-101", "HART-101", 0},  // HART: the output state is refused with 16
        {"FT-101", "HART-101", 2},  // HART, Continue Measuring: the start itself is refused
        {"FT-201", "FF-201", 0},    // Fieldbus: the block refuses the output-state write
        {"FT-201", "FF-201", 2},    // Fieldbus, Continue Measuring: the block refuses the start write
    };
    zlt::test::OtherProgram other(plant);
    addTask(QStringLiteral("FT-101"));
    addTask(QStringLiteral("FT-201"));
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " output " + std::to_string(c.deviceOutput));
        const QString tag = QString::fromLatin1(c.tag);
        TaskInfo task = *engine->GetTaskByTag(tag);
        task.deviceOutput = c.deviceOutput;
        task.frequency = Daily;
        engine->AddOrUpdateTask(task);
        const auto nextRun = engine->GetNextRun(tag);
        auto device = plant->device(QString::fromLatin1(c.device));
        ASSERT_TRUE(other.start(device->id()));
        ASSERT_TRUE(runUntil([&] { return device->status().progress >= 10; }, std::chrono::seconds(1)));
        const std::size_t mails = sentMails().size();
        const std::size_t auditEvents = audit.eventsWritten().size();
        const int counter = device->status().counter;

        ASSERT_TRUE(runTask(tag));
        EXPECT_EQ(outcome(tag), Outcome::StartRefused);
        const QString status = engine->GetTaskStatus(tag);
        EXPECT_TRUE(status.startsWith(text(64253) + QStringLiteral("Access Restricted"))) << status.toStdString();
        // The device's reason and the busy line read as two sentences.
        EXPECT_TRUE(status.endsWith(QStringLiteral("Access Restricted. ") + text(64277))) << status.toStdString();
        ASSERT_EQ(sentMails().size(), mails + 1);
        EXPECT_TRUE(sentMails().back().text.endsWith(text(252) + status));
        ASSERT_FALSE(historyItems().empty());
        EXPECT_EQ(historyItems().back().tag, tag);
        EXPECT_EQ(historyItems().back().kind, HistoryItem::DEVICE_BUSY);
        const auto events = audit.eventsWritten();
        ASSERT_EQ(events.size(), auditEvents + 1);  // the refusal only: no "started", no "start failed"
        bool said = false;
        for (const auto& [name, value] : events.back()) said = said || value == status;
        EXPECT_TRUE(said);
        EXPECT_EQ(engine->GetNextRun(tag).has_value(), nextRun.has_value());
        if (nextRun) {
            EXPECT_EQ(engine->GetNextRun(tag)->when, nextRun->when);
        }

        // The other program's test ran on as it was, and ends as its own.
        const auto running = device->status();
        EXPECT_TRUE(running.running);
        EXPECT_EQ(running.mode, 1);
        EXPECT_EQ(running.outputState, 1);
        ASSERT_TRUE(runUntil([&] { return !device->status().running; }, std::chrono::seconds(10)));
        EXPECT_EQ(device->status().counter, counter + 1);
        EXPECT_EQ(device->status().abortCode, 0);
        EXPECT_EQ(storedRecords(), 0);
    }
}

// A Fieldbus device of revision 5.60 (reported as 560) with the enhanced core runs only the earlier test
// generation: its run is collected as one, and Continue Measuring, which needs the later one, is refused.
TEST_F(EngineOnPlant, AFieldbusDeviceOfRevision560RunsTheEarlierGeneration) {
    for (const char* id : {"FF-260", "FF-261"}) {
        plant::DeviceConfig config;
        config.id = QString::fromLatin1(id);
        config.tag = QStringLiteral("FT-") + config.id.mid(3);
        config.protocol = plant::Protocol::FF;
        config.deviceType = 0x2B;
        config.swRev = 560;
        config.deviceRevision = 6;
        config.cpType = 50;
        config.cpSwRev = 4.0f;
        config.serialNumber = 3410000 + config.id.mid(3).toInt();
        config.cpDeviceId = 2210000 + config.id.mid(3).toInt();
        config.sensorSerial = 1400000 + config.id.mid(3).toInt();
        config.sensorModel = QStringLiteral("KS-100 S");
        ASSERT_TRUE(plant->addDevice(config));
    }
    ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), zlt::S_OK);
    addTask(QStringLiteral("FT-260"));
    addTask(QStringLiteral("FT-261"), 2);
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-260")));
    EXPECT_EQ(outcome(QStringLiteral("FT-260")), Outcome::Passed)
        << engine->GetTaskStatus(QStringLiteral("FT-260")).toStdString();
    EXPECT_TRUE(newestRecordIsShown(false));
    ASSERT_TRUE(runTask(QStringLiteral("FT-261")));
    EXPECT_EQ(outcome(QStringLiteral("FT-261")), Outcome::NotSupported);
    EXPECT_EQ(engine->GetTaskStatus(QStringLiteral("FT-261")), text(64243));
    EXPECT_FALSE(plant->device(QStringLiteral("FF-261"))->status().running);
}

TEST_F(EngineOnPlant, AbortedRunIsCollectedAndSaysWhy) {
    plant->device(QStringLiteral("HART-101"))->scheduleAbort(plant::ScriptedAbort{0.5, 3, false});
    addTask(QStringLiteral("FT-101"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::Aborted);
    const QString status = engine->GetTaskStatus(QStringLiteral("FT-101"));
    EXPECT_TRUE(status.startsWith(text(277) + text(278) + QStringLiteral(": "))) << status.toStdString();
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_FALSE(sentMails().back().passed);
    EXPECT_TRUE(sentMails().back().text.endsWith(status));
    EXPECT_EQ(storedRecords(), 1);
    EXPECT_FALSE(newestRecordIsShown(true)) << "an aborted run measured nothing to report";
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().back().kind, HistoryItem::ABORTED);
}

// A run that ends without an abort code and without completing says the state the device stopped in, by its name
// in the results database.
TEST_F(EngineOnPlant, ARunThatStopsWithoutACodeSaysItsStateByName) {
    plant->device(QStringLiteral("HART-101"))->setStartStalls(true);
    addTask(QStringLiteral("FT-101"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::NotCompleted);
    QString idle;
    {
        CFcfvDBIF db;
        ASSERT_EQ(db.Open(QString::fromLatin1(kSchedulerDataSource), 1033), zlt::S_OK);
        ASSERT_TRUE(db.LookupCodeText(QStringLiteral("FCFVAlgorithmState"), QStringLiteral("Name"), 0, &idle));
    }
    EXPECT_FALSE(idle.isEmpty());
    EXPECT_EQ(engine->GetTaskStatus(QStringLiteral("FT-101")), idle);
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().back().text.endsWith(idle));
    EXPECT_EQ(storedRecords(), 0);
}

// A Fieldbus diagnostic block the run took out of service goes back to its mode, also when the task is removed
// while the test runs; a removed run stores nothing, and its mail says its test was aborted.
TEST_F(EngineOnPlant, DiagnosticBlockIsRestoredWhateverEndsTheRun) {
    auto device = plant->device(QStringLiteral("FF-201"));
    const int mode = device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal();
    ASSERT_FALSE(mode & 0x80);
    addTask(QStringLiteral("FT-201"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-201")));
    EXPECT_EQ(outcome(QStringLiteral("FT-201")), Outcome::Passed);
    EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), mode);

    ASSERT_TRUE(engine->QueueTask(QStringLiteral("FT-201")));
    ASSERT_TRUE(runUntil([&] { return engine->GetTaskStatus(QStringLiteral("FT-201")).startsWith(text(64242)); }));
    EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), CDeviceTestRun::kOutOfService);
    EXPECT_TRUE(engine->RemoveTask(QStringLiteral("FT-201")));
    ASSERT_TRUE(runUntil([&] { return engine->GetRunningTag().isEmpty(); }));
    EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), mode);
    ASSERT_EQ(sentMails().size(), 2u);
    EXPECT_TRUE(sentMails().back().text.contains(QStringLiteral("the task was removed during the test")))
        << sentMails().back().text.toStdString();
    EXPECT_EQ(storedRecords(), 1);
    EXPECT_EQ(engine->GetLingeringWorkerCount(), 0);
}

// A device that stops answering holds its run only until the run's limit: the worker is told to give up, leaves
// the device, and the next task runs.
TEST_F(EngineOnPlant, SilentDeviceIsGivenUpAndTheNextTaskRuns) {
    addTask(QStringLiteral("FT-101"));
    addTask(QStringLiteral("FT-108"));
    start();
    ASSERT_TRUE(engine->QueueTask(QStringLiteral("FT-101")));
    ASSERT_TRUE(engine->QueueTask(QStringLiteral("FT-108")));
    ASSERT_TRUE(runUntil([&] { return engine->GetTaskStatus(QStringLiteral("FT-101")).startsWith(text(64242)); }));
    plant::FaultSpec silent;
    silent.kind = plant::FaultKind::SilentDevice;
    silent.device = QStringLiteral("HART-101");
    plant->injectFault(silent);
    ASSERT_TRUE(runUntil([&] { return engine->GetRunCount(QStringLiteral("FT-108")) == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::GaveUp);
    EXPECT_EQ(outcome(QStringLiteral("FT-108")), Outcome::Passed);
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_EQ(sentMails().front().tag, QStringLiteral("FT-108"));
    EXPECT_GE(dialog.count(WM_SHOW_READ_FAILURE_WARNING, NOTICE_SHOW), 1);
    EXPECT_EQ(engine->GetLingeringWorkerCount(), 0);
}

// A results file without its DataItems table names no device item: the run ends with the message the user is shown
// (without waiting for anybody), and the scheduler goes on with the next task once the table is back.
TEST_F(EngineOnPlant, ARunWithoutTheDataItemsTableFailsAndTheSchedulerGoesOn) {
    const auto renameTable = [](const char* from, const char* to) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rename"));
            db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
            EXPECT_TRUE(db.open());
            EXPECT_TRUE(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rename"));
    };
    renameTable("DataItems", "DataItemsGone");
    addTask(QStringLiteral("FT-101"));
    addTask(QStringLiteral("FT-103"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::SetupFailed);
    EXPECT_EQ(engine->GetTaskStatus(QStringLiteral("FT-101")), text(109));
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().back().text.endsWith(text(109)));
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().back().kind, HistoryItem::NOT_STARTED);
    EXPECT_EQ(prompts.service.count(), 1);
    EXPECT_FALSE(plant->device(QStringLiteral("HART-101"))->status().running);
    // Nothing asked the program to end: a loop still runs until it is told to.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 7);

    renameTable("DataItemsGone", "DataItems");
    ASSERT_TRUE(runTask(QStringLiteral("FT-103")));
    EXPECT_EQ(outcome(QStringLiteral("FT-103")), Outcome::Passed);
    EXPECT_EQ(prompts.service.count(), 1);
}

TEST_F(EngineOnPlant, DisabledSchedulerOnlySaysSo) {
    addTask(QStringLiteral("FT-101"));
    engine->SetSchedulerEnabled(false);
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::Disabled);
    EXPECT_EQ(engine->GetTaskStatus(QStringLiteral("FT-101")), text(64271));
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_EQ(sentMails().front().text, text(64271));
    const int counter = plant->device(QStringLiteral("HART-101"))->status().counter;
    EXPECT_EQ(plant->device(QStringLiteral("HART-101"))->status().counter, counter);
    EXPECT_FALSE(plant->device(QStringLiteral("HART-101"))->status().running);
}

// A result that could not be saved is said in the status and the mail instead of the bare verdict.
TEST_F(EngineOnPlant, AFailedStoreIsReported) {
    ASSERT_TRUE(refuseTestRecords());
    addTask(QStringLiteral("FT-101"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    const QString status = engine->GetTaskStatus(QStringLiteral("FT-101"));
    EXPECT_EQ(status, text(237) + QLatin1Char(' ') + text(64274) +
                          QStringLiteral(". The result is kept and stored once the results database can take it."));
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().front().text.endsWith(status));
    EXPECT_EQ(storedRecords(), 0);

    // The History item carries the whole record, the device's log values among them; stored once the file takes
    // it, it is the run's one row.
    const std::vector<HistoryItem> items = historyItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().kind, HistoryItem::PASSED);
    RunRecord record;
    ASSERT_TRUE(RunRecord::fromJson(items.front().keptRecord, &record));
    EXPECT_GT(record.value(QStringLiteral("idRunNumber")).toInt(), 0);
    EXPECT_EQ(record.value(QStringLiteral("txtKrvTag")).toString(), QStringLiteral("FT-101"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuse")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    CFcfvDBIF later;
    ASSERT_EQ(later.Open(QString::fromLatin1(kSchedulerDataSource), 1033), zlt::S_OK);
    EXPECT_EQ(later.StoreRunRecord_SI(record), CFcfvDBIF::StoreOutcome::Stored);
    EXPECT_EQ(later.StoreRunRecord_SI(record), CFcfvDBIF::StoreOutcome::AlreadyStored);
    EXPECT_EQ(storedRecords(), 1);
}

// A result the database refused is handed to the scheduler's keeper before anything is told: its status, audit
// event and mail say where it is. Held in memory only (the disk is full), the mail carries a copy of the result.
TEST_F(EngineOnPlant, WhereARefusedResultIsKeptIsToldTruly) {
    ASSERT_TRUE(refuseTestRecords());
    std::vector<HistoryItem> kept;
    keeper = [&](const HistoryItem& item) {
        kept.push_back(item);
        return KeptRecordPlace{false, QStringLiteral("/data/UnstoredHistoryRuns.json"),
                               QStringLiteral("No space left on device")};
    };
    addTask(QStringLiteral("FT-101"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    const QString held = QStringLiteral(
        "The result could not be written to /data/UnstoredHistoryRuns.json either (No space left on device). The "
        "running scheduler holds it and shows it on the History page until it can write it there; it is lost if the "
        "scheduler ends first. The run's mail carries a copy of the result if it reaches the mail server.");
    const QString status = engine->GetTaskStatus(QStringLiteral("FT-101"));
    EXPECT_EQ(status, text(237) + QLatin1Char(' ') + text(64274) + QStringLiteral(". ") + held);
    ASSERT_EQ(kept.size(), 1u);
    RunRecord record;
    ASSERT_TRUE(RunRecord::fromJson(kept.front().keptRecord, &record));
    EXPECT_EQ(record.value(QStringLiteral("txtKrvTag")).toString(), QStringLiteral("FT-101"));
    EXPECT_EQ(kept.front().kind, HistoryItem::PASSED);
    bool audited = false;
    QString events;
    for (const auto& event : audit.eventsWritten())
        for (const auto& [name, value] : event) {
            audited = audited || value == text(64274) + QStringLiteral(
                                                            " The result could not be written to the file of "
                                                            "kept runs either. The running scheduler holds it "
                                                            "and shows it on the History page until it can "
                                                            "write it there; it is lost if the scheduler ends "
                                                            "first. The run's mail carries a copy of the result "
                                                            "if it reaches the mail server.");
            events += value + QLatin1Char('\n');
        }
    EXPECT_TRUE(audited) << "no audit event says where the result is:\n" << events.toStdString();

    ASSERT_EQ(sentMails().size(), 1u);
    const QString mail = sentMails().front().text;
    EXPECT_TRUE(mail.endsWith(status));
    // The mail's copy of the result is the record itself, whole.
    const qsizetype at = mail.indexOf(QStringLiteral("The result as kept:\r\n"));
    ASSERT_GE(at, 0) << mail.toStdString();
    const qsizetype end = mail.indexOf(QStringLiteral("\r\n}"), at);
    ASSERT_GT(end, at);
    const QString json = mail.mid(at + 21, end + 3 - at - 21).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()).object(), kept.front().keptRecord);
    const std::vector<HistoryItem> items = historyItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items.front().keptByRun) << "the page would keep it a second time";
    EXPECT_EQ(storedRecords(), 0);
}

// Held in memory only where no mail is set up: nothing else carries the result, and the status says so rather than
// pointing at a mail that never goes out.
TEST_F(EngineOnPlant, AResultHeldInMemoryWithoutMailIsNotToldToBeInAMail) {
    ASSERT_TRUE(refuseTestRecords());
    keeper = [](const HistoryItem&) {
        return KeptRecordPlace{false, QStringLiteral("/data/UnstoredHistoryRuns.json"),
                               QStringLiteral("No space left on device")};
    };
    mailSetUp = false;
    addTask(QStringLiteral("FT-101"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    const QString status = engine->GetTaskStatus(QStringLiteral("FT-101"));
    EXPECT_TRUE(
        status.endsWith(QStringLiteral("it is lost if the scheduler ends first. No mail is set up to carry a "
                                       "copy of it.")))
        << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("mail carries"))) << status.toStdString();
}

// The run's result is in the database already (the test program stored it, or an earlier collection did): a
// second collection stores nothing and tells the History page the stored record's time.
TEST_F(EngineOnPlant, ARunAlreadyStoredIsNotStoredTwice) {
    addTask(QStringLiteral("FT-101"));
    start();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    ASSERT_EQ(storedRecords(), 1);
    ASSERT_EQ(historyItems().size(), 1u);
    const QDateTime storedTime = historyItems().front().testTime;

    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QString::fromLatin1(kSchedulerDataSource), 1033), zlt::S_OK);
    const CDeviceInfo device(engine->GetDeviceXml(QStringLiteral("FT-101")));
    auto hart101 = plant->device(QStringLiteral("HART-101"));
    CCollectDeviceData again(device, opcServer(), hart101->deviceType(), &db, 1, *engine,
                             [](std::chrono::milliseconds) { return true; });
    ASSERT_TRUE(again.Init());
    // The same run collected again, placed as it was before its start: after the log's record before it.
    zlt::OwnRun ownRun(hart101->id(), QStringLiteral("ZltQzScheduler"));
    ASSERT_EQ(ownRun.takeLease(), zlt::DeviceLease::Result::Taken);
    const int own = hart101->log().front().runNumber;
    ownRun.placeBeforeStart([&](int) { return zlt::LogRead{zlt::LogRead::Status::Read, own - 1}; },
                            [] { return true; });
    again.UseOwnRun(ownRun);
    again.ReadDataSets(0, 1);
    EXPECT_EQ(again.CollectAndStore(), CCollectDeviceData::Result::AlreadyStored);
    EXPECT_EQ(storedRecords(), 1);
    ASSERT_EQ(historyItems().size(), 2u);
    EXPECT_EQ(historyItems().back().testTime, storedTime);
}

// The timer hands a due task to the queue, the run follows, and the task's next date goes into the store; a task
// whose runs passed while the program was closed moves to its next run and says so.
TEST_F(EngineOnPlant, ScheduledTasksRunAtTheirTimeAndMoveOn) {
    TaskInfo due;
    due.tag = QStringLiteral("FT-101");
    due.frequency = Daily;
    due.scheduledTime = QStringLiteral("09:05,01/05/2026,");
    due.nextRunTime = SYSTEMTIME{2026, 1, 0, 5, 9, 5, 0, 0};
    TaskInfo stale = due;
    stale.tag = QStringLiteral("FT-108");
    stale.scheduledTime = QStringLiteral("08:00,01/01/2026,");
    stale.nextRunTime = SYSTEMTIME{2026, 1, 0, 1, 8, 0, 0, 0};
    makeEngine();
    for (const TaskInfo& task : {due, stale}) ASSERT_EQ(CScheduleDeviceTaskInfo(document).AddDeviceTask(task), 1);
    EXPECT_EQ(engine->LoadSchedule(), 2);
    start();
    ASSERT_TRUE(runUntil([&] { return engine->GetRunCount(QStringLiteral("FT-101")) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::Passed);
    EXPECT_EQ(engine->GetRunCount(QStringLiteral("FT-108")), 0);
    EXPECT_EQ(CScheduleDeviceTaskInfo(document).GetDeviceTaskInfo(QStringLiteral("FT-101")).scheduledTime,
              QStringLiteral("09:05,1/06/2026,"));
    EXPECT_EQ(engine->GetNextRun(QStringLiteral("FT-101"))->when.toUTC(),
              QDateTime(QDate(2026, 1, 6), QTime(9, 5), Qt::UTC));
    EXPECT_TRUE(engine->GetTaskStatus(QStringLiteral("FT-108")).startsWith(QStringLiteral("Missed 5 scheduled run(s)")))
        << engine->GetTaskStatus(QStringLiteral("FT-108")).toStdString();
    EXPECT_EQ(CScheduleDeviceTaskInfo(document).GetDeviceTaskInfo(QStringLiteral("FT-108")).scheduledTime,
              QStringLiteral("08:00,1/06/2026,"));
}

// A results database the worker cannot open is shown without waiting for anybody; the device is not touched, and
// the run ends as a failed run does: status, audit trail, History (as not started) and mail say why.
TEST_F(EngineOnPlant, ADatabaseThatCannotBeOpenedEndsTheRunAsFailedAndSaysWhy) {
    addTask(QStringLiteral("FT-101"));
    const QString sources = zlt::Folders::configFile(QStringLiteral("odbc.ini"));
    QFile file(sources);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[DuvaVezOdozodSIDB]\nDatabase=/proc/no-such-folder/results.db\n");
    file.close();
    start();
    const bool ran = runTask(QStringLiteral("FT-101"));
    QFile::remove(sources);
    ASSERT_TRUE(ran);
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), Outcome::SetupFailed);
    EXPECT_EQ(engine->GetTaskStatus(QStringLiteral("FT-101")), text(110));
    ASSERT_EQ(prompts.service.count(), 1);
    // The reason, naming the file, is the notice's second line.
    const QStringList lines = prompts.service.requests().front().text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], text(110));
    EXPECT_TRUE(lines[1].contains(QLatin1String("/proc/no-such-folder/results.db"))) << lines[1].toStdString();
    EXPECT_EQ(plant->device(QStringLiteral("HART-101"))->status().running, false);
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().front().text.endsWith(text(110))) << sentMails().front().text.toStdString();
    EXPECT_TRUE(sentMails().front().text.contains(QStringLiteral("FT-101")));
    EXPECT_FALSE(sentMails().front().passed);
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().front().tag, QStringLiteral("FT-101"));
    EXPECT_EQ(historyItems().front().kind, HistoryItem::NOT_STARTED);
    bool audited = false;
    for (const auto& event : audit.eventsWritten())
        for (const auto& [name, value] : event) audited = audited || value == text(110);
    EXPECT_TRUE(audited);
}
