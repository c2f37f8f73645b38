// The result-log copy end to end: the transmitter's log of test results walked through the OPC server, the runs
// the database lacks stored oldest first, the progress as the sheet would get it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Strings.h"
#include "procedure/CFCFVSyncDB.h"
#include "tests/procedure/RunPlant.h"

using namespace quazle;
using namespace quazle::test;
using namespace std::chrono_literals;
using Message = RunMessageRecorder::Message;

namespace {

class SyncDB : public RunPlant {
protected:
    void TearDown() override {
        // Every copy started here has ended (and freed itself) before the plant and the database go.
        pace([] { return WorkerRegistry::instance().LiveCount() == 0; });
        RunPlant::TearDown();
    }

    // As the sheet starts it: keys of the device, the sheet as owner, the thread frees itself, and the sheet keeps
    // only the shared control.
    std::shared_ptr<SyncDBControl> startSync(const QString& deviceId, bool stopBeforeStart = false) {
        useDevice(deviceId);
        auto d = device(deviceId);
        auto sync = std::make_unique<CFCFVSyncDB>();
        sync->SetHartDeviceId(hartDeviceId(*d));
        sync->SetSensorSerialNumber(sensorSerial(*d));
        sync->SetOwnerWindow(sheet.hwnd());
        sync->SetComFlag(true);
        sync->SetAutoDelete(true);
        auto control = sync->GetControl();
        if (stopBeforeStart) control->RequestStop();
        EXPECT_TRUE(sync->Start());
        sync.release();
        return control;
    }

    bool copy(const QString& deviceId) {
        auto control = startSync(deviceId);
        return pace([&] { return control->IsFinished(); }, 500ms);
    }

    // (record index, count) of the progress messages that carry a record.
    std::vector<std::pair<int, int>> recordProgress() const {
        std::vector<std::pair<int, int>> out;
        for (const Message& m : sheet.Messages(WM_SYNCDB_PROGRESS))
            if (m.wParam == 0 && m.lParam != 0) out.emplace_back(int(m.lParam & 0xFFFF), int(m.lParam >> 16));
        return out;
    }

    int finishedCount() const {
        int n = 0;
        for (const Message& m : sheet.Messages(WM_SYNCDB_PROGRESS)) n += m.wParam == 1;
        return n;
    }
};

}  // namespace

// Every logged run is copied once, oldest first, with its result; a second copy finds nothing new and still
// reports that it finished. HART reads the log by command 252, Fieldbus through the result-log items.
TEST_F(SyncDB, CopiesTheRunsTheDatabaseLacksOnce) {
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        sheet.Clear();
        auto d = device(id);
        const auto log = d->log();  // newest first
        ASSERT_GE(log.size(), 4u);

        ASSERT_TRUE(copy(id));
        ASSERT_TRUE(pace([&] { return finishedCount() == 1; }));
        auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
        ASSERT_EQ(stored.size(), log.size());
        for (std::size_t k = 0; k < stored.size(); ++k) {
            const plant::LoggedRun& run = log[log.size() - 1 - k];
            EXPECT_EQ(stored[k].runNumber, run.runNumber);
            EXPECT_EQ(stored[k].timeInitiated, int(run.timeInitiatedHours));
            EXPECT_EQ(stored[k].passed, !run.failed());
            EXPECT_NEAR(stored[k].lpo, run.lpoNormalized, 1e-5);
            EXPECT_EQ(stored[k].source, 0);
        }
        // "n out of count": the count is the number of runs to copy.
        const auto progress = recordProgress();
        ASSERT_EQ(progress.size(), log.size());
        for (std::size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ(progress[i], std::make_pair(int(i), int(log.size())));
        const auto messages = sheet.Messages(WM_SYNCDB_PROGRESS);
        EXPECT_EQ(messages.front(), (Message{WM_SYNCDB_PROGRESS, 0, 0}));

        sheet.Clear();
        ASSERT_TRUE(copy(id));
        ASSERT_TRUE(pace([&] { return finishedCount() == 1; }));
        EXPECT_TRUE(recordProgress().empty());
        EXPECT_EQ(rows(hartDeviceId(*d), sensorSerial(*d)).size(), log.size());
    }
}

// New runs since the last copy are added to the ones stored, without duplicates and with their own count.
TEST_F(SyncDB, SecondCopyAddsOnlyTheNewRuns) {
    auto d = device("HART-101");
    ASSERT_TRUE(copy("HART-101"));
    const std::size_t before = rows(hartDeviceId(*d), sensorSerial(*d)).size();
    const int newest = d->log().front().runNumber;
    for (int k = 1; k <= 2; ++k) {
        plant::LoggedRun run;
        run.runNumber = newest + k;
        run.timeInitiatedHours = 17600 + k;
        run.resultByte = 0x10;
        run.lpoNormalized = 0.5f * k;
        run.rpoNormalized = 0.25f * k;
        d->appendLoggedRun(run);
    }
    sheet.Clear();
    ASSERT_TRUE(copy("HART-101"));
    ASSERT_TRUE(pace([&] { return finishedCount() == 1; }));
    const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
    ASSERT_EQ(stored.size(), before + 2);
    EXPECT_EQ(stored[before].runNumber, newest + 1);
    EXPECT_EQ(stored[before + 1].runNumber, newest + 2);
    EXPECT_EQ(recordProgress(), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
}

// More new runs than the device keeps: only the 20 it holds are looked at and stored, and the progress never
// counts past 20.
TEST_F(SyncDB, LooksAtNoMoreThanTwentyRecords) {
    auto d = device("HART-104");
    int runNumber = d->log().empty() ? 0 : d->log().front().runNumber;
    for (int k = 0; k < 25; ++k) {
        plant::LoggedRun run;
        run.runNumber = ++runNumber;
        run.timeInitiatedHours = 10000 + k;
        run.resultByte = 0x10;
        d->appendLoggedRun(run);
    }
    ASSERT_TRUE(copy("HART-104"));
    ASSERT_TRUE(pace([&] { return finishedCount() == 1; }));
    const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
    ASSERT_EQ(stored.size(), 20u);
    EXPECT_EQ(stored.back().runNumber, runNumber);
    EXPECT_EQ(stored.front().runNumber, runNumber - 19);
    for (const auto& [index, count] : recordProgress()) {
        EXPECT_LT(index, count);
        EXPECT_LE(count, 20);
    }
}

// Stopping during the scan stores none of the runs found so far, and asking a finished copy to stop is harmless:
// the sheet holds only the shared control, never the thread object that has freed itself.
TEST_F(SyncDB, StopDuringTheScanStoresNothing) {
    auto d = device("HART-101");
    std::shared_ptr<SyncDBControl> control;
    sheet.SetHandler([&](const Message& m) {
        if (m.msg == WM_SYNCDB_PROGRESS && m.lParam != 0 && control) control->RequestStop();
    });
    control = startSync("HART-101");
    ASSERT_TRUE(pace([&] { return control->IsFinished(); }));
    EXPECT_EQ(recordProgress().size(), 1u);
    EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
    EXPECT_EQ(finishedCount(), 0);
    ASSERT_TRUE(pace([] { return WorkerRegistry::instance().LiveCount() == 0; }));
    control->RequestStop();
    EXPECT_TRUE(control->IsStopRequested());
}

// A run whose result cannot be written leaves no row behind (a bare row would never be recognised and the next
// copy would add the run again); the failure is shown once, and the next copy stores every run exactly once.
TEST_F(SyncDB, FailedWriteLeavesNoHalfRowAndIsRetriedByTheNextCopy) {
    auto d = device("HART-101");
    const std::size_t logged = d->log().size();
    execSql(
        "CREATE TRIGGER refuse_result BEFORE UPDATE OF idRunNumber ON tblTestInfo_SI "
        "BEGIN SELECT RAISE(ABORT, 'result refused'); END");
    auto control = startSync("HART-101");
    ASSERT_TRUE(pace([&] { return control->IsFinished(); }));
    EXPECT_EQ(control->FailedCount(), int(logged));
    EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.requests().front().text, zlt::LoadString(114));

    execSql("DROP TRIGGER refuse_result");
    ASSERT_TRUE(copy("HART-101"));
    EXPECT_EQ(rows(hartDeviceId(*d), sensorSerial(*d)).size(), logged);
    ASSERT_TRUE(copy("HART-101"));
    EXPECT_EQ(rows(hartDeviceId(*d), sensorSerial(*d)).size(), logged);
}

// Each copied run is dated by the device's own clock: now, less the power-on seconds since the hour the run began.
// The log's runs lie 720 hours apart and the newest 720 hours back. A device power-cycled since its runs were
// logged would put them in the future: they are dated now at the latest.
TEST_F(SyncDB, CopiedRunsAreDatedByTheDevicesClock) {
    auto d = device("HART-101");
    const auto log = d->log();  // newest first
    ASSERT_GE(log.size(), 3u);
    // The newest run lies 720 hours before the plant was made; the copy may take any time of the clock.
    const QDateTime made = clock.clock.currentDateTimeLocal();
    ASSERT_TRUE(copy("HART-101"));
    const QDateTime now = clock.clock.currentDateTimeLocal();
    const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
    ASSERT_EQ(stored.size(), log.size());
    const std::uint32_t powerOnHours = d->powerOnSeconds() / 3600;
    for (std::size_t k = 0; k < stored.size(); ++k) {
        const plant::LoggedRun& run = log[log.size() - 1 - k];
        const qint64 hoursAgo = stored[k].testDate.secsTo(now) / 3600;
        EXPECT_NEAR(double(hoursAgo), double(powerOnHours - run.timeInitiatedHours), 1.0) << "run " << run.runNumber;
    }
    EXPECT_NEAR(double(stored.back().testDate.secsTo(made)) / 3600.0, 720.0, 1.5);
    EXPECT_NEAR(double(stored[1].testDate.secsTo(stored[2].testDate)) / 3600.0, 720.0, 1.5);

    plant::DeviceConfig cycled = d->config();
    cycled.id = "HART-501";
    cycled.hartDeviceId = 1630501;
    cycled.cpDeviceId = 2210501;
    cycled.sensorSerial = 1400501;
    cycled.hoursSincePowerUp = 2;
    auto c = plant->addDevice(cycled);
    ASSERT_TRUE(c);
    ASSERT_TRUE(copy("HART-501"));
    const QDateTime after = clock.clock.currentDateTimeLocal();
    const auto cycledRows = rows(hartDeviceId(*c), sensorSerial(*c));
    ASSERT_EQ(cycledRows.size(), c->log().size());
    for (const auto& row : cycledRows) {
        EXPECT_TRUE(row.testDate.isValid());
        EXPECT_LE(row.testDate, after);
    }
}
