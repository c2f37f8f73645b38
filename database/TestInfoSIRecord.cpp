/*
 * Builds one table of column name, type, size and member from the column list and routes access to
 * a record through it. A column name is first turned into an index, so access by name and by index
 * share one conversion.
 */
#include "database/TestInfoSIRecord.h"

namespace zlt {

namespace {
const RecordColumns<TestInfoSIRecord, kTestInfoSIColumnCount>& siColumns() {
#define ZLT_COLUMN_ENTRY(kind, name, size) \
    TestInfoSIColumn{#name, ColumnType::kind, size, ColumnMember(&TestInfoSIRecord::name)},
    // Built on the first call, so code that runs during static initialisation elsewhere can
    // already use the columns.
    static const RecordColumns<TestInfoSIRecord, kTestInfoSIColumnCount> columns{
        {{ZLT_TESTINFO_SI_COLUMNS(ZLT_COLUMN_ENTRY)}}};
#undef ZLT_COLUMN_ENTRY
    return columns;
}
}  // namespace

const std::array<TestInfoSIColumn, kTestInfoSIColumnCount>& testInfoSIColumns() { return siColumns().columns(); }

int testInfoSIColumnIndex(QStringView name) { return siColumns().indexOf(name); }

QVariant TestInfoSIRecord::value(int column) const { return siColumns().value(*this, column); }

QVariant TestInfoSIRecord::value(QStringView columnName) const { return value(testInfoSIColumnIndex(columnName)); }

void TestInfoSIRecord::setValue(int column, const QVariant& v) { siColumns().setValue(*this, column, v); }

}  // namespace zlt
