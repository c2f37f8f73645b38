// What the results tables' records share: the column value types, the conversions between a record member and what
// the database stores, and RecordColumns, the column table a record built from an X-macro column list reads and
// writes its members through.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace zlt {

// The value types of the results database's columns.
enum class ColumnType { Long, Double, Text, Bool, DateTime };

namespace detail {
template <ColumnType T>
struct ColumnCpp;
template <>
struct ColumnCpp<ColumnType::Long> {
    using type = std::int32_t;
};
template <>
struct ColumnCpp<ColumnType::Double> {
    using type = double;
};
template <>
struct ColumnCpp<ColumnType::Text> {
    using type = QString;
};
template <>
struct ColumnCpp<ColumnType::Bool> {
    using type = bool;
};
template <>
struct ColumnCpp<ColumnType::DateTime> {
    using type = QDateTime;
};
}  // namespace detail

// For X-macro column lists, X(type, name, text size): the column count, and a record member of the column's type.
#define ZLT_RECORD_COUNT_COLUMN(kind, name, size) +1
#define ZLT_RECORD_DECLARE_MEMBER(kind, name, size) ::zlt::detail::ColumnCpp<::zlt::ColumnType::kind>::type name{};

// Dates are stored as local wall time text to the second, in the time zone of the process clock.
QString dateToDbText(const QDateTime& dt);
QDateTime dateFromDbText(const QString& text);
// The same from the UTF-8 text a file holds.
QDateTime dateFromDbUtf8(const char* bytes, qsizetype size);

// Converts a stored value to the column type's value (what a record member holds).
QVariant toColumnValue(ColumnType type, const QVariant& stored);
// Converts a value to what a column of that type stores (dates to text, flags to 0/1); empty values stay null.
QVariant toStoredValue(ColumnType type, const QVariant& v);

// A pointer to the record member that holds a column, one alternative per column type.
template <typename Record>
using RecordColumnMember =
    std::variant<std::int32_t Record::*, double Record::*, QString Record::*, bool Record::*, QDateTime Record::*>;

template <typename Record>
struct RecordColumn {
    const char* name;
    ColumnType type;
    int textSize;  // declared width of a text column; 0 for the default (255) and for other types
    RecordColumnMember<Record> member;
};

// A cell of a result as SQLite delivered it, read without building a QVariant (value: a cell written since).
struct StoredCell {
    enum Kind : std::uint8_t { Null, Integer, Float, Text, Blob, Value };
    Kind kind = Null;
    qint64 integer = 0;
    double real = 0;
    const char* bytes = nullptr;  // a text's UTF-8 or a blob's bytes
    qsizetype size = 0;
    const QVariant* value = nullptr;

    // The value as the database delivers it: whole numbers as qlonglong, texts as QString, blobs as QByteArray.
    QVariant toVariant() const {
        switch (kind) {
            case Integer:
                return QVariant(qlonglong(integer));
            case Float:
                return QVariant(real);
            case Text:
                return QVariant(QString::fromUtf8(bytes, size));
            case Blob:
                return QVariant(QByteArray(bytes, size));
            case Value:
                return *value;
            case Null:
                break;
        }
        return {};
    }
};

// Sets the record member of a column from a database value, as toColumnValue converts it.
template <typename Record>
void assignColumn(Record& record, const RecordColumn<Record>& col, const QVariant& v) {
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(record.*member)>;
            // Numbers as SQLite delivers them are read without Qt's general conversion.
            if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> || std::is_same_v<T, bool>) {
                if (v.typeId() == QMetaType::LongLong) {
                    const qlonglong n = *static_cast<const qlonglong*>(v.constData());
                    record.*member = std::is_same_v<T, bool> ? T(n != 0) : static_cast<T>(n);
                    return;
                }
                if (v.typeId() == QMetaType::Double && std::is_same_v<T, double>) {
                    record.*member = static_cast<T>(*static_cast<const double*>(v.constData()));
                    return;
                }
            }
            const bool null = v.isNull();
            if constexpr (std::is_same_v<T, std::int32_t>)
                record.*member = null ? 0 : static_cast<std::int32_t>(v.toLongLong());
            else if constexpr (std::is_same_v<T, double>)
                record.*member = null ? 0.0 : v.toDouble();
            else if constexpr (std::is_same_v<T, QString>)
                record.*member = null ? QString() : v.toString();
            else if constexpr (std::is_same_v<T, bool>)
                record.*member = !null && v.toLongLong() != 0;  // other tools keep true as -1
            else
                record.*member = null ? QDateTime() : dateFromDbText(v.toString());
        },
        col.member);
}

// The same from a cell as read: the usual kinds go straight into the member, any other through its QVariant, so
// both give the same member.
template <typename Record>
void assignColumn(Record& record, const RecordColumn<Record>& col, const StoredCell& c) {
    const bool direct = std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(record.*member)>;
            if (c.kind == StoredCell::Null) {
                record.*member = T{};
                return true;
            }
            if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> || std::is_same_v<T, bool>) {
                if (c.kind == StoredCell::Integer) {
                    record.*member = std::is_same_v<T, bool> ? T(c.integer != 0) : static_cast<T>(c.integer);
                    return true;
                }
                if constexpr (std::is_same_v<T, double>) {
                    if (c.kind == StoredCell::Float) {
                        record.*member = c.real;
                        return true;
                    }
                }
            } else if constexpr (std::is_same_v<T, QString>) {
                if (c.kind == StoredCell::Text) {
                    record.*member = QString::fromUtf8(c.bytes, c.size);
                    return true;
                }
            } else {
                if (c.kind == StoredCell::Text) {
                    record.*member = dateFromDbUtf8(c.bytes, c.size);
                    return true;
                }
            }
            return false;
        },
        col.member);
    if (!direct) assignColumn(record, col, c.toVariant());
}

// The N columns of Record in table order, looked up by index or by name (exact case). Build one per record, once,
// as a function-local static.
template <typename Record, std::size_t N>
class RecordColumns {
public:
    using Column = RecordColumn<Record>;
    using Array = std::array<Column, N>;

    explicit RecordColumns(const Array& columns) : m_columns(columns) {
        for (std::size_t i = 0; i < N; ++i) m_index.insert(QString::fromLatin1(m_columns[i].name), static_cast<int>(i));
    }

    const Array& columns() const { return m_columns; }

    // Index (0-based) of a column by name, or -1.
    int indexOf(QStringView name) const { return m_index.value(name.toString(), -1); }

    // A column's value as the database stores it; an index out of range gives a null.
    QVariant value(const Record& record, int column) const {
        if (column < 0 || column >= static_cast<int>(N)) return {};
        const Column& col = m_columns[static_cast<std::size_t>(column)];
        return std::visit([&](auto member) { return toStoredValue(col.type, QVariant::fromValue(record.*member)); },
                          col.member);
    }

    // Sets a column from a database value; an index out of range is ignored. The value goes straight into the
    // member (as toColumnValue converts it).
    void setValue(Record& record, int column, const QVariant& v) const {
        if (column < 0 || column >= static_cast<int>(N)) return;
        assignColumn(record, m_columns[static_cast<std::size_t>(column)], v);
    }

private:
    Array m_columns;
    QHash<QString, int> m_index;
};

}  // namespace zlt
