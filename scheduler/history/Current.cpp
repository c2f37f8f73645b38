#include "scheduler/history/Current.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "platform/Prompts.h"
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
constexpr int kStatusColumn = 3, kNextTimeColumn = 5;

}  // namespace

QString TaskTypeText(int taskType) { return LoadString(taskType == 0 ? IDS_QUAZLE : IDS_UNKNOWN); }

QString FrequencyText(int frequency) { return LoadString(IDS_DAILY + static_cast<unsigned>(frequency)); }

CCurrent::CCurrent(ISchedulerPagesHost& host, AppProfile& profile, QWidget* parent)
    : QWidget(parent),
      m_host(host),
      m_profile(profile),
      m_list(makeListControl(this, IDC_CURRENT_LIST, kColumns, kStatusColumn)),
      m_handle(this, [this](UINT msg, WPARAM w, LPARAM l, std::unique_ptr<MessagePayload>) {
          return windowProc(msg, w, l);
      }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &CCurrent::onHeaderClicked);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!m_list->selectedItems().isEmpty()) PostMessage(hwnd(), WM_EDIT_TASK, 0, 1);
    });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CCurrent::showMenu);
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

void CCurrent::fillRow(QTreeWidgetItem* row, const TaskInfo& task) const {
    row->setText(0, task.tag);
    row->setText(1, task.groupName);
    row->setText(2, TaskTypeText(task.taskType));
    // The row's texts change as the task does; the date column follows its time.
    row->setText(3, task.status);
    row->setText(4, FrequencyText(task.frequency));
    // A task with no run left shows no Next Time rather than the past one it had.
    const SYSTEMTIME& t = task.nextRunTime;
    if (task.finished)
        static_cast<ListRow*>(row)->setLocalTime(QDate(), QTime());
    else
        static_cast<ListRow*>(row)->setLocalTime(QDate(t.wYear, t.wMonth, t.wDay),
                                                 QTime(t.wHour, t.wMinute, t.wSecond));
}

QTreeWidgetItem* CCurrent::makeRow(const TaskInfo& task) const {
    auto* row = new ListRow(LIST_CURRENT_TASKS, kNextTimeColumn);
    fillRow(row, task);
    return row;
}

QTreeWidgetItem* CCurrent::rowOf(const QString& tag) const { return m_rows.value(tag, nullptr); }

void CCurrent::OnTasksAdded() {
    QList<QTreeWidgetItem*> added;
    for (const TaskInfo& task : m_host.TakeTasksForPage(true)) {
        if (m_rows.contains(task.tag)) continue;
        QTreeWidgetItem* row = makeRow(task);
        m_rows.insert(task.tag, row);
        added << row;
    }
    m_list->addTopLevelItems(added);
}

void CCurrent::OnRefreshCurrentTasks() {
    // A task the list does not show yet (stored by a dialog, or loaded) gets its row here too.
    QList<QTreeWidgetItem*> added;
    for (const TaskInfo& task : m_host.TakeTasksForPage(false)) {
        if (QTreeWidgetItem* row = rowOf(task.tag)) {
            fillRow(row, task);
            continue;
        }
        QTreeWidgetItem* row = makeRow(task);
        m_rows.insert(task.tag, row);
        added << row;
    }
    m_list->addTopLevelItems(added);
}

void CCurrent::OnDeleteTask(bool removeSelected) {
    if (removeSelected) {
        RemoveSelectedTasks();
        return;
    }
    TaskInfo task;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (m_host.GetTaskByTag(task, it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_rows.erase(it);
    }
}

void CCurrent::RemoveSelectedTasks() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TASK), QString(), MB_OK);
        return;
    }
    if (ZltMessageBox(hwnd(), LoadString(IDS_REMOVE_TASK), LoadString(IDS_INFORMATION), MB_YESNO) != IDYES) return;
    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    for (auto it = selected.crbegin(); it != selected.crend(); ++it) {
        const QString tag = (*it)->text(0);
        TaskInfo task;
        if (m_host.GetTaskByTag(task, tag)) {
            const bool saved =
                task.groupName.isEmpty() ? store.DeleteDeviceTask(tag) : store.DeleteGroupDevice(task.groupName, tag);
            if (!saved) WriteLog(GetAppLog(), LOG_ERROR, "The removal of task %s could not be saved", tag);
            m_host.RemoveTask(tag);
        }
        m_rows.remove(tag);
        delete *it;
    }
}

void CCurrent::OnEditTask() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TASK), QString(), MB_OK);
        return;
    }
    m_host.EditTask(selected.first()->text(0), this);
}

void CCurrent::ShowTaskProperties() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TAG), QString(), MB_OK);
        return;
    }
    if (selected.size() > 1) ZltMessageBox(hwnd(), LoadString(IDS_FIRST_TAG_PROPERTIES), QString(), MB_OK);
    m_host.ShowTaskProperties(selected.first()->text(0), this);
}

void CCurrent::LoadColumnWidths() { loadColumnWidths(m_list, m_profile, kWidthSection, kColumns); }

void CCurrent::OnSaveColumnWidths() { saveColumnWidths(m_list, m_profile, kWidthSection, kColumns); }

void CCurrent::onHeaderClicked(int column) {
    SetSortColumn(LIST_CURRENT_TASKS, column);
    m_largestFirst = !m_largestFirst;
    m_list->sortItems(column, m_largestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CCurrent::showMenu(const QPoint& pos) {
    QMenu menu(this);
    QAction* properties = menu.addAction(QStringLiteral("Properties..."));
    properties->setData(ID_TASK_PROPERTIES);
    if (menu.exec(m_list->viewport()->mapToGlobal(pos)) == properties) ShowTaskProperties();
}

}  // namespace qzsched
