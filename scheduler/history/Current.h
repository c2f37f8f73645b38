// The first page of the main dialog: one row per scheduled task (tag, group, task type, status, frequency, next
// run), kept in step with the application's task list. Its creation makes the stored schedule active. Rows are
// found by tag, never by position, so removals and sorts never point a row at another task.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <span>
#include <vector>

#include "platform/Messages.h"
#include "platform/Registry.h"
#include "scheduler/engine/TaskInfo.h"

class QLabel;
class QTreeView;

namespace qzsched {

class ISchedulerPagesHost;
struct ListColumn;

inline constexpr int IDD_CURRENT = 131;
inline constexpr int IDC_CURRENT_LIST = 1027;
inline constexpr int IDC_CURRENT_STATUS_LINE = 1029;
inline constexpr int ID_TASK_PROPERTIES = 32789;

// The status column's text of a task's status: its times as the long date the other windows show, and a word for a
// task with a run ahead that has no status yet.
QString StatusListText(const QString& status, bool finished);

// The rows of the Current page: what each task shows, in the list's order. A site may schedule a hundred thousand
// tasks, so a row holds only its values; its texts are made when the row is drawn, read or sorted.
class CurrentTaskModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int { TagColumn, GroupColumn, TaskTypeColumn, StatusColumn, FrequencyColumn, NextTimeColumn };
    static constexpr int kColumnCount = 6;

    CurrentTaskModel(std::span<const ListColumn> columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Stable, as the list always sorted: texts by exact character codes, Next Time by its time (none first).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Rows for the tasks not listed yet, at the end; listed ones are left as they are.
    void addTasks(std::vector<ListedTask> tasks);
    // The rows of the tasks take their values; a task not listed yet gets a row at the end.
    void updateTasks(std::vector<ListedTask> tasks);
    // Removes the rows of the tags (those not listed are passed over).
    void removeTags(const QStringList& tags);
    // Removes the rows of the tags when `rows` are their rows (the selection's, say), without looking them up;
    // otherwise as removeTags.
    void removeTagsAt(const QStringList& tags, const std::vector<int>& rows);
    // The row of a tag; -1 when none.
    int rowOf(const QString& tag) const;
    QString tagAt(int row) const;
    QStringList allTags() const;

private:
    using Row = ListedTask;
    static qint64 timeKey(const Row& row);
    QString text(const Row& row, int column) const;
    void append(std::vector<Row> rows);
    // Removes the rows (numbers from the bottom up, each once).
    void removeRows(const std::vector<int>& rows);
    // The same in one pass.
    void removeScattered(const std::vector<int>& rows);
    // The lookup by tag after the rows (from the bottom up) went: their tags out, the rows below them renumbered.
    void forgetRows(const std::vector<int>& rows);
    // More runs of neighbouring rows than this are removed in one pass.
    static constexpr std::size_t kRemovalRunsOneByOne = 8;

    std::vector<Row> m_rows;
    QStringList m_headers;
    // Row numbers by tag, built when first asked for (not at the start's fill: a site's list is shown first), then
    // kept up to date by every change: a removal or a sort of a few rows must not hash every tag again.
    mutable QHash<QString, int> m_byTag;
    mutable bool m_byTagValid = true;
};

class CCurrent : public QWidget {
    Q_OBJECT
public:
    CCurrent(ISchedulerPagesHost& host, zlt::AppProfile& profile, QWidget* parent = nullptr);
    ~CCurrent() override;

    zlt::HWND hwnd() const { return m_handle.hwnd(); }
    QTreeView* list() const { return m_list; }
    CurrentTaskModel* model() const { return m_model; }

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

    // The first cell of the tag's row; invalid when none.
    QModelIndex rowOf(const QString& tag) const;

private:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam);
    // The tags of the selected rows, in the list's order; their row numbers too when asked for.
    QStringList selectedTags(std::vector<int>* rowNumbers = nullptr) const;
    void onHeaderClicked(int column);
    void showMenu(const QPoint& pos);
    void showStatusLine();

    ISchedulerPagesHost& m_host;
    zlt::AppProfile& m_profile;
    CurrentTaskModel* m_model;
    QTreeView* m_list;
    // The whole status of the task in focus, wrapped under the list: its column cuts a long status on a small screen.
    QLabel* m_statusLine;
    bool m_largestFirst = false;
    zlt::WindowHandle m_handle;
};

// The status, frequency and task type texts of a row.
QString TaskTypeText(int taskType);
QString FrequencyText(int frequency);

}  // namespace qzsched
