#include "database/TestInfoKDRecord.h"

#include <QHash>

namespace zlt {

const std::array<TestInfoKDColumn, kTestInfoKDColumnCount>& testInfoKDColumns() {
#define ZLT_COLUMN_ENTRY(kind, name, size) \
    TestInfoKDColumn{#name, ColumnType::kind, size, KDColumnMember(&TestInfoKDRecord::name)},
    static const std::array<TestInfoKDColumn, kTestInfoKDColumnCount> columns{
        {ZLT_TESTINFO_KD_COLUMNS(ZLT_COLUMN_ENTRY)}};
#undef ZLT_COLUMN_ENTRY
    return columns;
}

int testInfoKDColumnIndex(QStringView name) {
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const auto& cols = testInfoKDColumns();
        for (int i = 0; i < kTestInfoKDColumnCount; ++i) h.insert(QString::fromLatin1(cols[i].name), i);
        return h;
    }();
    return index.value(name.toString(), -1);
}

QVariant TestInfoKDRecord::value(int column) const {
    if (column < 0 || column >= kTestInfoKDColumnCount) return {};
    const TestInfoKDColumn& col = testInfoKDColumns()[column];
    return std::visit([&](auto member) { return toStoredValue(col.type, QVariant::fromValue(this->*member)); },
                      col.member);
}

void TestInfoKDRecord::setValue(int column, const QVariant& v) {
    if (column < 0 || column >= kTestInfoKDColumnCount) return;
    const TestInfoKDColumn& col = testInfoKDColumns()[column];
    const QVariant typed = toColumnValue(col.type, v);
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(this->*member)>;
            this->*member = typed.value<T>();
        },
        col.member);
}

}  // namespace zlt
