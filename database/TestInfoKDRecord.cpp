/*
 * Ties the column list to the record's members in one table, built on first use, that serves name
 * lookup and access by index alike.
 */
#include "database/TestInfoKDRecord.h"

namespace zlt {

namespace {
const RecordColumns<TestInfoKDRecord, kTestInfoKDColumnCount>& kdColumns() {
// One list entry names both column and member: X(Double, dfpK1, 0) gives "dfpK1",
// ColumnType::Double, 0 and &TestInfoKDRecord::dfpK1.
#define ZLT_COLUMN_ENTRY(kind, name, size) \
    TestInfoKDColumn{#name, ColumnType::kind, size, KDColumnMember(&TestInfoKDRecord::name)},
    static const RecordColumns<TestInfoKDRecord, kTestInfoKDColumnCount> columns{
        {{ZLT_TESTINFO_KD_COLUMNS(ZLT_COLUMN_ENTRY)}}};
#undef ZLT_COLUMN_ENTRY
    return columns;
}
}  // namespace

const std::array<TestInfoKDColumn, kTestInfoKDColumnCount>& testInfoKDColumns() { return kdColumns().columns(); }

int testInfoKDColumnIndex(QStringView name) { return kdColumns().indexOf(name); }

QVariant TestInfoKDRecord::value(int column) const { return kdColumns().value(*this, column); }

void TestInfoKDRecord::setValue(int column, const QVariant& v) { kdColumns().setValue(*this, column, v); }

}  // namespace zlt
