// The Msg calls against a device that stops answering: the notices they post to the sheet, the waits between
// tries on the clock, the retry prompt after 600 s and the user's Yes and No. The calls run on a worker thread as
// the procedure threads run them, while this thread plays the sheet.
#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <optional>
#include <thread>

#include "DevicePlant.h"
#include "LogCapture.h"
#include "device/HartFrame.h"

using namespace zlt;
using namespace zlt::test;
using namespace std::chrono_literals;

namespace {

constexpr UINT kDataMessage = 0x465;
constexpr UINT kWriteCompleteMessage = 0x49A;

class RetryOnPlant : public DevicePlant {
protected:
    void SetUp() override {
        DevicePlant::SetUp();
        group = std::make_unique<PlantGroup>(QStringList{"SERIAL_NUMBER", "TAG"}, true);
        ASSERT_EQ(group->Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    }
    void TearDown() override {
        group.reset();
        DevicePlant::TearDown();
    }

    std::atomic<int>& retryState() { return app.context.ConnectionRetryState(); }

    // The messages the sheet received, as (message, wParam) pairs.
    std::vector<std::pair<UINT, WPARAM>> received() const {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const auto& m : sheet.messages()) out.emplace_back(m.msg, m.wParam);
        return out;
    }

    std::unique_ptr<PlantGroup> group;
};

using Received = std::vector<std::pair<UINT, WPARAM>>;

}  // namespace

TEST_F(RetryOnPlant, AnAnswerAtOnceEndsTheCallAtOnce) {
    // Success: nothing is posted.
    EXPECT_EQ(group->MsgSyncReadAllItems(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.messages().empty());

    // Another failure: returned at once, but the notices are cleared and the retry state reset all the same.
    retryState() = RETRY_STATE_RETRY;
    plant::FaultSpec badQuality;
    badQuality.kind = plant::FaultKind::BadQuality;
    plant->injectFault(badQuality);
    test::LogCapture log;
    EXPECT_EQ(group->MsgSyncReadAllItems(), ZLTPRO_S_COMM_FAILURE);
    QCoreApplication::processEvents();
    EXPECT_EQ(received(), (Received{{WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE},
                                    {WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE}}));
    EXPECT_EQ(retryState().load(), RETRY_STATE_NORMAL);
    EXPECT_TRUE(log.contains("Cleared Failed to read Message from ZltGroup::MsgSyncReadAllItems"));
    EXPECT_FALSE(log.contains("Posted Failed to read Message"));

    // A failed reply read is tried once (it never reports a silent device) and clears the notices too.
    plant->clearFaults();
    plant::FaultSpec callFails;
    callFails.kind = plant::FaultKind::CallFails;
    callFails.item = plant::kFrameItemName;
    plant->injectFault(callFails);
    QString reply;
    EXPECT_EQ(group->MsgReadHARTResponse(&reply), 1);
    EXPECT_EQ(reply, QStringLiteral("Error"));
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.count(WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE), 2);
}

TEST_F(RetryOnPlant, ASilentDeviceIsAskedAgainAfterAPauseUntilItAnswers) {
    // The device stays silent for three reads. Each try after the first waits half a second on the clock, so
    // exactly 1.5 s of clock time pass (a loop that spun would take none).
    clock.clock.setAutoAdvance(true);
    plant::FaultSpec silent;
    silent.kind = plant::FaultKind::SilentDevice;
    silent.device = QStringLiteral("HART-101");
    silent.count = 3;
    plant->injectFault(silent);
    test::LogCapture log;
    const auto start = clock.clock.now();
    const HRESULT result =
        runOnWorker<HRESULT>([&] { return group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clock.clock.now() - start, 1500ms);
    int value = 0;
    EXPECT_EQ(group->GetIntValue("SERIAL_NUMBER", &value, 0, false), 0);
    EXPECT_EQ(value, 3410101);
    // One notice, then both cleared; this call has no cleared line of its own.
    EXPECT_EQ(received(), (Received{{WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW},
                                    {WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE},
                                    {WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE}}));
    EXPECT_EQ(log.count("Posted Failed to read Message from ZltGroup::MsgSyncReadItem"), 1);
    EXPECT_FALSE(log.contains("Cleared Failed to read Message"));
}

TEST_F(RetryOnPlant, ThePromptComesAfter600SecondsYesWaitsAgainNoCloses) {
    clock.clock.setAutoAdvance(true);
    plant->silenceDevice(QStringLiteral("HART-101"), 0);  // until removed
    sheet.promptAnswers = {RETRY_STATE_RETRY, RETRY_STATE_CLOSE};
    test::LogCapture log;
    const QDateTime startLocal = clock.clock.currentDateTimeLocal();
    const HRESULT result =
        runOnWorker<HRESULT>([&] { return group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")); });

    EXPECT_EQ(result, ZLTPRO_S_NO_RESPONSE);
    EXPECT_EQ(retryState().load(), RETRY_STATE_CLOSE) << "the state stays at close for the wizard to end";
    const auto messages = sheet.messages();
    ASSERT_EQ(received(), (Received{{WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW},
                                    {WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW},
                                    {WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW},
                                    {WM_COMMAND, WPARAM(IDCANCEL)}}));
    // The log lines carry the clock time at which the call posted: the first prompt after more than 600 whole
    // seconds of silence (tries come every half second), and again 601 s after the call saw the Yes.
    const QTime begin = startLocal.time();
    const auto promptTimes = log.timesOf("Posted connection retry prompt from ZltGroup::MsgSyncReadItem");
    const auto yesTimes = log.timesOf("Retry chosen: ZltGroup::MsgSyncReadItem");
    ASSERT_EQ(promptTimes.size(), 2);
    ASSERT_EQ(yesTimes.size(), 1);
    EXPECT_EQ(begin.secsTo(promptTimes[0]), 601);
    EXPECT_GE(yesTimes[0].secsTo(promptTimes[1]), 601);
    EXPECT_LE(yesTimes[0].secsTo(promptTimes[1]), 602);
    EXPECT_GE(messages[2].at - messages[1].at, 601s);
    EXPECT_EQ(log.count("Posted Failed to read Message from ZltGroup::MsgSyncReadItem"), 1);
    EXPECT_FALSE(log.contains("Cleared Failed to read Message"));
}

TEST_F(RetryOnPlant, YesAndThenTheDeviceAnswers) {
    clock.clock.setAutoAdvance(true);
    const int silence = plant->silenceDevice(QStringLiteral("HART-101"), 0);
    // The device comes back once the user has said Yes (the sheet answers on this thread, the call loops on its
    // own, so tying the two together keeps the order fixed).
    sheet.onPrompt = [&] {
        retryState() = RETRY_STATE_RETRY;
        plant->removeFault(silence);
    };
    const auto start = clock.clock.now();
    test::LogCapture log;
    const HRESULT result = runOnWorker<HRESULT>(
        [&] { return group->MsgSyncNameItemWrite(QStringLiteral("TAG"), Variant::fromBstr("FT-NEW")); });
    EXPECT_EQ(result, 0);
    EXPECT_GE(clock.clock.now() - start, 601s);
    EXPECT_EQ(retryState().load(), RETRY_STATE_NORMAL);
    EXPECT_EQ(received(), (Received{{WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW},
                                    {WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW},
                                    {WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE},
                                    {WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE}}));
    EXPECT_EQ(device()->value("TAG"), Variant::fromBstr("FT-NEW"));
    EXPECT_TRUE(log.contains("Cleared Failed to read Message from ZltGroup::MsgSyncNameItemWrite"));
}

TEST_F(RetryOnPlant, HartCommandsWaitForASilentDeviceToo) {
    clock.clock.setAutoAdvance(true);
    plant->silenceDevice(QStringLiteral("HART-101"), 20);
    const HRESULT sent = runOnWorker<HRESULT>([&] { return group->MsgSendHARTCommand(HartCommand166Text(0)); });
    EXPECT_EQ(sent, 0);
    QString reply;
    EXPECT_EQ(group->MsgReadHARTResponse(&reply), 0);
    HartCommand166PairReply record;
    EXPECT_TRUE(ZltGroup::ParseHARTCommand166PairResponse(reply, 0, &record));
    EXPECT_EQ(sheet.count(WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW), 1);

    // Access refused inside the wait ends it like any other answer, without the box.
    plant->silenceDevice(QStringLiteral("HART-101"), 5);
    plant::FaultSpec denied;
    denied.kind = plant::FaultKind::AccessDenied;
    denied.start = clock.clock.now() + 2s;
    plant->injectFault(denied);
    const HRESULT refused = runOnWorker<HRESULT>([&] { return group->MsgSendHARTCommand(HartCommand166Text(0)); });
    EXPECT_EQ(refused, ZLTPRO_E_ACCESS_DENIED);
    EXPECT_EQ(prompts.count(), 0);
}

// A device silent for minutes is asked twice a second: the log says so about once a minute, with how many tries it
// left out, instead of a line at every try.
TEST_F(RetryOnPlant, ARepeatedPassThroughFailureIsLoggedOnceAMinute) {
    clock.clock.setAutoAdvance(true);
    test::LogCapture log;
    plant->silenceDevice(QStringLiteral("HART-101"), 150);
    const HRESULT sent = runOnWorker<HRESULT>([&] { return group->MsgSendHARTCommand(HartCommand166Text(0)); });
    EXPECT_EQ(sent, 0);
    const int lines = log.count(QStringLiteral("Write HART Command Unsuccessful"));
    EXPECT_GE(lines, 2) << log.text().toStdString();
    EXPECT_LE(lines, 4) << log.text().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("times since its last line)"))) << log.text().toStdString();
}

// Waiting on the sheet's own thread, the call delivers the sheet's notices itself, so the user's No ends it.
TEST_F(RetryOnPlant, OnTheSheetsThreadThePromptIsDeliveredAndAnswered) {
    clock.clock.setAutoAdvance(true);
    plant->silenceDevice(QStringLiteral("HART-101"), 4000);  // far beyond the prompt
    sheet.promptAnswers = {RETRY_STATE_CLOSE};
    const auto start = clock.clock.now();
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), ZLTPRO_S_NO_RESPONSE);
    EXPECT_LT(clock.clock.now() - start, 700s) << "ended by the prompt's answer, not by the device";
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.count(WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW), 1);
    EXPECT_EQ(sheet.count(WM_COMMAND, WPARAM(IDCANCEL)), 1);
}

// Without a sheet (identification at launch) nobody sees the sheet's prompt: a worker gives up after 600 s, the
// GUI thread asks through the prompt service.
TEST_F(RetryOnPlant, WithoutASheetTheCallAsksOrGivesUp) {
    clock.clock.setAutoAdvance(true);
    app.context.setSheetWindow(0);
    const int silence = plant->silenceDevice(QStringLiteral("HART-101"), 0);
    test::LogCapture log;
    auto start = clock.clock.now();
    const HRESULT onWorker =
        runOnWorker<HRESULT>([&] { return group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")); });
    EXPECT_EQ(onWorker, ZLTPRO_S_NO_RESPONSE);
    EXPECT_GE(clock.clock.now() - start, 600s);
    EXPECT_LT(clock.clock.now() - start, 610s);
    EXPECT_EQ(prompts.count(), 0);
    EXPECT_TRUE(log.contains("given up"));

    // On the GUI thread: Yes waits another 600 s, No gives up.
    prompts.script({IDYES, IDNO});
    start = clock.clock.now();
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), ZLTPRO_S_NO_RESPONSE);
    EXPECT_GE(clock.clock.now() - start, 1200s);
    EXPECT_LT(clock.clock.now() - start, 1210s);
    ASSERT_EQ(prompts.count(), 2);
    EXPECT_EQ(prompts.requests()[0].type, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(prompts.requests()[0].text.startsWith(QStringLiteral("Could not establish the connection.")));

    // Yes, and the device answers in the second wait.
    plant->removeFault(silence);
    plant->silenceDevice(QStringLiteral("HART-101"), 1000);
    prompts.script({IDYES});
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), 0);
    EXPECT_EQ(prompts.count(), 3);
}

// The access-denied box is posted: a GUI thread that waits for the worker without delivering messages is never
// blocked by it, and the box comes once the GUI thread delivers its messages again.
TEST_F(RetryOnPlant, TheAccessDeniedBoxNeverBlocksTheCallingWorker) {
    QThread* gui = QThread::currentThread();
    // A box is shown on the GUI thread, as the real service shows it.
    prompts.setResponder([gui](const PromptRequest&) -> std::optional<int> {
        return static_cast<int>(callOnThread(gui, [] { return LRESULT(IDOK); }).value_or(IDOK));
    });
    plant::FaultSpec denied;
    denied.kind = plant::FaultKind::AccessDenied;
    denied.item = QStringLiteral("TAG");
    plant->injectFault(denied);
    std::atomic<HRESULT> result{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = group->MsgSyncNameItemWrite(QStringLiteral("TAG"), Variant::fromBstr("X"));
        done = true;
    });
    // This thread joins without delivering anything, for up to two seconds.
    for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(5ms);
    const bool finishedAlone = done;
    pumpUntil([&] { return done.load(); }, 5000);
    worker.join();
    EXPECT_TRUE(finishedAlone) << "the worker waited for the GUI thread";
    EXPECT_EQ(result.load(), ZLTPRO_E_ACCESS_DENIED);
    pumpUntil([&] { return prompts.count() == 1; }, 1000);
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_TRUE(prompts.requests()[0].text.startsWith(QStringLiteral("Write failed error has occured.")));
}
