#include "scheduler/history/Current.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <numeric>

#include "common/AppLog.h"
#include "platform/Prompts.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/history/ListSupport.h"
#include "scheduler/history/PageMessages.h"

namespace qzsched {

using namespace zlt;

namespace {

constexpr unsigned IDS_KRV_TAG = 102, IDS_TASK_TYPE = 103, IDS_STATUS = 104, IDS_FREQUENCY = 105, IDS_NEXT_TIME = 106,
                   IDS_GROUP = 223, IDS_QUAZLE = 239, IDS_UNKNOWN = 250, IDS_DAILY = 280, IDS_SELECT_TASK = 181,
                   IDS_SELECT_TAG = 179, IDS_FIRST_TAG_PROPERTIES = 227, IDS_REMOVE_TASK = 236, IDS_INFORMATION = 233;
const QString kWidthSection = QStringLiteral("CurLstWdthInfo");
const ListColumn kColumns[] = {{IDS_KRV_TAG, "TagColWidth"},       {IDS_GROUP, "GrpColWdth"},
                               {IDS_TASK_TYPE, "TaskTypeColWdth"}, {IDS_STATUS, "StatusColWdth"},
                               {IDS_FREQUENCY, "FreqColWdth"},     {IDS_NEXT_TIME, "NextTimeColWdth"}};

}  // namespace

QString TaskTypeText(int taskType) { return LoadString(taskType == 0 ? IDS_QUAZLE : IDS_UNKNOWN); }

QString FrequencyText(int frequency) { return LoadString(IDS_DAILY + static_cast<unsigned>(frequency)); }

CurrentTaskModel::CurrentTaskModel(std::span<const ListColumn> columns, QObject* parent) : QAbstractTableModel(parent) {
    for (const ListColumn& c : columns) m_headers << LoadString(c.headerId);
}

int CurrentTaskModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CurrentTaskModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

qint64 CurrentTaskModel::timeKey(const Row& row) {
    // The wall-clock time as a number: finding the local offset of every row would make a sort of a long list
    // crawl. A task with no run left, or no valid date, sorts first, as an empty time always did.
    const SYSTEMTIME& t = row.nextRunTime;
    const QDate date(t.wYear, t.wMonth, t.wDay);
    if (row.finished || !date.isValid()) return std::numeric_limits<qint64>::min();
    const QTime time(t.wHour, t.wMinute, t.wSecond);
    return date.toJulianDay() * 86400 + (time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0);
}

QString StatusListText(const QString& status, bool finished) {
    // A task that has not run since the scheduler started has no status of its own yet.
    if (status.isEmpty()) return finished ? QString() : QStringLiteral("Waiting for its next run");
    // Times in a status ("yyyy-MM-dd HH:mm") read as every list and dialog shows them: the long date.
    constexpr qsizetype kStamp = 16;
    const auto digits = [&](qsizetype at, qsizetype count) {
        for (qsizetype i = at; i < at + count; ++i)
            if (!status[i].isDigit()) return false;
        return true;
    };
    QString shown;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + kStamp <= status.size(); ++i) {
        if (status[i + 4] != u'-' || status[i + 7] != u'-' || status[i + 10] != u' ' || status[i + 13] != u':' ||
            !digits(i, 4) || !digits(i + 5, 2) || !digits(i + 8, 2) || !digits(i + 11, 2) || !digits(i + 14, 2))
            continue;
        const QDateTime time = QDateTime::fromString(status.mid(i, kStamp), QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!time.isValid()) continue;
        shown += QStringView(status).mid(copied, i - copied);
        shown += DateTimeListText(time);
        copied = i + kStamp;
        i += kStamp - 1;
    }
    if (copied == 0) return status;
    shown += QStringView(status).mid(copied);
    return shown;
}

QString CurrentTaskModel::text(const Row& row, int column) const {
    switch (column) {
        case TagColumn:
            return row.tag;
        case GroupColumn:
            return row.groupName;
        case TaskTypeColumn:
            return TaskTypeText(row.taskType);
        case StatusColumn:
            return StatusListText(row.status, row.finished);
        case FrequencyColumn:
            return FrequencyText(row.frequency);
        case NextTimeColumn: {
            // A task with no run left shows no Next Time rather than the past one it had.
            if (row.finished) return QString();
            const SYSTEMTIME& t = row.nextRunTime;
            return DateTimeListText(QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond)));
        }
        default:
            return QString();
    }
}

QVariant CurrentTaskModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        // The whole text as a tip, for a column too narrow to show it.
        case Qt::ToolTipRole:
            return text(row, index.column());
        case kListItemDataRole: {
            if (index.column() != TagColumn) return {};
            const SYSTEMTIME& t = row.nextRunTime;
            const QDateTime time =
                row.finished ? QDateTime()
                             : QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
            return time.isValid() ? time.toSecsSinceEpoch() : 0;
        }
        default:
            return {};
    }
}

QVariant CurrentTaskModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headers.size())
        return {};
    return m_headers[section];
}

Qt::ItemFlags CurrentTaskModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void CurrentTaskModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumnCount || m_rows.size() < 2) return;
    const std::size_t count = m_rows.size();
    std::vector<int> byKey(count);
    std::iota(byKey.begin(), byKey.end(), 0);
    const bool descending = order == Qt::DescendingOrder;
    // Each row's key is taken once; the sort then compares keys only.
    if (column == NextTimeColumn) {
        std::vector<qint64> keys(count);
        for (std::size_t i = 0; i < count; ++i) keys[i] = timeKey(m_rows[i]);
        std::stable_sort(byKey.begin(), byKey.end(), [&](int a, int b) {
            return descending ? keys[std::size_t(b)] < keys[std::size_t(a)]
                              : keys[std::size_t(a)] < keys[std::size_t(b)];
        });
    } else {
        std::vector<QString> keys(count);
        QHash<int, QString> texts;  // the few task type and frequency texts
        for (std::size_t i = 0; i < count; ++i) {
            const Row& row = m_rows[i];
            if (column == TaskTypeColumn || column == FrequencyColumn) {
                const int value = column == TaskTypeColumn ? row.taskType : row.frequency;
                auto it = texts.find(value);
                if (it == texts.end()) it = texts.insert(value, text(row, column));
                keys[i] = *it;
            } else {
                keys[i] = text(row, column);
            }
        }
        std::stable_sort(byKey.begin(), byKey.end(), [&](int a, int b) {
            return descending ? keys[std::size_t(b)] < keys[std::size_t(a)]
                              : keys[std::size_t(a)] < keys[std::size_t(b)];
        });
    }

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(count);
    std::vector<Row> sorted;
    sorted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        newRowOf[std::size_t(byKey[i])] = static_cast<int>(i);
        sorted.push_back(std::move(m_rows[std::size_t(byKey[i])]));
    }
    m_rows = std::move(sorted);
    if (m_byTagValid)
        for (int& row : m_byTag) row = newRowOf[std::size_t(row)];
    // The selection and the current row stay on their tasks.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) after << this->index(newRowOf[std::size_t(index.row())], index.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CurrentTaskModel::rowOf(const QString& tag) const {
    if (!m_byTagValid) {
        m_byTag.clear();
        m_byTag.reserve(static_cast<qsizetype>(m_rows.size()));
        for (std::size_t i = 0; i < m_rows.size(); ++i) m_byTag.insert(m_rows[i].tag, static_cast<int>(i));
        m_byTagValid = true;
    }
    return m_byTag.value(tag, -1);
}

QString CurrentTaskModel::tagAt(int row) const {
    return row >= 0 && row < rowCount() ? m_rows[static_cast<std::size_t>(row)].tag : QString();
}

QStringList CurrentTaskModel::allTags() const {
    QStringList tags;
    tags.reserve(static_cast<qsizetype>(m_rows.size()));
    for (const Row& row : m_rows) tags << row.tag;
    return tags;
}

void CurrentTaskModel::append(std::vector<Row> rows) {
    if (rows.empty()) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    if (m_rows.empty()) {
        m_rows = std::move(rows);
        m_byTagValid = false;
    } else {
        m_rows.reserve(m_rows.size() + rows.size());
        for (Row& row : rows) {
            if (m_byTagValid) m_byTag.insert(row.tag, static_cast<int>(m_rows.size()));
            m_rows.push_back(std::move(row));
        }
    }
    endInsertRows();
}

void CurrentTaskModel::addTasks(std::vector<ListedTask> tasks) {
    if (m_rows.empty()) {
        // The first fill (the start): the task list holds each tag once, and the lookup by tag is built only when
        // something asks for it, after the list was first shown.
        m_byTagValid = false;
        append(std::move(tasks));
        return;
    }
    std::vector<Row> rows;
    QSet<QString> adding;
    for (ListedTask& task : tasks) {
        if (rowOf(task.tag) >= 0 || adding.contains(task.tag)) continue;
        adding.insert(task.tag);
        rows.push_back(std::move(task));
    }
    append(std::move(rows));
}

void CurrentTaskModel::updateTasks(std::vector<ListedTask> tasks) {
    std::vector<ListedTask> added;
    for (ListedTask& task : tasks) {
        const int row = rowOf(task.tag);
        if (row < 0) {
            added.push_back(std::move(task));
            continue;
        }
        // The row's texts change as the task does; the date column follows its time.
        m_rows[static_cast<std::size_t>(row)] = std::move(task);
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    }
    // A task the list does not show yet (stored by a dialog, or loaded) gets its row here too.
    if (!added.empty()) addTasks(std::move(added));
}

void CurrentTaskModel::removeTags(const QStringList& tags) {
    std::vector<int> rows;
    for (const QString& tag : tags)
        if (const int row = rowOf(tag); row >= 0) rows.push_back(row);
    removeRows(rows);
}

void CurrentTaskModel::removeTagsAt(const QStringList& tags, const std::vector<int>& rows) {
    bool atRows = qsizetype(rows.size()) == tags.size();
    for (std::size_t i = 0; atRows && i < rows.size(); ++i)
        atRows = rows[i] >= 0 && rows[i] < rowCount() && m_rows[std::size_t(rows[i])].tag == tags[qsizetype(i)];
    if (!atRows) {
        removeTags(tags);
        return;
    }
    removeRows(rows);
}

void CurrentTaskModel::removeRows(const std::vector<int>& unsortedRows) {
    std::vector<int> rows = unsortedRows;
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) return;
    forgetRows(rows);
    std::size_t runs = 1;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i] != rows[i - 1] - 1) ++runs;
    if (runs > kRemovalRunsOneByOne) {
        removeScattered(rows);
        return;
    }
    // From the bottom, a run of neighbouring rows at a time.
    for (std::size_t i = 0; i < rows.size();) {
        const int last = rows[i];
        int first = last;
        while (++i < rows.size() && rows[i] == first - 1) --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
    }
}

void CurrentTaskModel::forgetRows(const std::vector<int>& rows) {
    if (!m_byTagValid) return;
    for (int row : rows) m_byTag.remove(m_rows[std::size_t(row)].tag);
    // A row below removed ones moves up by their number: numbers only, no tag hashed again.
    const int lowest = rows.back();
    for (int& row : m_byTag) {
        if (row < lowest) continue;
        // rows is from the bottom up: those above `row` are the tail of it.
        const auto above = std::lower_bound(rows.begin(), rows.end(), row, std::greater<>());
        row -= int(rows.end() - above);
    }
}

void CurrentTaskModel::removeScattered(const std::vector<int>& rows) {
    // Rows spread over the list go in one pass: removing each run on its own would move the rows after it, and
    // the view's rows with them, once per run.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(m_rows.size(), 0);
    for (int row : rows) newRowOf[std::size_t(row)] = -1;
    std::vector<Row> kept;
    kept.reserve(m_rows.size() - rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (newRowOf[i] < 0) continue;
        newRowOf[i] = static_cast<int>(kept.size());
        kept.push_back(std::move(m_rows[i]));
    }
    m_rows = std::move(kept);
    // The selection and the current row stay on their tasks; those of removed rows go.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const int row = newRowOf[std::size_t(index.row())];
        after << (row < 0 ? QModelIndex() : this->index(row, index.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

CCurrent::CCurrent(ISchedulerPagesHost& host, AppProfile& profile, QWidget* parent)
    : QWidget(parent),
      m_host(host),
      m_profile(profile),
      m_model(new CurrentTaskModel(kColumns, this)),
      m_list(makeListView(this, IDC_CURRENT_LIST, m_model, CurrentTaskModel::kColumnCount,
                          CurrentTaskModel::StatusColumn)),
      m_handle(this, [this](UINT msg, WPARAM w, LPARAM l, std::unique_ptr<MessagePayload>) {
          return windowProc(msg, w, l);
      }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_statusLine = new QLabel(this);
    SetDlgCtrlID(m_statusLine, IDC_CURRENT_STATUS_LINE);
    m_statusLine->setWordWrap(true);
    m_statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The line comes and goes with the selection: its room stays, so the list does not jump.
    reserveStatusRoom(m_statusLine, 2);
    m_statusLine->hide();
    layout->addWidget(m_statusLine);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &CCurrent::showStatusLine);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CCurrent::showStatusLine);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &CCurrent::showStatusLine);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CCurrent::showStatusLine);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &CCurrent::showStatusLine);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &CCurrent::showStatusLine);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &CCurrent::onHeaderClicked);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && m_list->selectionModel()->hasSelection()) PostMessage(hwnd(), WM_EDIT_TASK, 0, 1);
    });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CCurrent::showMenu);
}

void CCurrent::showStatusLine() {
    const QModelIndex current = m_list->currentIndex();
    const bool selected = current.isValid() && m_list->selectionModel()->isRowSelected(current.row(), QModelIndex());
    const QString status =
        selected ? m_model->data(m_model->index(current.row(), CurrentTaskModel::StatusColumn)).toString() : QString();
    if (status.isEmpty()) {
        m_statusLine->hide();
        return;
    }
    m_statusLine->setText(m_model->data(m_model->index(current.row(), CurrentTaskModel::TagColumn)).toString() +
                          QStringLiteral(": ") + status);
    m_statusLine->show();
}

CCurrent::~CCurrent() {
    m_handle.unregister();
    m_host.SetCurrentPageWindow(0);
}

LRESULT CCurrent::windowProc(UINT msg, WPARAM, LPARAM lParam) {
    switch (msg) {
        case WM_CURRENT_TASKS_ADDED:
            OnTasksAdded();
            break;
        case WM_CURRENT_DELETE_TASK:
            OnDeleteTask(lParam == 1);
            break;
        case WM_REFRESH_CURRENT_TASKS:
            OnRefreshCurrentTasks();
            break;
        case WM_SHOW_TASK_PROPERTIES:
            ShowTaskProperties();
            break;
        case WM_SAVE_CURRENT_COLUMNS:
            OnSaveColumnWidths();
            break;
        case WM_EDIT_TASK:
            OnEditTask();
            break;
        default:
            break;
    }
    return 0;
}

void CCurrent::OnInitDialog() {
    m_host.SetCurrentPageWindow(hwnd());
    // The moment the stored schedule becomes active.
    m_host.LoadAllTasks();
    OnTasksAdded();
    LoadColumnWidths();
}

QModelIndex CCurrent::rowOf(const QString& tag) const {
    const int row = m_model->rowOf(tag);
    return row < 0 ? QModelIndex() : m_model->index(row, 0);
}

void CCurrent::OnTasksAdded() {
    // Once the list is filled, the tasks added since are among those noted as changed: a site's whole task list is
    // not copied again for the thousands a dialog added.
    if (m_model->rowCount() > 0) {
        m_model->updateTasks(m_host.TakeTasksForPage(false));
        return;
    }
    m_model->addTasks(m_host.TakeTasksForPage(true));
}

void CCurrent::OnRefreshCurrentTasks() { m_model->updateTasks(m_host.TakeTasksForPage(false)); }

void CCurrent::OnDeleteTask(bool removeSelected) {
    if (removeSelected) {
        RemoveSelectedTasks();
        return;
    }
    QStringList gone;
    TaskInfo task;
    for (const QString& tag : m_model->allTags())
        if (!m_host.GetTaskByTag(task, tag)) gone << tag;
    m_model->removeTags(gone);
}

QStringList CCurrent::selectedTags(std::vector<int>* rowNumbers) const {
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList tags;
    for (const QModelIndex& index : rows) tags << m_model->tagAt(index.row());
    if (rowNumbers) {
        rowNumbers->clear();
        rowNumbers->reserve(std::size_t(rows.size()));
        for (const QModelIndex& index : rows) rowNumbers->push_back(index.row());
    }
    return tags;
}

void CCurrent::RemoveSelectedTasks() {
    std::vector<int> selectedRows;
    const QStringList selected = selectedTags(&selectedRows);
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TASK), QString(), MB_OK);
        return;
    }
    // A task whose test runs now is named, with what its removal does to that test.
    QString question = LoadString(IDS_REMOVE_TASK);
    if (const QString running = m_host.GetRunningTag(); !running.isEmpty() && selected.contains(running))
        question = QStringLiteral(
                       "The task of %1 is running now: removing it ends its run, a test it started on the device is "
                       "aborted, and nothing of that test is stored. A test the device has ended already is stored "
                       "first.\n\n")
                       .arg(running) +
                   question;
    if (ZltMessageBox(hwnd(), question, LoadString(IDS_INFORMATION), MB_YESNO) != IDYES) return;
    // An area's meters go at once: one pass over the store and one save, however many are selected.
    std::vector<CScheduleDeviceTaskInfo::TaskToDelete> doomed;
    doomed.reserve(std::size_t(selected.size()));
    QStringList doomedTags;
    for (auto it = selected.crbegin(); it != selected.crend(); ++it) {
        TaskInfo task;
        if (!m_host.GetTaskByTag(task, *it)) continue;
        doomed.push_back({task.groupName, *it});
        doomedTags << *it;
    }
    // Removed from the schedule first: a run in progress is ended while the task's settings are still there.
    m_host.RemoveTasks(doomedTags);
    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    if (!store.DeleteTasks(doomed))
        WriteLog(GetAppLog(), LOG_ERROR, "The removal of %d tasks (%s first) could not be saved", int(doomed.size()),
                 doomed.empty() ? QString() : doomed.front().tag);
    // By the rows the tags were read from, unless the list changed while the question was open.
    m_model->removeTagsAt(selected, selectedRows);
}

void CCurrent::OnEditTask() {
    const QStringList selected = selectedTags();
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TASK), QString(), MB_OK);
        return;
    }
    m_host.EditTask(selected.first(), this);
}

void CCurrent::ShowTaskProperties() {
    const QStringList selected = selectedTags();
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TAG), QString(), MB_OK);
        return;
    }
    if (selected.size() > 1) ZltMessageBox(hwnd(), LoadString(IDS_FIRST_TAG_PROPERTIES), QString(), MB_OK);
    m_host.ShowTaskProperties(selected.first(), this);
}

void CCurrent::LoadColumnWidths() { loadColumnWidths(m_list, m_profile, kWidthSection, kColumns); }

void CCurrent::OnSaveColumnWidths() { saveColumnWidths(m_list, m_profile, kWidthSection, kColumns); }

void CCurrent::onHeaderClicked(int column) {
    SetSortColumn(LIST_CURRENT_TASKS, column);
    m_largestFirst = !m_largestFirst;
    const Qt::SortOrder order = m_largestFirst ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_list->header()->setSortIndicator(column, order);
    m_model->sort(column, order);
}

void CCurrent::showMenu(const QPoint& pos) {
    QMenu menu(this);
    QAction* properties = menu.addAction(QStringLiteral("Properties..."));
    properties->setData(ID_TASK_PROPERTIES);
    if (menu.exec(m_list->viewport()->mapToGlobal(pos)) == properties) ShowTaskProperties();
}

}  // namespace qzsched
