// The first page of the main dialog: one row per scheduled task (tag, group, task type, status, frequency, next
// run), kept in step with the application's task list. Its creation makes the stored schedule active. Rows are
// found by tag, never by position, so removals and sorts never point a row at another task.
#pragma once

#include <QHash>
#include <QWidget>
#include <memory>

#include "platform/Messages.h"
#include "platform/Registry.h"
#include "scheduler/engine/TaskInfo.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace qzsched {

class ISchedulerPagesHost;

inline constexpr int IDD_CURRENT = 131;
inline constexpr int IDC_CURRENT_LIST = 1027;
inline constexpr int ID_TASK_PROPERTIES = 32789;

class CCurrent : public QWidget {
    Q_OBJECT
public:
    CCurrent(ISchedulerPagesHost& host, zlt::AppProfile& profile, QWidget* parent = nullptr);
    ~CCurrent() override;

    zlt::HWND hwnd() const { return m_handle.hwnd(); }
    QTreeWidget* list() const { return m_list; }

    // Loads the stored schedule into the task list and lists every task.
    void OnInitDialog();
    void OnTasksAdded();
    void OnRefreshCurrentTasks();
    // removeSelected: the selected rows after the question; else the rows whose task is gone.
    void OnDeleteTask(bool removeSelected);
    void RemoveSelectedTasks();
    void OnEditTask();
    void ShowTaskProperties();
    void LoadColumnWidths();
    void OnSaveColumnWidths();

    // The row of a tag; null when none.
    QTreeWidgetItem* rowOf(const QString& tag) const;

private:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam);
    void fillRow(QTreeWidgetItem* row, const TaskInfo& task) const;
    QTreeWidgetItem* makeRow(const TaskInfo& task) const;
    void onHeaderClicked(int column);
    void showMenu(const QPoint& pos);

    ISchedulerPagesHost& m_host;
    zlt::AppProfile& m_profile;
    QTreeWidget* m_list;
    bool m_largestFirst = false;
    QHash<QString, QTreeWidgetItem*> m_rows;  // by tag
    zlt::WindowHandle m_handle;
};

// The status, frequency and task type texts of a row.
QString TaskTypeText(int taskType);
QString FrequencyText(int frequency);

}  // namespace qzsched
