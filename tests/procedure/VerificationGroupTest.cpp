// The verification group against the simulated plant: the command frames it sends, how it reads the device's
// answers (every start response code among them), and the Fieldbus items it drives instead.
#include <gtest/gtest.h>

#include <functional>

#include "GroupsPlant.h"
#include "device/HartFrame.h"
#include "procedure/ZltGroupFcfvP3Verify.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace std::chrono_literals;

namespace {
// Every group made here talks to the device chosen last, so a test calls useDevice before
// makeGroup when it wants another one than the default.
class VerificationGroup : public GroupsPlant {
protected:
    // A verification group on the current device, added to the server as page 3 does.
    std::unique_ptr<ZltGroupFcfvP3Verify> makeGroup() {
        // EXPECT is used because ASSERT can only stand in a function that returns nothing. A
        // failed Init is therefore reported, but the group is still handed back.
        auto group = std::make_unique<ZltGroupFcfvP3Verify>();
        EXPECT_EQ(group->Init(0, 0, 0, false), S_OK);
        return group;
    }

    // The command frame the device last received, rebuilt from its echo: command, byte count and the data the
    // device answers back (command 245 echoes all six data bytes, command 166 the data set, 252 type and index).
    QString lastFrame(int echoedBytes) {
        // The command is byte 0 of the reply and the data starts at byte 4. A reply too short for
        // the bytes asked for gives a text that matches no frame, instead of a read past the end.
        const std::vector<std::uint8_t> reply = device()->lastReply();
        if (reply.size() < 4 + std::size_t(echoedBytes)) return QStringLiteral("<short reply>");
        const std::vector<std::uint8_t> data(reply.begin() + 4, reply.begin() + 4 + echoedBytes);
        // For command 245 with six echoed bytes the head is "f5" and "06", each padded to two
        // hexadecimal digits. The data follows, and the whole is put in capitals, as in
        // F50601003D23D70A.
        const QString head =
            QStringLiteral("%1%2").arg(reply[0], 2, 16, QChar('0')).arg(echoedBytes, 2, 16, QChar('0'));
        return (head + HartResponseText(data)).toUpper();
    }

    // The clock jumps past the configured length of the test. The five extra seconds also cover
    // any fraction of a second lost in the cast to int.
    void runToEnd() { clock.clock.advance(std::chrono::seconds(int(device()->config().testDurationSeconds) + 5)); }
};
}  // namespace

// Taking F50601003D23D70A apart: F5 is command 245, 06 the byte count, 01 the enable byte, 00 the
// output state, and 3D23D70A the stiffness limit 0.04 as a big-endian float. Only the enable byte
// and the output state change from frame to frame below.
TEST_F(VerificationGroup, OutputStateStartAndAbortSendTheExactFrames) {
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;

    ASSERT_EQ(v.EnableFCFVerification(1), S_OK);
    EXPECT_EQ(lastFrame(6), "F50601003D23D70A") << "no output state set yet: 0";
    EXPECT_TRUE(device()->status().running);
    // An abort is the same command with enable byte 0, so it has to carry the output state and the
    // limit as well.
    ASSERT_EQ(v.AbortQuazle(), S_OK);
    EXPECT_EQ(lastFrame(6), "F50600003D23D70A");
    EXPECT_FALSE(device()->status().running);

    // Setting the output state sends a frame at once, with enable byte 0. The group also keeps the
    // state, and the start that follows sends it again as 01.
    ASSERT_EQ(v.SetFCFVOutPutState(1), S_OK);
    EXPECT_EQ(lastFrame(6), "F50600013D23D70A");
    EXPECT_EQ(device()->status().outputState, 1);
    ASSERT_EQ(v.StartQuazle(1), S_OK);
    EXPECT_EQ(lastFrame(6), "F50601013D23D70A");
    EXPECT_EQ(device()->status().mode, 1);
    ASSERT_EQ(v.AbortQuazle(), S_OK);
    EXPECT_EQ(lastFrame(6), "F50600013D23D70A") << "the abort keeps the output state";
    EXPECT_EQ(device()->status().abortCode, 1);
    // The abort sent enable byte 0, yet the remembered start mode is still that of the last start.
    EXPECT_EQ(group->GetStartMode(), 1);

    // The later generation's start that keeps measuring goes out as enable byte 6 on HART.
    ASSERT_EQ(v.StartQuazle(6), S_OK);
    EXPECT_EQ(lastFrame(6), "F50606013D23D70A");
    EXPECT_EQ(device()->status().mode, 6);
    // These values are parsed from the device's echo, so they show what it took and not merely
    // what was sent.
    EXPECT_EQ(group->GetCommand245Reply().enable, 6);
    EXPECT_FLOAT_EQ(group->GetCommand245Reply().value, 0.04f);
}

TEST_F(VerificationGroup, EveryStartResponseCodeIsTheOutcomeItNames) {
    // The start response codes the results database has texts for, and one it has none for. The code is the reply
    // byte read as hexadecimal: 10 arrives as "0a" and 16 as "10".
    struct Case {
        int code;
        const char* how;
        // Left null for codes 9 and 10, which come from a bad argument and not from the state of
        // the device. Calling an empty std::function throws, so it is tested before use.
        std::function<void()> arrange;
    };
    // Code 16 stands here twice because a run in progress and restricted access both answer with
    // it. Codes 11 and 0x20 are forced on command 245 by a fault. The lambdas look up the device
    // only when called, so they act on the plant made for their own case.
    const std::vector<Case> cases = {
        {0, "the device starts", [] {}},
        {16, "a run is going already", [this] { device()->startTest(1); }},
        {7, "write-protected", [this] { device()->setWriteProtected(true); }},
        {9, "enable value out of range", nullptr},
        {10, "output state out of range", nullptr},
        {11, "stiffness limit out of range",
         [this] { injectFault(plant::FaultKind::ResponseCode, "HART_Frame", 11, 245); }},
        {16, "access restricted", [this] { device()->setAccessRestricted(true); }},
        {0x20, "a code without a text",
         [this] { injectFault(plant::FaultKind::ResponseCode, "HART_Frame", 0x20, 245); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + ": " + c.how);
        // Each case gets a plant of its own. Otherwise a write protection, a running test or a
        // fault from one case would decide the answer in the next. The new server must be in the
        // context before makeGroup adds a group to it.
        plant = plant::Plant::createDefault();
        plant::ServerRegistration fresh{plant, QStringLiteral("KRV.OPCServer.Fresh")};
        ComPtr<IOPCServer> server;
        ASSERT_EQ(ComRegistry::instance().createInstance(QStringLiteral("KRV.OPCServer.Fresh"), {}, &server), S_OK);
        app.context.setOPCServer(server);
        if (c.arrange) c.arrange();
        // In the first case with code 16 a run is already going and must go on after the refusal;
        // in the other refused cases none may begin. Comparing with the state before the call
        // covers both.
        const bool wasRunning = device()->status().running;

        auto group = makeGroup();
        IFcfvP3Verify& v = *group;
        HRESULT result = S_OK;
        if (c.code == 9) {
            result = v.StartQuazle(3);  // no such start mode
        } else if (c.code == 10) {
            result = v.SetFCFVOutPutState(2);  // no such output state
        } else {
            result = v.StartQuazle(1);
        }
        // Reading the byte's text as decimal would turn "10" into 10, and a run in progress would
        // be taken for a bad output state.
        EXPECT_EQ(v.GetResponseCode(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(result, S_OK);
            EXPECT_TRUE(device()->status().running);
        } else {
            // The result is the same for every refusal. The reason has to be taken from
            // GetResponseCode.
            EXPECT_EQ(result, ZLTPRO_S_DEVICE_RESPONSE) << "a refusal is never a success";
            EXPECT_EQ(device()->status().running, wasRunning);
        }
        // The group goes first, while the server it was added to is still in the context. The
        // registration of the fresh plant ends last, with the loop body.
        group.reset();
        app.context.setOPCServer({});
    }
}

// Three kinds of trouble give three different results, so a caller can tell an unusable reply from
// silence and from a denied write. Each fault is removed before the next is set, so that only one
// acts at a time.
TEST_F(VerificationGroup, UnusableRepliesAndSilentDevicesFailTheStart) {
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;

    int fault = injectFault(plant::FaultKind::ShortReply, "HART_Frame");
    EXPECT_EQ(v.StartQuazle(1), ZLTPRO_S_COMM_FAILURE) << "a reply without a header";
    plant->removeFault(fault);

    fault = injectFault(plant::FaultKind::SilentDevice);
    EXPECT_EQ(v.StartQuazle(1), ZLTPRO_S_NO_RESPONSE) << "the start is sent once, without waiting out the device";
    plant->removeFault(fault);

    fault = injectFault(plant::FaultKind::AccessDenied, "HART_Frame");
    EXPECT_EQ(v.AbortQuazle(), ZLTPRO_E_ACCESS_DENIED);
    plant->removeFault(fault);
    EXPECT_EQ(prompts.count(), 0) << "the direct calls show no box";
}

TEST_F(VerificationGroup, DataSetSelectionReadsTheTestsStateAndFlags) {
    clock.clock.setAutoAdvance(true);
    // A healthy sensor, a damaged one and an earlier-generation transmitter: the last also answers
    // command 166, though it does not know command 252.
    for (const QString id : {"HART-101", "HART-109", "HART-103"}) {
        SCOPED_TRACE(id.toStdString());
        useDevice(id);
        auto group = makeGroup();
        IFcfvP3Verify& v = *group;
        ASSERT_EQ(v.StartQuazle(1), S_OK);
        runToEnd();

        ASSERT_EQ(v.SetFCFVDataSet(3), S_OK);
        // A6 is command 166, 01 the byte count and 03 the data set. This must be checked before
        // the counter is asked for, because that getter sends a frame of its own and replaces the
        // last reply.
        EXPECT_EQ(lastFrame(1), "A60103");
        const plant::TestStatus s = device()->status();
        EXPECT_EQ(v.GetFCFVCounter(), s.counter);
        EXPECT_EQ(lastFrame(1), "A60100") << "the counter is read from data set 0";
        EXPECT_EQ(v.GetAbortCode(), s.abortCode);
        EXPECT_EQ(v.GetAbortState(), s.abortState);
        EXPECT_EQ(v.GetAlgorithmState(), s.algorithmState);
        EXPECT_EQ(v.GetQuazleState(), 0) << "idle";
        EXPECT_EQ(v.GetStiffLPOLimit(), s.lpoOutOfLimits ? 1 : 0);
        EXPECT_EQ(v.GetStiffRPOLimit(), s.rpoOutOfLimits ? 1 : 0);
        // This answer runs opposite to the two flags before it: 1 means both sides are within
        // limits, and a single flag of 1 makes it 0.
        EXPECT_EQ(v.GetStiffLimits(), (!s.lpoOutOfLimits && !s.rpoOutOfLimits) ? 1 : 0);
        EXPECT_NEAR(v.GetStiffnessLimitSetPoint(), 4.0f, 1e-4) << "in percent";
        if (id == "HART-101") {
            EXPECT_EQ(v.GetStiffLimits(), 1) << "a healthy sensor";
        }
        if (id == "HART-109") {
            EXPECT_EQ(v.GetStiffLimits(), 0) << "a damaged sensor";
        }
    }
}

TEST_F(VerificationGroup, DataLogRecordOfTheLaterGeneration) {
    clock.clock.setAutoAdvance(true);
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;
    const plant::LoggedRun newest = device()->log().front();

    // No record has been selected yet, so the getter fetches one itself. In FC020700, FC is
    // command 252, 02 the byte count, 07 the type and 00 the index of the newest run.
    EXPECT_EQ(v.GetDatalogRunNumber(), newest.runNumber);
    EXPECT_EQ(lastFrame(2), "FC020700");
    EXPECT_EQ(v.GetTimeInitiated(), int(newest.timeInitiatedHours));
    EXPECT_EQ(group->GetTestResult(), newest.resultByte);
    EXPECT_FLOAT_EQ(v.GetLPONormData(), newest.lpoNormalized);
    EXPECT_FLOAT_EQ(v.GetRPONormData(), newest.rpoNormalized);

    // The index counts back from the newest run, so 2 is the third newest and matches entry 2 of
    // the device's log.
    ASSERT_EQ(v.SetFCFVDataLogIndex(2), S_OK);
    EXPECT_EQ(lastFrame(2), "FC020702");
    EXPECT_EQ(group->GetCommand252T7Reply().runNumber, device()->log()[2].runNumber);
    EXPECT_EQ(v.SendCommand252Type8(), S_OK);
    EXPECT_EQ(group->GetCommand252T8Reply().progress, 0) << "no run going";

    // An earlier-generation transmitter does not know command 252.
    useDevice("HART-103");
    auto earlier = makeGroup();
    // The refusal leaves no record to report, and the run number is then -1 rather than 0 or an
    // old value.
    EXPECT_EQ(static_cast<IFcfvP3Verify&>(*earlier).SetFCFVDataLogIndex(0), ZLTPRO_S_DEVICE_RESPONSE);
    EXPECT_EQ(static_cast<IFcfvP3Verify&>(*earlier).GetDatalogRunNumber(), -1);
}

TEST_F(VerificationGroup, FieldbusDataLogRecordThroughItems) {
    clock.clock.setAutoAdvance(true);
    useDevice("FF-201");
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;
    const std::vector<plant::LoggedRun> log = device()->log();
    ASSERT_GE(log.size(), 2u);

    EXPECT_EQ(v.GetDatalogRunNumber(), log[0].runNumber);
    EXPECT_EQ(v.GetTimeInitiated(), int(log[0].timeInitiatedHours));
    // Selecting another record must also replace the values already read. The time of run 0 was
    // fetched above, and the same getter has to give that of run 1 afterwards.
    ASSERT_EQ(v.SetFCFVDataLogIndex(1), S_OK);
    EXPECT_FLOAT_EQ(v.GetLPONormData(), log[1].lpoNormalized);
    EXPECT_FLOAT_EQ(v.GetRPONormData(), log[1].rpoNormalized);
    EXPECT_EQ(v.GetTimeInitiated(), int(log[1].timeInitiatedHours));
}

TEST_F(VerificationGroup, RepliesStartZeroedAndTheHartFrameItemIsThere) {
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;
    EXPECT_TRUE(group->HasHARTFrameItem());
    // The code is 0 before anything was sent, so 0 means a successful start only once a start has
    // been made.
    EXPECT_EQ(v.GetResponseCode(), 0);
    // -1 marks a state that was never set. It stays inside the group: a start made now sends
    // output state 0.
    EXPECT_EQ(group->GetOutputState(), -1);
    EXPECT_EQ(group->GetStartMode(), -1);
    EXPECT_EQ(v.GetAbortCode(), 0);
    EXPECT_EQ(v.GetStiffLPOLimit(), 0);
    // The replies are still zeroed at this point, so the right counter shows that the getter asks
    // the device itself.
    EXPECT_EQ(v.GetFCFVCounter(), device()->status().counter);

    // A reply that does not parse clears the record rather than leaving the earlier one looking fresh.
    const int fault = injectFault(plant::FaultKind::ShortReply, "HART_Frame");
    EXPECT_NE(v.SetFCFVDataSet(0), S_OK);
    plant->removeFault(fault);
    EXPECT_EQ(group->GetCommand166PairReply().head.testCounter, 0);
    // The cleared record does no lasting harm: with the fault gone, the counter is fetched again.
    EXPECT_EQ(v.GetFCFVCounter(), device()->status().counter);
}

TEST_F(VerificationGroup, FieldbusStartAbortAndOutputStateGoThroughItems) {
    useDevice("FF-201");
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;
    // Without the frame item, the calls below that send command 245 on HART write single items
    // instead. Their effect is therefore checked on the device's status and not on a frame.
    EXPECT_FALSE(group->HasHARTFrameItem());

    ASSERT_EQ(v.SetFCFVOutPutState(1), S_OK);
    EXPECT_EQ(device()->status().outputState, 1);
    EXPECT_EQ(group->GetOutputState(), -1) << "kept for the HART frame only";
    ASSERT_EQ(v.StartQuazle(1), S_OK);
    EXPECT_TRUE(device()->status().running);
    EXPECT_EQ(device()->status().mode, 1);

    ASSERT_EQ(v.AbortQuazle(), S_OK);
    EXPECT_FALSE(device()->status().running);

    // Mode 6 starts through the FRF item alone.
    ASSERT_EQ(v.StartQuazle(6), S_OK);
    EXPECT_EQ(device()->status().mode, 6);
    // The earlier start in mode 1 was aborted, so the item is back at 0, and a start in mode 6
    // that wrote it would show here.
    EXPECT_EQ(device()->value("ENABLE_QZ").lVal(), 0) << "ENABLE_QZ untouched";
    ASSERT_EQ(v.AbortQuazle(), S_OK);

    device()->setWriteProtected(true);
    // On HART a write-protected device answers with response code 7 and the call gives
    // ZLTPRO_S_DEVICE_RESPONSE. Here the item write itself is refused, so the result differs for
    // the same cause.
    EXPECT_EQ(v.StartQuazle(1), ZLTPRO_E_ACCESS_DENIED);
    EXPECT_EQ(v.SetFCFVOutPutState(0), ZLTPRO_E_ACCESS_DENIED);
    EXPECT_FALSE(device()->status().running);

    // A Fieldbus device whose core processor cannot run the test refuses the start item.
    useDevice("FF-291");
    auto refusing = makeGroup();
    EXPECT_NE(static_cast<IFcfvP3Verify&>(*refusing).StartQuazle(1), S_OK);
    EXPECT_FALSE(device()->status().running);
}

TEST_F(VerificationGroup, FieldbusBlockModeLimitsAndCounter) {
    useDevice("FF-201");
    auto group = makeGroup();
    IFcfvP3Verify& v = *group;

    ASSERT_EQ(v.SetFFDiagBlockMode(0x80), S_OK);
    // The mode is read back from the device's target item, which is why bad quality on that item
    // below turns the answer into -1.
    EXPECT_EQ(v.ReadFFDiagBlockMode(), 0x80);
    const int fault = injectFault(plant::FaultKind::BadQuality, "FF_MODE_BLK_TARGET");
    EXPECT_EQ(v.ReadFFDiagBlockMode(), -1) << "an unreadable mode is not a mode";
    plant->removeFault(fault);

    // On Fieldbus the limit and its flags come from items of the group, so they must be read
    // before the getters are asked.
    ASSERT_EQ(group->MsgSyncReadAllItems(), S_OK);
    EXPECT_NEAR(v.GetStiffnessLimitSetPoint(), 4.0f, 1e-4);
    EXPECT_EQ(v.GetStiffLimits(), 1);
    EXPECT_EQ(v.GetFCFVCounter(), device()->status().counter);
    EXPECT_EQ(device()->value("QZ_DATASET_INDEX").lVal(), 0) << "the counter selects data set 0 first";

    // An unreadable limit flag counts as out of limits.
    lookup.removeItem("RPO_STIFFNESS_OUT_OFF_LIMITS");
    // The row is gone before this group is made, so it never gets the item. The group made earlier
    // would not show the case.
    auto withoutFlag = makeGroup();
    ASSERT_EQ(withoutFlag->MsgSyncReadAllItems(), S_OK);
    EXPECT_EQ(static_cast<IFcfvP3Verify&>(*withoutFlag).GetStiffRPOLimit(), -1);
    // One missing flag is enough for 0, even though the other side is within limits. A caller must
    // not read this 0 as proof that the sensor is damaged.
    EXPECT_EQ(static_cast<IFcfvP3Verify&>(*withoutFlag).GetStiffLimits(), 0);
}

TEST_F(VerificationGroup, ProtocolSpecificOperationsOnTheOtherProtocol) {
    auto hart = makeGroup();
    // The block mode exists only on Fieldbus. On HART, setting it succeeds without effect, so
    // callers need no check of the protocol, but S_OK does not prove that a mode was set.
    EXPECT_EQ(static_cast<IFcfvP3Verify&>(*hart).SetFFDiagBlockMode(0x80), S_OK);
    EXPECT_EQ(static_cast<IFcfvP3Verify&>(*hart).ReadFFDiagBlockMode(), -1);

    // An earlier-generation Fieldbus device has no data sets to select.
    useDevice("FF-203");
    auto ff = makeGroup();
    IFcfvP3Verify& v = *ff;
    EXPECT_EQ(v.SetFCFVDataSet(2), S_OK);
    // Data set 2 was asked for and reported as S_OK, yet the index item keeps its 0.
    EXPECT_EQ(device()->value("QZ_DATASET_INDEX").lVal(), 0);
    // -1 says that the state is not known, unlike the 0 of an idle device.
    EXPECT_EQ(v.GetQuazleState(), -1);
    EXPECT_EQ(v.OutputStateWhileRunning(), -1);
}
