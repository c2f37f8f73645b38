// How a run that cannot be followed to its end is ended on the simulated plant: the connection to the host lost
// during the test (its result is not known), and the scheduler ending during the test (the device's test is aborted
// as a cancel would). Each leaves a status, an audit event, a History item and a mail, and stores nothing. A test the
// device had ended before the scheduler or its task did is the run's own result, and is stored.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <thread>

#include "platform/ServerLink.h"
#include "procedure/LeftDeviceMode.h"
#include "tests/scheduler/EngineRunTest.h"
#include "tests/support/ClockPacer.h"

using namespace qzsched;
using namespace qzsched::test;
using Outcome = CWorkerThread::Outcome;

namespace {

QString text(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }

class RunEnd : public EngineOnPlant {
protected:
    // Starts the tag's run and waits until the device's test is well under way.
    void startTest(const QString& tag) {
        addTask(tag);
        start();
        ASSERT_TRUE(engine->QueueTask(tag));
        ASSERT_TRUE(runUntil([&] { return engine->GetTaskStatus(tag).startsWith(text(64242)); }));
    }
    // Removes the task while its device tests, as the Current page's Delete Task answered Yes does, and checks the
    // run ends as a cancel ends it: the device's test aborted, its outputs and block put back, audit, History, mail.
    void removeDuringTest(const QString& tag, const QString& id) {
        auto device = plant->device(id);
        const bool fieldbus = device->protocol() == plant::Protocol::FF;
        const int modeBefore = fieldbus ? device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal() : 0;
        startTest(tag);
        ASSERT_TRUE(device->status().running);
        if (fieldbus) {
            ASSERT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), quazle::kBlockOutOfService);
        }

        EXPECT_TRUE(engine->RemoveTask(tag));
        ASSERT_TRUE(runUntil([&] { return engine->GetRunningTag().isEmpty() && !historyItems().empty(); }));

        EXPECT_FALSE(device->status().running) << "the device's test was aborted";
        EXPECT_NE(device->status().abortCode, 0);
        if (fieldbus) {
            EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), modeBefore);
            EXPECT_FALSE(QFile::exists(quazle::LeftDeviceMode::pathFor(plant::Plant::krvId(device->config()))));
        }
        const QString text = QStringLiteral(
            "Quazle has been aborted: the task was removed during the test. Nothing of the test is stored.");
        ASSERT_EQ(historyItems().size(), 1u);
        EXPECT_EQ(historyItems().front().kind, HistoryItem::ABORTED);
        EXPECT_EQ(historyItems().front().tag, tag);
        ASSERT_EQ(sentMails().size(), 1u);
        EXPECT_TRUE(sentMails().front().text.endsWith(text)) << sentMails().front().text.toStdString();
        EXPECT_FALSE(sentMails().front().passed);
        EXPECT_TRUE(audited(text));
        EXPECT_EQ(storedRecords(), 0);
    }
    int auditedCount(const QString& text) const {
        int n = 0;
        for (const auto& event : audit.eventsWritten())
            for (const auto& [name, value] : event) n += value == text ? 1 : 0;
        return n;
    }
    bool audited(const QString& part) const {
        for (const auto& event : audit.eventsWritten())
            for (const auto& [name, value] : event)
                if (value.contains(part)) return true;
        return false;
    }
};

}  // namespace

TEST_F(RunEnd, ARunLostWithItsHostEndsWithItsResultNotKnown) {
    const QString tag = QStringLiteral("FT-101");
    startTest(tag);
    // The host goes away and a new one comes while the scheduler follows the test.
    zlt::serverlink::reportLost();
    zlt::serverlink::reportBack();
    ASSERT_TRUE(runUntil([&] { return engine->GetRunCount(tag) == 1 && engine->GetRunningTag().isEmpty(); }));
    // Told at the next look, not once the device (which the new host may never show moving again) ends its test.
    EXPECT_TRUE(plant->device(QStringLiteral("HART-101"))->status().running);

    EXPECT_EQ(outcome(tag), Outcome::HostLost);
    const QString status = engine->GetTaskStatus(tag);
    EXPECT_TRUE(status.contains(QStringLiteral("result is not known"))) << status.toStdString();
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().front().kind, HistoryItem::RESULT_UNKNOWN);
    EXPECT_EQ(historyItems().front().tag, tag);
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().front().text.endsWith(status)) << sentMails().front().text.toStdString();
    EXPECT_FALSE(sentMails().front().passed);
    EXPECT_TRUE(audited(status));
    EXPECT_EQ(storedRecords(), 0);
}

// The one run of a Run Once task is lost with its host: after the scheduler starts again on the store, the task
// still says its result is not known, not that it simply ran.
TEST_F(RunEnd, ARunOnceRunLostWithItsHostIsToldAsSuchAfterARestart) {
    const QString tag = QStringLiteral("FT-101");
    addTask(tag);
    start();
    auto due = std::make_unique<DueTaskItem>();
    due->tag = tag;
    due->runTime = QDateTime(QDate(2030, 1, 5), QTime(10, 0));
    engine->QueueDueTask(std::move(due));
    ASSERT_TRUE(runUntil([&] { return engine->GetTaskStatus(tag).startsWith(text(64242)); }));
    zlt::serverlink::reportLost();
    zlt::serverlink::reportBack();
    ASSERT_TRUE(runUntil([&] { return engine->GetRunCount(tag) == 1 && engine->GetRunningTag().isEmpty(); }));
    ASSERT_EQ(outcome(tag), Outcome::HostLost);
    const QString before = engine->GetTaskStatus(tag);
    EXPECT_TRUE(engine->Stop(std::chrono::milliseconds(20000)));
    engine.reset();
    ASSERT_TRUE(document->Flush());

    // The next start reads the store from its file.
    document = std::make_shared<ScheduleDocument>();
    ASSERT_TRUE(document->Load());
    makeEngine();
    ASSERT_EQ(engine->LoadSchedule(), 1);
    EXPECT_EQ(engine->GetTaskStatus(tag), QStringLiteral("Ran once at 2030-01-05 10:00; not run again. ") + before);
    EXPECT_TRUE(before.contains(QStringLiteral("result is not known"))) << before.toStdString();
    EXPECT_EQ(engine->GetNextRun(tag), std::nullopt);
}

TEST_F(RunEnd, TheSchedulerEndingDuringATestAbortsItAndSaysSo) {
    const QString tag = QStringLiteral("FT-101");
    auto device = plant->device(QStringLiteral("HART-101"));
    startTest(tag);
    ASSERT_TRUE(device->status().running);

    // The program's exit (its Close, or SIGTERM / SIGINT) stops the engine while the device tests.
    EXPECT_TRUE(engine->Stop(std::chrono::milliseconds(20000)));

    EXPECT_EQ(outcome(tag), Outcome::EndedByExit);
    EXPECT_FALSE(device->status().running);
    EXPECT_NE(device->status().abortCode, 0);
    const QString status = engine->GetTaskStatus(tag);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Quazle has been aborted: the scheduler was asked to end")))
        << status.toStdString();
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().front().kind, HistoryItem::ABORTED);
    EXPECT_TRUE(historyItems().front().IsRunWithoutResult()) << "kept as a run without result";
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().front().text.endsWith(status));
    EXPECT_TRUE(audited(status));
    EXPECT_EQ(storedRecords(), 0);
}

// The device ends its test, then the scheduler is asked to end or the task is removed before the run has stored it:
// between two looks at the device, or while the collection waits for the device's late log record. The test is the
// run's own result: stored (without the log's values where the record does not come within the wait's bound), told
// as passed, and the device is never told to abort it.
TEST_F(RunEnd, ATestTheDeviceEndedIsStoredWhateverEndsTheRun) {
    struct Case {
        const char* name;
        bool exit;              // the scheduler ends; else the task is removed
        bool duringCollection;  // once the collection began; else as soon as the device ended its test
        // The collection begins some 24 to 32 s after the device ended its test, and waits 16 s for the record.
        double logDelaySeconds;
        bool recordFound;
    };
    const Case cases[] = {
        {"exit as the test ends", true, false, 0, true},
        {"removal as the test ends", false, false, 0, true},
        {"exit while the record is awaited, which comes within the bound", true, true, 36, true},
        {"exit while the record is awaited, which does not come in time", true, true, 600, false},
        {"removal while the record is awaited, which does not come in time", false, true, 600, false},
    };
    const QString tag = QStringLiteral("FT-101");
    auto device = plant->device(QStringLiteral("HART-101"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->setLogDelay(c.logDelaySeconds);
        const int storedBefore = storedRecords();
        {
            std::lock_guard lock(m_recordLock);
            mails.clear();
            history.clear();
        }
        ASSERT_NO_FATAL_FAILURE(startTest(tag));
        if (c.duringCollection) {
            ASSERT_TRUE(
                runUntil([&] { return engine->GetTaskStatus(tag) == text(288); }, std::chrono::seconds(1), 30000))
                << engine->GetTaskStatus(tag).toStdString() << " " << engine->GetRunningTag().toStdString();
        } else {
            ASSERT_TRUE(runUntil([&] { return !device->status().running; }, std::chrono::seconds(1)));
        }
        const int run = device->status().counter;
        if (c.exit) {
            std::atomic<bool> stopped{false};
            bool allEnded = false;
            std::thread stopper([&] {
                allEnded = engine->Stop(std::chrono::milliseconds(20000));
                stopped = true;
            });
            zlt::test::ClockPacer pacer(clock.clock, [] { return CThread::LiveThreadIds(); });
            while (!stopped) pacer.advance(std::chrono::seconds(1));
            stopper.join();
            EXPECT_TRUE(allEnded);
            EXPECT_EQ(outcome(tag), Outcome::Passed) << engine->GetTaskStatus(tag).toStdString();
        } else {
            ASSERT_TRUE(engine->RemoveTask(tag));
            ASSERT_TRUE(runUntil([&] { return engine->GetRunningTag().isEmpty() && !sentMails().empty(); },
                                 std::chrono::seconds(1)));
        }
        EXPECT_EQ(device->status().abortCode, 0) << "the device was told to abort a test it had ended";
        EXPECT_EQ(storedRecords(), storedBefore + 1);
        ASSERT_EQ(historyItems().size(), 1u);
        EXPECT_EQ(historyItems().front().kind, HistoryItem::PASSED);
        ASSERT_EQ(sentMails().size(), 1u);
        const QString mail = sentMails().front().text;
        EXPECT_TRUE(sentMails().front().passed);
        EXPECT_FALSE(mail.contains(QStringLiteral("aborted"))) << mail.toStdString();
        EXPECT_EQ(mail.contains(QStringLiteral("Run Number: %1\r\n").arg(run)), c.recordFound) << mail.toStdString();
        EXPECT_EQ(mail.contains(QStringLiteral("without the log's values")), !c.recordFound) << mail.toStdString();
        if (engine) {
            EXPECT_TRUE(engine->Stop(std::chrono::milliseconds(20000)));
            engine.reset();
        }
    }
}

// A Run Once task's run marked as ran when it came stays marked at exit only when the device's test had started (its
// mark then holds how it ended): a run the exit catches while it still waits for a silent device did not happen, and
// its mark is taken back.
TEST_F(RunEnd, AtExitOnlyARunWhoseTestStartedStaysMarkedAsRan) {
    struct Case {
        const char* name;
        bool silent;
        QString mark;
    };
    const Case cases[] = {{"test under way", false,
                           QStringLiteral("2030-01-05T10:00;ended;Quazle has been aborted: the scheduler was asked to "
                                          "end during the test. Nothing of the test is stored.")},
                          {"device silent before the test", true, QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tag = QStringLiteral("FT-101");
        addTask(tag);
        start();
        if (c.silent) {
            plant::FaultSpec silent;
            silent.kind = plant::FaultKind::SilentDevice;
            silent.device = QStringLiteral("HART-101");
            plant->injectFault(silent);
        }
        // The timer's item of the task's one run.
        auto due = std::make_unique<DueTaskItem>();
        due->tag = tag;
        due->runTime = QDateTime(QDate(2030, 1, 5), QTime(10, 0));
        engine->QueueDueTask(std::move(due));
        const QString progress = c.silent ? text(246) : text(64242);
        ASSERT_TRUE(runUntil([&] { return engine->GetTaskStatus(tag).startsWith(progress); }));
        if (c.silent) {
            ASSERT_TRUE(runUntil([&] { return engine->GetRunningTag() == tag; }));
        }

        // A worker waiting out a silent device pauses on the clock, so the clock goes on while the engine stops.
        std::atomic<bool> stopped{false};
        bool allEnded = false;
        std::thread stopper([&] {
            allEnded = engine->Stop(std::chrono::milliseconds(20000));
            stopped = true;
        });
        zlt::test::ClockPacer pacer(clock.clock, [] { return CThread::LiveThreadIds(); });
        while (!stopped) pacer.advance(std::chrono::seconds(1));
        stopper.join();
        EXPECT_TRUE(allEnded);
        const std::vector<TaskInfo> stored = CScheduleDeviceTaskInfo(document).CollectAllTasks();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.front().handledRun, c.mark);
        engine.reset();
        plant->clearFaults();
    }
}

TEST_F(RunEnd, RemovingAHartTaskDuringItsTestAbortsTheTestAndSaysSo) {
    removeDuringTest(QStringLiteral("FT-101"), QStringLiteral("HART-101"));
}

TEST_F(RunEnd, RemovingAFieldbusTaskDuringItsTestAbortsTheTestAndPutsTheBlockBack) {
    removeDuringTest(QStringLiteral("FT-201"), QStringLiteral("FF-201"));
}

// A Fieldbus block a run left out of service (what it found kept in the data folder, as either program keeps it) is
// put back by the scheduler's next run on the meter before it starts. One it cannot put back ends the run not
// started, with status, audit trail, History and mail saying how to return it, and the record kept for the next.
TEST_F(RunEnd, ABlockALostRunLeftOutOfServiceIsPutBackBeforeTheNextRun) {
    const QString tag = QStringLiteral("FT-201");
    auto device = plant->device(QStringLiteral("FF-201"));
    quazle::LeftDeviceMode left;
    left.deviceId = plant::Plant::krvId(device->config());
    left.tag = tag;
    left.blockModeFound = 0x10;
    ASSERT_TRUE(quazle::LeftDeviceMode::save(left));
    ASSERT_TRUE(
        device->setValue(QStringLiteral("FF_MODE_BLK_TARGET"), zlt::Variant::fromI4(quazle::kBlockOutOfService)));
    const QString record = quazle::LeftDeviceMode::pathFor(left.deviceId);

    addTask(tag);
    start();
    device->setBlockModeRefused(true);
    ASSERT_TRUE(runTask(tag));
    EXPECT_EQ(outcome(tag), Outcome::StartFailed);
    const QString status = engine->GetTaskStatus(tag);
    EXPECT_TRUE(status.contains(QStringLiteral("could not be put back to its previous mode 16")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("host's device tools"))) << status.toStdString();
    EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), quazle::kBlockOutOfService);
    EXPECT_FALSE(device->status().running);
    EXPECT_TRUE(QFile::exists(record));
    ASSERT_EQ(historyItems().size(), 1u);
    EXPECT_EQ(historyItems().front().kind, HistoryItem::NOT_STARTED);
    ASSERT_EQ(sentMails().size(), 1u);
    EXPECT_TRUE(sentMails().front().text.endsWith(status));
    // The status names the task's tag first, as its other texts do; the audit event is of the tag's device.
    EXPECT_TRUE(status.startsWith(tag + QLatin1Char(','))) << status.toStdString();
    EXPECT_TRUE(audited(status.mid(tag.size() + 1)));

    device->setBlockModeRefused(false);
    ASSERT_TRUE(runTask(tag));
    EXPECT_TRUE(outcome(tag) == Outcome::Passed || outcome(tag) == Outcome::Failed)
        << static_cast<int>(outcome(tag)) << " " << engine->GetTaskStatus(tag).toStdString();
    EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), 0x10);
    EXPECT_FALSE(QFile::exists(record));
    // Put back before the run, and again after it.
    EXPECT_EQ(auditedCount(SchedulerString(196)), 2);
    EXPECT_EQ(storedRecords(), 1);
}
