// One row of tblTestInfo_SI, the test-result table both programs write. The 202 columns are listed once, in table
// order, in ZLT_TESTINFO_SI_COLUMNS; the record's members, the table's DDL, the insert and select column lists and
// the merge all come from that list, so a column is never named twice.
#pragma once

#include <array>

#include "database/RecordColumns.h"

namespace zlt {

// X(type, name, text size): type is one of Long, Double, Text, Bool, DateTime; the text size is the declared width
// of a text column (0: the default of 255) and 0 for the other types.
#define ZLT_SI_STATS_SHORT(X, k)      \
    X(Double, dfpStiffnessLPO_##k, 0) \
    X(Double, dfpStiffnessRPO_##k, 0) \
    X(Double, dfpDamping_##k, 0)      \
    X(Double, dfpMassLPO_##k, 0)      \
    X(Double, dfpMassRPO_##k, 0)      \
    X(Double, dfpResFreqEst_##k, 0)

#define ZLT_SI_STATS_FULL(X, k)              \
    ZLT_SI_STATS_SHORT(X, k)                 \
    X(Double, dfpDriveCurrent_##k, 0)        \
    X(Double, dfpDeltaT_##k, 0)              \
    X(Double, dfpTemp_##k, 0)                \
    X(Double, dfpDensity_##k, 0)             \
    X(Double, dfpDriveFreq_##k, 0)           \
    X(Double, dfpLPOFilter_##k, 0)           \
    X(Double, dfpRPOFilter_##k, 0)           \
    X(Double, dfpAmpCalDriveToneReal_##k, 0) \
    X(Double, dfpAmpCalDriveToneImag_##k, 0) \
    X(Double, dfpAmpCalTestTone1Real_##k, 0) \
    X(Double, dfpAmpCalTestTone1Imag_##k, 0) \
    X(Double, dfpAmpCalTestTone2Real_##k, 0) \
    X(Double, dfpAmpCalTestTone2Imag_##k, 0) \
    X(Double, dfpAmpCalTestTone3Real_##k, 0) \
    X(Double, dfpAmpCalTestTone3Imag_##k, 0) \
    X(Double, dfpAmpCalTestTone4Real_##k, 0) \
    X(Double, dfpAmpCalTestTone4Imag_##k, 0)

// Columns 1 to 179: the table as every results database has it.
#define ZLT_TESTINFO_SI_BASE_COLUMNS(X)     \
    X(Long, idTestInfoRec, 0)               \
    X(DateTime, dtsTestDate, 0)             \
    X(Long, idQZCount, 0)                   \
    X(Long, idQZCalType, 0)                 \
    X(Text, txtCPHartDeviceID, 0)           \
    X(Text, txtTransTag, 0)                 \
    X(Text, txtTransModel, 0)               \
    X(Text, txtTransSerial, 0)              \
    X(Text, txtSensorSerial, 0)             \
    X(Text, txtSensorModel, 0)              \
    X(Double, dfpMassFlowDamping, 0)        \
    X(Text, txtFlowCal, 0)                  \
    X(Double, dfpMassFactor, 0)             \
    X(Double, dfpDensityFactor, 0)          \
    X(Double, dfpVolFactor, 0)              \
    X(Double, dfpDensityDamping, 0)         \
    X(Double, dfpDensityTempCoef, 0)        \
    X(Double, dfpK1, 0)                     \
    X(Double, dfpK2, 0)                     \
    X(Double, dfpD1, 0)                     \
    X(Double, dfpD2, 0)                     \
    X(Double, dfpFD, 0)                     \
    X(Double, dfpDensityForFDCal, 0)        \
    X(Double, dfpCurrentZero, 0)            \
    X(Double, dfpFactoryZero, 0)            \
    X(Text, txtInstrOwner, 0)               \
    X(Text, txtCompany, 0)                  \
    X(Text, txtContact, 0)                  \
    X(Text, txtPhone, 0)                    \
    X(Text, txtTestName, 0)                 \
    X(Text, txtOpProcFluid, 0)              \
    X(Text, txtTestNote, 0)                 \
    X(Text, txtTestFluid, 0)                \
    X(Double, dfpExpectedDensity, 0)        \
    X(Double, dfpUncertaintyLimit, 0)       \
    X(Long, idMassFlowUnits, 0)             \
    X(Double, dfpMassFlow, 0)               \
    X(Double, dfpMassFlowCutoff, 0)         \
    X(Long, idVolFlowUnits, 0)              \
    X(Double, dfpVolFlow, 0)                \
    X(Long, idDensityUnits, 0)              \
    X(Double, dfpDensity, 0)                \
    X(Long, idTempUnits, 0)                 \
    X(Double, dfpTemp, 0)                   \
    X(Double, dfpTempDamping, 0)            \
    X(Long, idStaticPressUnits, 0)          \
    X(Double, dfpStaticPress, 0)            \
    X(Double, dfpPressCompFlowFactor, 0)    \
    X(Double, dfpPressCompDensityFactor, 0) \
    X(Double, dfpPressFlowCal, 0)           \
    X(Bool, bPressureCompEnabled, 0)        \
    X(Bool, bConfigChanged, 0)              \
    X(Bool, bZeroChanged, 0)                \
    X(Bool, bQZState, 0)                    \
    X(Long, idStiffnessOutOfLimitsLPO, 0)   \
    X(Long, idStiffnessOutOfLimitsRPO, 0)   \
    ZLT_SI_STATS_FULL(X, 0)                 \
    ZLT_SI_STATS_SHORT(X, 1)                \
    ZLT_SI_STATS_FULL(X, 2)                 \
    ZLT_SI_STATS_FULL(X, 3)                 \
    ZLT_SI_STATS_SHORT(X, 4)                \
    ZLT_SI_STATS_SHORT(X, 5)                \
    X(Double, dfpFRFCoeffT1LPOReal, 0)      \
    X(Double, dfpFRFCoeffT1LPOImag, 0)      \
    X(Double, dfpFRFCoeffT2LPOReal, 0)      \
    X(Double, dfpFRFCoeffT2LPOImag, 0)      \
    X(Double, dfpFRFCoeffT3LPOReal, 0)      \
    X(Double, dfpFRFCoeffT3LPOImag, 0)      \
    X(Double, dfpFRFCoeffT4LPOReal, 0)      \
    X(Double, dfpFRFCoeffT4LPOImag, 0)      \
    X(Double, dfpFRFCoeffDrLPOReal, 0)      \
    X(Double, dfpFRFCoeffDrLPOImag, 0)      \
    X(Double, dfpFRFCoeffT1RPOReal, 0)      \
    X(Double, dfpFRFCoeffT1RPOImag, 0)      \
    X(Double, dfpFRFCoeffT2RPOReal, 0)      \
    X(Double, dfpFRFCoeffT2RPOImag, 0)      \
    X(Double, dfpFRFCoeffT3RPOReal, 0)      \
    X(Double, dfpFRFCoeffT3RPOImag, 0)      \
    X(Double, dfpFRFCoeffT4RPOReal, 0)      \
    X(Double, dfpFRFCoeffT4RPOImag, 0)      \
    X(Double, dfpFRFCoeffDrRPOReal, 0)      \
    X(Double, dfpFRFCoeffDrRPOImag, 0)      \
    X(Double, dfpTestToneFreq1, 0)          \
    X(Double, dfpTestToneFreq2, 0)          \
    X(Double, dfpTestToneFreq3, 0)          \
    X(Double, dfpTestToneFreq4, 0)          \
    X(Double, dfpCarrierFreq, 0)            \
    X(Double, dfpPoleReal, 0)               \
    X(Double, dfpPoleImag, 0)               \
    X(Double, dfpResidueLPOReal, 0)         \
    X(Double, dfpResidueLPOImag, 0)         \
    X(Double, dfpResidueRPOReal, 0)         \
    X(Double, dfpResidueRPOImag, 0)         \
    X(Double, dfpFRFToneLevel, 0)           \
    X(Double, dfpToneRampTime, 0)           \
    X(Double, dfpBLCoef, 0)                 \
    X(Double, dfpFRFDriveTarget, 0)         \
    X(Double, dfpFRFDrivePCoef, 0)

// Columns 180 to 202: appended by the schema upgrade (the same order as its table of new columns).
#define ZLT_TESTINFO_SI_UPGRADE_COLUMNS(X) \
    X(Long, idRunNumber, 0)                \
    X(Double, dfpRPONormalizedData, 0)     \
    X(Double, dfpLPONormalizedData, 0)     \
    X(Long, idTimeInitiated, 0)            \
    X(Long, idAbortCode, 0)                \
    X(Long, idAbortStatus, 0)              \
    X(Double, dfpToneSpaceMultiplier, 0)   \
    X(Double, dfpFreqDriftLimit, 0)        \
    X(Double, dfpMaxSensorCurrent, 0)      \
    X(Double, dfpKFQ2LinearDensity, 0)     \
    X(Double, dfpFTG, 0)                   \
    X(Double, dfpFFQ, 0)                   \
    X(Double, dfpDTG, 0)                   \
    X(Double, dfpDFQ1, 0)                  \
    X(Double, dfpDFQ2, 0)                  \
    X(Text, txtKrvTag, 50)                 \
    X(Long, idDeviceOutput, 0)             \
    X(Text, txtProtocol, 50)               \
    X(Text, txtTransRev, 20)               \
    X(Text, txtManufacturer, 50)           \
    X(Text, txtGroupName, 50)              \
    X(Long, idSource, 0)                   \
    X(Long, idFCFStatus, 0)

#define ZLT_TESTINFO_SI_COLUMNS(X)  \
    ZLT_TESTINFO_SI_BASE_COLUMNS(X) \
    ZLT_TESTINFO_SI_UPGRADE_COLUMNS(X)

inline constexpr int kTestInfoSIColumnCount = 0 ZLT_TESTINFO_SI_COLUMNS(ZLT_RECORD_COUNT_COLUMN);
inline constexpr int kTestInfoSIBaseColumnCount = 0 ZLT_TESTINFO_SI_BASE_COLUMNS(ZLT_RECORD_COUNT_COLUMN);
static_assert(kTestInfoSIColumnCount == 202);
static_assert(kTestInfoSIBaseColumnCount == 179);

inline constexpr const char* kTestInfoSITable = "tblTestInfo_SI";
inline constexpr const char* kTestInfoSIKeyColumn = "idTestInfoRec";
// What the test program writes into txtManufacturer.
inline constexpr const char* kManufacturerName = "Tarsell, Inc.";

// Who wrote a row (idSource).
enum RecordSource : int {
    SOURCE_DEVICE_LOG = 0,
    SOURCE_CONFIG_TOOL = 1,
    SOURCE_TEST_PROGRAM = 2,
    SOURCE_SCHEDULER = 3,
};

struct TestInfoSIRecord {
    ZLT_TESTINFO_SI_COLUMNS(ZLT_RECORD_DECLARE_MEMBER)

    // A column's value as the database stores it (texts for dates, 0/1 for flags); an invalid date gives a null.
    QVariant value(int column) const;
    QVariant value(QStringView columnName) const;
    // Sets a column from a database value; a null gives the type's empty value.
    void setValue(int column, const QVariant& v);

    bool operator==(const TestInfoSIRecord&) const = default;
};

// A row the copy of a device's own result log wrote: the device's run and its result only, without the test counter,
// the units or the transmitter that a test stores with its configuration (files of the first program mark such rows
// with the mass flow unit -1). It is no test to compare a configuration with or to report on.
inline constexpr int kCopiedRowUnits = -1;
inline bool IsCopiedFromDeviceLog(const TestInfoSIRecord& r) {
    return r.idMassFlowUnits == kCopiedRowUnits ||
           (r.idSource == SOURCE_DEVICE_LOG && r.idQZCount == 0 && r.idMassFlowUnits == 0 && r.txtTransModel.isEmpty());
}
// The opposite in SQL, on a row named t (nulls count as the empty values the record reads them as).
inline constexpr const char* kHoldsConfigurationSql =
    "COALESCE(t.idMassFlowUnits, 0) <> -1 AND NOT (COALESCE(t.idSource, 0) = 0 AND COALESCE(t.idQZCount, 0) = 0 AND "
    "COALESCE(t.idMassFlowUnits, 0) = 0 AND COALESCE(t.txtTransModel, '') = '')";

using ColumnMember = RecordColumnMember<TestInfoSIRecord>;
using TestInfoSIColumn = RecordColumn<TestInfoSIRecord>;

// The 202 columns in table order.
const std::array<TestInfoSIColumn, kTestInfoSIColumnCount>& testInfoSIColumns();
// Index (0-based) of a column by name (exact case), or -1.
int testInfoSIColumnIndex(QStringView name);

}  // namespace zlt
