// The scheduler's device groups against the simulated plant, for HART and Fieldbus devices of both test
// generations: the exact HART frames they send, the Fieldbus items and types they write, and what their getters
// make of the answers.
#include <gtest/gtest.h>

#include "SchedulerPlant.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/ZltGroupDeviceIdentity.h"
#include "scheduler/device/ZltGroupFcfvDBSync.h"
#include "scheduler/device/ZltGroupFcfvP3Verify.h"
#include "scheduler/device/ZltGroupFcfvP4DataCollect.h"
#include "scheduler/device/ZltGroupStaticData.h"
#include "scheduler/device/ZltTransmitter.h"
#include "simulator/DeviceModels.h"
#include "tests/device/LogCapture.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// Adds two helpers to the plant fixture: one works out the support flag that groups are built
// with, the other turns recorded item writes back into catalogue names. The expected writes can
// then be listed without the item ids of a particular device.
class DeviceGroups : public SchedulerPlant {
protected:
    // The support flag as the worker sets it: the device runs the later test generation.
    int supportOf(const QString& id) const { return plant->device(id)->laterGeneration() ? 1 : 0; }

    // The item writes so far as (catalogue item, value).
    std::vector<std::pair<QString, Variant>> writesOn(const QString& device) const {
        // The recorder knows only server item ids, so each one is compared with the id the plant
        // gives every name in kWritable on this device. A write that matches none, such as one to
        // another device, keeps its raw id and stays in the list, so an unexpected write makes the
        // comparison fail instead of vanishing.
        std::vector<std::pair<QString, Variant>> out;
        for (const auto& w : traffic->itemWrites()) {
            QString name = w.itemId;
            for (const QString& item : kWritable)
                if (plant->itemId(device, item) == w.itemId) name = item;
            out.emplace_back(name, w.value);
        }
        return out;
    }

    // Only these names can be translated back. A test that expects a write to another item needs
    // its name added here, or the write shows up under its raw item id.
    static inline const QStringList kWritable = {"FCF_DATALOG_INDEX", "QZ_DATASET_INDEX", "OUTPUT_STATE_QZ",
                                                 "ENABLE_QZ",         "ENABLE_FRF_QZ",    "ENABLE_ITK_FRF_QZ",
                                                 "FF_MODE_BLK_TARGET"};
};

using Writes = std::vector<std::pair<QString, Variant>>;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// identity and support

TEST_F(DeviceGroups, IdentityReadsTheRevisionsInEachFormTheDevicesReportThem) {
    // The revisions are the values the getters must return, whatever form the device reports them
    // in. The last field is the verdict the model table must give on those same values.
    struct Case {
        const char* device;
        int deviceType;
        float swRev;
        int cpType;
        float cpRev;
        bool supported;
    };
    // HART-102 and HART-107 both run 5.3 and straddle the core revision limit: 3.6 passes and 3.5
    // does not. The Fieldbus row expects 570, because its software revision comes back in
    // hundredths while its core revision does not.
    const Case cases[] = {
        {"HART-101", 0x24, 6.0f, 50, 4.0f, true},   // core revision in tenths (40)
        {"HART-102", 0x2A, 5.3f, 50, 3.6f, true},   // as a float
        {"HART-103", 0x26, 5.0f, 50, 3.2f, false},  // as text
        {"HART-105", 0x34, 3.8f, 0, 0.0f, true},    // no core processor
        {"HART-107", 0x24, 5.3f, 50, 3.5f, false},  // core revision not above 3.5
        {"FF-201", 0x2B, 570.0f, 50, 4.0f, true},
    };
    const auto models = CreateTransmitterModels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ZltGroupDeviceIdentity group(protocolOf(c.device), itkOf(c.device), c.device, &lookup);
        ASSERT_EQ(group.Init(0, 0x465, true, opcServer()), 0);
        // The core type starts at -1 because 0 is a real answer here: for HART-105 the getter has
        // to write the 0 itself.
        int type = 0, cpType = -1;
        float swRev = 0, cpRev = 0;
        EXPECT_EQ(group.GetDeviceType(&type), 0);
        EXPECT_EQ(group.GetSwRev(&swRev), 0);
        // The return code is not checked, only the value below. HART-105 has no core processor and
        // must end with 0.
        group.GetCPSwRev(&cpRev);
        EXPECT_EQ(group.GetCPType(&cpType), 0);
        EXPECT_EQ(type, c.deviceType);
        EXPECT_FLOAT_EQ(swRev, c.swRev);
        EXPECT_NEAR(cpRev, c.cpRev, 1e-6);
        EXPECT_EQ(cpType, c.cpType);
        EXPECT_EQ(IsDeviceSupported(models, type, swRev, cpType, cpRev), c.supported);
    }
    // The front entry belongs to the first device of the loop. The name is compared letter for
    // letter, so this spelling has to match the one the group registers.
    EXPECT_EQ(server->groupNames.front(), "FCFV_DEVICE_INDENTIFICATION");
}

TEST_F(DeviceGroups, ItemNamesComeFromTheResultsDatabase) {
    // A new results file, made as the scheduler makes it at start-up, names the items for both protocols.
    qzsched::CFcfvDBIF database;
    // The version check comes before Open and must return 1 here, where the results file is new.
    ASSERT_EQ(database.CheckDatabaseVersion(), 1);
    ASSERT_EQ(database.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
    for (const char* id : {"HART-101", "FF-202"}) {
        SCOPED_TRACE(id);
        // The open database stands where the other tests pass the fixture's lookup, so a name
        // missing from the new file would leave an item out and break the count of four below.
        ZltGroupDeviceIdentity group(protocolOf(id), itkOf(id), id, &database);
        EXPECT_EQ(group.GetAllItems().size(), 4u);
        ASSERT_EQ(group.Init(0, 0x465, true, opcServer()), 0);
        int type = 0;
        EXPECT_EQ(group.GetDeviceType(&type), 0);
        EXPECT_EQ(type, plant->device(id)->deviceType());
    }
    // Without an open database no item is made.
    database.Close();
    // Items are looked up while the group is constructed, which is why the list can be judged
    // without Init. Closing the database has to come before this line for the list to be empty.
    ZltGroupDeviceIdentity closed(PROTOCOL_HART, false, "HART-101", &database);
    EXPECT_TRUE(closed.GetAllItems().empty());
}

TEST_F(DeviceGroups, FieldbusRevisionIsJudgedOnTheReportedHundredths) {
    // The device reports 5.60 as 560: the scheduler's model, the device itself and the test program all read it as
    // 5.60, which runs only the earlier test generation.
    plant::DeviceConfig config;
    config.id = "FF-260";
    config.protocol = plant::Protocol::FF;
    config.deviceType = 0x2B;
    // Type, core type and core revision equal those expected of FF-201, which is supported at 570.
    // Only the software revision differs, so the verdicts below turn on 560 alone.
    config.swRev = 560;
    config.cpType = 50;
    config.cpSwRev = 4.0f;
    auto device = plant->addDevice(config);
    ASSERT_TRUE(device);
    ZltGroupDeviceIdentity group(PROTOCOL_FF, false, "FF-260", &lookup);
    ASSERT_EQ(group.Init(0, 0, true, opcServer()), 0);
    float swRev = 0, cpRev = 0;
    int cpType = 0;
    group.GetSwRev(&swRev);
    group.GetCPSwRev(&cpRev);
    group.GetCPType(&cpType);
    // The getter hands on the raw hundredths. Scaling is left to whoever judges the revision, so
    // all three judges below must read the same 560 as 5.60; one that took it for 560.0 would
    // accept the device.
    EXPECT_FLOAT_EQ(swRev, 560.0f);
    EXPECT_FALSE(ZltTernikf().IsQuazleSupported(swRev, cpType, cpRev));
    EXPECT_FALSE(device->laterGeneration());
    EXPECT_FALSE(plant::runsLaterGeneration(0x2B, swRev, cpType, cpRev));
}

// ---------------------------------------------------------------------------------------------------------------
// static data

TEST_F(DeviceGroups, StaticDataOfHartDevices) {
    ZltGroupStaticData group(PROTOCOL_HART, "HART-101", 0x24, &lookup, supportOf("HART-101"), false);
    ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
    // This read fills the items that the getters below answer from. Init alone is not enough when
    // its third argument is false, as the Fieldbus test shows with an empty value before its first
    // read.
    ASSERT_EQ(group.MsgSyncReadAllItems(), 0);
    QString text;
    EXPECT_EQ(group.GetSerialNumber(&text), 0);
    EXPECT_EQ(text, "3410101");
    EXPECT_EQ(group.GetTag(&text), 0);
    EXPECT_EQ(text, "FT-101");
    EXPECT_EQ(group.GetHartDeviceId(&text, 0x24), 0);
    EXPECT_EQ(text, "2210101");
    EXPECT_EQ(group.GetSensorModel(&text), 0);
    EXPECT_EQ(text, "KS-100 S");
    EXPECT_EQ(group.GetSensorSerialNumber(&text), 0);
    EXPECT_EQ(text, "1400101");
    EXPECT_EQ(group.GetDuvaVezOdozod(&text), 0);
    // Ten characters with no separator: 12.500 followed by 4.75. The Fieldbus test below builds
    // the same shape from two separate items.
    EXPECT_EQ(text, "12.5004.75");
    EXPECT_FLOAT_EQ(group.GetMassFlowValue(), 3.25f);
    EXPECT_FLOAT_EQ(group.GetDensValue(), 0.998f);
    EXPECT_GE(group.GetMassFlowUnits(), 0);
    EXPECT_NE(group.GetFRFToneLevel(), 0.0f);
    EXPECT_TRUE(group.FindUsingItemVarName("BRELITH_FTG"));

    // The analog model keeps its own device id; a model without a sensor model item gives "0".
    ZltGroupStaticData analog(PROTOCOL_HART, "HART-105", 0x34, &lookup, 0, false);
    ASSERT_EQ(analog.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(analog.MsgSyncReadAllItems(), 0);
    EXPECT_EQ(analog.GetHartDeviceId(&text, 0x34), 0);
    EXPECT_EQ(text, "1630105");
    // Without the support flag the later generation's settings are all 0.
    EXPECT_EQ(analog.GetBrelithFTG(), 0.0f);
    EXPECT_EQ(analog.GetFRFDrivePCoeff(), 0.0f);

    // The device is still HART-101; only the type given to the group changes, to decimal 21. The
    // sensor model getter then succeeds with "0", although the same device gave KS-100 S above, so
    // the type passed in decides which items are read.
    ZltGroupStaticData type21(PROTOCOL_HART, "HART-101", 21, &lookup, 0, false);
    ASSERT_EQ(type21.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(type21.MsgSyncReadAllItems(), 0);
    EXPECT_EQ(type21.GetSensorModel(&text), 0);
    EXPECT_EQ(text, "0");
}

TEST_F(DeviceGroups, StaticDataOfFieldbusDevices) {
    // Lists the names a group chose in its constructor, so the two layouts can be compared before
    // either group is initialised.
    auto items = [](const qzsched::ZltGroup& g) {
        QStringList names;
        for (qzsched::ClientSideItem* item : g.GetAllItems()) names << item->GetItemVarName();
        return names;
    };
    // The two groups differ in device and in the last argument, the ITK layout. That argument
    // selects one tone level item or the other, never both, as the four checks below show.
    ZltGroupStaticData ff(PROTOCOL_FF, "FF-201", 0x2B, &lookup, supportOf("FF-201"), false);
    ZltGroupStaticData itk(PROTOCOL_FF, "FF-202", 0x2B, &lookup, supportOf("FF-202"), true);
    EXPECT_TRUE(items(ff).contains("FF_FLOCAL2"));
    EXPECT_TRUE(items(ff).contains("FRF_TONELEVEL"));
    EXPECT_TRUE(items(itk).contains("FRF_ITK_TONELEVEL"));
    EXPECT_FALSE(items(itk).contains("FRF_TONELEVEL"));

    // The tag is not asked of a Fieldbus device.
    QString text;
    // The getter reports success with placeholder text, so a caller cannot tell from the return
    // code that no tag was read. It works before Init, since nothing is asked of the device.
    EXPECT_EQ(ff.GetTag(&text), 0);
    EXPECT_EQ(text, "NOT AVAILABLE");
    // Before any reading the flow calibration has its default.
    EXPECT_EQ(ff.GetDuvaVezOdozod(&text), ZLTPRO_E_EMPTY_VALUE);
    EXPECT_EQ(text, "0");

    // The checks on the unread group have to stay above this line: once the items are read, the
    // calibration getter returns 0 and not the empty value error.
    ASSERT_EQ(ff.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(ff.MsgSyncReadAllItems(), 0);
    EXPECT_EQ(ff.GetDuvaVezOdozod(&text), 0);
    EXPECT_LE(text.size(), 10);
    QString first, second;
    ff.GetStringValue("FLOCAL", &first, "", false);
    ff.GetStringValue("FF_FLOCAL2", &second, "", false);
    // The text is the first six characters of one item and the first four of the other, so 12.500
    // and 4.75 would give 12.5004.75. That is also why it may not exceed ten characters.
    EXPECT_EQ(text, first.left(6) + second.left(4));
    EXPECT_EQ(ff.GetSerialNumber(&text), 0);
    EXPECT_EQ(text, "3410201");

    ASSERT_EQ(itk.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(itk.MsgSyncReadAllItems(), 0);
    EXPECT_NE(itk.GetFRFToneLevel(), 0.0f);
    EXPECT_GT(traffic->timesAdded("TRANSDUCER1"), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// result log

TEST_F(DeviceGroups, ResultLogRecordOfAHartDevice) {
    auto device = plant->device("HART-101");
    plant::LoggedRun run;
    run.runNumber = 77;
    run.resultByte = 0x5A;
    run.timeInitiatedHours = 12345;
    run.lpoNormalized = 1.25f;
    run.rpoNormalized = -0.5f;
    device->appendLoggedRun(run);

    ZltGroupFcfvDBSync group(PROTOCOL_HART, "HART-101", 0x24, &lookup, 1, false);
    ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(group.SetFCFVDataLogIndex(0), 0);
    // One command both selects the record and brings it back: FC is the command, 02 the count of
    // data bytes, then 07 and 00. The getters below need no separate read. Index 0 returns the run
    // just appended, so it means the newest one.
    EXPECT_EQ(traffic->frames(), QStringList{"FC020700"});
    // The result byte 0x5A is split in two: the low half A gives 10 here and the high half 5 gives
    // the second field. The datalog status below keeps the byte whole.
    EXPECT_EQ(group.GetTestResult(), 10);
    EXPECT_EQ(group.GetTestResultField2(), 5);
    EXPECT_EQ(group.GetFCFDatalogStatus(), 0x5A);
    EXPECT_EQ(group.GetDatalogRunNumber(), 77);
    EXPECT_EQ(group.GetTimeInitiated(), 12345);
    EXPECT_FLOAT_EQ(group.GetLPONormData(), 1.25f);
    EXPECT_FLOAT_EQ(group.GetRPONormData(), -0.5f);
    EXPECT_EQ(group.GetFCFVDataLogIndex(), 0);

    // A device that does not carry the command out leaves the record read before in place and fails.
    plant::FaultSpec garbage;
    garbage.kind = plant::FaultKind::ShortReply;
    garbage.device = "HART-101";
    plant->injectFault(garbage);
    // The caller has to check this return code, because after a failure the getters still answer
    // with the old record 0, not with record 3.
    EXPECT_NE(group.SetFCFVDataLogIndex(3), 0);
    EXPECT_EQ(group.GetDatalogRunNumber(), 77);

    // The earlier generation keeps no result log: its refusal is a failure, not an empty record.
    plant->clearFaults();
    // The injected fault is cleared first, so the failure below can only come from the device's
    // own refusal.
    ZltGroupFcfvDBSync earlier(PROTOCOL_HART, "HART-103", 0x26, &lookup, 0, false);
    ASSERT_EQ(earlier.Init(0, 0, false, opcServer()), 0);
    EXPECT_NE(earlier.SetFCFVDataLogIndex(0), 0);
}

TEST_F(DeviceGroups, ResultLogRecordOfFieldbusDevices) {
    ZltGroupFcfvDBSync group(PROTOCOL_FF, "FF-201", 0x2B, &lookup, 1, false);
    ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
    // On Fieldbus, selecting a record is only an item write. The record's values arrive with the
    // separate read that follows, and reading before the write would fetch whichever record was
    // selected earlier.
    ASSERT_EQ(group.SetFCFVDataLogIndex(2), 0);
    EXPECT_EQ(writesOn("FF-201"), (Writes{{"FCF_DATALOG_INDEX", Variant::fromI4(2)}}));
    ASSERT_EQ(group.MsgSyncReadAllItems(), 0);
    const plant::LoggedRun expected = plant->device("FF-201")->log()[2];
    EXPECT_EQ(group.GetDatalogRunNumber(), expected.runNumber);
    EXPECT_EQ(group.GetFCFDatalogStatus(), expected.resultByte);
    EXPECT_FLOAT_EQ(group.GetLPONormData(), expected.lpoNormalized);

    // Without the later generation the device keeps no result log: nothing to select, and every getter gives 0.
    traffic->clear();
    ZltGroupFcfvDBSync none(PROTOCOL_FF, "FF-203", 0x2B, &lookup, 0, false);
    EXPECT_TRUE(none.GetAllItems().empty());
    ASSERT_EQ(none.Init(0, 0, false, opcServer()), 0);
    // The group itself gives this error, since it has no index item to write. The traffic was
    // cleared above so that the earlier write to FF-201 cannot hide a stray one.
    EXPECT_EQ(none.SetFCFVDataLogIndex(0), ZLTPRO_E_ITEM_NOT_FOUND);
    EXPECT_TRUE(traffic->writesSnapshot().empty());
    EXPECT_EQ(none.GetTestResult(), 0);
    EXPECT_EQ(none.GetDatalogRunNumber(), 0);
    EXPECT_EQ(none.GetLPONormData(), 0.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// statistics

TEST_F(DeviceGroups, StatisticsOfHartDevicesOfBothGenerations) {
    for (const char* id : {"HART-101", "HART-103"}) {
        SCOPED_TRACE(id);
        // The frames are compared exactly and counted at the end, so those of the previous device
        // must be gone.
        traffic->clear();
        auto device = plant->device(id);
        ASSERT_TRUE(device->startTest(1));
        // The simulated clock is moved on so that the run has produced the measurement read below.
        advance(600);
        const int support = supportOf(id);
        ZltGroupFcfvP4DataCollect group(PROTOCOL_HART, id, device->deviceType(), &lookup, support, false);
        ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
        ASSERT_EQ(group.SetFCFVDataSet(3), 0);
        // A6 is command 166, 01 the count of data bytes and 03 the data set asked for.
        EXPECT_EQ(traffic->frames(), QStringList{"A60103"});
        const plant::RunMeasurement measurement = device->lastMeasurement();
        const auto& set = measurement.dataSets[3];
        // The arguments vary between 0 and 3, yet every value comes from set 3. On HART, the set
        // chosen by SetFCFVDataSet decides what is returned; the argument only has to be in range,
        // and 4 gives 0.
        EXPECT_FLOAT_EQ(group.GetStiffnessLPO(0), set[0]);
        EXPECT_FLOAT_EQ(group.GetStiffnessRPO(2), set[1]);
        EXPECT_FLOAT_EQ(group.GetDamping(1), set[2]);
        EXPECT_FLOAT_EQ(group.GetMassLPO(3), set[3]);
        EXPECT_FLOAT_EQ(group.GetMassRPO(0), set[4]);
        EXPECT_EQ(group.GetStiffnessLPO(4), 0.0f);
        EXPECT_EQ(group.GetFCFVCounter(), device->status().counter);
        EXPECT_EQ(group.GetAbortCode(), 0);
        // True means within limits: the getter may say so only when neither side is out.
        EXPECT_TRUE(group.GetStiffLimits() == (!device->status().lpoOutOfLimits && !device->status().rpoOutOfLimits));
        EXPECT_FLOAT_EQ(group.GetStiffnessLimitSetPoint(), 4.0f);
        if (support) {
            EXPECT_FLOAT_EQ(group.GetDriveCurrentMean(), set[5]);
            EXPECT_FLOAT_EQ(group.GetRPOFilterMean(), set[11]);
        } else {
            EXPECT_EQ(group.GetDriveCurrentMean(), 0.0f);
            EXPECT_EQ(group.GetDensityMean(), 0.0f);
        }
        // Still the single frame from choosing the data set, so all the getters above answered
        // from its reply without asking the device again.
        EXPECT_EQ(traffic->frames().size(), 1);
    }
}

TEST_F(DeviceGroups, StatisticsOfFieldbusDevices) {
    ZltGroupFcfvP4DataCollect later(PROTOCOL_FF, "FF-201", 0x2B, &lookup, 1, false);
    ASSERT_EQ(later.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(later.SetFCFVDataSet(2), 0);
    EXPECT_EQ(writesOn("FF-201"), (Writes{{"QZ_DATASET_INDEX", Variant::fromI4(2)}}));
    ASSERT_EQ(later.MsgSyncReadAllItems(), 0);
    float air = 0;
    ASSERT_EQ(later.GetFloatValue("LPO_STIFFNESS_CAL_AIR", &air, -1, false), 0);
    // The argument matches the data set selected above, and index 2 is answered from the air
    // calibration item. An index outside the sets, such as 7, gives 0.
    EXPECT_FLOAT_EQ(later.GetStiffnessLPO(2), air);
    EXPECT_EQ(later.GetStiffnessLPO(7), 0.0f);

    // The limit item is read afresh; the later generation's block without the ITK layout gives it as it is,
    // every other block as a fraction.
    float limit = 0;
    ASSERT_EQ(later.GetFloatValue("STIFFNESS_LIMIT_SETPOINT", &limit, -1, false), 0);
    EXPECT_FLOAT_EQ(later.GetStiffnessLimitSetPoint(), limit);
    ZltGroupFcfvP4DataCollect itk(PROTOCOL_FF, "FF-202", 0x2B, &lookup, 1, true);
    ASSERT_EQ(itk.Init(0, 0, false, opcServer()), 0);
    Variant itkLimit;
    ASSERT_EQ(itk.SyncReadItemValue(itk.FindUsingItemVarName("STIFFNESS_LIMIT_SETPOINT"), &itkLimit), 0);
    // A block that reports a fraction is scaled by 100, so a reported 0.04 would come back as 4.
    // This keeps the getter's unit the same for every layout.
    EXPECT_FLOAT_EQ(itk.GetStiffnessLimitSetPoint(), itkLimit.fltVal() * 100.0f);

    traffic->clear();
    ZltGroupFcfvP4DataCollect earlier(PROTOCOL_FF, "FF-203", 0x2B, &lookup, 0, false);
    EXPECT_FALSE(earlier.FindUsingItemVarName("QZ_DATASET_INDEX"));
    ASSERT_EQ(earlier.Init(0, 0, false, opcServer()), 0);
    // Without an index item, choosing a data set succeeds and writes nothing. The result log group
    // differs: there the same situation returns ZLTPRO_E_ITEM_NOT_FOUND.
    EXPECT_EQ(earlier.SetFCFVDataSet(1), 0);
    EXPECT_TRUE(traffic->writesSnapshot().empty());
}

// ---------------------------------------------------------------------------------------------------------------
// test control

TEST_F(DeviceGroups, TestControlFramesOfHartDevices) {
    ZltGroupFcfvP3Verify group(PROTOCOL_HART, "HART-101", &lookup, 1, false);
    ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
    // The first start before any output state was chosen sends 00 for it.
    ASSERT_EQ(group.StartQuazle(1), 0);
    ASSERT_EQ(group.SetFCFVOutPutState(1), 0);
    int progress = -2;
    ASSERT_EQ(group.GetAlgorithmProgress(&progress), 0);
    EXPECT_GE(progress, 0);
    // F5 is command 245 and 06 its count of data bytes. The start byte and the output state
    // follow: 01 00 starts mode 1 with no output chosen, and 00 01 sets output state 1 without
    // starting. Both calls use the same command, so swapping the two bytes would turn one into the
    // other.
    EXPECT_EQ(traffic->frames(), (QStringList{"F50601003D23D70A", "F50600013D23D70A", "FC010800"}));
    EXPECT_EQ(group.GetResponseCode(), 0);

    // Start mode 6 travels in the start byte on HART; the earlier generation follows progress with command 166.
    traffic->clear();
    ZltGroupFcfvP3Verify earlier(PROTOCOL_HART, "HART-103", &lookup, 0, false);
    ASSERT_EQ(earlier.Init(0, 0, false, opcServer()), 0);
    earlier.StartQuazle(6);
    earlier.GetAlgorithmProgress(&progress);
    // This is a new group, so the output state is 00 again despite the choice made on the first
    // one. The start byte 06 carries the mode.
    EXPECT_EQ(traffic->frames(), (QStringList{"F50606003D23D70A", "A60100"}));
}

TEST_F(DeviceGroups, StartResponseCodeIsTheHexadecimalByte) {
    // The three codes tell the readings apart: 0x10 must give 16 where a decimal reading gives 10,
    // 0x0A has a letter that a decimal reading cannot take, and 0x07 is the same either way.
    const struct {
        int code;
        int expected;
    } cases[] = {{0x10, 16}, {0x0A, 10}, {0x07, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        plant->clearFaults();
        plant::FaultSpec refuse;
        refuse.kind = plant::FaultKind::ResponseCode;
        refuse.device = "HART-101";
        // 245 is F5, the start command, so only the start is refused.
        refuse.command = 245;
        refuse.code = c.code;
        plant->injectFault(refuse);
        ZltGroupFcfvP3Verify group(PROTOCOL_HART, "HART-101", &lookup, 1, false);
        ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
        // The call returns 0 although the device refused the start. A caller learns of the refusal
        // only from GetResponseCode.
        EXPECT_EQ(group.StartQuazle(1), 0);
        EXPECT_EQ(group.GetResponseCode(), c.expected);
    }
}

TEST_F(DeviceGroups, TestControlWritesOfFieldbusDevices) {
    struct Case {
        const char* device;
        int mode;
        // Order and value type both count in the comparison: the output state goes out first as a
        // two-byte integer, then the start as a four-byte one.
        Writes expected;
        HRESULT result;
    };
    const Case cases[] = {
        {"FF-201", 1, {{"OUTPUT_STATE_QZ", Variant::fromI2(1)}, {"ENABLE_QZ", Variant::fromI4(1)}}, 0},
        {"FF-201", 6, {{"OUTPUT_STATE_QZ", Variant::fromI2(1)}, {"ENABLE_FRF_QZ", Variant::fromI4(1)}}, 0},
        {"FF-202", 6, {{"OUTPUT_STATE_QZ", Variant::fromI2(1)}, {"ENABLE_ITK_FRF_QZ", Variant::fromI4(1)}}, 0},
        // Without the later generation the device has no frequency-response start: refused, nothing written.
        {"FF-203", 6, {{"OUTPUT_STATE_QZ", Variant::fromI2(1)}}, ZLTPRO_E_ITEM_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " mode " + std::to_string(c.mode));
        traffic->clear();
        ZltGroupFcfvP3Verify group(PROTOCOL_FF, c.device, &lookup, supportOf(c.device), itkOf(c.device));
        ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
        // The output state is a write of its own here, where HART sends it inside the start
        // command. It therefore still appears in the refused FF-203 case, whose start writes
        // nothing.
        EXPECT_EQ(group.SetFCFVOutPutState(1), 0);
        EXPECT_EQ(group.StartQuazle(c.mode), c.result);
        EXPECT_EQ(writesOn(c.device), c.expected);
        EXPECT_TRUE(traffic->frames().isEmpty());
        // The device takes no second start while its test runs.
        plant->device(c.device)->abortTest();
    }
}

TEST_F(DeviceGroups, TestControlReadsOfFieldbusDevices) {
    ZltGroupFcfvP3Verify group(PROTOCOL_FF, "FF-201", &lookup, 1, false);
    ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(group.StartQuazle(1), 0);
    advance(30);
    ASSERT_EQ(group.MsgSyncReadAllItems(), 0);
    int progress = -2;
    EXPECT_EQ(group.GetAlgorithmProgress(&progress), 0);
    // Simulated time moves only through advance, so the device's progress is still what it was
    // when the group read it.
    EXPECT_EQ(progress, plant->device("FF-201")->status().progress);
    EXPECT_EQ(group.GetStiffLPOLimit(), 0);
    EXPECT_TRUE(group.GetStiffLimits());

    int mode = -1;
    ASSERT_EQ(group.SetFFDiagBlockMode(8), 0);
    // The mode is fetched from the device again, so no further MsgSyncReadAllItems is needed to
    // see the value just written.
    ASSERT_EQ(group.ReadFFDiagBlockMode(&mode), 0);
    EXPECT_EQ(mode, 8);
}

TEST_F(DeviceGroups, AMissingLimitItemIsLoggedWhenTheGroupIsMade) {
    lookup.removeItem("STIFFNESS_LIMIT_SETPOINT");
    // The capture has to exist before the group, because the message is logged from the
    // constructor. Init is not called at all.
    zlt::test::LogCapture log;
    ZltGroupFcfvP3Verify group(PROTOCOL_FF, "FF-201", &lookup, 1, false);
    EXPECT_TRUE(log.contains("Failed to add STIFFNESS_LIMIT_SETPOINT "));
    // Only the missing item may be reported; the group still finds its other names.
    EXPECT_FALSE(log.contains("Failed to add ENABLE_QZ"));
}

TEST_F(DeviceGroups, GroupsTakeTheNameTheRunGivesThem) {
    ZltGroupFcfvP3Verify named(PROTOCOL_HART, "HART-101", &lookup, 1, false, "FT-101_RUN_QZ");
    ZltGroupFcfvP3Verify plain(PROTOCOL_HART, "HART-101", &lookup, 1, false);
    ASSERT_EQ(named.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(plain.Init(0, 0, false, opcServer()), 0);
    // Names appear in the order of the Init calls. The optional last argument replaces the default
    // FCFV_VERIFY.
    EXPECT_EQ(server->groupNames, (std::vector<QString>{"FT-101_RUN_QZ", "FCFV_VERIFY"}));
}
