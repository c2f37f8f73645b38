/*
 * Converts densities, temperatures, mass flows and pressures to or from fixed base units by a
 * switch over the unit code, with one factor or formula per case. Functions that return the result
 * give 0 for an unlisted code. Those that work in place collect the result in an optional and hand
 * it to setKnown, which stores it, or 0, and reports whether there was one; the mass flow
 * conversion writes the value itself. Degrees API have no plain factor and go through two g/cm3
 * helpers, except in ConvertDensityToUnit, which has its own formula for kg/m3.
 */
#include "common/UnitConversions.h"

#include <optional>

namespace zlt {

namespace {

// value x factor, both single precision, formed in double and rounded once.
float mul(float value, float factor) { return float(double(value) * double(factor)); }
// The same rule as mul: the quotient is formed in double and rounded to float once. The divisor
// must not be zero; the one caller passes a constant.
float divide(float value, float divisor) { return float(double(value) / double(divisor)); }

// Degrees API from a density in g/cm3 (its specific gravity scaled by water's 0.999012 g/cm3).
std::optional<float> apiFromGramsPerCc(float gramsPerCc) {
    // A density of zero would divide by zero, so it has no result; the callers turn that into 0
    // with value_or.
    if (gramsPerCc == 0.0f) return std::nullopt;
    // A density of 1 g/cm3 gives 141.3602 / 1 - 131.5 = 9.8602 degrees API. The scale runs
    // backwards: a denser liquid has a lower value.
    return float(double(141.3602f) / double(gramsPerCc) - 131.5);
}

// g/cm3 from degrees API.
std::optional<float> gramsPerCcFromApi(float api) {
    // At -131.5 the divisor below is exactly zero. The value is exact in single precision, so the
    // plain comparison catches it.
    if (api == -131.5f) return std::nullopt;
    // 10 degrees API give 141.3602 / 141.5 = 0.99901 g/cm3, the inverse of the formula above.
    return float(double(141.3602f) / (double(api) + 131.5));
}

bool setKnown(float& value, std::optional<float> result) {
    // An empty result overwrites the caller's value with 0, so the old reading is lost once false
    // is returned. A caller that needs it must keep a copy.
    value = result.value_or(0.0f);
    return result.has_value();
}

}  // namespace

// The input is in kg/m3 here, while ConvertDensityFromGramsPerCc takes g/cm3. The two have
// separate factor tables, so a change to a unit in one does not reach the other.
float ConvertDensityToUnit(float kgPerM3, int unitCode) {
    switch (unitCode) {
        case UNIT_SGU:
            // Specific gravity is the density relative to water at 999.012 kg/m3, so 999.012 gives
            // 1.
            return divide(kgPerM3, 999.012f);
        case UNIT_G_PER_CM3:
        case UNIT_G_PER_ML:
        case UNIT_KG_PER_L:
            return mul(kgPerM3, 0.001f);
        case UNIT_KG_PER_M3:
        case UNIT_G_PER_L:
            return kgPerM3;
        case UNIT_LB_PER_GAL:
            return mul(kgPerM3, 0.00835f);
        case UNIT_LB_PER_FT3:
            return mul(kgPerM3, 0.06243f);
        case UNIT_LB_PER_IN3:
            return mul(kgPerM3, 0.00004f);
        case UNIT_STON_PER_YD3:
            return mul(kgPerM3, 0.00084f);
        case UNIT_DEG_API:
            if (kgPerM3 == 0.0f) return 0.0f;
            // The g/cm3 formula with its numerator scaled by 1000: 1000 kg/m3 give 141.3602 -
            // 131.5 = 9.8602. The zero check above keeps the division defined.
            return float(double(141360.2f) / double(kgPerM3) - 131.5);
        default:
            return 0.0f;
    }
}

float ConvertTemperatureToCelsius(float value, int unitCode) {
    switch (unitCode) {
        case UNIT_DEG_C:
            return value;
        case UNIT_DEG_F:
            // The 32 is subtracted before the division: 212 gives 180 / 1.8 = 100.
            return float((double(value) - 32.0) / double(1.8f));
        case UNIT_DEG_R:
            // Rankine goes to Fahrenheit first by taking off 459.69, then on to Celsius: 491.69
            // gives 32, then 0.
            return float((double(value) - double(459.69f) - 32.0) / double(1.8f));
        case UNIT_KELVIN:
            return float(double(value) - double(273.15f));
        default:
            // An unlisted code gives 0, which is also a valid temperature, so the result alone
            // does not tell the two apart.
            return 0.0f;
    }
}

bool ConvertTemperatureToFahrenheit(float& value, int unitCode) {
    // Stays empty for a code the switch does not list; setKnown then stores 0 and returns false.
    std::optional<float> r;
    switch (unitCode) {
        case UNIT_DEG_C:
            r = float(double(value) * double(1.8f) + 32.0);
            break;
        case UNIT_DEG_F:
            r = value;
            break;
        case UNIT_DEG_R:
            r = float(double(value) - double(459.69f));
            break;
        case UNIT_KELVIN:
            // Kelvin goes through Celsius: 373.15 gives 100, then 100 x 1.8 + 32 = 212.
            r = float((double(value) - double(273.15f)) * double(1.8f) + 32.0);
            break;
        default:
            break;
    }
    return setKnown(value, r);
}

bool ConvertTemperatureFromFahrenheit(float& value, int unitCode) {
    std::optional<float> r;
    switch (unitCode) {
        case UNIT_DEG_C:
            // Multiplies by 0.5555 where ConvertTemperatureToCelsius divides by 1.8, so the
            // results can differ slightly: 212 gives 180 x 0.5555 = 99.99 here.
            r = float((double(value) - 32.0) * double(0.5555f));
            break;
        case UNIT_DEG_F:
            r = value;
            break;
        case UNIT_DEG_R:
            r = float(double(value) + double(459.69f));
            break;
        case UNIT_KELVIN:
            // 255.3722 is 0 degrees Fahrenheit in kelvin, so the offset is added after scaling: 32
            // gives 17.776 + 255.3722, about 273.15.
            r = float(double(value) * double(0.5555f) + double(255.3722f));
            break;
        default:
            break;
    }
    return setKnown(value, r);
}

float ConvertDensityFromGramsPerCc(float gramsPerCc, int unitCode) {
    switch (unitCode) {
        case UNIT_SGU:
            // 1.00099 is 1 / 0.999012, water's density in g/cm3 turned into a factor.
            return mul(gramsPerCc, 1.00099f);
        case UNIT_G_PER_CM3:
            return gramsPerCc;
        case UNIT_KG_PER_M3:
        case UNIT_G_PER_L:
            return mul(gramsPerCc, 1000.0f);
        case UNIT_LB_PER_GAL:
            return mul(gramsPerCc, 8.3454f);
        case UNIT_LB_PER_FT3:
            return mul(gramsPerCc, 62.42796f);
        case UNIT_G_PER_ML:
        case UNIT_KG_PER_L:
            return gramsPerCc;
        case UNIT_LB_PER_IN3:
            return mul(gramsPerCc, 0.03613f);
        case UNIT_STON_PER_YD3:
            return mul(gramsPerCc, 0.84278f);
        case UNIT_DEG_API:
            return apiFromGramsPerCc(gramsPerCc).value_or(0.0f);
        default:
            return 0.0f;
    }
}

float ConvertDensityToKgPerM3(float value, int unitCode) {
    switch (unitCode) {
        case UNIT_SGU:
            return mul(value, 999.012f);
        case UNIT_G_PER_CM3:
        case UNIT_G_PER_ML:
        case UNIT_KG_PER_L:
            return mul(value, 1000.0f);
        case UNIT_KG_PER_M3:
        case UNIT_G_PER_L:
            return value;
        case UNIT_LB_PER_GAL:
            // One pound per US gallon is 0.45359 kg in 0.0037854 m3, about 119.826 kg/m3.
            return mul(value, 119.82643f);
        case UNIT_LB_PER_FT3:
            return mul(value, 16.018463f);
        case UNIT_LB_PER_IN3:
            return mul(value, 27679.904f);
        case UNIT_STON_PER_YD3:
            // A short ton is 2000 lb, or 907.18 kg, and a cubic yard is 0.76455 m3, which gives
            // about 1186.55 kg/m3.
            return mul(value, 1186.5529f);
        case UNIT_DEG_API: {
            const auto gramsPerCc = gramsPerCcFromApi(value);
            // 10 degrees API give 0.99901 g/cm3 and so about 999.01 kg/m3. A value without a
            // density gives 0, the same as an unlisted code.
            return gramsPerCc ? mul(*gramsPerCc, 1000.0f) : 0.0f;
        }
        default:
            return 0.0f;
    }
}

bool ConvertDensityToPoundsPerFt3(float& value, int unitCode) {
    std::optional<float> r;
    switch (unitCode) {
        case UNIT_SGU:
            r = mul(value, 62.49151f);
            break;
        case UNIT_G_PER_CM3:
        case UNIT_KG_PER_L:
            r = mul(value, 62.42796f);
            break;
        case UNIT_KG_PER_M3:
        case UNIT_G_PER_L:
            r = mul(value, 0.06243f);
            break;
        case UNIT_LB_PER_GAL:
            r = mul(value, 7.480527f);
            break;
        case UNIT_LB_PER_FT3:
            r = value;
            break;
        case UNIT_G_PER_ML:
            r = mul(value, 62.42802f);
            break;
        case UNIT_LB_PER_IN3:
            // A cubic foot holds 12 x 12 x 12 = 1728 cubic inches.
            r = mul(value, 1728.0f);
            break;
        case UNIT_STON_PER_YD3:
            // 2000 lb in 27 cubic feet make 74.07408 lb/ft3.
            r = mul(value, 74.07408f);
            break;
        case UNIT_DEG_API: {
            // Through g/cm3; an API value of -131.5 has no density and gives 0.
            const auto gramsPerCc = gramsPerCcFromApi(value);
            // The 0 is stored as a result instead of leaving r empty, so the function still
            // returns true: the code was known even though the value had no density.
            r = gramsPerCc ? mul(*gramsPerCc, 62.42796f) : 0.0f;
            break;
        }
        default:
            break;
    }
    return setKnown(value, r);
}

bool ConvertDensityFromPoundsPerFt3(float& value, int unitCode) {
    std::optional<float> r;
    switch (unitCode) {
        case UNIT_SGU:
            r = mul(value, 0.016f);
            break;
        case UNIT_G_PER_CM3:
        case UNIT_G_PER_ML:
        case UNIT_KG_PER_L:
            r = mul(value, 0.01602f);
            break;
        case UNIT_KG_PER_M3:
            r = mul(value, 16.0185f);
            break;
        case UNIT_LB_PER_GAL:
            r = mul(value, 0.13368f);
            break;
        case UNIT_LB_PER_FT3:
            r = value;
            break;
        case UNIT_G_PER_L:
            r = mul(value, 16.01846f);
            break;
        case UNIT_LB_PER_IN3:
            r = mul(value, 0.00058f);
            break;
        case UNIT_STON_PER_YD3:
            r = mul(value, 0.0135f);
            break;
        // 62.43 lb/ft3 become about 1.0001 g/cm3 and then about 9.84 degrees API. value_or fills
        // in the 0 before r is set, so a zero density also returns true.
        case UNIT_DEG_API:
            // Through g/cm3; a density of 0 gives 0, as the other API conversions do.
            r = apiFromGramsPerCc(mul(value, 0.01602f)).value_or(0.0f);
            break;
        default:
            break;
    }
    return setKnown(value, r);
}

bool ConvertMassFlowToGramsPerSecond(float& value, int unitCode) {
    // The starting 0 is never applied: each case sets a factor or returns before the
    // multiplication.
    float factor = 0;
    switch (unitCode) {
        case UNIT_G_PER_S:
            // The value is in the base unit already and stays bit for bit as it was.
            return true;
        case UNIT_G_PER_MIN:
            factor = 0.01667f;
            break;
        case UNIT_G_PER_H:
            factor = 0.00028f;
            break;
        case UNIT_KG_PER_S:
            factor = 1000.0f;
            break;
        case UNIT_KG_PER_MIN:
            // Factors are the grams in the unit divided by the seconds in the period; here 1000 /
            // 60 = 16.6667. Per day the divisor is 86400, so one tonne per day is 1000000 / 86400
            // = 11.57407.
            factor = 16.6667f;
            break;
        case UNIT_KG_PER_H:
            factor = 0.27778f;
            break;
        case UNIT_KG_PER_D:
            factor = 0.01157f;
            break;
        case UNIT_T_PER_MIN:
            factor = 16666.666f;
            break;
        case UNIT_T_PER_H:
            factor = 277.77777f;
            break;
        case UNIT_T_PER_D:
            factor = 11.57407f;
            break;
        case UNIT_LB_PER_S:
            factor = 453.59238f;
            break;
        case UNIT_LB_PER_MIN:
            factor = 7.55987f;
            break;
        case UNIT_LB_PER_H:
            factor = 0.12599f;
            break;
        case UNIT_LB_PER_D:
            factor = 0.00525f;
            break;
        case UNIT_STON_PER_MIN:
            factor = 15119.746f;
            break;  // 907184.74 g per short ton / 60 s
        case UNIT_STON_PER_H:
            factor = 251.99576f;
            break;
        case UNIT_STON_PER_D:
            factor = 10.49982f;
            break;
        case UNIT_LTON_PER_H:
            factor = 282.23526f;
            break;
        case UNIT_LTON_PER_D:
            factor = 11.7598f;
            break;
        default:
            return false;  // the value stays as it is
    }
    value = mul(value, factor);
    return true;
}

bool ConvertPressureToPsi(float& value, int unitCode) {
    // Works like the density and temperature conversions: an unlisted code leaves r empty, so the
    // value becomes 0 and false is returned.
    std::optional<float> r;
    switch (unitCode) {
        case UNIT_INH2O_68F:
        case UNIT_INH2O_4C:
            r = mul(value, 0.03601f);
            break;
        case UNIT_INHG:
            r = mul(value, 0.49115f);
            break;
        case UNIT_FTH2O:
            r = mul(value, 0.43353f);
            break;
        case UNIT_MMH2O:
        case UNIT_MMH2O_4C:
            r = mul(value, 0.00142f);
            break;
        case UNIT_MMHG:
        case UNIT_TORR:
            r = mul(value, 0.01934f);
            break;
        case UNIT_PSI:
            r = value;
            break;
        case UNIT_BAR:
            r = mul(value, 14.50378f);
            break;
        case UNIT_MBAR:
            r = mul(value, 0.014504f);
            break;
        case UNIT_G_PER_CM2:
            r = mul(value, 0.01422f);
            break;
        case UNIT_KG_PER_CM2:
            r = mul(value, 14.22357f);
            break;
        case UNIT_PA:
            r = mul(value, 0.00015f);
            break;
        case UNIT_KPA:
            r = mul(value, 0.14504f);
            break;
        case UNIT_ATM:
            r = mul(value, 14.69616f);
            break;
        case UNIT_INH2O_60F:
            r = mul(value, 0.036092f);
            break;  // 248.843 Pa per inch
        case UNIT_MPA:
            r = mul(value, 145.13788f);
            break;
        default:
            break;
    }
    return setKnown(value, r);
}

bool ConvertPressureFromPsi(float& value, int unitCode) {
    // The factors are written out here, not derived from those in ConvertPressureToPsi, so a
    // change to one direction has to be matched in the other by hand. They are rounded decimals,
    // and converting there and back need not restore the same float.
    std::optional<float> r;
    switch (unitCode) {
        case UNIT_INH2O_68F:
            r = mul(value, 27.77292f);
            break;
        case UNIT_INHG:
            r = mul(value, 2.03604f);
            break;
        case UNIT_FTH2O:
            r = mul(value, 2.30665f);
            break;
        case UNIT_MMH2O:
        case UNIT_MMH2O_4C:
            r = mul(value, 704.22534f);
            break;
        case UNIT_MMHG:
            r = mul(value, 51.71433f);
            break;
        case UNIT_PSI:
            r = value;
            break;
        case UNIT_BAR:
            r = mul(value, 0.06895f);
            break;
        case UNIT_MBAR:
            r = mul(value, 68.94757f);
            break;
        case UNIT_G_PER_CM2:
            r = mul(value, 70.30865f);
            break;
        case UNIT_KG_PER_CM2:
            r = mul(value, 0.07031f);
            break;
        case UNIT_PA:
            r = mul(value, 6894.757f);
            break;
        case UNIT_KPA:
            r = mul(value, 6.89476f);
            break;
        case UNIT_TORR:
            r = mul(value, 51.71507f);
            break;
        case UNIT_ATM:
            r = mul(value, 0.06805f);
            break;
        case UNIT_INH2O_60F:
            r = mul(value, 27.7070f);
            break;  // 1 / 0.036092
        case UNIT_MPA:
            r = mul(value, 0.00689f);
            break;
        case UNIT_INH2O_4C:
            r = mul(value, 27.6799f);
            break;
        default:
            break;
    }
    return setKnown(value, r);
}

}  // namespace zlt
