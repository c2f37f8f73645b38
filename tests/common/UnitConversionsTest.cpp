/*
 * Checks the density, temperature, mass flow and pressure conversions, which pick their unit by a
 * numeric code. Expected values come from tables in the tests, and several conversions are also
 * run there and back, so that functions with separate factors are held against each other. Some
 * functions return the result, while others change their argument in place and return whether the
 * code is known. What an unknown code leaves behind differs: the returning functions give 0, the
 * in-place ones tested for density, temperature and pressure set the value to 0, and mass flow
 * keeps it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/UnitConversions.h"

using namespace zlt;

namespace {

// The tolerance is a share of the expected value: 998.2 at 0.004 allows about 4 either way. The
// added 1e-6 keeps it above zero when the expected value is 0.
void expectNear(double actual, double expected, double relTol, const std::string& what) {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * relTol + 1e-6) << what;
}

}  // namespace

TEST(UnitConversions, DensityToDeviceUnit) {
    struct Case {
        int code;
        float expected;
    };
    // Factors are written as the conversion rounds them, not as exact ones, because
    // EXPECT_FLOAT_EQ allows only a few units in the last place. Codes from 100 to 103 sit inside
    // the range but are no density units here, so they give 0 like those outside it.
    const Case cases[] = {
        {90, 998.2f / 999.012f},
        {91, 0.9982f},
        {92, 998.2f},
        {93, 998.2f * 0.00835f},
        {94, 998.2f * 0.06243f},
        {95, 0.9982f},
        {96, 0.9982f},
        {97, 998.2f},
        {98, 998.2f * 0.00004f},
        {99, 998.2f * 0.00084f},
        {104, 141360.2f / 998.2f - 131.5f},
        {100, 0},
        {101, 0},
        {102, 0},
        {103, 0},
        {89, 0},
        {105, 0},
        {-1, 0},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ConvertDensityToUnit(998.2f, c.code), c.expected) << c.code;

    // Plain numbers worked out apart from the table: 998.2 / 999.012 is 0.99919, and 141360.2 /
    // 998.2 - 131.5 is 10.115.
    EXPECT_NEAR(ConvertDensityToUnit(998.2f, 90), 0.99919f, 1e-5);
    EXPECT_NEAR(ConvertDensityToUnit(998.2f, 104), 10.115f, 1e-3);
    EXPECT_EQ(ConvertDensityToUnit(0.0f, 104), 0.0f);  // no division by zero
}

TEST(UnitConversions, DensityConversionsAgreeWithEachOther) {
    // Every density unit, out of kg/m3 and back, and g/cm3 into each unit and back to kg/m3. The tables' factors
    // carry four or five digits; lb/in3's 0.00004 is the coarsest (about 11 % from the exact 0.0000361).
    const int codes[] = {90, 91, 92, 93, 94, 95, 96, 97, 99, 104};
    // Code 98 is missing here because its coarse factor breaks the 0.4 % limit; it is checked
    // alone below at 12 %.
    for (int code : codes) {
        const float inUnit = ConvertDensityToUnit(998.2f, code);
        expectNear(ConvertDensityToKgPerM3(inUnit, code), 998.2, 0.004, "kg/m3 round trip " + std::to_string(code));
        expectNear(ConvertDensityToKgPerM3(ConvertDensityFromGramsPerCc(0.9982f, code), code), 998.2, 0.004,
                   "g/cm3 to unit to kg/m3 " + std::to_string(code));
    }
    expectNear(ConvertDensityToKgPerM3(ConvertDensityToUnit(998.2f, 98), 98), 998.2, 0.12, "lb/in3");

    // Here 98 is held to 0.5 % like the rest, so the functions on this path need a finer factor
    // for it than ConvertDensityToUnit has. The value goes from g/cm3 to the unit, to lb/ft3
    // (about 62.32) and back, changed in place, so each step starts from the result of the one
    // before.
    for (int code : {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 104}) {
        float lb = ConvertDensityFromGramsPerCc(0.9982f, code);
        ASSERT_TRUE(ConvertDensityToPoundsPerFt3(lb, code)) << code;
        expectNear(lb, 0.9982 * 62.42796, 0.005, "to lb/ft3 " + std::to_string(code));
        ASSERT_TRUE(ConvertDensityFromPoundsPerFt3(lb, code)) << code;
        expectNear(ConvertDensityToKgPerM3(lb, code), 998.2, 0.005, "from lb/ft3 " + std::to_string(code));
    }

    EXPECT_EQ(ConvertDensityFromGramsPerCc(0.0f, 104), 0.0f);
    // For code 104 the way back divides by the value plus 131.5, which is zero here; the answer is
    // 0 and not infinity.
    EXPECT_EQ(ConvertDensityToKgPerM3(-131.5f, 104), 0.0f);
    EXPECT_EQ(ConvertDensityFromGramsPerCc(1.0f, 100), 0.0f);
    EXPECT_EQ(ConvertDensityToKgPerM3(1.0f, 7), 0.0f);
    // Starts at 5 so that the reset to 0 on an unknown code can be told from a value left alone.
    float unknown = 5.0f;
    EXPECT_FALSE(ConvertDensityToPoundsPerFt3(unknown, 101));
    EXPECT_EQ(unknown, 0.0f);
    unknown = 5.0f;
    EXPECT_FALSE(ConvertDensityFromPoundsPerFt3(unknown, 3));
    EXPECT_EQ(unknown, 0.0f);
}

TEST(UnitConversions, Temperatures) {
    struct Case {
        int code;
        float boiling;  // water's boiling point in the unit
    };
    // One physical temperature in four scales, so each must come to 100 Celsius and 212
    // Fahrenheit: 671.67 is 212 + 459.67, and 373.15 is 100 + 273.15.
    const Case cases[] = {{32, 100.0f}, {33, 212.0f}, {34, 671.67f}, {35, 373.15f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(ConvertTemperatureToCelsius(c.boiling, c.code), 100.0f, 0.02f) << c.code;
        float f = c.boiling;
        ASSERT_TRUE(ConvertTemperatureToFahrenheit(f, c.code)) << c.code;
        EXPECT_NEAR(f, 212.0f, 0.05f) << c.code;
        // f holds the Fahrenheit result of the call above, so this is the second half of a round
        // trip back to the starting value.
        ASSERT_TRUE(ConvertTemperatureFromFahrenheit(f, c.code)) << c.code;
        EXPECT_NEAR(f, c.boiling, 0.05f) << c.code;
    }
    EXPECT_EQ(ConvertTemperatureToCelsius(10.0f, 36), 0.0f);
    float t = 10.0f;
    EXPECT_FALSE(ConvertTemperatureToFahrenheit(t, 36));
    EXPECT_EQ(t, 0.0f);
}

TEST(UnitConversions, MassFlowToGramsPerSecond) {
    // Masses in grams and, below, times in seconds; each table entry is their quotient. Code 75,
    // for one, is 1000 / 3600 = 0.2778, so ten units must give 2.778.
    const double g = 1, kg = 1000, t = 1e6, lb = 453.59237, ston = 907184.74, lton = 1016046.9088;
    const double s = 1, min = 60, h = 3600, d = 86400;
    const struct {
        int code;
        double gramsPerSecond;  // of one unit
    } cases[] = {
        {70, g / s},      {71, g / min},  {72, g / h},    {73, kg / s},   {74, kg / min}, {75, kg / h}, {76, kg / d},
        {77, t / min},    {78, t / h},    {79, t / d},    {80, lb / s},   {81, lb / min}, {82, lb / h}, {83, lb / d},
        {84, ston / min}, {85, ston / h}, {86, ston / d}, {87, lton / h}, {88, lton / d},
    };
    for (const auto& c : cases) {
        float v = 10.0f;
        ASSERT_TRUE(ConvertMassFlowToGramsPerSecond(v, c.code)) << c.code;
        expectNear(v, 10 * c.gramsPerSecond, 0.01, "mass flow " + std::to_string(c.code));
    }
    float v = 10.0f;
    EXPECT_FALSE(ConvertMassFlowToGramsPerSecond(v, 89));
    EXPECT_EQ(v, 10.0f);  // unknown codes keep the value
}

TEST(UnitConversions, PressureBothWays) {
    // One factor serves both directions: ten units are 10 * psi, and ten psi are 10 / psi units.
    // For code 7 that is 145.04 and 0.689. The 4 % tolerance leaves room for rounded factors in
    // the conversions.
    const struct {
        int code;
        double psi;  // of one unit
    } cases[] = {
        {1, 0.036063},   {2, 0.491154},  {3, 0.433515},   {4, 0.0014223},  {5, 0.0193368},    {6, 1.0},
        {7, 14.50377},   {8, 0.0145038}, {9, 0.0142233},  {10, 14.22334},  {11, 0.000145038}, {12, 0.145038},
        {13, 0.0193368}, {14, 14.69595}, {145, 0.036092}, {237, 145.0377}, {238, 0.036127},   {239, 0.0014223},
    };
    for (const auto& c : cases) {
        float v = 10.0f;
        ASSERT_TRUE(ConvertPressureToPsi(v, c.code)) << c.code;
        expectNear(v, 10 * c.psi, 0.04, "to psi " + std::to_string(c.code));
        v = 10.0f;
        ASSERT_TRUE(ConvertPressureFromPsi(v, c.code)) << c.code;
        expectNear(v, 10 / c.psi, 0.04, "from psi " + std::to_string(c.code));
    }
    float v = 3.0f;
    // Code 15 falls in the gap between 14 and 145. Here the value is cleared, unlike in the mass
    // flow conversion.
    EXPECT_FALSE(ConvertPressureToPsi(v, 15));
    EXPECT_EQ(v, 0.0f);
}
