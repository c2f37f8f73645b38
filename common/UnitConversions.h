// Conversions of process values between the engineering units a HART device reports, each unit named by its HART
// unit code. Values and factors are single precision; each product is formed in double and rounded to float.
#pragma once

namespace zlt {

// HART unit codes used here.
enum HartUnitCode : int {
    // temperature
    UNIT_DEG_C = 32,
    UNIT_DEG_F = 33,
    UNIT_DEG_R = 34,
    UNIT_KELVIN = 35,
    // density
    UNIT_SGU = 90,
    UNIT_G_PER_CM3 = 91,
    UNIT_KG_PER_M3 = 92,
    UNIT_LB_PER_GAL = 93,
    UNIT_LB_PER_FT3 = 94,
    UNIT_G_PER_ML = 95,
    UNIT_KG_PER_L = 96,
    UNIT_G_PER_L = 97,
    UNIT_LB_PER_IN3 = 98,
    UNIT_STON_PER_YD3 = 99,
    UNIT_DEG_API = 104,
    // mass flow
    UNIT_G_PER_S = 70,
    UNIT_G_PER_MIN = 71,
    UNIT_G_PER_H = 72,
    UNIT_KG_PER_S = 73,
    UNIT_KG_PER_MIN = 74,
    UNIT_KG_PER_H = 75,
    UNIT_KG_PER_D = 76,
    UNIT_T_PER_MIN = 77,
    UNIT_T_PER_H = 78,
    UNIT_T_PER_D = 79,
    UNIT_LB_PER_S = 80,
    UNIT_LB_PER_MIN = 81,
    UNIT_LB_PER_H = 82,
    UNIT_LB_PER_D = 83,
    UNIT_STON_PER_MIN = 84,
    UNIT_STON_PER_H = 85,
    UNIT_STON_PER_D = 86,
    UNIT_LTON_PER_H = 87,
    UNIT_LTON_PER_D = 88,
    // pressure
    UNIT_INH2O_68F = 1,
    UNIT_INHG = 2,
    UNIT_FTH2O = 3,
    UNIT_MMH2O = 4,
    UNIT_MMHG = 5,
    UNIT_PSI = 6,
    UNIT_BAR = 7,
    UNIT_MBAR = 8,
    UNIT_G_PER_CM2 = 9,
    UNIT_KG_PER_CM2 = 10,
    UNIT_PA = 11,
    UNIT_KPA = 12,
    UNIT_TORR = 13,
    UNIT_ATM = 14,
    UNIT_INH2O_60F = 145,
    UNIT_MPA = 237,
    UNIT_INH2O_4C = 238,
    UNIT_MMH2O_4C = 239,
};

// Density held in kg/m3 in the target unit; 0 for a code outside 90..104 or one of 100..103.
float ConvertDensityToUnit(float kgPerM3, int unitCode);

// Return the converted value; an unknown code gives 0.
float ConvertTemperatureToCelsius(float value, int unitCode);
float ConvertDensityFromGramsPerCc(float gramsPerCc, int unitCode);
float ConvertDensityToKgPerM3(float value, int unitCode);

// Convert in place and return whether the code was known; an unknown code sets the value to 0, except for the
// mass flow, which keeps it.
bool ConvertTemperatureToFahrenheit(float& value, int unitCode);
bool ConvertTemperatureFromFahrenheit(float& value, int unitCode);
bool ConvertDensityToPoundsPerFt3(float& value, int unitCode);
bool ConvertDensityFromPoundsPerFt3(float& value, int unitCode);
bool ConvertMassFlowToGramsPerSecond(float& value, int unitCode);
bool ConvertPressureToPsi(float& value, int unitCode);
bool ConvertPressureFromPsi(float& value, int unitCode);

}  // namespace zlt
