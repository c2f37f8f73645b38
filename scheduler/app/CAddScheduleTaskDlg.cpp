/*
 * Lets the user pick devices from a found list, sort them into a tree of groups and single
 * devices, and write a scheduled task for the selected tree node. A device sits either in the
 * found list or in the tree; adding and removing move it across. Selecting a node loads its stored
 * settings into the shared controls and keeps a snapshot, and later edits are compared with that
 * snapshot to decide whether there is something to save. The tree may run ahead of the store: new
 * groups and added devices are stored only when their task is created. DoModal has to fill the
 * lists before the dialog is used.
 */
#include "scheduler/app/CAddScheduleTaskDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/app/CCustomerInfoDlg.h"
#include "scheduler/app/CEmailNotificationDlg.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/TaskDialogHost.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"

namespace qzsched {

namespace {

using namespace zlt;

// A group item's name as the store knows it (a label edit changes the text first).
constexpr int kStoredNameRole = Qt::UserRole + 1;
// A group item's name before a label edit, to go back to when the new one is refused.
constexpr int kTreeNameRole = Qt::UserRole + 2;

int info(unsigned id) { return SchedulerMessage(0, id, MB_OK | MB_ICONINFORMATION); }

// Auto-default is turned off because a push button in a QDialog has it on by default, and Enter in
// the search or group name field would then press one of the buttons. The id is what button()
// later finds the widget by.
QPushButton* makeButton(QWidget* parent, int id, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    SetDlgCtrlID(b, id);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Builds the widgets, menus and connections only; the device lists and start values come from
// OnInitDialog. Widgets are created with a parent, so Qt deletes them with the dialog.
CAddScheduleTaskDlg::CAddScheduleTaskDlg(ITaskDialogHost& host, QWidget* parent)
    : QDialog(parent),
      m_host(host),
      m_taskType(new QComboBox(this)),
      m_searchText(new QLineEdit(this)),
      m_found(new QTreeWidget(this)),
      m_grouping(new QCheckBox(QStringLiteral("Enable Grouping"), this)),
      m_groupName(new QLineEdit(this)),
      m_tree(new QTreeWidget(this)),
      m_controls(new TaskScheduleControls(this)),
      m_addMenu(new QMenu(this)),
      m_treeMenu(new QMenu(this)) {
    setWindowTitle(QStringLiteral("Add Task "));
    setProperty(kHelpIdProperty, 129);  // the help page of the dialog
    SetDlgCtrlID(m_taskType, IDC_TASK_TYPE);
    SetDlgCtrlID(m_searchText, IDC_SEARCH_TEXT);
    SetDlgCtrlID(m_found, IDC_FOUND_TAGS);
    SetDlgCtrlID(m_grouping, IDC_ENABLE_GROUPING);
    SetDlgCtrlID(m_groupName, IDC_GROUP_NAME);
    SetDlgCtrlID(m_tree, IDC_TAGS_TO_USE);

    m_taskType->addItem(QStringLiteral("Structural Integrity Test"));
    m_found->setColumnCount(1);
    m_found->setRootIsDecorated(false);
    m_found->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_found->setContextMenuPolicy(Qt::CustomContextMenu);
    // The header emits sectionClicked only while its sections are clickable, and the sort
    // connection below depends on that signal.
    m_found->header()->setSectionsClickable(true);
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The edit key starts a label edit only on items flagged editable, and only group nodes get
    // that flag. OnRenameGroup opens the same editor from the menu, and both ways end in
    // onItemChanged.
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Eight rows of each list stay in view whatever the settings below them show.
    const int eightRows = 8 * (fontMetrics().height() + 4) + 2 * m_tree->frameWidth();
    m_found->setMinimumHeight(eightRows + m_found->header()->sizeHint().height());
    m_tree->setMinimumHeight(eightRows);

    auto* groupLabel = new QLabel(QStringLiteral("Group Name"), this);
    SetDlgCtrlID(groupLabel, IDC_GROUP_NAME_LABEL);

    // Left: the host's devices; middle: the arrows; right: the tree; below: the task settings.
    auto* foundBox = new QGroupBox(QStringLiteral("KRV Tags Found"), this);
    auto* foundLayout = new QGridLayout(foundBox);
    foundLayout->addWidget(new QLabel(QStringLiteral("Task Type"), foundBox), 0, 0);
    foundLayout->addWidget(m_taskType, 0, 1);
    foundLayout->addWidget(new QLabel(QStringLiteral("KRV Tag or Partial Tag"), foundBox), 1, 0);
    foundLayout->addWidget(m_searchText, 1, 1);
    foundLayout->addWidget(makeButton(this, IDC_SEARCH, "Search KRV Tags Found"), 2, 1);
    foundLayout->addWidget(m_found, 3, 0, 1, 2);
    foundLayout->addWidget(makeButton(this, IDC_DEVICE_INFORMATION, "Device Information"), 4, 1);

    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(makeButton(this, IDC_ADD, ">>"));
    arrows->addWidget(makeButton(this, IDC_REMOVE, "<<"));
    arrows->addStretch();

    auto* treeBox = new QGroupBox(QStringLiteral("KRV Tags To Use"), this);
    auto* treeLayout = new QGridLayout(treeBox);
    treeLayout->addWidget(m_grouping, 0, 0, 1, 2);
    treeLayout->addWidget(groupLabel, 1, 0);
    treeLayout->addWidget(m_groupName, 1, 1);
    treeLayout->addWidget(makeButton(this, IDC_CREATE_GROUP, "Create Group"), 2, 1);
    treeLayout->addWidget(m_tree, 3, 0, 1, 2);
    treeLayout->addWidget(makeButton(this, IDC_DELETE_GROUP, "Delete Group"), 4, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(foundBox);
    top->addLayout(arrows);
    top->addWidget(treeBox);

    auto* options = new QHBoxLayout;
    options->addWidget(makeButton(this, IDC_CUSTOMER, "Customer Information (Optional)"));
    options->addWidget(makeButton(this, IDC_TEST_INFO, " Task/Test Info (Optional)"));
    options->addWidget(makeButton(this, IDC_EMAIL, "Email Notification (Optional)"));

    auto* settings = new QHBoxLayout;
    settings->addWidget(m_controls->testPropertiesBox());
    settings->addWidget(m_controls->frequencyBox());

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(makeButton(this, IDC_CREATE_TASK, "Create Task"));
    bottom->addWidget(makeButton(this, IDC_CLOSE, "Close"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(options);
    layout->addLayout(settings);
    layout->addLayout(bottom);

    m_addMenu->addAction(QStringLiteral("Add"), this, &CAddScheduleTaskDlg::OnAdd);
    // The actions are stored by their MENU_ index so that treeMenu can enable or disable them for
    // the selected node before each popup.
    m_treeActions[MENU_CREATE_GROUP] =
        m_treeMenu->addAction(QStringLiteral("Create Group"), this, &CAddScheduleTaskDlg::OnCreateGroup);
    m_treeActions[MENU_RENAME] =
        m_treeMenu->addAction(QStringLiteral("Rename"), this, &CAddScheduleTaskDlg::OnRenameGroup);
    m_treeActions[MENU_REMOVE] = m_treeMenu->addAction(QStringLiteral("Remove"), this, &CAddScheduleTaskDlg::OnRemove);

    // Ties each button id to its handler. The loop looks the buttons up by id and connects the
    // result, so it has to stay after the last makeButton call, and a new id here needs a button
    // made above.
    const std::pair<int, void (CAddScheduleTaskDlg::*)()> commands[] = {
        {IDC_SEARCH, &CAddScheduleTaskDlg::OnSearch},
        {IDC_ADD, &CAddScheduleTaskDlg::OnAdd},
        {IDC_REMOVE, &CAddScheduleTaskDlg::OnRemove},
        {IDC_CREATE_GROUP, &CAddScheduleTaskDlg::OnCreateGroup},
        {IDC_DELETE_GROUP, &CAddScheduleTaskDlg::OnDeleteGroup},
        {IDC_CREATE_TASK, &CAddScheduleTaskDlg::OnCreateTask},
        {IDC_DEVICE_INFORMATION, &CAddScheduleTaskDlg::OnDeviceInformation},
        {IDC_TEST_INFO, &CAddScheduleTaskDlg::OnTestInformation},
        {IDC_CUSTOMER, &CAddScheduleTaskDlg::OnCustomerInformation},
        {IDC_EMAIL, &CAddScheduleTaskDlg::OnEmailNotification},
        {IDC_CLOSE, &CAddScheduleTaskDlg::OnClose},
    };
    for (const auto& [id, handler] : commands) connect(button(id), &QPushButton::clicked, this, handler);

    connect(m_grouping, &QCheckBox::toggled, this, [this](bool on) {
        EnableDlgItems(this, on, {IDC_GROUP_NAME_LABEL, IDC_GROUP_NAME, IDC_CREATE_GROUP});
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CAddScheduleTaskDlg::onSelectionChanged);
    // This signal comes for a change of any role or of the flags, not only for a finished label
    // edit, so the handler compares names to tell a rename from the rest.
    connect(m_tree, &QTreeWidget::itemChanged, this, &CAddScheduleTaskDlg::onItemChanged);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this] { treeMenu()->popup(QCursor::pos()); });
    connect(m_found, &QWidget::customContextMenuRequested, this, [this] {
        if (!m_found->selectedItems().isEmpty()) m_addMenu->popup(QCursor::pos());
    });
    // The order flips first and is then applied, so each click on the header reverses the list.
    // The list is not kept sorted: a device returned to it later is appended at the end until the
    // next click.
    connect(m_found->header(), &QHeaderView::sectionClicked, this, [this] {
        m_foundAscending = !m_foundAscending;
        m_found->sortItems(0, m_foundAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    });
    connect(m_controls, &TaskScheduleControls::changed, this, &CAddScheduleTaskDlg::trackChanges);
}

CAddScheduleTaskDlg::~CAddScheduleTaskDlg() = default;

// Gives null for an id with no push button behind it. Callers use the result unchecked, so they
// may pass only ids created in the constructor.
QPushButton* CAddScheduleTaskDlg::button(int id) const { return qobject_cast<QPushButton*>(findChildById(this, id)); }

// Cuts the protocol prefix off an item's text at the first double dash: "P--FT-101" has it at
// index 1, so the text from index 3, "FT-101", is the tag. A later double dash stays in the tag,
// and a text without one is returned whole, trimmed.
QString CAddScheduleTaskDlg::DeviceTag(const QString& itemText) {
    const qsizetype dashes = itemText.indexOf(QLatin1String("--"));
    return (dashes < 0 ? itemText : itemText.mid(dashes + 2)).trimmed();
}

// Reads the kind back from the item type set by makeNode. Null and items of a plain type count as
// ROOT_NODE, so callers that must tell "nothing selected" from the root have to test the pointer
// themselves.
CAddScheduleTaskDlg::NodeKind CAddScheduleTaskDlg::Kind(const QTreeWidgetItem* item) {
    return item && item->type() >= QTreeWidgetItem::UserType
               ? static_cast<NodeKind>(item->type() - QTreeWidgetItem::UserType)
               : ROOT_NODE;
}

// Null until fillTree has run, because the constructor leaves the tree empty.
QTreeWidgetItem* CAddScheduleTaskDlg::rootItem() const { return m_tree->topLevelItem(0); }

// Resets the controls and rebuilds both lists from the host and the store. The tree has to be
// filled before the root can be selected and shown.
void CAddScheduleTaskDlg::OnInitDialog() {
    m_controls->setFrequency(RunOnce);
    m_controls->setOutputBehavior(0);
    m_controls->setTimeToNow();
    m_controls->setPickedDate(Clock::instance().currentDateTimeLocal().date());
    m_found->setHeaderLabels({SchedulerText(IDS_TAGS_COLUMN)});
    fillTree(m_host.GetTarsellDevices());
    m_taskType->setCurrentIndex(0);
    // The list holds a single task type, so there is nothing to choose.
    m_taskType->setEnabled(false);
    m_grouping->setChecked(true);
    // Done by hand because toggled is emitted only when the check state changes; if the box was
    // already checked, the line above sends no signal.
    EnableDlgItems(this, true, {IDC_GROUP_NAME_LABEL, IDC_GROUP_NAME, IDC_CREATE_GROUP});
    m_found->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    selectItem(rootItem());
    showNode(rootItem());
}

// Use this rather than exec() alone: without OnInitDialog the tree has no root, and OnCreateGroup
// adds its node to the root without checking for null.
int CAddScheduleTaskDlg::DoModal() {
    OnInitDialog();
    return exec();
}

// Puts the stored groups, then the stored single devices, under a new root, and lists the host's
// remaining devices as found. Nodes not yet written to the store are lost, since the old tree is
// cleared.
void CAddScheduleTaskDlg::fillTree(const QStringList& devices) {
    // Without the block, setting the stored name on a group already in the tree would reach
    // onItemChanged while the tree name is still empty, and that would be handled as a rename from
    // an empty name.
    const QSignalBlocker block(m_tree);
    m_tree->clear();
    m_found->clear();
    QTreeWidgetItem* root = makeNode(ROOT_NODE, SchedulerText(IDS_ROOT));
    m_tree->addTopLevelItem(root);
    // A site may schedule a hundred thousand devices: the items are made first and handed to each list at once, and
    // the scheduled ones are left out of the found list by a lookup rather than a search of it per device.
    QSet<QString> scheduled;
    const auto text = [](const CScheduleDeviceTaskInfo::ScheduledDevice& d) {
        return d.protocol + QLatin1String("--") + d.tag;
    };
    const CScheduleDeviceTaskInfo::ScheduledDevices stored =
        CScheduleDeviceTaskInfo(m_host.GetScheduleDocument()).GetScheduledDevices();
    for (const CScheduleDeviceTaskInfo::ScheduledGroup& g : stored.groups) {
        QTreeWidgetItem* group = makeNode(GROUP_NODE, g.name);
        root->addChild(group);
        // Both names start equal for a stored group. A non-empty stored name is what marks a group
        // as present in the store for the methods below.
        group->setData(0, kStoredNameRole, g.name);
        group->setData(0, kTreeNameRole, g.name);
        group->setFlags(group->flags() | Qt::ItemIsEditable);
        QList<QTreeWidgetItem*> members;
        for (const CScheduleDeviceTaskInfo::ScheduledDevice& d : g.members) {
            members << makeNode(DEVICE_NODE, text(d));
            scheduled.insert(members.back()->text(0));
        }
        group->addChildren(members);
    }
    QList<QTreeWidgetItem*> singles;
    for (const CScheduleDeviceTaskInfo::ScheduledDevice& d : stored.singles) {
        singles << makeNode(DEVICE_NODE, text(d));
        scheduled.insert(singles.back()->text(0));
    }
    root->addChildren(singles);
    QList<QTreeWidgetItem*> found;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // The lookup compares the whole "protocol--tag" text, so the host's entries must have the
        // same form as the tree's to be left out. The numbers keep their gaps: of three devices
        // with the second one scheduled, the others are numbered 0 and 2.
        if (scheduled.contains(devices[i])) continue;
        auto* item = new QTreeWidgetItem({devices[i]});
        // The device's place in the host's list, as each item is numbered when it is added.
        item->setData(0, kListItemDataRole, static_cast<int>(i));
        found << item;
    }
    m_found->addTopLevelItems(found);
    // Expanded one by one: the view's expandAll lays out every item of a long tree at once.
    root->setExpanded(true);
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->childCount() > 0) root->child(i)->setExpanded(true);
}

QTreeWidgetItem* CAddScheduleTaskDlg::makeNode(NodeKind kind, const QString& text) {
    // The kind as the item's type: a tree of a hundred thousand devices holds no extra value for each.
    auto* item = new QTreeWidgetItem(int(QTreeWidgetItem::UserType) + int(kind));
    item->setText(0, text);
    return item;
}

// Appends a device that has left the tree. Its number is its position at the end of the list now,
// not its former place in the host's list.
void CAddScheduleTaskDlg::addFound(const QString& text) {
    auto* item = new QTreeWidgetItem(m_found, {text});
    item->setData(0, kListItemDataRole, m_found->topLevelItemCount() - 1);
}

QStringList CAddScheduleTaskDlg::foundTexts() const {
    QStringList texts;
    for (int i = 0; i < m_found->topLevelItemCount(); ++i) texts << m_found->topLevelItem(i)->text(0);
    return texts;
}

// Looks only at the root's direct children, where groups live, and compares the shown name
// exactly, including case. Null when there is no match or no root yet.
QTreeWidgetItem* CAddScheduleTaskDlg::findGroupItem(const QString& name) const {
    QTreeWidgetItem* root = rootItem();
    for (int i = 0; root && i < root->childCount(); ++i)
        if (Kind(root->child(i)) == GROUP_NODE && root->child(i)->text(0) == name) return root->child(i);
    return nullptr;
}

// Searches the whole tree, group members included, by tag without the protocol. The first match in
// tree order wins.
QTreeWidgetItem* CAddScheduleTaskDlg::findDeviceItem(const QString& tag) const {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if (Kind(*it) == DEVICE_NODE && DeviceTag((*it)->text(0)) == tag) return *it;
    return nullptr;
}

// Checks the names shown in the tree, so a group that was created but not stored also counts.
// During a rename the edited item already carries the new name and is passed as the exception,
// otherwise it would clash with itself.
bool CAddScheduleTaskDlg::groupExists(const QString& name, const QTreeWidgetItem* except) const {
    QTreeWidgetItem* root = rootItem();
    for (int i = 0; root && i < root->childCount(); ++i) {
        const QTreeWidgetItem* item = root->child(i);
        if (item != except && Kind(item) == GROUP_NODE && item->text(0) == name) return true;
    }
    return false;
}

// Changing the current item runs onSelectionChanged, which may ask about unsaved settings and then
// reloads the controls. Selecting the item that is already current does not, so callers cannot
// count on a reload.
void CAddScheduleTaskDlg::selectItem(QTreeWidgetItem* item) {
    m_tree->setCurrentItem(item);
    if (item) item->setSelected(true);
}

// ---- the found list ----------------------------------------------------------------------------------------

void CAddScheduleTaskDlg::OnSearch() {
    const QString text = m_searchText->text();
    // The old selection goes before the text is checked, so a search with an empty field also
    // leaves nothing selected.
    m_found->clearSelection();
    if (text.isEmpty()) {
        info(IDS_NO_SEARCH_TEXT);
        return;
    }
    // The matches are selected at once, neighbours as one range: selecting a plant area's ten thousand tags one by
    // one would merge each into the selection so far. The last match is the current one, scrolled to.
    QItemSelection matches;
    int last = -1;
    const int count = m_found->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        if (!m_found->topLevelItem(i)->text(0).contains(text, Qt::CaseSensitive)) continue;
        // Extends the match to a run of neighbours. With matches in rows 1, 2 and 4 the ranges are
        // 1 to 2 and 4 to 4, and the last match is 4. Setting the index to the end of the run lets
        // the loop go on with the row after it.
        int end = i;
        while (end + 1 < count && m_found->topLevelItem(end + 1)->text(0).contains(text, Qt::CaseSensitive)) ++end;
        QAbstractItemModel* model = m_found->model();
        matches.select(model->index(i, 0), model->index(end, 0));
        last = end;
        i = end;
    }
    if (last >= 0) {
        QItemSelectionModel* selection = m_found->selectionModel();
        selection->select(matches, QItemSelectionModel::Select);
        // NoUpdate moves the current row without touching the selection; a selecting flag here
        // could replace the matches just selected.
        selection->setCurrentIndex(m_found->model()->index(last, 0), QItemSelectionModel::NoUpdate);
        m_found->scrollToItem(m_found->topLevelItem(last));
        return;
    }
    // A tag with a task is in the tree, no longer among the tags found: the search says where it went.
    QStringList scheduled;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if (Kind(*it) == DEVICE_NODE && (*it)->text(0).contains(text, Qt::CaseSensitive))
            scheduled << DeviceTag((*it)->text(0));
    if (scheduled.isEmpty()) {
        info(IDS_TAG_NOT_FOUND);
        return;
    }
    // At most five tags are named. Seven matches give five names followed by ", ...", while
    // exactly five are listed without the dots.
    constexpr int kNamed = 5;
    QString named = QStringList(scheduled.mid(0, kNamed)).join(QStringLiteral(", "));
    if (scheduled.size() > kNamed) named += QStringLiteral(", ...");
    ZltMessageBox(0,
                  QStringLiteral("Already scheduled: %1. A KRV tag that has a task is not listed among the tags "
                                 "found.")
                      .arg(named),
                  QString(), MB_OK | MB_ICONINFORMATION);
}

// Walks the rows from the top so that the result follows the order on screen; OnAdd and
// OnDeviceInformation rely on this for the order of added nodes and for which tag is first.
QList<QTreeWidgetItem*> CAddScheduleTaskDlg::selectedFound() const {
    QList<QTreeWidgetItem*> selected;
    for (int i = 0; i < m_found->topLevelItemCount(); ++i)
        if (m_found->topLevelItem(i)->isSelected()) selected << m_found->topLevelItem(i);
    return selected;
}

// Removes the items from the found list and deletes them, so the caller's pointers are dead
// afterwards and their texts must be read before the call.
void CAddScheduleTaskDlg::takeFound(const QList<QTreeWidgetItem*>& items) {
    if (items.size() < 2) {
        // Deleting an item also takes it out of its tree widget, so a single one needs no separate
        // removal step.
        qDeleteAll(items);
        return;
    }
    // Many items leave the list in one step: the list is taken out whole and the rest put back, rather than each
    // item's removal moving the rows after it.
    const QSet<QTreeWidgetItem*> going(items.begin(), items.end());
    // takeChildren hands over ownership of the items: those kept go back to the list in their old
    // order, and the others are deleted below once they belong to no list.
    QList<QTreeWidgetItem*> all = m_found->invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem*> kept;
    kept.reserve(all.size() - items.size());
    for (QTreeWidgetItem* item : all)
        if (!going.contains(item)) kept << item;
    m_found->addTopLevelItems(kept);
    qDeleteAll(items);
}

void CAddScheduleTaskDlg::OnDeviceInformation() {
    const QList<QTreeWidgetItem*> selected = selectedFound();
    if (selected.isEmpty()) {
        info(IDS_SELECT_FOUND_TAG);
        return;
    }
    // Several selected tags are not refused: after the notice, the topmost one is shown.
    if (selected.size() > 1) info(IDS_FIRST_TAG_SHOWN);
    m_host.ShowTagInfo(DeviceTag(selected.front()->text(0)), this);
}

// ---- tree changes ------------------------------------------------------------------------------------------

void CAddScheduleTaskDlg::OnAdd() {
    const QList<QTreeWidgetItem*> selected = selectedFound();
    if (selected.isEmpty()) {
        info(IDS_SELECT_TAG_TO_ADD);
        return;
    }
    // Devices go under the current tree node, which must be the root or a group, since a device
    // holds no children.
    QTreeWidgetItem* target = m_tree->currentItem();
    if (!target || Kind(target) == DEVICE_NODE) {
        info(IDS_ROOT_OR_GROUP);
        return;
    }
    // In the found list's order, all in one step.
    QList<QTreeWidgetItem*> added;
    added.reserve(selected.size());
    // The texts are copied into new nodes before takeFound deletes the found items. Only the tree
    // changes here; nothing is written to the store until a task is created.
    for (QTreeWidgetItem* found : selected) added << makeNode(DEVICE_NODE, found->text(0));
    takeFound(selected);
    target->addChildren(added);
    target->setExpanded(true);
    // The target is already the current item, so no selection change reloads the controls. That is
    // why the buttons are set directly below.
    selectItem(target);
    // The root holds no task of its own: the user picks one of the devices added to it.
    button(IDC_CREATE_TASK)->setEnabled(Kind(target) != ROOT_NODE);
    button(IDC_ADD)->setEnabled(true);
    m_autoGenerateReport = 1;
}

// Deletes the group's task from the store, returns its devices to the found list and has the host
// drop each task. Callers clear m_changed first, because deleting the node can move the selection
// and would otherwise bring up the question about unsaved settings.
void CAddScheduleTaskDlg::removeGroup(QTreeWidgetItem* group) {
    const QString name = group->data(0, kStoredNameRole).toString();
    // The store is asked by the name it knows. A group that was never stored has no such name, and
    // its shown text is used instead.
    CScheduleDeviceTaskInfo(m_host.GetScheduleDocument()).DeleteGroupTask(name.isEmpty() ? group->text(0) : name);
    // Taking child 0 moves the next one up, so the loop runs until the group is empty. takeChild
    // also passes ownership here, hence the delete once the text has been used.
    while (group->childCount() > 0) {
        QTreeWidgetItem* device = group->takeChild(0);
        addFound(device->text(0));
        m_host.RemoveTask(DeviceTag(device->text(0)));
        delete device;
    }
    // Sent once after the last device rather than once per device.
    m_host.TasksRemoved();
    delete group;
}

// Takes the selected group or device out of the tree and the store. Groups need grouping to be
// enabled; a single device or a group member can be removed without it.
void CAddScheduleTaskDlg::OnRemove() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item || Kind(item) == ROOT_NODE) {
        info(IDS_SELECT_TO_REMOVE);
        return;
    }
    m_changed = false;  // the node's unsaved settings go with it
    if (Kind(item) == GROUP_NODE) {
        if (!m_grouping->isChecked()) {
            info(IDS_ENABLE_GROUPING);
            return;
        }
        removeGroup(item);
        return;
    }
    // The tag and the parent are read now because the item is deleted before the host is told.
    const QString tag = DeviceTag(item->text(0));
    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    QTreeWidgetItem* parent = item->parent();
    // A member is removed from its group under the group's stored name, or its shown name if it
    // has none; a device directly under the root has a task of its own to delete.
    if (Kind(parent) == GROUP_NODE)
        store.DeleteGroupDevice(parent->data(0, kStoredNameRole).toString().isEmpty()
                                    ? parent->text(0)
                                    : parent->data(0, kStoredNameRole).toString(),
                                tag);
    else
        store.DeleteDeviceTask(tag);
    addFound(item->text(0));
    delete item;
    m_host.RemoveTask(tag);
    m_host.TasksRemoved();
}

void CAddScheduleTaskDlg::OnCreateGroup() {
    const QString name = m_groupName->text();
    if (name.isEmpty() || groupExists(name)) {
        info(name.isEmpty() ? IDS_GROUP_NAME_EMPTY : IDS_GROUP_EXISTS);
        button(IDC_CREATE_TASK)->setEnabled(false);
        return;
    }
    // The group exists only in the tree for now. Its stored name stays empty until createTaskFor
    // writes it, and the other methods take that as "not stored".
    QTreeWidgetItem* group = makeNode(GROUP_NODE, name);
    rootItem()->addChild(group);
    // This has to be the first change after the node joins the tree: onItemChanged then finds both
    // names equal and returns. Setting the flags first would look like a rename from an empty
    // name.
    group->setData(0, kTreeNameRole, name);
    group->setFlags(group->flags() | Qt::ItemIsEditable);
    rootItem()->setExpanded(true);
    selectItem(group);
    button(IDC_CREATE_TASK)->setEnabled(true);
    info(IDS_GROUP_CREATED);
}

void CAddScheduleTaskDlg::OnDeleteGroup() {
    QTreeWidgetItem* item = m_tree->currentItem();
    switch (Kind(item)) {
        case ROOT_NODE:
            // Kind also answers ROOT_NODE for null, so the pointer decides between "the root
            // cannot be deleted" and "select something first".
            info(item ? IDS_ROOT_NOT_DELETED : IDS_SELECT_TO_REMOVE);
            return;
        case DEVICE_NODE:
            info(IDS_NOT_A_GROUP);
            return;
        case GROUP_NODE:
            if (!m_grouping->isChecked()) {
                info(IDS_ENABLE_GROUPING);
                return;
            }
            m_changed = false;
            removeGroup(item);
            return;
    }
}

void CAddScheduleTaskDlg::OnRenameGroup() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (Kind(item) != GROUP_NODE) return;
    // No task can be created under a name still being edited. The edit itself ends in
    // onItemChanged, which accepts or reverts the new name.
    button(IDC_CREATE_TASK)->setEnabled(false);
    m_tree->editItem(item, 0);
}

// Finishes a label edit. The item's text is already the new name when this runs, and kTreeNameRole
// still holds the old one to go back to. The new name is recorded there only after the checks and
// the store have accepted it.
void CAddScheduleTaskDlg::onItemChanged(QTreeWidgetItem* item, int) {
    if (Kind(item) != GROUP_NODE) return;
    const QString oldName = item->data(0, kTreeNameRole).toString();
    const QString newName = item->text(0);
    if (newName == oldName) return;
    // The changes below would call this method again. Setting the stored name, for instance,
    // happens while the tree name is still the old one, so it would start a second rename.
    const QSignalBlocker block(m_tree);
    if (groupExists(newName, item) || newName.isEmpty() || !m_grouping->isChecked()) {
        // Only a duplicate name gets a message; an empty name, or a rename with grouping switched
        // off, is reverted silently.
        if (groupExists(newName, item)) info(IDS_GROUP_EXISTS);
        item->setText(0, oldName);
        return;
    }
    const QString stored = item->data(0, kStoredNameRole).toString();
    // A group that is not stored yet is renamed in the tree alone; there is nothing to rename in
    // the store.
    if (!stored.isEmpty()) {
        CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
        // The store goes first. If it refuses, the old text returns and the email and customer
        // settings keep the old group name, so the three stay in step.
        if (!store.RenameGroup(newName, stored)) {
            item->setText(0, oldName);
            return;
        }
        item->setData(0, kStoredNameRole, newName);
        m_host.GetEmailAccountInfo().RenameGroup(stored, newName);
        m_host.GetCustomerInfo().RenameGroup(stored, newName);
        m_host.TasksAdded();
    }
    item->setData(0, kTreeNameRole, newName);
    if (m_tree->currentItem() == item) m_groupName->setText(newName);
}

// Enables each action, then switches off those that do not fit the selected node, so nothing is
// left over from the previous popup. With no node selected the menu is that of the root. Remove
// stays available for a device whatever the grouping box says, as in OnRemove.
QMenu* CAddScheduleTaskDlg::treeMenu() {
    for (QAction* a : m_treeActions) a->setEnabled(true);
    QTreeWidgetItem* item = m_tree->currentItem();
    const bool grouping = m_grouping->isChecked();
    switch (Kind(item)) {
        case ROOT_NODE:
            m_treeActions[MENU_REMOVE]->setEnabled(false);
            m_treeActions[MENU_RENAME]->setEnabled(false);
            m_treeActions[MENU_CREATE_GROUP]->setEnabled(grouping);
            break;
        case GROUP_NODE:
            m_treeActions[MENU_CREATE_GROUP]->setEnabled(false);
            m_treeActions[MENU_RENAME]->setEnabled(grouping);
            m_treeActions[MENU_REMOVE]->setEnabled(grouping);
            break;
        case DEVICE_NODE:
            m_treeActions[MENU_CREATE_GROUP]->setEnabled(false);
            m_treeActions[MENU_RENAME]->setEnabled(false);
            break;
    }
    return m_treeMenu;
}

QAction* CAddScheduleTaskDlg::treeMenuAction(int which) const { return m_treeActions[which]; }

// ---- the selected node's task ------------------------------------------------------------------------------

void CAddScheduleTaskDlg::onSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // The selection changes made further down call this method again; they are ignored so that the
    // controls keep the previous node's settings until they are written.
    if (m_selecting) return;
    if (m_changed && previous) {
        // Cleared before the question, so that the same edits are not asked about twice. Cancel
        // discards them: the method goes on to show the new node, which reloads the controls.
        m_changed = false;
        if (SchedulerMessage(0, IDS_NOT_SAVED, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK) {
            // The settings shown belong to the previous node: written for it, then on to the new selection.
            m_selecting = true;
            m_tree->setCurrentItem(previous);
            const bool written = createTaskFor(previous);
            if (!written) {
                // A check stopped it: the user stays on the node whose settings are not written.
                m_changed = true;
                m_selecting = false;
                return;
            }
            m_tree->setCurrentItem(current);
            m_selecting = false;
        }
    }
    showNode(current);
}

// Loads a node into the shared controls: defaults first, then the stored task if there is one, and
// last the snapshot that later edits are compared with. It also sets the buttons to what the kind
// of node allows.
void CAddScheduleTaskDlg::showNode(QTreeWidgetItem* item) {
    const NodeKind kind = Kind(item);
    button(IDC_REMOVE)->setEnabled(kind != ROOT_NODE);
    button(IDC_ADD)->setEnabled(kind != DEVICE_NODE);
    m_groupName->setText(kind == GROUP_NODE ? item->text(0) : QString());
    m_controls->setOutputControlsEnabled(kind != ROOT_NODE);
    // A group member runs on its group's schedule, so only a group or a device directly under the
    // root can have its schedule edited.
    m_controls->setScheduleControlsEnabled(kind == GROUP_NODE ||
                                           (kind == DEVICE_NODE && Kind(item->parent()) == ROOT_NODE));

    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    bool stored = false;
    // Loaded for every node, so one without a stored task does not show the settings of the node
    // selected before it.
    loadDefaults();
    if (kind == GROUP_NODE) {
        const QString name = item->data(0, kStoredNameRole).toString();
        // Has to be set before loadSettings, which checks it to replace output 2 by 0. The device
        // branch does the same with the answer for its own tag.
        m_controls->setContinueMeasuringShown(false);
        if (!name.isEmpty() && !store.IsNewGroup(name)) {
            const GroupTaskInfo task = store.GetGroupTaskInfo(name);
            loadSettings(task.deviceOutput, task.frequency, task.scheduledTime);
            m_note = task.note;
            m_testName = task.testName;
            m_autoGenerateReport = task.autoGenerateReport;
            // No control here edits the task type, so it is kept aside and written back unchanged
            // by createTaskFor.
            m_storedTaskType = task.taskType;
            stored = true;
        }
    } else if (kind == DEVICE_NODE) {
        const QString tag = DeviceTag(item->text(0));
        m_controls->setContinueMeasuringShown(m_host.IsDeviceRevisionSupported(tag));
        if (!store.IsNewDevice(tag)) {
            const QTreeWidgetItem* parent = item->parent();
            const bool member = Kind(parent) == GROUP_NODE;
            const TaskInfo task =
                member ? store.GetGroupDeviceTaskInfo(parent->text(0), tag) : store.GetDeviceTaskInfo(tag);
            if (member) {
                // A member shows its group's schedule (in the disabled controls) with its own output and definition.
                const GroupTaskInfo group = store.GetGroupTaskInfo(parent->text(0));
                loadSettings(task.deviceOutput, group.frequency, group.scheduledTime);
            } else {
                loadSettings(task.deviceOutput, task.frequency, task.scheduledTime);
            }
            m_note = task.note;
            m_testName = task.testName;
            m_autoGenerateReport = task.autoGenerateReport;
            m_storedTaskType = task.taskType;
            stored = true;
        }
    }
    // The snapshot is read from the controls, not from the stored task, so adjustments made while
    // loading do not count as edits. A stored output of 2 that is shown as 0 leaves the node
    // unchanged.
    m_loaded = currentSettings();
    m_changed = false;
    // A node without a stored task may be written as it is shown; a stored one once something differs.
    button(IDC_CREATE_TASK)->setEnabled(kind != ROOT_NODE && !stored);
}

void CAddScheduleTaskDlg::loadDefaults() {
    // While this is set, trackChanges ignores the signals the controls may send for values set by
    // code.
    m_loading = true;
    m_controls->setFrequency(RunOnce);
    m_controls->setOutputBehavior(0);
    m_controls->setTimeToNow();
    m_controls->setPickedDate(Clock::instance().currentDateTimeLocal().date());
    m_controls->setWeekdayMask(0);
    m_note.clear();
    m_testName.clear();
    m_autoGenerateReport = 1;
    m_storedTaskType = 0;
    m_loading = false;
}

void CAddScheduleTaskDlg::loadSettings(int output, int frequency, const QString& scheduledTime) {
    m_loading = true;
    m_controls->setFrequency(frequency);
    m_controls->setOutputBehavior(output);
    // A device that cannot keep measuring shows the behaviour it will run with.
    if (output == 2 && !m_controls->isContinueMeasuringShown()) m_controls->setOutputBehavior(0);
    // With an empty schedule the time and date set by loadDefaults stay, so loadDefaults must run
    // first.
    if (!scheduledTime.isEmpty()) m_controls->loadScheduledTime(scheduledTime);
    m_loading = false;
}

// Gathers the editable settings in the order of TaskSettings' members. A setting missing here
// would be invisible to trackChanges, and changing it would neither enable Create Task nor raise
// the question about unsaved settings.
CAddScheduleTaskDlg::TaskSettings CAddScheduleTaskDlg::currentSettings() const {
    return {m_controls->outputBehavior(),
            m_controls->frequency(),
            m_controls->hourText(),
            m_controls->minuteText(),
            m_controls->pickedDate(),
            m_controls->weekdayMask(),
            m_note,
            m_testName,
            m_autoGenerateReport};
}

void CAddScheduleTaskDlg::trackChanges() {
    if (m_loading) return;
    QTreeWidgetItem* item = m_tree->currentItem();
    if (Kind(item) == ROOT_NODE) return;
    // Compared by value, so undoing an edit counts: changing the hour from 08 to 09 and back to 08
    // leaves the node unchanged.
    m_changed = !(currentSettings() == m_loaded);
    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    const bool stored = Kind(item) == GROUP_NODE ? !store.IsNewGroup(item->data(0, kStoredNameRole).toString())
                                                 : !store.IsNewDevice(DeviceTag(item->text(0)));
    // A node without a stored task can be created just as it is shown, so its button stays enabled
    // even when nothing differs.
    button(IDC_CREATE_TASK)->setEnabled(m_changed || !stored);
}

void CAddScheduleTaskDlg::OnCreateTask() { createTaskFor(m_tree->currentItem()); }

// Writes the settings in the controls as the task of the given node, so the controls must still
// show that node's settings. True means the store took the task; false covers the root, no item, a
// failed check and a refused write. onSelectionChanged uses the answer to decide whether the user
// may leave the node.
bool CAddScheduleTaskDlg::createTaskFor(QTreeWidgetItem* item) {
    const NodeKind kind = Kind(item);
    if (!item || kind == ROOT_NODE) return false;
    QString schedule;
    // Also fills in the schedule text used below. If a check fails, nothing has been changed yet.
    if (!m_controls->checkBeforeCreate(0, Clock::instance().currentDateTimeLocal(), &schedule)) return false;
    button(IDC_CREATE_TASK)->setEnabled(false);

    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    int written = 0;
    if (kind == GROUP_NODE) {
        GroupTaskInfo task;
        task.taskType = m_storedTaskType;
        task.deviceOutput = m_controls->outputBehavior();
        task.frequency = m_controls->frequency();
        task.scheduledTime = schedule;
        task.groupName = item->text(0);
        task.note = m_note;
        task.testName = m_testName;
        task.autoGenerateReport = m_autoGenerateReport;
        // The members as the store knows them: by tag.
        QStringList tags;
        // The members come from the tree, so devices added since the last write enter the store
        // here, together with the group's task.
        for (int i = 0; i < item->childCount(); ++i) tags << DeviceTag(item->child(i)->text(0));
        task.deviceTags = tags;
        written = store.AddOrUpdateGroupTask(task);
        // From now on the group counts as stored: showNode loads its task by this name, and a
        // rename goes through the store.
        if (written) item->setData(0, kStoredNameRole, task.groupName);
    } else {
        TaskInfo task;
        task.taskType = m_storedTaskType;
        task.deviceOutput = m_controls->outputBehavior();
        task.frequency = m_controls->frequency();
        task.tag = DeviceTag(item->text(0));
        task.scheduledTime = schedule;
        task.note = m_note;
        task.testName = m_testName;
        task.autoGenerateReport = m_autoGenerateReport;
        if (Kind(item->parent()) == GROUP_NODE) {
            task.groupName = item->parent()->text(0);
            store.AddGroupDeviceTask(task);
            // Joining a group that was not stored yet creates it (the store answers 0 then).
            written = store.IsNewDevice(task.tag) ? 0 : 1;
            if (written) item->parent()->setData(0, kStoredNameRole, task.groupName);
        } else {
            written = store.AddDeviceTask(task);
        }
    }
    m_host.TasksAdded();
    if (!written) {
        button(IDC_CREATE_TASK)->setEnabled(true);
        return false;
    }
    // The written settings become the new baseline, so only edits made after this point count as
    // unsaved.
    m_loaded = currentSettings();
    m_changed = false;
    return true;
}

void CAddScheduleTaskDlg::OnTestInformation() {
    // The editor works on copies, so a cancelled edit leaves the node's note, test name and report
    // setting as they were.
    QString note = m_note, testName = m_testName;
    int report = m_autoGenerateReport;
    if (!m_host.EditTestDefinition(note, testName, report, this)) return;
    m_note = note;
    m_testName = testName;
    m_autoGenerateReport = report;
    // These values are not held by the schedule controls, whose changed signal therefore does not
    // report them; the check is started by hand.
    trackChanges();
}

// Opens the email or customer dialog for the selected node. A group passes only its name, a single
// device only its tag, and a group member both; for the root nothing opens.
void CAddScheduleTaskDlg::openSettingsDialog(bool email) {
    QTreeWidgetItem* item = m_tree->currentItem();
    QString tag, group;
    switch (Kind(item)) {
        case ROOT_NODE:
            return;
        case GROUP_NODE:
            group = item->text(0);
            break;
        case DEVICE_NODE:
            tag = DeviceTag(item->text(0));
            if (Kind(item->parent()) == GROUP_NODE) group = item->parent()->text(0);
            break;
    }
    // Both dialogs work on the host's own objects, so what is entered there is not part of this
    // dialog's unsaved settings or of Create Task.
    if (email) {
        CEmailNotificationDlg dialog(m_host.GetEmailAccountInfo(), this);
        dialog.SetTag(tag);
        dialog.SetGroupName(group);
        dialog.DoModal();
    } else {
        CCustomerInfoDlg dialog(m_host.GetCustomerInfo(), this);
        dialog.SetTag(tag);
        dialog.SetGroupName(group);
        dialog.DoModal();
    }
}

void CAddScheduleTaskDlg::OnCustomerInformation() { openSettingsDialog(false); }
void CAddScheduleTaskDlg::OnEmailNotification() { openSettingsDialog(true); }

// ---- closing -----------------------------------------------------------------------------------------------

void CAddScheduleTaskDlg::OnClose() {
    // The task list's tags once, not the whole list again for each device of the tree.
    const QSet<QString> tasks = m_host.GetTaskTags();
    // Looks for the first device in the tree without a task in the host's list and selects it, so
    // the user sees which one the question is about. Yes closes the dialog without a task for it,
    // No stays on that device. Further devices without a task are not asked about one by one.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (Kind(*it) != DEVICE_NODE || tasks.contains(DeviceTag((*it)->text(0)))) continue;
        selectItem(*it);
        if (ZltMessageBox(0, SchedulerText(IDS_TASK_DISCARDED), SchedulerText(IDS_EXIT), MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            accept();
        return;
    }
    // Close closes at the first press; an answered question or notice before it does not take a press away.
    accept();
}

// Qt calls this for Escape and for the window's close button, so those ask before closing. OnClose
// ends in accept() and does not pass through this question.
void CAddScheduleTaskDlg::reject() {
    if (SchedulerMessage(0, IDS_CLOSE_QUESTION, MB_YESNO | MB_ICONQUESTION) == IDYES) QDialog::reject();
}

}  // namespace qzsched
