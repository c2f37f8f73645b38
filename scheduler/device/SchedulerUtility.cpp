/*
 * Orders the rows of the scheduler's lists, shows or enables dialog controls by id, and sends
 * audit events with the scheduler's user and source. A sort takes the clicked column from a
 * process-wide pair of atomics and compares either the row data itself or the texts of the rows
 * found by that data. The control helpers share one loop over the ids and differ in the call they
 * apply.
 */
#include "scheduler/device/SchedulerUtility.h"

#include <QTreeWidget>
#include <QWidget>
#include <atomic>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "platform/Messages.h"
#include "scheduler/device/SchedulerContext.h"

namespace qzsched {

namespace {

constexpr int kDateColumnCurrent = 5;
constexpr int kDateColumnHistory = 4;
const char* const kAuditSource = "Quazle Scheduler";

// Indexed by kind 0 and 1; both accessors check the kind first, since LIST_ADD_TASK (2) would
// reach past the end.
std::atomic<int> g_sortColumns[2] = {0, 0};

// Scans the top-level rows in order and gives the first match, so each text comparison costs up to
// two passes over the list.
QTreeWidgetItem* itemWithData(QTreeWidget* list, qint64 data) {
    if (!list) return nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->data(0, kListItemDataRole).toLongLong() == data) return item;
    }
    return nullptr;
}

// Orders two values: the larger first when largestFirst, else the smaller.
template <typename T>
int ordered(const T& a, const T& b, bool largestFirst) {
    // With largestFirst, 5 against 3 gives -1 and 5 comes first; without it the same pair gives 1.
    if (a == b) return 0;
    const bool aFirst = largestFirst ? b < a : a < b;
    return aFirst ? -1 : 1;
}

template <typename Apply>
void forEachControl(QWidget* parent, std::initializer_list<int> controlIds, Apply apply) {
    if (!parent) return;
    for (int id : controlIds) {
        if (id == -1) break;
        if (auto* control = qobject_cast<QWidget*>(zlt::findChildById(parent, id))) apply(control);
    }
}

}  // namespace

void UseSchedulerLog() { zlt::SetAppLogDefaults(QString::fromLatin1(zlt::kSchedulerLogFileName), zlt::LOG_ERROR); }

void SetSortColumn(int kind, int column) {
    if (kind == LIST_CURRENT_TASKS || kind == LIST_HISTORY) g_sortColumns[kind].store(column);
}

int GetSortColumn(int kind) {
    return kind == LIST_CURRENT_TASKS || kind == LIST_HISTORY ? g_sortColumns[kind].load() : 0;
}

int CompareListItems(qint64 data1, qint64 data2, const ListSortContext& context) {
    const bool byDate = (context.kind == LIST_CURRENT_TASKS && GetSortColumn(context.kind) == kDateColumnCurrent) ||
                        (context.kind == LIST_HISTORY && GetSortColumn(context.kind) == kDateColumnHistory);
    // The row data is itself the date, so no row has to be looked up.
    if (byDate) return ordered(data1, data2, context.largestFirst);
    QTreeWidgetItem* first = itemWithData(context.list, data1);
    QTreeWidgetItem* second = itemWithData(context.list, data2);
    // Data that no row carries makes the pair equal, as there is no text to compare.
    if (!first || !second) return 0;
    QString a, b;
    if (context.kind == LIST_ADD_TASK) {
        // A text shorter than four characters is taken whole.
        a = first->text(0).left(4);
        b = second->text(0).left(4);
    } else {
        const int column = GetSortColumn(context.kind);
        a = first->text(column);
        b = second->text(column);
    }
    // Exact character codes, case included.
    return ordered(a, b, context.largestFirst);
}

void ShowDlgItems(QWidget* parent, bool show, std::initializer_list<int> controlIds) {
    forEachControl(parent, controlIds, [show](QWidget* control) { control->setVisible(show); });
}

void EnableDlgItems(QWidget* parent, bool enable, std::initializer_list<int> controlIds) {
    forEachControl(parent, controlIds, [enable](QWidget* control) { control->setEnabled(enable); });
}

namespace ZltUtility {

int WriteToAuditTrail(const QString& groupId, const QString& categoryId, const QString& reason, const QString& tag) {
    // Only the first comma counts: "7,Low,High" is sent as "Low,High", and a blank after that
    // comma stays.
    const qsizetype comma = reason.indexOf(u',');
    const QString sentReason = comma >= 0 ? reason.mid(comma + 1) : reason;
    const zlt::AuditWriteResult result =
        zlt::writeAuditEvent({categoryId, ISchedulerContext::instance().GetKrvUserName(),
                              QString::fromLatin1(kAuditSource), sentReason, groupId, tag});
    // A host that could not be reached has not recorded the event either.
    return result == zlt::AuditWriteResult::Written ? 0 : 1;
}

}  // namespace ZltUtility

}  // namespace qzsched
