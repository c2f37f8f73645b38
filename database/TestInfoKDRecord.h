// One row of tblTestInfo_KD, the Known Density test store. Its 49 columns are listed once, in table order, in
// ZLT_TESTINFO_KD_COLUMNS; the record's members, the table's DDL and the insert column list come from that list.
// No workflow writes this table, and older files may lack it: every operation on it fails cleanly then.
#pragma once

#include <array>

#include "database/RecordColumns.h"

namespace zlt {

// X(type, name, text size), as for tblTestInfo_SI.
#define ZLT_TESTINFO_KD_COLUMNS(X)     \
    X(Long, idTestInfoRec, 0)          \
    X(DateTime, dtsTestDate, 0)        \
    X(Text, txtTransTag, 0)            \
    X(Text, txtTransModel, 0)          \
    X(Text, txtTransSerial, 0)         \
    X(Text, txtSensorSerial, 0)        \
    X(Text, txtSensorModel, 0)         \
    X(Double, dfpMassFlowDamping, 0)   \
    X(Text, txtFlowCal, 0)             \
    X(Double, dfpMassFactor, 0)        \
    X(Double, dfpDensityFactor, 0)     \
    X(Double, dfpVolFactor, 0)         \
    X(Double, dfpDensityDamping, 0)    \
    X(Double, dfpK1, 0)                \
    X(Double, dfpK2, 0)                \
    X(Double, dfpD1, 0)                \
    X(Double, dfpD2, 0)                \
    X(Double, dfpCurrentZero, 0)       \
    X(Double, dfpFactoryZero, 0)       \
    X(Text, txtInstrOwner, 0)          \
    X(Text, txtCompany, 0)             \
    X(Text, txtContact, 0)             \
    X(Text, txtPhone, 0)               \
    X(Text, txtTestName, 0)            \
    X(Text, txtOpProcFluid, 0)         \
    X(Text, txtTestNote, 0)            \
    X(Text, txtTestFluid, 0)           \
    X(Double, dfpExpectedDensity, 0)   \
    X(Double, dfpUncertaintyLimit, 0)  \
    X(Long, idMassFlowUnits, 0)        \
    X(Double, dfpMassFlowAvg, 0)       \
    X(Double, dfpMassFlowStdDev, 0)    \
    X(Long, idVolFlowUnits, 0)         \
    X(Double, dfpVolFlowAvg, 0)        \
    X(Double, dfpVolFlowStdDev, 0)     \
    X(Long, idDensityUnits, 0)         \
    X(Double, dfpDensityAvg, 0)        \
    X(Double, dfpDensityStdDev, 0)     \
    X(Long, idTempUnits, 0)            \
    X(Double, dfpTempAvg, 0)           \
    X(Double, dfpTempStdDev, 0)        \
    X(Long, idStaticPressUnits, 0)     \
    X(Double, dfpStaticPressAvg, 0)    \
    X(Double, dfpStaticPressStdDev, 0) \
    X(Long, nlSPCRefNumRecs, 0)        \
    X(Bool, bSPCRef, 0)                \
    X(Bool, bStabilityWarning, 0)      \
    X(Bool, bConfigChanged, 0)         \
    X(Bool, bZeroChanged, 0)

inline constexpr int kTestInfoKDColumnCount = 0 ZLT_TESTINFO_KD_COLUMNS(ZLT_RECORD_COUNT_COLUMN);
static_assert(kTestInfoKDColumnCount == 49);

inline constexpr const char* kTestInfoKDTable = "tblTestInfo_KD";

struct TestInfoKDRecord {
    ZLT_TESTINFO_KD_COLUMNS(ZLT_RECORD_DECLARE_MEMBER)

    // A column's value as the database stores it (texts for dates, 0/1 for flags); an invalid date gives a null.
    QVariant value(int column) const;
    // Sets a column from a database value; a null gives the type's empty value.
    void setValue(int column, const QVariant& v);

    bool operator==(const TestInfoKDRecord&) const = default;
};

using KDColumnMember = RecordColumnMember<TestInfoKDRecord>;
using TestInfoKDColumn = RecordColumn<TestInfoKDRecord>;

// The 49 columns in table order.
const std::array<TestInfoKDColumn, kTestInfoKDColumnCount>& testInfoKDColumns();
// Index (0-based) of a column by name (exact case), or -1.
int testInfoKDColumnIndex(QStringView name);

}  // namespace zlt
