// The scheduler's helpers: its log, the sort of its list views, showing and enabling groups of dialog controls,
// and its audit-trail event. The message box, field-length check, number text and unit conversions are the shared
// ones (common/ZltUtility.h, common/UnitConversions.h).
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <initializer_list>

#include "common/UnitConversions.h"
#include "common/ZltUtility.h"
#include "platform/WinTypes.h"

class QTreeWidget;
class QWidget;

namespace qzsched {

using zlt::ConvertDensityToUnit;
using zlt::DoubleToString;
using zlt::GetLocaleFormatedString;
using zlt::RemoveDigitSeperator;

// Makes the process's log the scheduler's ("KRVPlivonSheduler.log", level ERROR until the configured level is
// set). Call at start-up before anything is logged.
void UseSchedulerLog();

// The shared message box and field-length check; with the scheduler's string table selected they take the
// scheduler's caption (the application's name) and texts (strings 107 and 175).
using zlt::DDVMaxChars;
using zlt::MB_NOSOUND;
using zlt::MB_SYSTEMMODAL;
using zlt::ZltMessageBox;

// The lists the scheduler sorts.
enum ListKind : int { LIST_CURRENT_TASKS = 0, LIST_HISTORY = 1, LIST_ADD_TASK = 2 };
// The item data of a list's rows is kept under this role of column 0.
inline constexpr int kListItemDataRole = 0x0100;  // Qt::UserRole

struct ListSortContext {
    QTreeWidget* list = nullptr;
    bool largestFirst = false;  // flipped by each click on a column header
    int kind = LIST_CURRENT_TASKS;
};

// The column last clicked in the Current (kind 0) and History (kind 1) lists; written and read on the GUI thread.
void SetSortColumn(int kind, int column);
int GetSortColumn(int kind);
// The sort comparison of the lists: < 0 when the row with data1 comes first, > 0 when the row with data2 does, 0
// when they are equal. The date columns (5 in the Current list, 4 in History) compare the item data (seconds
// since 1970); other columns compare the texts exactly; the add-task list compares the first four characters of
// column 0.
int CompareListItems(qint64 data1, qint64 data2, const ListSortContext& context);

// Shows or hides / enables or disables the parent's child controls with the given ids (a -1 ends the list early);
// ids without a control are passed over. Call on the parent's thread.
void ShowDlgItems(QWidget* parent, bool show, std::initializer_list<int> controlIds);
void EnableDlgItems(QWidget* parent, bool enable, std::initializer_list<int> controlIds);

namespace ZltUtility {
// Writes one event to the host's audit trail for a device (tag; empty for events of the program itself), with
// the scheduler's user and source. A reason with a comma is sent from after its first comma. 0 when the host took
// the event; 1 when it refused it or could not be reached (both logged).
int WriteToAuditTrail(const QString& groupId, const QString& categoryId, const QString& reason, const QString& tag);
}  // namespace ZltUtility

}  // namespace qzsched
