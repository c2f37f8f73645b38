// What the two pages' lists share: their columns with stored widths, and rows that sort the way the lists always
// sorted (texts by exact character codes, the date column by its time).
#pragma once

#include <QDateTime>
#include <QString>
#include <QTreeWidgetItem>
#include <span>

class QAbstractItemModel;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace zlt {
class AppProfile;
}

namespace qzsched {

struct ListColumn {
    unsigned headerId;      // string id of the header text
    const char* widthName;  // value name of the stored width
};

// A list control with the columns' headers, full-row and multiple selection, carrying the control id. Its columns
// fit their header and contents whenever rows change or the list is resized, except those the user sized. When
// they do not all fit, squeezeColumn (-1: none) gives way down to its header's width, so the last column stays in
// view; each cell shows its whole text as a tip.
QTreeWidget* makeListControl(QWidget* parent, int controlId, std::span<const ListColumn> columns,
                             int squeezeColumn = -1);
// The same list over a model of the caller's (which names the headers and stays the caller's), for a list too long
// to hold an item per row.
QTreeView* makeListView(QWidget* parent, int controlId, QAbstractItemModel* model, int columnCount,
                        int squeezeColumn = -1);
// Takes the stored widths as the user's. A width narrower than its column's header is no user's choice (earlier
// versions stored widths taken before the list had its size) and is left to the fitting.
void loadColumnWidths(QTreeView* list, const zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns);
// Stores the widths of the columns the user sized; the others keep fitting their contents.
void saveColumnWidths(QTreeView* list, zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns);
// Whether the user sized the column (by hand, or stored from an earlier run).
bool isUserSizedColumn(const QTreeView* list, int column);
// Fits the columns now (the list does it on its own after a change; tests and the first show call it directly).
void fitColumns(QTreeView* list);

// A row of a list that holds an item per row (kind: its ListKind; the History list's). Its date column shows its
// time, as text made only when the row is drawn or read (a list of many thousand rows fills without formatting them
// all), and sorts by it.
class ListRow : public QTreeWidgetItem {
public:
    ListRow(int kind, int dateColumn) : m_kind(kind), m_dateColumn(dateColumn) {}
    bool operator<(const QTreeWidgetItem& other) const override;
    QVariant data(int column, int role) const override;

    void setTime(const QDateTime& time) {
        m_time = time;
        m_storedTime.clear();
        m_localDate = QDate();
        changedTime();
    }
    // A local wall-clock time, turned into a date and time only when the row is drawn or sorted: finding the local
    // offset of every row of a long list would hold its first paint.
    void setLocalTime(QDate date, QTime time) {
        if (m_localDate == date && m_localTime == time && m_storedTime.isEmpty() && !m_time.isValid()) return;
        m_time = QDateTime();
        m_storedTime.clear();
        m_localDate = date;
        m_localTime = time;
        changedTime();
    }
    // The time as the database stores it, read when first needed.
    void setStoredTime(const QString& text) { m_storedTime = text; }
    const QDateTime& time() const;

private:
    void changedTime() {
        // The column's text is computed from the time, so the view repaints it only when told; the row's change
        // notice reaches only the columns that hold data, hence the mark in the date column.
        if (columnCount() <= m_dateColumn) QTreeWidgetItem::setData(m_dateColumn, Qt::UserRole, true);
        emitDataChanged();
    }

    int m_kind;
    int m_dateColumn;
    mutable QDateTime m_time;
    mutable QString m_storedTime;
    mutable QDate m_localDate;
    mutable QTime m_localTime;
};

}  // namespace qzsched
