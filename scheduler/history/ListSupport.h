// What the two pages' lists share: their columns with stored widths, and rows that sort the way the lists always
// sorted (texts by exact character codes, the date column by its time).
#pragma once

#include <QDateTime>
#include <QString>
#include <QTreeWidgetItem>
#include <span>

class QTreeWidget;
class QWidget;

namespace zlt {
class AppProfile;
}

namespace qzsched {

struct ListColumn {
    unsigned headerId;      // string id of the header text
    const char* widthName;  // value name of the stored width
    int extraWidth;         // the default width is a seventh of the list's width plus this
};

// A list control with the columns' headers, full-row and multiple selection, carrying the control id.
QTreeWidget* makeListControl(QWidget* parent, int controlId, std::span<const ListColumn> columns);
// Applies the stored widths; a missing value gives the default. listWidth 0: the list's own width.
void loadColumnWidths(QTreeWidget* list, const zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns, int listWidth);
void saveColumnWidths(QTreeWidget* list, zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns);

// A row of the Current (kind 0) or History (kind 1) list. Its date column shows its time, as text made only when
// the row is drawn or read (a list of many thousand rows fills without formatting them all), and sorts by it.
class ListRow : public QTreeWidgetItem {
public:
    ListRow(int kind, int dateColumn) : m_kind(kind), m_dateColumn(dateColumn) {}
    bool operator<(const QTreeWidgetItem& other) const override;
    QVariant data(int column, int role) const override;

    void setTime(const QDateTime& time) {
        m_time = time;
        m_storedTime.clear();
    }
    // The time as the database stores it, read when first needed.
    void setStoredTime(const QString& text) { m_storedTime = text; }
    const QDateTime& time() const;

private:
    int m_kind;
    int m_dateColumn;
    mutable QDateTime m_time;
    mutable QString m_storedTime;
};

}  // namespace qzsched
