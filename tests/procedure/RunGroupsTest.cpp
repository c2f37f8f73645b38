// The data-collection and result-log groups on their own, against the simulated plant: what items each device gets,
// what they send, how replies become values, and the defaults of their interfaces.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

#include "device/ZltTransmitter.h"
#include "procedure/IFcfvFcfvDBSync.h"
#include "procedure/IFcfvP3DataCollect.h"
#include "procedure/ZltGroupFcfvDBSync.h"
#include "procedure/ZltGroupFcfvP3DataCollect.h"
#include "procedure/ZltGroupFcfvP4DataCollect.h"
#include "procedure/ZltGroupFcfvP5DataCollect.h"
#include "tests/device/LogCapture.h"
#include "tests/procedure/RunPlant.h"

using namespace quazle;
using namespace quazle::test;

namespace {

QStringList itemNames(const zlt::ZltGroup& group) {
    QStringList names;
    for (const zlt::ClientSideItem* item : group.GetAllItems()) names << item->GetItemVarName();
    return names;
}

const QStringList kConfigItems = {"ENABLE_PRES", "DENS_FD_CAL", "MASS_FLOW_CUTOFF", "TEMP_DAMPING", "ZERO_PRES_FACTOR"};
const QStringList kProcessItems = {"MASS_FLOW_VALUE", "VOL_FLOW_VALUE", "VOL_FLOW_UNIT_CODE",  "DENS_VALUE",
                                   "TEMP_VALUE",      "PRES_VALUE",     "MASS_FLOW_UNIT_CODE", "DENS_UNIT_CODE",
                                   "TEMP_UNIT_CODE",  "PRES_UNIT_CODE"};

QStringList laterGenerationItems(const QString& frfPrefix) {
    QStringList names = {"BRELITH_FTG", "BRELITH_FFQ", "BRELITH_DTG", "BRELITH_DFQ1", "BRELITH_DFQ2"};
    for (const char* s : {"TONESPACINGMULT", "FREQ_DRIFTLIMIT", "MAX_CURRENT_MA", "KFQ2", "TONELEVEL", "TONERAMPTIME",
                          "BLCOEFF", "DRIVETARGET", "DRIVEPCOEFF"})
        names << frfPrefix + s;
    return names;
}

QStringList fieldbusItems(const QString& frfEnable) {
    QStringList names = {"FF_MODE_BLK_TARGET", "ALG_PROGRESS", "ENABLE_QZ", "OUTPUT_STATE_QZ"};
    for (const char* suffix : {"MEAN", "STD_DEV", "CAL_AIR", "CAL_WATER"})
        for (const char* stem : {"LPO_STIFFNESS_", "RPO_STIFFNESS_", "DAMPING_", "LPO_MASS_", "RPO_MASS_"})
            names << QString(stem) + suffix;
    names << "VALIDATION_COUNTER"
          << "LPO_STIFFNESS_OUT_OFF_LIMITS"
          << "RPO_STIFFNESS_OUT_OFF_LIMITS"
          << "ABORT_CODE"
          << "ALG_STATE_ABORT"
          << "STIFFNESS_LIMIT_SETPOINT" << frfEnable;
    return names;
}

const QStringList kFieldbusLaterItems = {"QZ_DATASET_INDEX", "DRIVE_CURRENT_MEAN", "DELTAT_MEAN",
                                         "TEMPERATURE_MEAN", "DENSITY_MEAN",       "DRIVE_FREQ_MEAN",
                                         "LPO_FILTER_MEAN",  "RPO_FILTER_MEAN"};

class RunGroups : public RunPlant {};

}  // namespace

// The item list by protocol, test generation and interoperability-test mode; HART devices also get the frame item.
TEST_F(RunGroups, DataCollectionItemsFollowTheDevice) {
    struct Case {
        const char* device;
        QStringList items;
        bool frame;
    };
    const std::vector<Case> cases = {
        {"HART-103", kConfigItems + kProcessItems, true},
        {"HART-101", kConfigItems + laterGenerationItems("FRF_") + kProcessItems, true},
        {"FF-203", kConfigItems + fieldbusItems("ENABLE_FRF_QZ") + kProcessItems, false},
        {"FF-201",
         kConfigItems + laterGenerationItems("FRF_") + fieldbusItems("ENABLE_FRF_QZ") + kFieldbusLaterItems +
             kProcessItems,
         false},
        {"FF-202",
         kConfigItems + laterGenerationItems("FRF_ITK_") + fieldbusItems("ENABLE_ITK_FRF_QZ") + kFieldbusLaterItems +
             kProcessItems,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        useDevice(c.device);
        ZltGroupFcfvP3DataCollect group;
        EXPECT_EQ(group.GetGroupName(), "FCFV_P3_DATA_COLLECT");
        EXPECT_EQ(itemNames(group), c.items);
        ASSERT_EQ(group.Init(0, 0, 0, false), zlt::S_OK);
        EXPECT_EQ(group.HasHARTFrameItem(), c.frame);
        // Every item is one the device has, except the continue-measuring start of an earlier-generation Fieldbus
        // device, which has no such test; the server refuses that one and it is never read or written.
        for (const zlt::ClientSideItem* item : group.GetAllItems())
            EXPECT_EQ(item->GetAddFailed(), QString(c.device) == "FF-203" && item->GetItemVarName() == "ENABLE_FRF_QZ")
                << item->GetItemVarName().toStdString();
    }
}

// A transmitter with gas standard volume enabled reports the gas flow in place of the volume flow.
TEST_F(RunGroups, GasStandardVolumeReplacesVolumeFlow) {
    useDevice("HART-104");
    ZltTransmitter::Identity identity;
    identity.deviceType = 0x41;
    identity.softwareRevision = 7.2f;
    identity.cpType = 50;
    identity.cpSoftwareRevision = 3.8f;
    identity.gsvEnabled = true;
    std::unique_ptr<ZltTransmitter> transmitter;
    ASSERT_EQ(ZltTransmitter::CreateModel(identity, &transmitter), zlt::S_OK);
    app.context.setConnectedTransmitter(transmitter.get());

    ZltGroupFcfvP3DataCollect group;
    const QStringList names = itemNames(group);
    EXPECT_TRUE(names.contains("GSV_VALUE") && names.contains("GSV_UNIT_CODE"));
    EXPECT_FALSE(names.contains("VOL_FLOW_VALUE") || names.contains("VOL_FLOW_UNIT_CODE"));
    ASSERT_EQ(group.Init(0, 0, 0, false), zlt::S_OK);
    ASSERT_EQ(group.MsgSyncReadAllItems(), zlt::S_OK);
    EXPECT_FLOAT_EQ(group.GetVolFlowValue(), 1520.5f);
    EXPECT_EQ(group.GetVolFlowUnits(), 121);
    app.context.setConnectedTransmitter(nullptr);
}

// HART progress comes from command 252 type 8 on the later generation and from data set 0 of command 166 on the
// earlier one; the counter of the last 166 reply is read without sending anything; set point and statistics.
TEST_F(RunGroups, HartCommandsOfTheDataCollectionGroup) {
    for (const char* id : {"HART-101", "HART-103"}) {
        SCOPED_TRACE(id);
        useDevice(id);
        auto d = device(id);
        ASSERT_TRUE(d->startTest(1));
        clock.clock.advance(std::chrono::seconds(30));
        ZltGroupFcfvP3DataCollect group;
        ASSERT_EQ(group.Init(0, 0, 0, false), zlt::S_OK);

        int progress = -1;
        ASSERT_EQ(group.GetAlgorithmProgress(progress), zlt::S_OK);
        EXPECT_EQ(progress, d->status().progress);
        EXPECT_GT(progress, 0);
        EXPECT_EQ(d->lastReply().front(), d->laterGeneration() ? 0xFC : 0xA6);

        ASSERT_EQ(group.SetFCFVDataSet(0), zlt::S_OK);
        d->setLastReply({0x00});
        EXPECT_EQ(group.GetFCFVCounter(), d->status().counter);
        EXPECT_EQ(d->lastReply(), std::vector<std::uint8_t>{0x00});
        EXPECT_NEAR(group.GetStiffnessLimitSetPoint(), 4.0f, 1e-4);
        EXPECT_EQ(group.GetStiffnessLPO(4), 0.0f);
        EXPECT_EQ(group.GetStiffnessLPO(5), 0.0f);
        EXPECT_EQ(group.GetStiffLimits(), 1);
        d->abortTest();
    }
}

// A reply that is cut short or garbled fails the exchange instead of reading as zeros: progress 0 would end a
// running test, a zero data set would be stored as statistics.
TEST_F(RunGroups, UnreadableRepliesFailTheExchange) {
    useDevice("HART-101");
    auto d = device("HART-101");
    ASSERT_TRUE(d->startTest(1));
    clock.clock.advance(std::chrono::seconds(30));
    ZltGroupFcfvP3DataCollect group;
    ASSERT_EQ(group.Init(0, 0, 0, false), zlt::S_OK);
    for (plant::FaultKind kind : {plant::FaultKind::ShortReply, plant::FaultKind::GarbageReply}) {
        plant::FaultSpec fault;
        fault.kind = kind;
        fault.device = "HART-101";
        const int id = plant->injectFault(fault);
        int progress = 77;
        EXPECT_NE(group.GetAlgorithmProgress(progress), zlt::S_OK);
        EXPECT_EQ(progress, 0);
        EXPECT_NE(group.SetFCFVDataSet(1), zlt::S_OK);
        plant->removeFault(id);
    }
    int progress = 0;
    EXPECT_EQ(group.GetAlgorithmProgress(progress), zlt::S_OK);
    EXPECT_GT(progress, 0);
}

// The result-log group reads one record of the device's log, by command 252 type 7 on HART and through the
// record items on Fieldbus, and splits the result byte into result, field 2 and status.
TEST_F(RunGroups, ResultLogRecordOnBothProtocols) {
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        useDevice(id);
        auto d = device(id);
        plant::LoggedRun run;
        run.runNumber = d->log().front().runNumber + 1;
        run.resultByte = 0xB5;
        run.timeInitiatedHours = 17000;
        run.lpoNormalized = 1.25f;
        run.rpoNormalized = -0.5f;
        d->appendLoggedRun(run);

        ZltGroupFcfvDBSync group;
        EXPECT_EQ(group.GetGroupName(), "FCFV_DB_SYNC");
        ASSERT_EQ(group.Init(0, 0, 0, false), zlt::S_OK);
        ASSERT_EQ(group.SetFCFVDataLogIndex(0), zlt::S_OK);
        if (d->protocol() == plant::Protocol::FF) {
            ASSERT_EQ(group.MsgSyncReadAllItems(), zlt::S_OK);
        }
        EXPECT_EQ(group.GetDatalogRunNumber(), run.runNumber);
        EXPECT_EQ(group.GetTestResult(), 5);
        EXPECT_EQ(group.GetTestResultField2(), 3);
        EXPECT_EQ(group.GetFCFDatalogStatus(), 0xB5);
        EXPECT_EQ(group.GetTimeInitiated(), 17000);
        EXPECT_FLOAT_EQ(group.GetLPONormData(), 1.25f);
        EXPECT_FLOAT_EQ(group.GetRPONormData(), -0.5f);
        EXPECT_EQ(group.GetPowerOnTime(), d->powerOnSeconds());

        // Record 1 is the one before.
        ASSERT_EQ(group.SetFCFVDataLogIndex(1), zlt::S_OK);
        if (d->protocol() == plant::Protocol::FF) {
            ASSERT_EQ(group.MsgSyncReadAllItems(), zlt::S_OK);
        }
        EXPECT_EQ(group.GetDatalogRunNumber(), run.runNumber - 1);
    }
}

// Selecting a result-log record by command 252 tells in the log which step of the exchange failed, at the level an
// operator filters by; the frame item's own failures are detail (they repeat while a device is silent).
TEST_F(RunGroups, ResultLogSelectionLogsEachStepOfTheExchange) {
    useDevice("HART-101");
    ZltGroupFcfvDBSync group;
    ASSERT_EQ(group.Init(0, 0, 0, false), zlt::S_OK);
    struct Case {
        const char* name;
        std::optional<plant::FaultKind> fault;
        bool ok;
        QStringList present;
        QStringList absent;
    };
    const Case cases[] = {
        {"answered",
         std::nullopt,
         true,
         {"[INFO]Written/sent HART Command252T7 ", "[INFO]Read the HART Response for Command252T7 "},
         {"Failed to send/write HART Command252T7", "Failed to Read HART Response for Command252T7"}},
        {"send refused",
         plant::FaultKind::AccessDenied,
         false,
         {"[DEBUG]Write HART Command Unsuccessful hResults[0] = ", "[ERROR]Failed to send/write HART Command252T7"},
         {"Written/sent HART Command252T7", "Failed to Read HART Response"}},
        {"reply unreadable",
         plant::FaultKind::ItemError,
         false,
         {"[INFO]Written/sent HART Command252T7 ",
          "[DEBUG]Read Command Response FAILED hResults[0] = ", "[ERROR]Failed to Read HART Response for Command252T7"},
         {"Failed to send/write HART Command252T7", "Read the HART Response for Command252T7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = -1;
        if (c.fault) {
            plant::FaultSpec fault;
            fault.kind = *c.fault;
            fault.device = "HART-101";
            fault.item = "HART_Frame";
            if (*c.fault == plant::FaultKind::ItemError) fault.code = zlt::E_FAIL;
            id = plant->injectFault(fault);
        }
        zlt::test::LogCapture log;
        EXPECT_EQ(group.SetFCFVDataLogIndex(0) == zlt::S_OK, c.ok);
        for (const QString& line : c.present) EXPECT_EQ(log.count(line), 1) << line.toStdString();
        for (const QString& line : c.absent) EXPECT_FALSE(log.contains(line)) << line.toStdString();
        if (id >= 0) plant->removeFault(id);
    }
}

// The run thread's and the result-log copy's groups are separate groups on the server, under their own names; the
// page groups have no items.
TEST_F(RunGroups, EachOwnerHasItsOwnGroup) {
    useDevice("HART-101");
    ZltGroupFcfvDBSync copyGroup;
    ZltGroupFcfvDBSyncMonitor runGroup;
    ASSERT_EQ(copyGroup.Init(0, 0, 0, false), zlt::S_OK);
    ASSERT_EQ(runGroup.Init(0, 0, 0, false), zlt::S_OK);
    EXPECT_EQ(runGroup.GetGroupName(), "FCFV_DB_SYNC_MONITOR");
    EXPECT_NE(copyGroup.GetServerGroupHandle(), runGroup.GetServerGroupHandle());
    EXPECT_EQ(itemNames(copyGroup), QStringList{"POWER_ON_TIME"});

    ZltGroupFcfvP4DataCollect page4;
    ZltGroupFcfvP5DataCollect page5;
    EXPECT_EQ(page4.GetGroupName(), "FCFV_P4_DATA_COLLECT");
    EXPECT_EQ(page5.GetGroupName(), "FCFV_P5_DATA_COLLECT");
    EXPECT_TRUE(page4.GetAllItems().empty() && page5.GetAllItems().empty());
    EXPECT_EQ(page4.Init(0, 0, 0, false), zlt::S_OK);
}

// An operation a group does not provide answers its default without touching the device.
TEST(RunGroupInterfaces, DefaultsOfTheOperations) {
    struct BareCollect : IFcfvP3DataCollect {
    } collect;
    struct BareSync : IFcfvFcfvDBSync {
    } sync;
    using Answer = std::variant<bool, float, int, unsigned>;
    int out = 12;
    const std::vector<std::pair<const char*, std::pair<std::function<Answer()>, Answer>>> cases = {
        {"GetAlgorithmProgress", {[&] { return Answer(collect.GetAlgorithmProgress(out)); }, zlt::ZLTPRO_E_UNEXPECTED}},
        {"StartQuazle", {[&] { return Answer(collect.StartQuazle(1)); }, zlt::ZLTPRO_E_UNEXPECTED}},
        {"GetResponseCode", {[&] { return Answer(collect.GetResponseCode()); }, -1}},
        {"GetFCFVCounter", {[&] { return Answer(collect.GetFCFVCounter()); }, 0}},
        {"GetStiffLimits", {[&] { return Answer(collect.GetStiffLimits()); }, 0}},
        {"GetAbortCode", {[&] { return Answer(collect.GetAbortCode()); }, -1}},
        {"GetEnablePres", {[&] { return Answer(collect.GetEnablePres()); }, false}},
        {"GetStiffnessLPO", {[&] { return Answer(collect.GetStiffnessLPO(0)); }, 0.0f}},
        {"GetDatalogRunNumber", {[&] { return Answer(sync.GetDatalogRunNumber()); }, 0}},
        {"GetFCFVDataLogIndex", {[&] { return Answer(sync.GetFCFVDataLogIndex()); }, 0}},
        {"GetTestResult", {[&] { return Answer(sync.GetTestResult()); }, -1}},
        {"SetFCFVDataLogIndex", {[&] { return Answer(sync.SetFCFVDataLogIndex(0)); }, zlt::ZLTPRO_E_UNEXPECTED}},
        {"ReadRecord", {[&] { return Answer(sync.ReadRecord("1")); }, false}},
        {"GetPowerOnTime", {[&] { return Answer(sync.GetPowerOnTime()); }, static_cast<unsigned>(-1)}},
    };
    for (const auto& [name, c] : cases) EXPECT_EQ(c.first(), c.second) << name;
    EXPECT_EQ(out, 12);
}
