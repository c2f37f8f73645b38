#include "database/TestInfoSIRecord.h"

#include <QHash>
#include <QTimeZone>

#include "platform/Clock.h"

namespace zlt {

namespace {
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
}

const std::array<TestInfoSIColumn, kTestInfoSIColumnCount>& testInfoSIColumns() {
#define ZLT_COLUMN_ENTRY(kind, name, size) \
    TestInfoSIColumn{#name, ColumnType::kind, size, ColumnMember(&TestInfoSIRecord::name)},
    static const std::array<TestInfoSIColumn, kTestInfoSIColumnCount> columns{
        {ZLT_TESTINFO_SI_COLUMNS(ZLT_COLUMN_ENTRY)}};
#undef ZLT_COLUMN_ENTRY
    return columns;
}

int testInfoSIColumnIndex(QStringView name) {
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const auto& cols = testInfoSIColumns();
        for (int i = 0; i < kTestInfoSIColumnCount; ++i) h.insert(QString::fromLatin1(cols[i].name), i);
        return h;
    }();
    return index.value(name.toString(), -1);
}

QString dateToDbText(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    return dt.toTimeZone(Clock::instance().timeZone()).toString(kDateFormat);
}

QDateTime dateFromDbText(const QString& text) {
    if (text.isEmpty()) return {};
    QDateTime dt = QDateTime::fromString(text.left(19), kDateFormat);
    if (!dt.isValid()) return {};
    dt.setTimeZone(Clock::instance().timeZone());
    return dt;
}

QVariant toColumnValue(ColumnType type, const QVariant& stored) {
    const bool null = stored.isNull();
    switch (type) {
        case ColumnType::Long:
            return null ? 0 : static_cast<std::int32_t>(stored.toLongLong());
        case ColumnType::Double:
            return null ? 0.0 : stored.toDouble();
        case ColumnType::Text:
            return null ? QString() : stored.toString();
        case ColumnType::Bool:
            // Files written by other tools keep true as -1; any non-zero value is true.
            return null ? false : stored.toLongLong() != 0;
        case ColumnType::DateTime:
            return null ? QDateTime() : dateFromDbText(stored.toString());
    }
    return {};
}

QVariant toStoredValue(ColumnType type, const QVariant& v) {
    if (v.isNull() && type != ColumnType::Text) return QVariant();
    switch (type) {
        case ColumnType::Long:
            return static_cast<qlonglong>(v.toLongLong());
        case ColumnType::Double:
            return v.toDouble();
        case ColumnType::Text:
            return v.isNull() ? QVariant(QString()) : QVariant(v.toString());
        case ColumnType::Bool:
            return v.toBool() ? 1 : 0;
        case ColumnType::DateTime: {
            const QString text = v.typeId() == QMetaType::QDateTime ? dateToDbText(v.toDateTime()) : v.toString();
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
    }
    return {};
}

QVariant TestInfoSIRecord::value(int column) const {
    if (column < 0 || column >= kTestInfoSIColumnCount) return {};
    const TestInfoSIColumn& col = testInfoSIColumns()[column];
    return std::visit([&](auto member) { return toStoredValue(col.type, QVariant::fromValue(this->*member)); },
                      col.member);
}

QVariant TestInfoSIRecord::value(QStringView columnName) const { return value(testInfoSIColumnIndex(columnName)); }

void TestInfoSIRecord::setValue(int column, const QVariant& v) {
    if (column < 0 || column >= kTestInfoSIColumnCount) return;
    const TestInfoSIColumn& col = testInfoSIColumns()[column];
    const QVariant typed = toColumnValue(col.type, v);
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(this->*member)>;
            this->*member = typed.value<T>();
        },
        col.member);
}

}  // namespace zlt
