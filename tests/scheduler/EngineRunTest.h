// The engine on the simulated plant: the host's device list exported from the plant, a schedule store with the
// devices' tasks, a fresh results database, and an engine whose mail and History page are recorded. The clock is
// moved in steps, each once the engine's threads wait on it again, so a run of minutes takes a fraction of a second.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <thread>

#include "common/AuditTrail.h"
#include "platform/Messages.h"
#include "platform/Strings.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CWorkerThread.h"
#include "scheduler/engine/SchedulerEngine.h"
#include "simulator/DeviceExport.h"
#include "tests/scheduler/SchedulerClock.h"
#include "tests/scheduler/SchedulerPlant.h"

namespace qzsched::test {

struct SentMail {
    QString tag;
    QString group;
    QString text;
    bool passed = false;
};

class EngineOnPlant : public SchedulerPlant {
protected:
    void SetUp() override {
        SchedulerPlant::SetUp();
        zlt::selectStringTable(zlt::StringTableId::Scheduler);
        ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), zlt::S_OK);
        CFcfvDBIF().CheckDatabaseVersion();
        document->CreateNewDocument();
    }
    void TearDown() override {
        if (engine) {
            EXPECT_TRUE(engine->Stop(std::chrono::milliseconds(20000)));
        }
        engine.reset();
        SchedulerPlant::TearDown();
    }

    // Stores a Run Once task far ahead (so the timer leaves it alone) and hands it to the engine.
    TaskInfo addTask(const QString& tag, int deviceOutput = 0, const QString& group = QString(), int autoReport = 0) {
        TaskInfo task;
        task.tag = tag;
        task.groupName = group;
        task.frequency = RunOnce;
        task.deviceOutput = deviceOutput;
        task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
        task.nextRunTime = SYSTEMTIME{2030, 1, 0, 5, 10, 0, 0, 0};
        task.testName = QStringLiteral("Monthly check");
        task.note = QStringLiteral("unattended");
        task.autoGenerateReport = autoReport;
        EXPECT_EQ(CScheduleDeviceTaskInfo(document).AddDeviceTask(task), 1) << tag.toStdString();
        makeEngine();
        engine->AddOrUpdateTask(task);
        return task;
    }
    // The scheduler's keeper of refused results, when a test gives one before the engine is made.
    std::function<KeptRecordPlace(const HistoryItem&)> keeper;
    // False: no mail is set up for the runs (none is sent or recorded).
    bool mailSetUp = true;
    void makeEngine() {
        if (engine) return;
        SchedulerEngine::Services services;
        services.schedule = document;
        if (mailSetUp)
            services.sendMail = [this](const QString& tag, const QString& group, const QString& text, bool passed) {
                std::lock_guard lock(m_recordLock);
                mails.push_back({tag, group, text, passed});
            };
        services.automaticReport = [this](const AutomaticReportRequest& request) {
            std::lock_guard lock(m_recordLock);
            reports.push_back(request);
        };
        services.history = [this](std::unique_ptr<HistoryItem> item) {
            std::lock_guard lock(m_recordLock);
            history.push_back(*item);
        };
        services.keepRunRecord = keeper;
        engine = std::make_unique<SchedulerEngine>(std::move(services));
    }
    void start(bool withTimerThread = true) {
        makeEngine();
        timerThread = withTimerThread;
        ASSERT_TRUE(engine->Start(withTimerThread));
    }

    // Moves the clock in steps until pred holds (at most limitMs of real time: only a hang takes that long).
    bool runUntil(const std::function<bool()>& pred, std::chrono::seconds step = std::chrono::seconds(2),
                  int limitMs = kRealLimitMs) {
        QDeadlineTimer deadline(limitMs);
        while (!pred() && !deadline.hasExpired()) {
            settle(deadline);
            clock.clock.advance(step);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            // The main dialog's notices arrive as posted messages.
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return pred();
    }
    // Waits until timer, dispatcher and (while a run goes on) its worker wait on the clock again, none of them for a
    // moment that has come, so moving the clock never outruns a thread, however long a loaded machine keeps one.
    void settle(const QDeadlineTimer& deadline) {
        auto expected = [&] { return 1 + (timerThread ? 1 : 0) + (engine->GetRunningTag().isEmpty() ? 0 : 1); };
        while ((clock.clock.waiters() < expected() || !schedulerThreadsWaitOnClock(clock.clock)) &&
               !deadline.hasExpired())
            // A worker may be waiting for this thread to answer a message it sent.
            zlt::PumpWaitingMessages();
    }
    // Far above what a run needs on two loaded cores.
    static constexpr int kRealLimitMs = 180000;
    bool runTask(const QString& tag, int limitMs = kRealLimitMs) {
        const int before = engine->GetRunCount(tag);
        if (!engine->QueueTask(tag)) return false;
        return runUntil([&] { return engine->GetRunCount(tag) > before && engine->GetRunningTag().isEmpty(); },
                        std::chrono::seconds(2), limitMs);
    }
    CWorkerThread::Outcome outcome(const QString& tag) const {
        return static_cast<CWorkerThread::Outcome>(engine->GetLastOutcome(tag).value_or(-1));
    }
    std::vector<SentMail> sentMails() {
        std::lock_guard lock(m_recordLock);
        return mails;
    }
    std::vector<HistoryItem> historyItems() {
        std::lock_guard lock(m_recordLock);
        return history;
    }
    int storedRecords() {
        CFcfvDBIF db;
        return db.Open(QString::fromLatin1(kSchedulerDataSource), 1033) == zlt::S_OK ? db.CountTestInfoRecords_SI()
                                                                                     : -1;
    }

    plant::DeviceExportRegistration exportRegistration{plant};
    zlt::ScriptedAuditTrail audit;
    std::shared_ptr<ScheduleDocument> document = std::make_shared<ScheduleDocument>();
    std::mutex m_recordLock;  // guards mails and history
    std::vector<SentMail> mails;
    std::vector<HistoryItem> history;
    std::vector<AutomaticReportRequest> reports;
    std::unique_ptr<SchedulerEngine> engine;
    bool timerThread = true;
};

}  // namespace qzsched::test
