/*
 * Builds the pages' tree lists, keeps their columns fitted, and supplies rows that work out their
 * time only when it is asked for. The list set-up attaches a fitter object to each list as a
 * child, and the free functions find it again through the list, so callers hold only the list.
 * Row, data and size changes queue one fit for the next turn of the event loop. Loading stored
 * widths marks those columns as the user's before fitting, and saving writes back only columns
 * marked that way.
 */
#include "scheduler/history/ListSupport.h"

#include <QEvent>
#include <QHeaderView>
#include <QLocale>
#include <QScopedValueRollback>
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

// The fields are read as local time and milliseconds are dropped. Fields that form no date, such
// as month 0, give an invalid time and so an empty text.
QString DateTimeListText(const SYSTEMTIME& t) {
    return DateTimeListText(QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond)));
}

namespace {

// Keeps a list's columns fitted to their header and contents, and remembers the columns the user sized.
class ColumnFitter : public QObject {
public:
    // The model must already be set on the list: the connections are made to the model found here,
    // and a model set later would not be followed.
    ColumnFitter(QTreeView* list, int columns, int squeezeColumn)
        : QObject(list), m_list(list), m_userSized(static_cast<std::size_t>(columns), false), m_squeeze(squeezeColumn) {
        setObjectName(QStringLiteral("columnFitter"));
        QAbstractItemModel* model = list->model();
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model, signal, this, &ColumnFitter::schedule);
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::schedule);
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::schedule);
        // Qt sends this signal for widths set by code as well as for a drag of the header.
        // m_fitting tells them apart, so only a resize from outside the fitter marks the column as
        // the user's.
        connect(list->header(), &QHeaderView::sectionResized, this, [this](int column) {
            if (!m_fitting && column < static_cast<int>(m_userSized.size()))
                m_userSized[static_cast<std::size_t>(column)] = true;
        });
        m_viewport = list->viewport();
        m_viewport->installEventFilter(this);
    }

    // Finds the fitter by the object name given in the constructor, so the two texts must stay
    // equal and no other direct child of the list may use that name.
    static ColumnFitter* of(const QTreeView* list) {
        return list->findChild<ColumnFitter*>(QStringLiteral("columnFitter"), Qt::FindDirectChildrenOnly);
    }

    void setUserWidth(int column, int width) {
        const QScopedValueRollback fitting(m_fitting, true);
        m_list->setColumnWidth(column, width);
        m_userSized[static_cast<std::size_t>(column)] = true;
    }
    bool isUserSized(int column) const {
        return column >= 0 && column < static_cast<int>(m_userSized.size()) &&
               m_userSized[static_cast<std::size_t>(column)];
    }

    void fit() {
        // Cleared before the work, so a change that arrives during the fit can queue another one.
        m_scheduled = false;
        // Without this, the setColumnWidth calls below would mark each fitted column as sized by
        // the user, and it would never be fitted again.
        const QScopedValueRollback fitting(m_fitting, true);
        const int count = static_cast<int>(m_userSized.size());
        QHeaderView* header = m_list->header();
        // The rows in view (before the list is laid out: as many of the first as its height could show); a list of
        // ten thousand tasks is fitted by the few a user sees, not by measuring them all.
        QAbstractItemModel* model = m_list->model();
        const int rowCount = model->rowCount();
        int first = 0, last = -1;
        if (rowCount > 0) {
            const QModelIndex top = m_list->indexAt(QPoint(1, 1));
            first = top.isValid() ? top.row() : 0;
            // The size hint can be -1 when there is nothing to measure; the lower bound of 1 keeps
            // the division below valid.
            const int rowHeight = std::max(1, m_list->sizeHintForRow(first));
            // With a viewport 400 high and rows of 20, this gives 21 rows, raised to 50 below; at
            // a height of 1200 it gives 61, and 61 rows are measured.
            const int shown = std::max(1, m_list->viewport()->height() / rowHeight + 1);
            last = std::min(rowCount - 1, first + std::max(shown, kRowsFittedBeforeShown) - 1);
        }
        std::vector<int> widths(static_cast<std::size_t>(count));
        int total = 0;
        for (int c = 0; c < count; ++c) {
            int& w = widths[static_cast<std::size_t>(c)];
            if (isUserSized(c)) {
                w = m_list->columnWidth(c);
            } else {
                w = header->sectionSizeHint(c);
                for (int r = first; r <= last; ++r)
                    w = std::max(
                        w, static_cast<const QAbstractItemView*>(m_list)->sizeHintForIndex(model->index(r, c)).width());
            }
            total += w;
        }
        const int room = m_list->viewport()->width();
        // With room 600, a total of 700 and a squeeze column of 250, that column drops to 150. If
        // its header needs 180 it stops there, and the list is left 30 too wide and scrolls
        // sideways.
        if (total > room && m_squeeze >= 0 && m_squeeze < count && !isUserSized(m_squeeze)) {
            int& w = widths[static_cast<std::size_t>(m_squeeze)];
            w = std::max(header->sectionSizeHint(m_squeeze), w - (total - room));
        }
        // Room left over goes to the last column (unless the user sized it), so the list is used to its right edge.
        if (count > 0 && total < room && !isUserSized(count - 1))
            widths[static_cast<std::size_t>(count - 1)] += room - total;
        for (int c = 0; c < count; ++c)
            if (!isUserSized(c)) m_list->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    }

protected:
    // Returning false lets the viewport handle the resize itself as well.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport taken at the start: the filter also sees the viewport's events while the list
        // is being destroyed, when the list is no scroll area any more.
        if (watched == m_viewport && event->type() == QEvent::Resize) schedule();
        return false;
    }

    // Rows measured while the list has no height yet (a dialog's first layout).
    static constexpr int kRowsFittedBeforeShown = 50;

private:
    // Filling a list sends many change signals; the flag folds them into one fit. The queued call
    // runs after the current change is complete, and Qt drops it if the fitter is destroyed first.
    void schedule() {
        if (m_scheduled) return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &ColumnFitter::fit, Qt::QueuedConnection);
    }

    QTreeView* m_list;
    QObject* m_viewport = nullptr;
    // One flag per column, fixed in number at construction. A flag once set stays set for the life
    // of the list.
    std::vector<bool> m_userSized;
    int m_squeeze;
    bool m_fitting = false;
    bool m_scheduled = false;
};

}  // namespace

namespace {

void setUpList(QTreeView* list, int controlId, int columnCount, int squeezeColumn) {
    zlt::SetDlgCtrlID(list, controlId);
    list->setRootIsDecorated(false);
    // Lets the view lay out long lists without measuring each row; the fitter likewise takes one
    // row's height for all.
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->header()->setSectionsClickable(true);
    // The fitter gives spare room to the last column itself; Qt's own stretching would compete
    // with it and override a width the user chose.
    list->header()->setStretchLastSection(false);
    // The list owns the fitter as its parent, so no pointer is kept here.
    new ColumnFitter(list, columnCount, squeezeColumn);
}

}  // namespace

QTreeWidget* makeListControl(QWidget* parent, int controlId, std::span<const ListColumn> columns, int squeezeColumn) {
    auto* list = new QTreeWidget(parent);
    QStringList headers;
    for (const ListColumn& c : columns) headers << zlt::LoadString(c.headerId);
    // The labels create the columns, so they come before the set-up that measures them.
    list->setHeaderLabels(headers);
    setUpList(list, controlId, static_cast<int>(columns.size()), squeezeColumn);
    return list;
}

QTreeView* makeListView(QWidget* parent, int controlId, QAbstractItemModel* model, int columnCount, int squeezeColumn) {
    auto* list = new QTreeView(parent);
    // Must come before setUpList, whose fitter connects to the list's current model.
    list->setModel(model);
    setUpList(list, controlId, columnCount, squeezeColumn);
    return list;
}

void loadColumnWidths(QTreeView* list, const zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns) {
    ColumnFitter* fitter = ColumnFitter::of(list);
    const QFontMetrics metrics = list->header()->fontMetrics();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        // A missing value reads as -1 and fails the test below. For a title 60 pixels wide, a
        // stored 45 is ignored and 60 is taken.
        const int stored = profile.GetProfileInt(section, QLatin1String(columns[i].widthName), -1);
        const QString title = list->model()->headerData(column, Qt::Horizontal).toString();
        if (fitter && stored > 0 && stored >= metrics.horizontalAdvance(title)) fitter->setUserWidth(column, stored);
    }
    // Comes after the loop so that the remaining columns share the room the stored widths leave.
    fitColumns(list);
}

void saveColumnWidths(QTreeView* list, zlt::AppProfile& profile, const QString& section,
                      std::span<const ListColumn> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        // A skipped column keeps whatever value the profile already holds for it; nothing is
        // erased.
        if (isUserSizedColumn(list, column))
            profile.WriteProfileInt(section, QLatin1String(columns[i].widthName), list->columnWidth(column));
    }
}

bool isUserSizedColumn(const QTreeView* list, int column) {
    const ColumnFitter* fitter = ColumnFitter::of(list);
    return fitter && fitter->isUserSized(column);
}

void fitColumns(QTreeView* list) {
    if (ColumnFitter* fitter = ColumnFitter::of(list)) fitter->fit();
}

// Converts the pending form on first use and clears it, so later calls return the kept result.
// Text that cannot be read is cleared too and is not parsed again. The reference is to the row's
// own member and changes when the row gets a new time.
const QDateTime& ListRow::time() const {
    if (!m_storedTime.isEmpty()) {
        m_time = zlt::dateFromDbText(m_storedTime);
        m_storedTime.clear();
    } else if (m_localDate.isValid()) {
        m_time = QDateTime(m_localDate, m_localTime);
        m_localDate = QDate();
    }
    return m_time;
}

QVariant ListRow::data(int column, int role) const {
    if (column == m_dateColumn && role == Qt::DisplayRole) return DateTimeListText(time());
    // The whole text as a tip, for a column too narrow to show it.
    if (role == Qt::ToolTipRole) return data(column, Qt::DisplayRole);
    // Seconds since the epoch, or 0 for a row without a valid time.
    if (column == 0 && role == kListItemDataRole) return time().isValid() ? time().toSecsSinceEpoch() : 0;
    return QTreeWidgetItem::data(column, role);
}

// The column comes from the sort setting of the row's list kind, not from the widget, so that
// setting must be up to date before the list is sorted.
bool ListRow::operator<(const QTreeWidgetItem& other) const {
    const int column = GetSortColumn(m_kind);
    // Dates compare by time because their texts would sort wrongly: "10 May" comes before "9 May"
    // as text. Sorting by this column converts the pending time of the rows compared.
    if (column == m_dateColumn) {
        const auto* row = dynamic_cast<const ListRow*>(&other);
        return row && time() < row->time();
    }
    // Exact character codes, case included.
    return text(column) < other.text(column);
}

}  // namespace qzsched
