// The test-definition group against the simulated plant, with the items page 2 binds to its controls.
#include <gtest/gtest.h>

#include "GroupsPlant.h"
#include "procedure/ZltGroupFcfvP2TestDefSI.h"
#include "procedure/ZltGroupFcfvP3Verify.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {
// The group as page 2 has it once its controls are bound: the volume flow and its unit are found by control id.
class BoundTestDefinition : public ZltGroupFcfvP2TestDefSI {
public:
    // The names decide which items exist, and the constructor creates them before Init is called.
    // Passing false leaves out only STIFFNESS_LIMIT_SETPOINT, so a test can see what the setter
    // does when its own item is missing.
    explicit BoundTestDefinition(bool withSetPoint = true) {
        for (const char* name :
             {"TRANSVAR_MASS_FLOW", "MASS_FLOW_UNIT_CODE", "TRANSVAR_DENS", "DENS_UNIT_CODE", "TRANSVAR_TEMP",
              "TEMP_UNIT_CODE", "TRANSVAR_PRES", "PRES_UNIT_CODE", "ENABLE_PRES", "DCOEF", "FD", "DENS_CUTOFF"}) {
            CreateItem(name);
        }
        // The items above are created by name alone. These two also need their control id, because
        // the volume getters look for that id and would otherwise give their defaults.
        CreateItem("TRANSVAR_VOL_FLOW", nullptr, {1, kVolumeFlowControlId});
        CreateItem("VOL_FLOW_UNIT_CODE", nullptr, {1, kVolumeFlowUnitsControlId});
        if (withSetPoint) CreateItem("STIFFNESS_LIMIT_SETPOINT");
    }
};

class TestDefinitionGroup : public GroupsPlant {};
}  // namespace

// Init alone reads no values, so each getter falls back: -1 for a unit code, 0 for a flow, false
// for the flag. A caller can tell a missing unit by its -1, but a flow not yet read looks the same
// as a true zero.
TEST_F(TestDefinitionGroup, ValuesNotYetReadGiveTheirDefaults) {
    BoundTestDefinition group;
    IFcfvP2TestDefSI& g = group;
    ASSERT_EQ(group.Init(0, 0, 0, false), S_OK);
    EXPECT_EQ(g.GetMassFlowUnitCode(), -1);
    EXPECT_EQ(g.GetVolFlowUnitCode(), -1);
    EXPECT_EQ(g.GetTransVarMassFlow(), 0.0f);
    EXPECT_EQ(g.GetTransVarVolFlow(), 0.0f);
    EXPECT_FALSE(g.GetEnablePres());
}

TEST_F(TestDefinitionGroup, ReadsEachValueFromItsItem) {
    // Distinct unit codes and factors; the process values are the device's own (the clock stands still).
    const std::vector<std::pair<const char*, Variant>> values = {
        {"MASS_FLOW_UNIT_CODE", Variant::fromI2(75)},
        {"VOL_FLOW_UNIT_CODE", Variant::fromI2(19)},
        {"DENS_UNIT_CODE", Variant::fromI2(92)},
        {"TEMP_UNIT_CODE", Variant::fromI2(33)},
        {"PRES_UNIT_CODE", Variant::fromI2(7)},
        {"DCOEF", Variant::fromR4(4.75f)},
        {"FD", Variant::fromR4(2.5f)},
        {"ENABLE_PRES", Variant::fromBool(true)},
    };
    // The values go into the device before the group reads it. They reach the getters only through
    // MsgSyncReadAllItems below, so the test covers the whole path from device to getter.
    for (const auto& [name, v] : values) ASSERT_TRUE(device()->setValue(name, v)) << name;
    BoundTestDefinition group;
    IFcfvP2TestDefSI& g = group;
    ASSERT_EQ(group.Init(0, 0, 0, false), S_OK);
    ASSERT_EQ(group.MsgSyncReadAllItems(), S_OK);
    auto deviceFloat = [&](const char* name) { return device()->value(name).fltVal(); };

    EXPECT_FLOAT_EQ(g.GetTransVarMassFlow(), deviceFloat("TRANSVAR_MASS_FLOW"));
    EXPECT_FLOAT_EQ(g.GetTransVarVolFlow(), deviceFloat("TRANSVAR_VOL_FLOW"));
    EXPECT_FLOAT_EQ(g.GetTransVarDens(), deviceFloat("TRANSVAR_DENS"));
    EXPECT_FLOAT_EQ(g.GetTransVarTemp(), deviceFloat("TRANSVAR_TEMP"));
    EXPECT_FLOAT_EQ(g.GetTransVarPres(), deviceFloat("TRANSVAR_PRES"));
    // If both flows happened to be equal, a getter that returned the wrong one would still pass
    // the comparisons above.
    EXPECT_NE(g.GetTransVarMassFlow(), g.GetTransVarVolFlow());
    EXPECT_EQ(g.GetMassFlowUnitCode(), 75);
    EXPECT_EQ(g.GetVolFlowUnitCode(), 19);
    EXPECT_EQ(g.GetDensUnitCode(), 92);
    EXPECT_EQ(g.GetTempUnitCode(), 33);
    EXPECT_EQ(g.GetPresUnitCode(), 7);
    EXPECT_FLOAT_EQ(g.GetDCoef(), 4.75f);
    EXPECT_FLOAT_EQ(g.GetFD(), 2.5f);
    EXPECT_TRUE(g.GetEnablePres());
    // Reading all items succeeds without this one, and its getter then gives 0.
    EXPECT_EQ(g.GetBrelithFTG(), 0.0f) << "an item the page did not bind";
}

TEST_F(TestDefinitionGroup, StiffnessLimitIsWrittenAndReadBackOnBothProtocols) {
    for (const QString id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id.toStdString());
        useDevice(id);
        BoundTestDefinition definition;
        ASSERT_EQ(definition.Init(0, 0, 0, false), S_OK);
        // The set point goes in as text and as a fraction: "0.05" is stored in the device as 0.05,
        // not as 5.
        ASSERT_EQ(static_cast<IFcfvP2TestDefSI&>(definition).SetStiffnessLimitSetPoint("0.05"), S_OK);
        EXPECT_FLOAT_EQ(device()->value("STIFFNESS_LIMIT_SETPOINT").fltVal(), 0.05f);

        // Read back through the group and through the device's own report of the test (in percent).
        ASSERT_EQ(definition.MsgSyncReadItem("STIFFNESS_LIMIT_SETPOINT"), S_OK);
        // Both the start value and the default are 0, so 0.05 can only have come from the item.
        float readBack = 0;
        ASSERT_EQ(definition.GetFloatValue("STIFFNESS_LIMIT_SETPOINT", &readBack, 0.0f, false), S_OK);
        EXPECT_FLOAT_EQ(readBack, 0.05f);

        // A second group holds nothing of what the first one wrote, so its value must come from
        // the device. On HART the limit arrives with the reply to the data set selection; on
        // Fieldbus its item has to be read first.
        ZltGroupFcfvP3Verify verify;
        ASSERT_EQ(verify.Init(0, 0, 0, false), S_OK);
        if (id.startsWith("HART")) {
            ASSERT_EQ(verify.SetFCFVDataSet(0), S_OK);
        } else {
            ASSERT_EQ(verify.MsgSyncReadItem("STIFFNESS_LIMIT_SETPOINT"), S_OK);
        }
        // The verification group reports percent: 0.05 times 100 is 5.0. The tolerance allows for
        // float rounding.
        EXPECT_NEAR(verify.GetStiffnessLimitSetPoint(), 5.0f, 1e-4);
    }
}

TEST_F(TestDefinitionGroup, WithoutTheSetPointItemTheOtherPendingValuesGoOutButItIsNotASuccess) {
    BoundTestDefinition group(false);
    ASSERT_EQ(group.Init(0, 0, 0, false), S_OK);
    ClientSideItem* cutoff = group.FindUsingItemVarName("DENS_CUTOFF");
    ASSERT_TRUE(cutoff);
    // The new value only waits in the item here. It is the set point call below that sends it,
    // along with whatever else is pending in the group.
    cutoff->SetSyncIO();
    cutoff->SetNewWriteValue(Variant::fromR4(0.25f));

    EXPECT_EQ(static_cast<IFcfvP2TestDefSI&>(group).SetStiffnessLimitSetPoint("0.05"), ZLTPRO_E_ITEM_NOT_FOUND);
    EXPECT_FLOAT_EQ(device()->value("DENS_CUTOFF").fltVal(), 0.25f);
    // 0.04 is the value the simulated device starts with, so nothing was written in place of the
    // missing item.
    EXPECT_FLOAT_EQ(device()->value("STIFFNESS_LIMIT_SETPOINT").fltVal(), 0.04f);
}

TEST_F(TestDefinitionGroup, RefusedSetPointIsReportedAndLeavesTheDevice) {
    BoundTestDefinition group;
    IFcfvP2TestDefSI& g = group;
    ASSERT_EQ(group.Init(0, 0, 0, false), S_OK);
    // The range is tried while writing is still allowed. After the protection is switched on, a
    // refusal would no longer show that the range was the reason.
    EXPECT_NE(g.SetStiffnessLimitSetPoint("2"), S_OK) << "out of the device's range";
    device()->setWriteProtected(true);
    EXPECT_NE(g.SetStiffnessLimitSetPoint("0.05"), S_OK) << "write-protected device";
    EXPECT_FLOAT_EQ(device()->value("STIFFNESS_LIMIT_SETPOINT").fltVal(), 0.04f);
}
