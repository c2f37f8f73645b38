#include "scheduler/history/ListSupport.h"

#include <QHeaderView>
#include <QLocale>
#include <QTreeWidget>

#include "database/RecordColumns.h"
#include "platform/Locale.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/history/PageMessages.h"

namespace qzsched {

QString DateTimeListText(const QDateTime& time) {
    if (!time.isValid()) return {};
    return zlt::userLocale().toString(time.date(), QLocale::LongFormat) + QStringLiteral("  ") +
           time.time().toString(QStringLiteral("HH:mm"));
}

QString DateTimeListText(const SYSTEMTIME& t) {
    return DateTimeListText(QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond)));
}

QTreeWidget* makeListControl(QWidget* parent, int controlId, std::span<const ListColumn> columns) {
    auto* list = new QTreeWidget(parent);
    zlt::SetDlgCtrlID(list, controlId);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    QStringList headers;
    for (const ListColumn& c : columns) headers << zlt::LoadString(c.headerId);
    list->setHeaderLabels(headers);
    list->header()->setSectionsClickable(true);
    list->header()->setStretchLastSection(false);
    return list;
}

void loadColumnWidths(QTreeWidget* list, const zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns, int listWidth) {
    const int w = listWidth > 0 ? listWidth : list->viewport()->width();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int fallback = w / 7 + columns[i].extraWidth;
        list->setColumnWidth(static_cast<int>(i),
                             profile.GetProfileInt(section, QLatin1String(columns[i].widthName), fallback));
    }
}

void saveColumnWidths(QTreeWidget* list, zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        profile.WriteProfileInt(section, QLatin1String(columns[i].widthName), list->columnWidth(static_cast<int>(i)));
}

const QDateTime& ListRow::time() const {
    if (!m_storedTime.isEmpty()) {
        m_time = zlt::dateFromDbText(m_storedTime);
        m_storedTime.clear();
    }
    return m_time;
}

QVariant ListRow::data(int column, int role) const {
    if (column == m_dateColumn && role == Qt::DisplayRole) return DateTimeListText(time());
    if (column == 0 && role == kListItemDataRole) return time().isValid() ? time().toSecsSinceEpoch() : 0;
    return QTreeWidgetItem::data(column, role);
}

bool ListRow::operator<(const QTreeWidgetItem& other) const {
    const int column = GetSortColumn(m_kind);
    if (column == m_dateColumn) {
        const auto* row = dynamic_cast<const ListRow*>(&other);
        return row && time() < row->time();
    }
    // Exact character codes, case included.
    return text(column) < other.text(column);
}

}  // namespace qzsched
