// Which of the host's devices the scheduler tests and when: the maker's devices the host lists (with a search by
// tag), the "Scheduled Devices" tree of single devices and named groups, and the task settings of the selected
// node. A removal from the tree reaches the schedule store at once; "Create Task" writes the selected node's task.
#pragma once

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include "scheduler/app/TaskScheduleControls.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qzsched {

class ITaskDialogHost;

class CAddScheduleTaskDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_TASK_TYPE = 1005,
        IDC_SEARCH_TEXT = 1006,
        IDC_SEARCH = 1007,
        IDC_FOUND_TAGS = 1009,
        IDC_DEVICE_INFORMATION = 1008,
        IDC_ENABLE_GROUPING = 1080,
        IDC_GROUP_NAME_LABEL = 1050,
        IDC_GROUP_NAME = 1030,
        IDC_CREATE_GROUP = 1082,
        IDC_TAGS_TO_USE = 1039,
        IDC_ADD = 1011,
        IDC_REMOVE = 1012,
        IDC_DELETE_GROUP = 1083,
        IDC_CUSTOMER = 1032,
        IDC_TEST_INFO = 1033,
        IDC_EMAIL = 1101,
        IDC_CREATE_TASK = 1046,
        IDC_CLOSE = 1045,
    };
    enum Strings : unsigned {
        IDS_NO_SEARCH_TEXT = 115,
        IDS_TAG_NOT_FOUND = 116,
        IDS_SELECT_TAG_TO_ADD = 118,
        IDS_SELECT_TO_REMOVE = 119,
        IDS_GROUP_EXISTS = 138,
        IDS_GROUP_NAME_EMPTY = 140,
        IDS_NOT_SAVED = 152,
        IDS_CLOSE_QUESTION = 155,
        IDS_NOT_A_GROUP = 161,
        IDS_SELECT_FOUND_TAG = 183,
        IDS_ROOT_NOT_DELETED = 215,
        IDS_ENABLE_GROUPING = 217,
        IDS_GROUP_CREATED = 219,
        IDS_TASK_DISCARDED = 220,
        IDS_FIRST_TAG_SHOWN = 227,
        IDS_TAGS_COLUMN = 229,
        IDS_ROOT_OR_GROUP = 230,
        IDS_ROOT = 231,
        IDS_EXIT = 232,
    };
    // What a tree item is.
    enum NodeKind : int { ROOT_NODE = 0, GROUP_NODE = 1, DEVICE_NODE = 2 };

    explicit CAddScheduleTaskDlg(ITaskDialogHost& host, QWidget* parent = nullptr);
    ~CAddScheduleTaskDlg() override;

    void OnInitDialog();
    int DoModal();

    // The commands, as the buttons and menus run them.
    void OnSearch();
    void OnAdd();
    void OnRemove();
    void OnCreateGroup();
    void OnDeleteGroup();
    void OnRenameGroup();
    void OnCreateTask();
    void OnDeviceInformation();
    void OnTestInformation();
    void OnCustomerInformation();
    void OnEmailNotification();
    void OnClose();
    // Esc and the window's close box: asks first.
    void reject() override;

    // The tree's pop-up menu with its items enabled for the selected node.
    QMenu* treeMenu();
    QAction* treeMenuAction(int which) const;
    enum TreeMenuItem : int { MENU_CREATE_GROUP = 0, MENU_RENAME = 1, MENU_REMOVE = 2 };

    // The tag of a device item: the text after the first "--", trimmed.
    static QString DeviceTag(const QString& itemText);
    static NodeKind Kind(const QTreeWidgetItem* item);

    TaskScheduleControls& controls() const { return *m_controls; }
    QTreeWidget* foundList() const { return m_found; }
    QTreeWidget* tree() const { return m_tree; }
    QTreeWidgetItem* rootItem() const;
    // The tree item of a group name or of a device tag; null when the tree has none.
    QTreeWidgetItem* findGroupItem(const QString& name) const;
    QTreeWidgetItem* findDeviceItem(const QString& tag) const;
    QStringList foundTexts() const;
    QPushButton* button(int id) const;
    QLineEdit* searchEdit() const { return m_searchText; }
    QLineEdit* groupNameEdit() const { return m_groupName; }
    QCheckBox* groupingBox() const { return m_grouping; }
    bool IsChanged() const { return m_changed; }

private:
    // The settings the change tracking compares.
    struct TaskSettings {
        int output = 0;
        int frequency = 4;
        QString hour;
        QString minute;
        QDate date;
        int mask = 0;
        QString note;
        QString testName;
        int autoGenerateReport = 1;
        friend bool operator==(const TaskSettings&, const TaskSettings&) = default;
    };

    // The tree of the stored tasks, and the found list of the host's devices (protocol "--" tag) not in it.
    void fillTree(const QStringList& devices);
    static QTreeWidgetItem* makeNode(NodeKind kind, const QString& text);
    void addFound(const QString& text);
    // The selected items of the found list, in its order.
    QList<QTreeWidgetItem*> selectedFound() const;
    // Takes the items out of the found list and deletes them.
    void takeFound(const QList<QTreeWidgetItem*>& items);
    bool groupExists(const QString& name, const QTreeWidgetItem* except = nullptr) const;
    void removeGroup(QTreeWidgetItem* group);
    void onSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void onItemChanged(QTreeWidgetItem* item, int column);
    void showNode(QTreeWidgetItem* item);
    void loadDefaults();
    void loadSettings(int output, int frequency, const QString& scheduledTime);
    TaskSettings currentSettings() const;
    void trackChanges();
    // Writes the task of the item; false when a check stopped it or the store did not take it.
    bool createTaskFor(QTreeWidgetItem* item);
    void openSettingsDialog(bool email);
    void selectItem(QTreeWidgetItem* item);

    ITaskDialogHost& m_host;
    QComboBox* m_taskType;
    QLineEdit* m_searchText;
    QTreeWidget* m_found;
    QCheckBox* m_grouping;
    QLineEdit* m_groupName;
    QTreeWidget* m_tree;
    TaskScheduleControls* m_controls;
    QMenu* m_addMenu;
    QMenu* m_treeMenu;
    QAction* m_treeActions[3]{};
    bool m_foundAscending = false;

    QString m_note;
    QString m_testName;
    int m_autoGenerateReport = 1;
    int m_storedTaskType = 0;  // the task type of the node shown
    TaskSettings m_loaded;
    bool m_changed = false;
    bool m_loading = false;
    bool m_selecting = false;
};

}  // namespace qzsched
