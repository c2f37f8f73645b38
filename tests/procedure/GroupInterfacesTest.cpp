// The default answers of the group interfaces: an operation a group does not provide answers without touching
// the device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "procedure/IFcfvP1DeviceCfg.h"
#include "procedure/IFcfvP2TestDefSI.h"
#include "procedure/IFcfvP3Verify.h"

using namespace quazle;
using zlt::ZLTPRO_E_UNEXPECTED;

namespace {
// Pins down what the group interfaces answer when a group overrides nothing. The bare structs add
// no members, so each call made through an interface reference runs the interface's own body.
// Every test lists its calls with the expected answers in a table, and expectAll runs them in
// order. Output arguments start with a marker value that is checked afterwards, so a default that
// writes to its output is noticed.
struct BareP1 : IFcfvP1DeviceCfgThread {};
struct BareP2 : IFcfvP2TestDefSI {};
struct BareP3 : IFcfvP3Verify {};

// Result codes are ints too; the expected value tells them apart.
using Answer = std::variant<bool, float, int>;
// The call is stored and run later by expectAll. The lambdas capture the test's locals by
// reference, so a table must not outlive its test.
struct Case {
    std::string name;
    std::function<Answer()> call;
    Answer expected;
};

// Variants are equal only if they hold the same type and value: an int 0 does not match 0.0f, so
// the return type is checked along with the number.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}
}  // namespace

TEST(GroupInterfaces, DeviceConfigurationDefaults) {
    BareP1 g;
    IFcfvP1DeviceCfgThread& i = g;
    QString text = "untouched";
    expectAll({
        {"SetDensCutoff", [&] { return Answer(i.SetDensCutoff("1")); }, ZLTPRO_E_UNEXPECTED},
        {"GetSensorSerial", [&] { return Answer(i.GetSensorSerial(text)); }, ZLTPRO_E_UNEXPECTED},
        {"GetD2", [&] { return Answer(i.GetD2(text)); }, ZLTPRO_E_UNEXPECTED},
        {"GetStiffnessLimit", [&] { return Answer(i.GetStiffnessLimit()); }, 0.0f},
        {"GetFD", [&] { return Answer(i.GetFD()); }, 0.0f},
        {"IsFactoryZeroAvailable", [&] { return Answer(i.IsFactoryZeroAvailable()); }, false},
    });
    // Both text getters were refused, so a caller that ignores the result goes on with its old
    // text.
    EXPECT_EQ(text, "untouched");
}

TEST(GroupInterfaces, TestDefinitionDefaults) {
    BareP2 g;
    IFcfvP2TestDefSI& i = g;
    // A missing unit code is recognisable by its -1, but a missing flow value reads 0.0f, just
    // like a real zero.
    expectAll({
        {"GetTransVarMassFlow", [&] { return Answer(i.GetTransVarMassFlow()); }, 0.0f},
        {"GetMassFlowUnitCode", [&] { return Answer(i.GetMassFlowUnitCode()); }, -1},
        {"GetVolFlowUnitCode", [&] { return Answer(i.GetVolFlowUnitCode()); }, -1},
        {"GetEnablePres", [&] { return Answer(i.GetEnablePres()); }, false},
        {"SetStiffnessLimitSetPoint", [&] { return Answer(i.SetStiffnessLimitSetPoint("4")); }, ZLTPRO_E_UNEXPECTED},
        {"GetFRFDrivePCoeff", [&] { return Answer(i.GetFRFDrivePCoeff()); }, 0.0f},
    });
}

TEST(GroupInterfaces, VerificationDefaultsIncludingTheExceptions) {
    BareP3 g;
    IFcfvP3Verify& i = g;
    int progress = 77;
    // The exceptions are the first three: stiffness limits and counter answer 0 and the block mode
    // 1, where the other integer readings answer -1. A caller that looks for -1 does not notice
    // that these are not provided.
    expectAll({
        {"GetStiffLimits", [&] { return Answer(i.GetStiffLimits()); }, 0},
        {"GetFCFVCounter", [&] { return Answer(i.GetFCFVCounter()); }, 0},
        {"ReadFFDiagBlockMode", [&] { return Answer(i.ReadFFDiagBlockMode()); }, 1},
        {"GetResponseCode", [&] { return Answer(i.GetResponseCode()); }, -1},
        {"GetAbortCode", [&] { return Answer(i.GetAbortCode()); }, -1},
        {"GetDatalogRunNumber", [&] { return Answer(i.GetDatalogRunNumber()); }, -1},
        {"GetTimeInitiated", [&] { return Answer(i.GetTimeInitiated()); }, -1},
        {"StartQuazle", [&] { return Answer(i.StartQuazle(1)); }, ZLTPRO_E_UNEXPECTED},
        {"AbortQuazle", [&] { return Answer(i.AbortQuazle()); }, ZLTPRO_E_UNEXPECTED},
        {"GetAlgorithmProgress", [&] { return Answer(i.GetAlgorithmProgress(progress)); }, ZLTPRO_E_UNEXPECTED},
        {"GetEnablePres", [&] { return Answer(i.GetEnablePres()); }, false},
        {"GetStiffnessLimitSetPoint", [&] { return Answer(i.GetStiffnessLimitSetPoint()); }, 0.0f},
        {"GetStiffnessLPO", [&] { return Answer(i.GetStiffnessLPO(0)); }, 0.0f},
    });
    // The refused progress call leaves its argument alone, so only the result tells the caller
    // that 77 is not a reading.
    EXPECT_EQ(progress, 77);
}
