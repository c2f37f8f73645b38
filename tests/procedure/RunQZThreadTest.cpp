// The test run end to end: page 3's commands given to the run thread, the test played by a simulated transmitter
// on the virtual clock, the record stored in a real results database, the messages page 3 would get recorded.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <algorithm>

#include "device/DeviceLease.h"
#include "device/ZltGroup.h"
#include "platform/Messages.h"
#include "platform/ServerLink.h"
#include "platform/Strings.h"
#include "procedure/CFCFVRunQZThread.h"
#include "procedure/LeftDeviceMode.h"
#include "tests/procedure/RunPlant.h"
#include "tests/support/OtherProgram.h"

using namespace quazle;
using namespace quazle::test;
using namespace std::chrono_literals;
using Message = RunMessageRecorder::Message;

namespace {

class RunQZThread : public RunPlant {
protected:
    void TearDown() override {
        stopRun();
        RunPlant::TearDown();
    }

    // Page 3's dialog initialised: the thread created for the sheet, given the page as owner, started, and
    // waited for (with a limit) until it is ready.
    bool startRun(const QString& deviceId) {
        useDevice(deviceId);
        auto d = device(deviceId);
        RunQZSheetInputs inputs;
        inputs.device.hartDeviceId = hartDeviceId(*d);
        inputs.device.sensorSerialNumber = sensorSerial(*d);
        inputs.device.sensorModel = d->config().sensorModel;
        inputs.device.transmitterSerialNumber = QString::number(d->config().serialNumber);
        inputs.device.flowCal = d->config().flowCal;
        inputs.device.flowDamping = "0.8";
        inputs.device.k1 = "1626.4";
        inputs.device.d1 = "not a number";
        inputs.transmitterTag = d->config().tag;
        inputs.transmitterModel = "Model";
        inputs.testName = "Monthly check";
        inputs.companyName = "Plant O'Brien";
        sheetValues.SetRunInputs(inputs);

        run = std::make_unique<CFCFVRunQZThread>(&sheetValues);
        run->SetOwnerWindow(page.hwnd());
        run->SetComFlag(true);
        if (!run->Start()) return false;
        pace([&] { return run->IsReady() || run->IsReadyFailed(); });
        return run->IsReady();
    }

    void stopRun() {
        if (!run) return;
        run->Stop();
        QElapsedTimer timer;
        timer.start();
        // The thread may be sending to the page or sleeping: keep answering and moving time while it ends.
        while (!run->Wait(1ms) && timer.elapsed() < 10000) {
            zlt::PumpWaitingMessages();
            clock.clock.advance(100ms);
        }
        ASSERT_TRUE(run->Wait(0ms));
        run.reset();
    }

    // Page 3's start button: output choice, then the start command.
    void start(int behaviorIndex = 0, int outputStateCode = 1) {
        run->SetOutputBehaviorIndex(behaviorIndex);
        run->SetOutputStateCode(outputStateCode);
        run->SetRunQZState(RUNQZ_START);
    }

    bool waitFor(zlt::UINT msg, std::optional<zlt::WPARAM> wParam = std::nullopt, zlt::Clock::duration step = 250ms) {
        return pace(
            [&] {
                for (const Message& m : page.Messages())
                    if (m.msg == msg && (!wParam || m.wParam == *wParam)) return true;
                return false;
            },
            step);
    }

    // Waits until the thread is idle again after handling everything it was asked.
    bool waitIdle() {
        return pace([&] { return run->GetRunQZState() == RUNQZ_IDLE; });
    }

    std::vector<zlt::LPARAM> dbUpdates() const {
        std::vector<zlt::LPARAM> out;
        for (const Message& m : page.Messages(WM_RUNQZ_DBUPDATE)) out.push_back(m.lParam);
        return out;
    }

    // Reasons of the audit events written after the first `from`.
    std::vector<QString> reasonsSince(std::size_t from) const {
        std::vector<QString> all = auditReasons();
        all.erase(all.begin(), all.begin() + std::ptrdiff_t(std::min(from, all.size())));
        return all;
    }

    bool contains(const std::vector<QString>& texts, unsigned stringId) const {
        return std::find(texts.begin(), texts.end(), zlt::LoadString(stringId)) != texts.end();
    }

    RunResultsRecorder sheetValues;
    std::unique_ptr<CFCFVRunQZThread> run;
};

struct DeviceCase {
    const char* id;
    bool fieldbus;
    bool laterGeneration;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.id; }

class RunQZThreadDevices : public RunQZThread, public ::testing::WithParamInterface<DeviceCase> {};

}  // namespace

// A whole test that passes, for a HART and a Fieldbus device of each generation: counter, start, progress, status,
// the record stored once, the device's log record read back, and the audit events.
TEST_P(RunQZThreadDevices, RunsAWholeTestAndStoresItOnce) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    ASSERT_EQ(d->laterGeneration(), c.laterGeneration);
    const int counterBefore = d->status().counter;
    const zlt::Variant modeBefore = c.fieldbus ? d->value("FF_MODE_BLK_TARGET") : zlt::Variant();
    ASSERT_TRUE(startRun(c.id));
    const QDateTime begin = clock.clock.currentDateTimeLocal();

    run->SetRunQZState(RUNQZ_READ_COUNTER);
    ASSERT_TRUE(waitFor(WM_RUNQZ_COUNTER));
    EXPECT_EQ(page.Messages(WM_RUNQZ_COUNTER).front().wParam, zlt::WPARAM(counterBefore));
    ASSERT_TRUE(waitIdle());

    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS)) << "messages: " << page.Messages().size();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0) << run->GetMessage().toStdString();

    // The order page 3 sees: started, progress down to 0, the store bracketed by DBUPDATE, then the status.
    const auto messages = page.Messages();
    auto at = [&](zlt::UINT msg) {
        return std::find_if(messages.begin(), messages.end(), [&](const Message& m) { return m.msg == msg; });
    };
    ASSERT_NE(at(WM_RUNQZ_STARTED), messages.end());
    EXPECT_LT(at(WM_RUNQZ_STARTED), at(WM_RUNQZ_PROGRESS));
    const auto progress = page.Messages(WM_RUNQZ_PROGRESS);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_GT(progress.front().wParam, 0u);
    EXPECT_EQ(progress.back().wParam, 0u);
    EXPECT_EQ(dbUpdates(), (std::vector<zlt::LPARAM>{1, 0, 0}));
    EXPECT_EQ(messages.back(), (Message{WM_RUNQZ_STATUS, RUNQZ_FINISHED, 0}));
    // The store tells its steps in their order, each with how far it is: the wait for the device's log record and
    // its read on the later generation, then every data set, then the write.
    std::vector<int> steps;
    std::vector<int> dataSets;
    int waited = -1;
    for (const Message& m : page.Messages(WM_RUNQZ_STORESTEP)) {
        const int step = int(m.wParam);
        const int done = int(m.lParam & 0xFFFF);
        const int total = int((m.lParam >> 16) & 0xFFFF);
        if (steps.empty() || steps.back() != step) steps.push_back(step);
        if (step == STORESTEP_DATA_SETS) {
            EXPECT_EQ(total, 6);
            dataSets.push_back(done);
        }
        if (step == STORESTEP_LOG_WAIT) {
            EXPECT_GT(done, waited) << "the wait counts up";
            EXPECT_LT(done, total);
            waited = done;
        }
    }
    const std::vector<int> expectedSteps = c.laterGeneration ? std::vector<int>{STORESTEP_LOG_WAIT, STORESTEP_LOG_READ,
                                                                                STORESTEP_DATA_SETS, STORESTEP_WRITE}
                                                             : std::vector<int>{STORESTEP_DATA_SETS, STORESTEP_WRITE};
    EXPECT_EQ(steps, expectedSteps);
    EXPECT_EQ(dataSets, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_LT(at(WM_RUNQZ_STORESTEP), at(WM_RUNQZ_STATUS));

    const plant::TestStatus status = d->status();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.counter, counterBefore + 1);
    EXPECT_EQ(status.mode, 1);

    const auto results = sheetValues.GetResults();
    EXPECT_EQ(results.abortCode, 0);
    EXPECT_EQ(results.abortState, 16);
    EXPECT_EQ(results.testPassed, (status.lpoOutOfLimits || status.rpoOutOfLimits) ? 0 : 1);

    const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].source, 2);
    EXPECT_NE(stored[0].stiffnessLPO0, 0.0);
    // Every device's record holds the limit in percent, whatever unit the device shows it in.
    EXPECT_NEAR(stored[0].limit, 4.0, 1e-4);
    // The record is dated when it was stored, after the test ran.
    EXPECT_GE(stored[0].testDate.secsTo(clock.clock.currentDateTimeLocal()), 0);
    EXPECT_GE(begin.secsTo(stored[0].testDate), d->config().testDurationSeconds);
    if (c.laterGeneration) {
        const plant::LoggedRun newest = d->log().front();
        EXPECT_EQ(stored[0].runNumber, newest.runNumber);
        EXPECT_EQ(stored[0].timeInitiated, int(newest.timeInitiatedHours));
        EXPECT_NEAR(stored[0].lpo, newest.lpoNormalized, 1e-5);
        EXPECT_NEAR(stored[0].rpo, newest.rpoNormalized, 1e-5);
        EXPECT_EQ(results.runNumber, newest.runNumber);
    } else {
        EXPECT_EQ(stored[0].runNumber, 0);
        EXPECT_EQ(stored[0].qzCount, counterBefore + 1);
    }

    const auto reasons = auditReasons();
    EXPECT_TRUE(contains(reasons, 205));
    EXPECT_TRUE(contains(reasons, 211));
    EXPECT_EQ(contains(reasons, 236), c.fieldbus);
    EXPECT_EQ(contains(reasons, 237), c.fieldbus);
    if (c.fieldbus) {
        EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), modeBefore.lVal());
    }
}

// A sensor out of its stiffness limits: the run completes, is stored, and reads as failed everywhere.
TEST_P(RunQZThreadDevices, StoresAFailedVerificationAsFailed) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    d->setCondition(plant::SensorCondition::Damaged, 1.0);
    ASSERT_TRUE(startRun(c.id));
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
    const plant::TestStatus status = d->status();
    ASSERT_TRUE(status.lpoOutOfLimits || status.rpoOutOfLimits);
    EXPECT_EQ(sheetValues.GetResults().testPassed, 0);
    const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].passed);
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
}

// The user stops a running test (page 3's Abort button, command 3): the device aborts, its status is read, the
// Fieldbus diagnostic block is put back, nothing is stored, and the page gets the finished status.
TEST_P(RunQZThreadDevices, UserStopEndsTheRunWithoutStoring) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    const int modeBefore = d->value("FF_MODE_BLK_TARGET").lVal();
    ASSERT_TRUE(startRun(c.id));
    page.SetHandler([&](const Message& m) {
        if (m.msg == WM_RUNQZ_PROGRESS && m.wParam > 0 && run->GetRunQZState() == RUNQZ_RUNNING)
            run->SetRunQZState(RUNQZ_STOP);
    });
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page.Messages(WM_RUNQZ_STATUS).back().wParam, zlt::WPARAM(RUNQZ_FINISHED));
    EXPECT_EQ(page.Count(WM_RUNQZ_DBUPDATE), 0);
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
    EXPECT_FALSE(d->status().running);
    EXPECT_EQ(sheetValues.GetResults().abortCode, 1);
    EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
    EXPECT_TRUE(contains(auditReasons(), 232));
    if (c.fieldbus) {
        EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), modeBefore);
    }
}

// The device aborts the test by itself half way. The later generation keeps such a run in its log and it is
// stored; the earlier generation's aborted run is reported without storing.
TEST_P(RunQZThreadDevices, DeviceAbortMidRun) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    d->scheduleAbort(plant::ScriptedAbort{0.5, 3, false});
    ASSERT_TRUE(startRun(c.id));
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page.Messages(WM_RUNQZ_STATUS).back().wParam, zlt::WPARAM(RUNQZ_FINISHED));
    EXPECT_GT(page.Count(WM_RUNQZ_STARTED), 0);
    EXPECT_EQ(sheetValues.GetResults().abortCode, 3);
    EXPECT_EQ(rows(hartDeviceId(*d), sensorSerial(*d)).size(), c.laterGeneration ? 1u : 0u);
    EXPECT_EQ(page.Count(WM_RUNQZ_DBUPDATE), c.laterGeneration ? 3 : 0);
}

// A device that goes silent for a minute in the middle of the run: the calls wait it out, the sheet shows and
// hides the read-failure notice, and the run completes and is stored as if nothing happened.
TEST_P(RunQZThreadDevices, DeviceSilentMidRunComesBack) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    ASSERT_TRUE(startRun(c.id));
    start();
    // The silence begins once the test runs: on a loaded machine the start itself may take many clock steps.
    ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
    plant::FaultSpec silent;
    silent.kind = plant::FaultKind::SilentDevice;
    silent.device = c.id;
    silent.start = clock.clock.now() + 10s;
    silent.duration = std::chrono::duration_cast<zlt::Clock::duration>(60s);
    plant->injectFault(silent);
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(page.Messages(WM_RUNQZ_STATUS).back().wParam, zlt::WPARAM(RUNQZ_FINISHED));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
    EXPECT_EQ(rows(hartDeviceId(*d), sensorSerial(*d)).size(), 1u);
    zlt::PumpWaitingMessages();
    const auto notices = sheet.Messages(zlt::WM_READ_FAILURE_WARNING);
    // A call that ends without meeting the silence may clear the notice before one is shown; what matters is that
    // the notice was shown while the device was silent and is hidden at the end.
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                            [](const Message& m) { return m.wParam == zlt::READ_FAILURE_SHOW; }));
    EXPECT_EQ(notices.back().wParam, zlt::READ_FAILURE_HIDE);
    for (const Message& m : sheet.Messages(zlt::WM_CONN_RETRY_PROMPT)) EXPECT_NE(m.wParam, zlt::CONN_RETRY_PROMPT_SHOW);
}

// A device that never answers again: after 600 s the retry prompt is shown, the user chooses Close, and the run
// ends with a failure instead of asking the device for ever.
TEST_P(RunQZThreadDevices, DeviceThatNeverComesBackEndsTheRunAfterClose) {
    const DeviceCase c = GetParam();
    auto d = device(c.id);
    ASSERT_TRUE(startRun(c.id));
    sheet.SetHandler([&](const Message& m) {
        if (m.msg == zlt::WM_CONN_RETRY_PROMPT && m.wParam == zlt::CONN_RETRY_PROMPT_SHOW)
            app.context.ConnectionRetryState().store(zlt::RETRY_STATE_CLOSE);
    });
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
    plant::FaultSpec silent;
    silent.kind = plant::FaultKind::SilentDevice;
    silent.device = c.id;
    silent.start = clock.clock.now() + 10s;
    plant->injectFault(silent);
    const auto begin = clock.clock.now();
    ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED, std::nullopt, 2s));
    ASSERT_TRUE(waitIdle());
    EXPECT_GT(clock.clock.now() - begin, 600s);
    EXPECT_GT(sheet.Count(zlt::WM_CONN_RETRY_PROMPT), 0);
    EXPECT_EQ(page.Count(WM_RUNQZ_STATUS), 0);
    EXPECT_EQ(page.Count(WM_RUNQZ_DBUPDATE), 0);
    EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, RunQZThreadDevices,
                         ::testing::Values(DeviceCase{"HART-101", false, true}, DeviceCase{"HART-103", false, false},
                                           DeviceCase{"FF-201", true, true}, DeviceCase{"FF-203", true, false}),
                         [](const auto& info) {
                             QString name = info.param.id;
                             return name.remove('-').toStdString();
                         });

// Page 3 cancelled while the test runs (command 4): the device is aborted and the thread goes idle without a word.
TEST_F(RunQZThread, CancelAbortsQuietly) {
    auto d = device("FF-201");
    const int modeBefore = d->value("FF_MODE_BLK_TARGET").lVal();
    ASSERT_TRUE(startRun("FF-201"));
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
    run->SetRunQZState(RUNQZ_ABORT);
    ASSERT_TRUE(waitIdle());
    pace([] { return false; }, 250ms, 30ms);
    EXPECT_FALSE(d->status().running);
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), modeBefore);
    EXPECT_EQ(page.Count(WM_RUNQZ_STATUS), 0);
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
    EXPECT_EQ(page.Count(WM_RUNQZ_DBUPDATE), 0);
}

// The device aborts before it ever shows progress: the run ends by an abort (status 5), the counter is read, and a
// Fieldbus diagnostic block taken out of service for the start is put back.
TEST_F(RunQZThread, DeviceAbortBeforeProgressReportsStatusFive) {
    for (const char* id : {"HART-103", "FF-203"}) {
        SCOPED_TRACE(id);
        page.Clear();
        auto d = device(id);
        const int modeBefore = d->value("FF_MODE_BLK_TARGET").lVal();
        d->scheduleAbort(plant::ScriptedAbort{0.0, 5, false});
        ASSERT_TRUE(startRun(id));
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_COUNTER));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(page.Count(WM_RUNQZ_STARTED), 0);
        ASSERT_EQ(page.Messages(WM_RUNQZ_STATUS).size(), 1u);
        EXPECT_EQ(page.Messages(WM_RUNQZ_STATUS).front().wParam, zlt::WPARAM(RUNQZ_ENDED_BY_ABORT));
        EXPECT_EQ(page.Messages(WM_RUNQZ_COUNTER).back().wParam, zlt::WPARAM(d->status().counter));
        EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
        if (d->protocol() == plant::Protocol::FF) {
            EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), modeBefore);
        }
        stopRun();
    }
}

// A start the device refuses is reported with the reason its response code names, or "Undefined Error" for a
// code the database does not know; the device does not run and the thread serves the next start.
TEST_F(RunQZThread, RefusedStartReportsTheResponseCode) {
    struct Case {
        const char* name;
        std::function<void(plant::SimulatedDevice&)> arrange;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"access restricted", [](plant::SimulatedDevice& d) { d.setAccessRestricted(true); }, "Access Restricted"},
        {"write protected", [](plant::SimulatedDevice& d) { d.setWriteProtected(true); }, "In Write Protect Mode"},
        {"unknown code",
         [&](plant::SimulatedDevice&) {
             plant::FaultSpec f;
             f.kind = plant::FaultKind::ResponseCode;
             f.device = "HART-101";
             f.command = 245;
             f.code = 0x1A;
             f.count = 2;
             plant->injectFault(f);
         },
         zlt::LoadString(64252)},
    };
    auto d = device("HART-101");
    ASSERT_TRUE(startRun("HART-101"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.Clear();
        c.arrange(*d);
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(run->GetMessage(), zlt::LoadString(64255) + c.reason);
        EXPECT_FALSE(d->status().running);
        EXPECT_EQ(page.Count(WM_RUNQZ_STARTED), 0);
        d->setAccessRestricted(false);
        d->setWriteProtected(false);
        plant->clearFaults();
    }
    EXPECT_FALSE(contains(auditReasons(), 205));

    // The thread is idle, not stuck: the next start runs.
    page.Clear();
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
}

// The scheduler runs a test on the meter when the user presses Start: the device refuses the output state or the
// start, the page is told the device's reason and that it is busy, and the other program's test runs on untouched
// (no abort, its outputs and block as they were) and is not stored by this program.
TEST_F(RunQZThread, ADeviceBusyWithAnotherProgramsTestRefusesTheStart) {
    struct Case {
        const char* id;
        int outputStateCode;
    };
    for (const Case& c : {Case{"HART-101", 1}, Case{"HART-101", 6}, Case{"FF-201", 1}, Case{"FF-201", 6}}) {
        SCOPED_TRACE(std::string(c.id) + " code " + std::to_string(c.outputStateCode));
        page.Clear();
        auto d = device(c.id);
        const bool fieldbus = d->protocol() == plant::Protocol::FF;
        ASSERT_TRUE(startRun(c.id));
        zlt::test::OtherProgram other(plant);
        ASSERT_TRUE(other.start(c.id, 0));
        const int blockMode = fieldbus ? d->value("FF_MODE_BLK_TARGET").lVal() : 0;
        const std::size_t auditMark = auditReasons().size();
        start(1, c.outputStateCode);
        ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED)) << [&] {
            std::string out = "state " + std::to_string(run->GetRunQZState()) + " messages:";
            for (const Message& m : page.Messages())
                out += " " + std::to_string(m.msg) + "/" + std::to_string(m.wParam);
            return out + " running " + std::to_string(d->status().running);
        }();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(run->GetMessage(), zlt::LoadString(64255) + "Access Restricted. " + zlt::LoadString(64262));
        EXPECT_EQ(page.Count(WM_RUNQZ_STARTED), 0);
        EXPECT_FALSE(contains(reasonsSince(auditMark), 205));
        const auto s = d->status();
        EXPECT_TRUE(s.running);
        EXPECT_EQ(s.outputState, 0);
        EXPECT_EQ(s.mode, 1);
        if (fieldbus) {
            EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), blockMode);
        }
        stopRun();
        // The other program's run ends as its own; this program stored nothing of it.
        const int counter = s.counter;
        clock.clock.advance(std::chrono::seconds(200));
        EXPECT_FALSE(d->status().running);
        EXPECT_EQ(d->status().counter, counter + 1);
        EXPECT_EQ(d->status().abortCode, 0);
        EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
    }
}

// "Continue measuring" (code 6) on Fieldbus: no output state is written, the diagnostic block stays in service,
// and the test is started through its own enable item.
TEST_F(RunQZThread, ContinueMeasuringLeavesOutputsAndBlockAlone) {
    auto d = device("FF-201");
    ASSERT_TRUE(d->setValue("OUTPUT_STATE_QZ", zlt::Variant::fromI2(1)));
    ASSERT_TRUE(startRun("FF-201"));
    start(-1, 6);
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
    EXPECT_EQ(d->status().mode, 6);
    EXPECT_EQ(d->value("OUTPUT_STATE_QZ").iVal(), 1);
    EXPECT_FALSE(contains(auditReasons(), 236));
    EXPECT_EQ(rows(hartDeviceId(*d), sensorSerial(*d)).size(), 1u);
}

// A device that accepts the start but never shows progress: three windows of 6 s, then a failure without text. The
// test is aborted so the outputs are not left held, a Fieldbus diagnostic block is put back, and the audit trail
// records a start that failed, not a start.
TEST_F(RunQZThread, NoProgressAfterStartFails) {
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        page.Clear();
        const std::size_t auditMark = auditReasons().size();
        auto d = device(id);
        const bool fieldbus = d->protocol() == plant::Protocol::FF;
        const int modeBefore = fieldbus ? d->value("FF_MODE_BLK_TARGET").lVal() : 0;
        d->setStartStalls(true);
        ASSERT_TRUE(startRun(id));
        const auto begin = clock.clock.now();
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED));
        ASSERT_TRUE(waitIdle());
        EXPECT_GE(clock.clock.now() - begin, 21s);
        EXPECT_TRUE(run->GetMessage().isEmpty());
        EXPECT_EQ(page.Count(WM_RUNQZ_STARTED), 0);
        EXPECT_FALSE(d->status().running);
        const auto reasons = reasonsSince(auditMark);
        EXPECT_TRUE(contains(reasons, 206));
        EXPECT_FALSE(contains(reasons, 205));
        if (fieldbus) {
            EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), modeBefore);
            EXPECT_TRUE(contains(reasons, 237));
        }
        stopRun();
    }
}

// A copy of the device's log stored the run as a bare row while the run was being collected: the run's whole record
// takes its place, once, stored as any run is.
TEST_F(RunQZThread, ABareCopyOfTheRunGivesWayToItsWholeRecord) {
    auto d = device("HART-101");
    ASSERT_TRUE(startRun("HART-101"));
    page.SetHandler([&](const Message& m) {
        if (m.msg != WM_RUNQZ_DBUPDATE || m.lParam != 1) return;
        // As a copy of the device's log would: the run's bare row, under the same keys, before the run is stored.
        const plant::LoggedRun newest = d->log().front();
        const float limit = 4.0f;
        const int time = int(newest.timeInitiatedHours);
        const int runNumber = newest.runNumber;
        const int zero = 0;
        ASSERT_TRUE(db.AddSyncTestRecord_SI(QDateTime::currentDateTime(), sensorSerial(*d), hartDeviceId(*d), &limit));
        ASSERT_TRUE(db.UpdateTestResult_SI(&time, &runNumber, &zero, &zero, &zero, newest.resultByte,
                                           &newest.rpoNormalized, &newest.lpoNormalized, 0));
    });
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
    EXPECT_EQ(dbUpdates(), (std::vector<zlt::LPARAM>{1, 0, 0}));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
    const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].source, 0) << "the bare copy was kept in place of the run's whole record";
}

// A database step that fails after the record was added: the record is not left half-written, and the run is
// reported as not saved although later steps succeeded.
TEST_F(RunQZThread, FailedDatabaseStepFailsTheWholeStore) {
    auto d = device("HART-101");
    execSql(
        "CREATE TRIGGER refuse_statistics BEFORE UPDATE OF dfpStiffnessLPO_0 ON tblTestInfo_SI "
        "BEGIN SELECT RAISE(ABORT, 'statistics refused'); END");
    ASSERT_TRUE(startRun("HART-101"));
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 1);
    // The step's reason is the message's second line.
    EXPECT_EQ(run->GetMessage(), zlt::LoadString(114) + QStringLiteral("\nstatistics refused"));
    EXPECT_EQ(dbUpdates(), (std::vector<zlt::LPARAM>{1, 0, 0, 0}));
    EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
    const auto reasons = auditReasons();
    EXPECT_TRUE(contains(reasons, 114));
    EXPECT_FALSE(contains(reasons, 211));
}

// Without a server the groups cannot be set up: the thread says so at once, and page 3's wait for the ready flag
// ends at once instead of at its limit.
TEST_F(RunQZThread, GroupsThatCannotBeSetUpReportFailure) {
    useDevice("HART-101");
    app.context.setOPCServer({});
    run = std::make_unique<CFCFVRunQZThread>(&sheetValues);
    run->SetOwnerWindow(page.hwnd());
    ASSERT_TRUE(run->Start());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(run->WaitUntilReady(30s));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(run->IsReadyFailed());
    ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED));
    EXPECT_EQ(run->GetMessage(), zlt::LoadString(206));
}

// Page 3's wait for its abort command to be taken has a limit; it ends as soon as the thread took the command.
TEST_F(RunQZThread, PageWaitForACommandHasALimit) {
    ASSERT_TRUE(startRun("HART-103"));
    pacer.settle();  // the thread is asleep on the clock
    run->SetRunQZState(RUNQZ_ABORT);
    // Time stands still, so the sleeping thread cannot take the command: the wait gives up at its limit.
    EXPECT_FALSE(run->WaitWhileState(RUNQZ_ABORT, 20ms));
    clock.clock.setAutoAdvance(true);
    EXPECT_TRUE(run->WaitWhileState(RUNQZ_ABORT, 5s));
    EXPECT_EQ(run->GetRunQZState(), RUNQZ_IDLE);
    clock.clock.setAutoAdvance(false);
}

// The device refuses the user's stop or the page's cancel (a HART response code, a Fieldbus write refused): the
// page is told the test could not be aborted, nothing is audited as aborted, and the thread follows the test on,
// so the user can try again; the second try stops the device.
TEST_F(RunQZThread, RefusedStopOrCancelKeepsTheTestFollowed) {
    struct Case {
        const char* id;
        int command;
    };
    for (const Case c : {Case{"HART-101", RUNQZ_STOP}, Case{"HART-101", RUNQZ_ABORT}, Case{"FF-201", RUNQZ_STOP},
                         Case{"FF-201", RUNQZ_ABORT}}) {
        SCOPED_TRACE(std::string(c.id) + (c.command == RUNQZ_STOP ? " stop" : " cancel"));
        page.Clear();
        const std::size_t auditMark = auditReasons().size();
        auto d = device(c.id);
        const bool fieldbus = d->protocol() == plant::Protocol::FF;
        ASSERT_TRUE(startRun(c.id));
        bool asked = false;
        page.SetHandler([&](const Message& m) {
            if (asked || m.msg != WM_RUNQZ_PROGRESS || m.wParam == 0 || run->GetRunQZState() != RUNQZ_RUNNING) return;
            asked = true;
            plant::FaultSpec refusal;
            refusal.device = c.id;
            refusal.count = 1;
            if (fieldbus) {
                refusal.kind = plant::FaultKind::AccessDenied;
                refusal.item = "ENABLE_QZ";
            } else {
                refusal.kind = plant::FaultKind::ResponseCode;
                refusal.command = 245;
                refusal.code = 16;
            }
            plant->injectFault(refusal);
            run->SetRunQZState(c.command);
        });
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED));
        page.SetHandler({});
        EXPECT_EQ(run->GetMessage(), zlt::LoadString(202));
        EXPECT_TRUE(d->status().running);
        EXPECT_FALSE(contains(reasonsSince(auditMark), 232));
        ASSERT_TRUE(pace([&] { return run->GetRunQZState() == RUNQZ_RUNNING; }));
        if (fieldbus) {
            EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 0x80) << "the block stays out of service while testing";
        }

        // The user tries again, and the device takes it.
        page.Clear();
        run->SetRunQZState(c.command);
        ASSERT_TRUE(waitIdle());
        EXPECT_FALSE(d->status().running);
        EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
        if (c.command == RUNQZ_STOP) {
            EXPECT_EQ(page.Messages(WM_RUNQZ_STATUS).back().wParam, zlt::WPARAM(RUNQZ_FINISHED));
            EXPECT_TRUE(contains(reasonsSince(auditMark), 232));
        }
        if (fieldbus) {
            EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 8);
        }
        plant->clearFaults();
        stopRun();
    }
}

// The Fieldbus diagnostic block's mode is read on its own right before it is taken out of service: a first read of
// the group that fails on another item does not make the run put back a mode it never read; a mode that cannot be
// read, or a block that refuses the change, stops the start with the block left as it was.
TEST_F(RunQZThread, DiagnosticBlockIsPutBackToTheModeItHad) {
    auto d = device("FF-201");
    ASSERT_TRUE(d->setValue("FF_MODE_BLK_TARGET", zlt::Variant::fromI4(0x10)));

    plant::FaultSpec badValue;
    badValue.kind = plant::FaultKind::ItemError;
    badValue.device = "FF-201";
    badValue.item = "PRES_VALUE";
    badValue.count = 1;
    plant->injectFault(badValue);
    ASSERT_TRUE(startRun("FF-201"));
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0) << run->GetMessage().toStdString();
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 0x10);
    EXPECT_TRUE(contains(auditReasons(), 237));
    stopRun();

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"mode unreadable",
         [&] {
             plant::FaultSpec unreadable;
             unreadable.kind = plant::FaultKind::ItemError;
             unreadable.device = "FF-201";
             unreadable.item = "FF_MODE_BLK_TARGET";
             plant->injectFault(unreadable);
         }},
        {"change refused", [&] { d->setBlockModeRefused(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.Clear();
        const std::size_t auditMark = auditReasons().size();
        ASSERT_TRUE(startRun("FF-201"));
        c.arrange();
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(run->GetMessage(), zlt::LoadString(233));
        EXPECT_FALSE(d->status().running);
        EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 0x10);
        const auto reasons = reasonsSince(auditMark);
        EXPECT_TRUE(contains(reasons, 233));
        EXPECT_FALSE(contains(reasons, 236));
        EXPECT_FALSE(contains(reasons, 237));
        plant->clearFaults();
        d->setBlockModeRefused(false);
        stopRun();
    }
}

// Progress that cannot be read is not polled for ever: after longer than the whole test the status decides. A
// device whose status cannot be read either has its test aborted, so its outputs are not left held.
TEST_F(RunQZThread, UnreadableProgressEndsTheRunWithinTheTestTime) {
    struct Case {
        const char* id;
        plant::FaultKind kind;
        const char* item;
        int command;
    };
    for (const Case c : {Case{"HART-103", plant::FaultKind::GarbageReply, "", 166},
                         Case{"FF-201", plant::FaultKind::ItemError, "ALG_PROGRESS", 0}}) {
        SCOPED_TRACE(c.id);
        page.Clear();
        auto d = device(c.id);
        d->setTestDuration(1000);
        ASSERT_TRUE(startRun(c.id));
        bool broken = false;
        page.SetHandler([&](const Message& m) {
            if (broken || m.msg != WM_RUNQZ_STARTED) return;
            broken = true;
            plant::FaultSpec f;
            f.kind = c.kind;
            f.device = c.id;
            f.item = c.item;
            f.command = c.command;
            plant->injectFault(f);
        });
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
        const auto brokenAt = clock.clock.now();
        ASSERT_TRUE(pace([&] { return run->GetRunQZState() == RUNQZ_IDLE; }, 500ms, 30000ms));
        page.SetHandler({});
        // The longer test's time and the margin, with room for the steps the clock may run ahead of the thread.
        EXPECT_LT(clock.clock.now() - brokenAt, 600s);
        EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 1);
        EXPECT_FALSE(d->status().running) << "the test was aborted";
        EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
        plant->clearFaults();
        stopRun();
    }
}

// A device that logs the run some seconds after it ended: the log record is read after the wait and taken only
// when it is this run's; one that is still missing after the extra wait is not taken for it.
TEST_F(RunQZThread, LateLogRecordIsReadAfterTheWaitAndChecked) {
    struct Case {
        const char* id;
        double delay;
        bool recordFound;
    };
    for (const Case c : {Case{"HART-101", 12, true}, Case{"FF-201", 12, true}, Case{"HART-101", 60, false}}) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(int(c.delay)) + " s");
        page.Clear();
        auto d = device(c.id);
        const QString key = hartDeviceId(*d);
        const std::size_t before = rows(key, sensorSerial(*d)).size();
        const int runBefore = d->log().front().runNumber;
        d->setLogDelay(c.delay);
        ASSERT_TRUE(startRun(c.id));
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
        EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0) << run->GetMessage().toStdString();
        const auto stored = rows(key, sensorSerial(*d));
        ASSERT_EQ(stored.size(), before + 1);
        const auto& row = stored.back();
        if (c.recordFound) {
            const plant::LoggedRun newest = d->log().front();
            ASSERT_EQ(newest.runNumber, runBefore + 1);
            EXPECT_EQ(row.runNumber, newest.runNumber);
            EXPECT_EQ(row.timeInitiated, int(newest.timeInitiatedHours));
            EXPECT_NEAR(row.lpo, newest.lpoNormalized, 1e-5);
        } else {
            EXPECT_EQ(row.runNumber, 0) << "another run's identity is not taken";
            const plant::TestStatus status = d->status();
            EXPECT_EQ(row.passed, !(status.lpoOutOfLimits || status.rpoOutOfLimits));
        }
        d->setLogDelay(0);
        stopRun();
    }
}

// The run is stored with the record the device logged of it: the first one logged after the start, whatever the
// device's test counter reads (the same numbers, one above, far away), also where the device skipped a number (one
// given to a run lost with its host), where a run started elsewhere since is logged above this one, and where another
// program's test started on the device while this run waited for its record. After another test the device's data
// sets are no longer this run's, and the run keeps its log record's values alone.
TEST_F(RunQZThread, TheRunIsStoredWithItsOwnLogRecord) {
    enum class Then { Nothing, LaterRunLogged, OtherTestStarted };
    struct Case {
        const char* id;
        int counterOffset;
        bool numberSkipped;
        Then then;
    };
    const Case cases[] = {
        {"HART-101", 0, true, Then::Nothing},          {"FF-201", 0, true, Then::Nothing},
        {"HART-101", 0, false, Then::LaterRunLogged},  {"HART-101", 1, false, Then::Nothing},
        {"FF-201", 700, false, Then::LaterRunLogged},  {"HART-101", 0, false, Then::OtherTestStarted},
        {"FF-201", -2, false, Then::OtherTestStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " offset " + std::to_string(c.counterOffset) +
                     (c.numberSkipped ? " skipped" : "") + " then " + std::to_string(int(c.then)));
        page.Clear();
        auto d = device(c.id);
        // A meter keeps how its counter stands to its log for life: a case that changes it starts the meter's book
        // afresh, as for another meter.
        QDir(zlt::DeviceLease::folder()).removeRecursively();
        d->setCounterOffset(c.counterOffset);
        const QString key = hartDeviceId(*d);
        const std::size_t before = rows(key, sensorSerial(*d)).size();
        const int newestBefore = d->log().front().runNumber;
        if (c.numberSkipped) {
            QJsonObject state = d->saveState();
            state.insert("counterReserved", d->status().counter + 1);
            QString error;
            ASSERT_TRUE(d->restoreState(state, &error)) << error.toStdString();
        }
        const int expected = d->status().counter + 1;
        ASSERT_TRUE(startRun(c.id));
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_DBUPDATE, 0));
        if (c.then == Then::LaterRunLogged) {
            // While the program waits for the log, another station's run ends and is logged above this one.
            plant::LoggedRun other;
            other.runNumber = expected + 1;
            other.timeInitiatedHours = d->log().front().timeInitiatedHours;
            other.lpoNormalized = 9.5f;
            d->appendLoggedRun(other);
        } else if (c.then == Then::OtherTestStarted) {
            ASSERT_TRUE(d->startTest(1));
        }
        ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
        EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0) << run->GetMessage().toStdString();

        const auto log = d->log();
        const auto own =
            std::find_if(log.begin(), log.end(), [&](const plant::LoggedRun& r) { return r.runNumber == expected; });
        ASSERT_NE(own, log.end());
        EXPECT_EQ(expected, newestBefore + (c.numberSkipped ? 2 : 1));
        const auto stored = rows(key, sensorSerial(*d));
        ASSERT_EQ(stored.size(), before + 1);
        EXPECT_EQ(stored.back().runNumber, expected);
        EXPECT_EQ(stored.back().timeInitiated, int(own->timeInitiatedHours));
        EXPECT_NEAR(stored.back().lpo, own->lpoNormalized, 1e-5);
        EXPECT_EQ(stored.back().qzCount, expected + c.counterOffset);
        // The data sets are stored only where no other test came after this one.
        EXPECT_EQ(stored.back().stiffnessLPO0 != 0, c.then == Then::Nothing);
        EXPECT_EQ(sheetValues.GetResults().runNumber, expected);
        stopRun();
        if (c.then == Then::OtherTestStarted) {
            EXPECT_TRUE(d->status().running) << "the other program's test was disturbed";
            d->abortTest();
        }
        d->setCounterOffset(0);
    }
}

// A stiffness limit set on the device before the run (as page 2 writes it) is the one the run is judged by and
// stored with, on HART, whose start command carries a limit of its own, and on an earlier Fieldbus device, which
// shows the limit in percent.
TEST_F(RunQZThread, LimitSetBeforeTheRunIsTheOneStored) {
    for (const char* id : {"HART-101", "FF-203"}) {
        SCOPED_TRACE(id);
        page.Clear();
        auto d = device(id);
        ASSERT_TRUE(d->setValue("STIFFNESS_LIMIT_SETPOINT", zlt::Variant::fromR4(0.05f)));
        ASSERT_TRUE(startRun(id));
        start();
        ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED));
        EXPECT_NEAR(d->status().stiffnessLimit, 0.05f, 1e-6);
        const auto stored = rows(hartDeviceId(*d), sensorSerial(*d));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_NEAR(stored[0].limit, 5.0, 1e-4);
        stopRun();
    }
}

// The scheduler holds the meter (its test still being collected) when the user starts: the start waits with a
// notice naming it and nothing goes to the device; once the meter is free the test starts. Held beyond the wait, the
// start gives up and says so. Held by the run, the meter is the run's until its result is stored.
TEST_F(RunQZThread, AStartWaitsWhileAnotherProgramHoldsTheMeter) {
    auto d = device("HART-101");
    ASSERT_TRUE(startRun("HART-101"));
    auto scheduler = std::make_unique<zlt::OwnRun>(d->id(), QStringLiteral("ZltQzScheduler"));
    ASSERT_EQ(scheduler->takeLease(), zlt::DeviceLease::Result::Taken);
    const int counterBefore = d->status().counter;
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_LEASEWAIT, 1));
    int steps = 0;
    pace([&] { return ++steps > 20; }, 1s);
    EXPECT_FALSE(d->status().running) << "the start went to the device while the scheduler held the meter";
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0);
    scheduler->releaseLease();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
    QString holder;
    EXPECT_TRUE(zlt::DeviceLease::heldByOther(d->id(), &holder)) << "the running test's meter is free";
    EXPECT_TRUE(holder.startsWith(QLatin1String("ZltQuazle: process "))) << holder.toStdString();
    ASSERT_TRUE(waitFor(WM_RUNQZ_STATUS, RUNQZ_FINISHED, 2s));
    EXPECT_EQ(d->status().counter, counterBefore + 1);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(pace([&] { return !zlt::DeviceLease::heldByOther(d->id(), &holder); }))
        << "the meter is kept after the result was stored";

    // Held for longer than the wait: the start gives up, telling who holds the meter.
    ASSERT_EQ(scheduler->takeLease(), zlt::DeviceLease::Result::Taken);
    page.Clear();
    start();
    ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED, std::nullopt, 10s));
    EXPECT_TRUE(run->GetMessage().startsWith(QLatin1String("Quazle could not be started: the scheduler (process ")))
        << run->GetMessage().toStdString();
    EXPECT_FALSE(d->status().running);
    EXPECT_EQ(d->status().counter, counterBefore + 1);
}

// The host goes away during a Fieldbus test with held outputs and comes back, its plant having lost the test as on a
// power failure: nothing is stored, and the diagnostic block the run took out of service is put back to the mode it
// had as soon as the host serves again, so the meter is not left out of service; the kept record of that mode goes.
TEST_F(RunQZThread, AHostLostDuringATestHasTheBlockPutBackWhenItReturns) {
    auto d = device("FF-201");
    ASSERT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 8);
    ASSERT_TRUE(startRun("FF-201"));
    const QString record = LeftDeviceMode::pathFor(zlt::IAppContext::instance().GetDeviceID());
    start(1, 1);
    ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), kBlockOutOfService);
    EXPECT_TRUE(d->status().running);
    EXPECT_EQ(d->status().outputState, 1);
    EXPECT_TRUE(QFile::exists(record)) << "what was found is kept while the block is out of service";

    zlt::serverlink::reportLost();
    d->powerCycle();
    zlt::serverlink::reportBack();
    ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(run->GetMessage().contains(QStringLiteral("result is not known"))) << run->GetMessage().toStdString();
    EXPECT_FALSE(run->GetMessage().contains(QStringLiteral("Out Of Service"))) << run->GetMessage().toStdString();
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 8);
    EXPECT_FALSE(d->status().running);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_TRUE(contains(auditReasons(), 237));
    EXPECT_TRUE(rows(hartDeviceId(*d), sensorSerial(*d)).empty());
}

// A run that ends without putting its block back (the program killed mid-test: its thread just stops) leaves the
// record of what it found. The next contact while the left test still runs says so and leaves block and record;
// the next one after the test ended puts the block back, audited, before anything is asked of the page.
TEST_F(RunQZThread, ABlockALostRunLeftOutOfServiceIsPutBackAtTheNextContact) {
    auto d = device("FF-201");
    // Longer than anything the test waits: it ends when the operator aborts it below.
    d->setTestDuration(100000);
    ASSERT_TRUE(d->setValue("FF_MODE_BLK_TARGET", zlt::Variant::fromI4(0x10)));
    ASSERT_TRUE(startRun("FF-201"));
    const QString record = LeftDeviceMode::pathFor(zlt::IAppContext::instance().GetDeviceID());
    start(1, 1);
    ASSERT_TRUE(waitFor(WM_RUNQZ_STARTED));
    stopRun();
    ASSERT_TRUE(d->status().running);
    ASSERT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), kBlockOutOfService);
    ASSERT_TRUE(QFile::exists(record));

    page.Clear();
    ASSERT_TRUE(startRun("FF-201"));
    ASSERT_TRUE(waitFor(WM_RUNQZ_FAILED)) << d->status().running << " " << d->status().progress << " "
                                          << d->value("FF_MODE_BLK_TARGET").lVal() << " " << QFile::exists(record);
    EXPECT_TRUE(run->GetMessage().contains(QStringLiteral("still runs a test"))) << run->GetMessage().toStdString();
    EXPECT_TRUE(run->GetMessage().contains(QStringLiteral("mode 16"))) << run->GetMessage().toStdString();
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), kBlockOutOfService);
    EXPECT_TRUE(QFile::exists(record));
    // A start meanwhile is not given: the block is not taken for one this run found out of service.
    start(1, 1);
    ASSERT_TRUE(pace([&] { return page.Count(WM_RUNQZ_FAILED) == 2; }));
    ASSERT_TRUE(waitIdle());
    stopRun();

    d->abortTest();
    page.Clear();
    const std::size_t auditMark = auditReasons().size();
    ASSERT_TRUE(startRun("FF-201"));
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 0x10);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_TRUE(contains(reasonsSince(auditMark), 237));
    EXPECT_EQ(page.Count(WM_RUNQZ_FAILED), 0) << run->GetMessage().toStdString();
    ASSERT_TRUE(pace([&] { return run->GetSavedDiagBlockMode() == 0x10; }));
    EXPECT_FALSE(run->IsDiagBlockOutOfService());
}
