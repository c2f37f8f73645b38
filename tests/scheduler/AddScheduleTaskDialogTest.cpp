/*
 * Drives the dialog that schedules device tasks as a user would: nodes are selected, buttons
 * clicked, and the outcome is read from the tree, the found list, the prompts, the task store and
 * the host. Stored tasks go into host->document before open(), because the dialog fills its tree
 * from there. Devices then move from the found list into the tree, and Create Task writes the
 * selected node's settings to the store and the host. Answers are scripted before the step that
 * asks, and promptMark is moved up so that promptTexts() lists the newest prompts alone.
 */
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "TaskDialogSupport.h"
#include "scheduler/app/CAddScheduleTaskDlg.h"
#include "scheduler/device/SchedulerUtility.h"

using namespace qzsched;
using namespace qzsched::test;
using zlt::IDCANCEL;
using zlt::IDNO;
using zlt::IDOK;
using zlt::IDYES;
using Dlg = CAddScheduleTaskDlg;

namespace {

// Fixture that owns the dialog and wraps the user's steps in short helpers. The dialog does not
// exist until open() is called, so a test can first prepare the clock, the device list and the
// store.
class AddScheduleTaskDialog : public TaskDialogTest {
protected:
    // A second call builds a new dialog from what the store holds by then and destroys the old
    // one. Tree items and references to controls taken from the old dialog must not be used
    // afterwards.
    void open() {
        dialog = std::make_unique<Dlg>(*host);
        dialog->OnInitDialog();
    }
    // A disabled button ignores click(), so a step on one passes without a prompt. Tests that want
    // the handler to run anyway call it directly, such as OnAdd().
    void click(int id) { dialog->button(id)->click(); }
    // Replaces the selection with the items whose full text, protocol included, is in the list. A
    // text that is not found is skipped silently, so a misspelt one shows up later as a missing
    // device.
    void selectFound(const QStringList& texts) {
        dialog->foundList()->clearSelection();
        for (int i = 0; i < dialog->foundList()->topLevelItemCount(); ++i)
            if (texts.contains(dialog->foundList()->topLevelItem(i)->text(0)))
                dialog->foundList()->topLevelItem(i)->setSelected(true);
    }
    // Changing the current item can raise the question about unsaved changes, so its answer has to
    // be scripted before this call. A null item leaves no node current.
    void select(QTreeWidgetItem* item) { dialog->tree()->setCurrentItem(item); }
    // Lists direct children alone: for the root these are the groups and the devices outside
    // groups, not the members.
    QStringList childTexts(QTreeWidgetItem* item) const {
        QStringList texts;
        for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
        return texts;
    }
    // Adds devices under the selected root or group.
    void add(QTreeWidgetItem* target, const QStringList& texts) {
        // The target has to be current before the click, since the dialog adds to the current
        // node. It stays current afterwards, so settings for a group can follow at once.
        select(target);
        selectFound(texts);
        click(Dlg::IDC_ADD);
    }
    void createGroup(const QString& name) {
        dialog->groupNameEdit()->setText(name);
        click(Dlg::IDC_CREATE_GROUP);
    }
    void setDaily(const QString& hour, const QString& minute) {
        TaskScheduleControls& c = dialog->controls();
        c.frequencyRadio(Daily)->click();
        c.hourEdit()->setText(hour);
        c.minuteEdit()->setText(minute);
    }
    // Builds a daily task without a group. The time is "hour:minute,month/day/year," and ends in a
    // comma because the field after it, used for weekdays, is empty here.
    static TaskInfo task(const QString& tag, int output, const QString& time) {
        TaskInfo t;
        t.tag = tag;
        t.frequency = Daily;
        t.deviceOutput = output;
        t.scheduledTime = time;
        return t;
    }

    std::unique_ptr<Dlg> dialog;
};

}  // namespace

TEST_F(AddScheduleTaskDialog, OpensWithTheStoredTreeAndTheHostsOtherDevices) {
    // The store works on the document that the dialog reads too, so what is added here appears in
    // the tree.
    CScheduleDeviceTaskInfo store(host->document);
    ASSERT_EQ(store.AddDeviceTask(task("FT-201", 1, "08:00,01/06/2026,")), 1);
    GroupTaskInfo group;
    group.groupName = QStringLiteral("Line 3");
    group.scheduledTime = QStringLiteral("06:30,01/06/2026,");
    group.frequency = Daily;
    group.deviceTags = QStringList{"FT-301", "FT-302"};
    ASSERT_EQ(store.AddOrUpdateGroupTask(group), 1);
    open();
    QTreeWidgetItem* root = dialog->rootItem();
    EXPECT_EQ(root->text(0), QStringLiteral("Scheduled Devices"));
    // The group comes first although the single device was stored before it.
    EXPECT_EQ(childTexts(root), (QStringList{"Line 3", "FF--FT-201"}));
    EXPECT_EQ(childTexts(dialog->findGroupItem("Line 3")), (QStringList{"HART--FT-301", "HART--FT-302"}));
    // The three scheduled devices are gone from the list. FT-101 and ft-101 both remain, as tags
    // that differ in case are different devices.
    EXPECT_EQ(dialog->foundTexts(),
              (QStringList{"HART--FT-101", "HART--FT-102", "HART--FT-103", "FF--FT-202", "HART--ft-101"}));
    EXPECT_EQ(dialog->tree()->currentItem(), root);
    EXPECT_FALSE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled());
    EXPECT_FALSE(dialog->button(Dlg::IDC_REMOVE)->isEnabled());
    EXPECT_TRUE(dialog->groupingBox()->isChecked());

    // A device under the root shows its task.
    select(dialog->findDeviceItem("FT-201"));
    EXPECT_EQ(dialog->controls().outputBehavior(), 1);
    EXPECT_EQ(dialog->controls().frequency(), Daily);
    EXPECT_EQ(dialog->controls().hourText(), QStringLiteral("08"));
    EXPECT_FALSE(dialog->button(Dlg::IDC_ADD)->isEnabled());
    // A member shows its group's schedule, which it cannot change.
    select(dialog->findDeviceItem("FT-301"));
    EXPECT_EQ(dialog->controls().hourText() + ':' + dialog->controls().minuteText(), QStringLiteral("06:30"));
    EXPECT_FALSE(dialog->controls().hourEdit()->isEnabled());
    // The schedule belongs to the group, but each member keeps an output choice of its own.
    EXPECT_TRUE(dialog->controls().outputRadio(1)->isEnabled());
}

TEST_F(AddScheduleTaskDialog, FoundListLeavesOutEveryEntryOfAScheduledDeviceAndKeepsItsPlaces) {
    // The host lists a scheduled device twice as HART and once as FF: both HART entries leave the found list, the FF
    // one (another text) stays, and the others keep the host's order and their places in its list.
    ASSERT_TRUE(writeFile(CKrvDeviceList::GetDeviceListPath(),
                          "<KRVExport><Devices>"
                          "<Device KRVTag=\"FT-A\" Protocol=\"HART\" Manufacturer=\"Tarsell\"/>"
                          "<Device KRVTag=\"FT-S\" Protocol=\"HART\" Manufacturer=\"Tarsell\"/>"
                          "<Device KRVTag=\"FT-B\" Protocol=\"HART\" Manufacturer=\"Tarsell\"/>"
                          "<Device KRVTag=\"FT-S\" Protocol=\"HART\" Manufacturer=\"Tarsell\"/>"
                          "<Device KRVTag=\"FT-S\" Protocol=\"FF\" Manufacturer=\"Tarsell\"/>"
                          "<Device KRVTag=\"FT-C\" Protocol=\"HART\" Manufacturer=\"Tarsell\"/>"
                          "</Devices></KRVExport>"));
    ASSERT_EQ(CScheduleDeviceTaskInfo(host->document).AddDeviceTask(task("FT-S", 0, "08:00,01/06/2026,")), 1);
    open();
    EXPECT_EQ(childTexts(dialog->rootItem()), QStringList{"HART--FT-S"});
    EXPECT_EQ(dialog->foundTexts(), (QStringList{"HART--FT-A", "HART--FT-B", "FF--FT-S", "HART--FT-C"}));
    QList<int> places;
    for (int i = 0; i < dialog->foundList()->topLevelItemCount(); ++i)
        places << dialog->foundList()->topLevelItem(i)->data(0, kListItemDataRole).toInt();
    // The places count the host's entries from 0: the two HART entries of FT-S were at 1 and 3,
    // which leaves FT-A at 0, FT-B at 2, the FF entry at 4 and FT-C at 5. Renumbering the
    // shortened list would give 0 to 3 and point at the wrong devices.
    EXPECT_EQ(places, (QList<int>{0, 2, 4, 5}));
}

TEST_F(AddScheduleTaskDialog, SearchSelectsEveryTagContainingTheText) {
    open();
    struct Case {
        const char* text;
        QStringList selected;
        const char* message;
    };
    // The search respects case and looks at the whole text, so "FF--" finds devices by protocol.
    // The order of the cases matters: "FF--" leaves two items selected, and the empty search after
    // it has to clear them as well as show its message.
    const Case cases[] = {
        {"FT-10", {"HART--FT-101", "HART--FT-102", "HART--FT-103"}, nullptr},
        {"ft-1", {"HART--ft-101"}, nullptr},
        {"FF--", {"FF--FT-201", "FF--FT-202"}, nullptr},
        {"", {}, "No search string. Enter the KRV tag or partial tag."},
        {"PT-9", {}, "KRV tag not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without the new mark the prompts of earlier cases would be counted in this one.
        promptMark = prompts.service.count();
        dialog->searchEdit()->setText(QString::fromLatin1(c.text));
        click(Dlg::IDC_SEARCH);
        QStringList selected;
        for (const QTreeWidgetItem* item : dialog->foundList()->selectedItems()) selected << item->text(0);
        // selectedItems() promises no order, so the texts are sorted before they are compared.
        selected.sort();
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(promptTexts(), c.message ? QStringList{QString::fromLatin1(c.message)} : QStringList());
    }
}

// A tag that has a task is in the tree, no longer among the tags found: the search says it is scheduled, not that
// there is no such tag. A text found among the tags found still selects only those.
TEST_F(AddScheduleTaskDialog, SearchForAScheduledTagSaysItIsScheduled) {
    CScheduleDeviceTaskInfo store(host->document);
    ASSERT_EQ(store.AddDeviceTask(task("FT-201", 1, "08:00,01/06/2026,")), 1);
    GroupTaskInfo group;
    group.groupName = QStringLiteral("Line 3");
    group.scheduledTime = QStringLiteral("06:30,01/06/2026,");
    group.frequency = Daily;
    group.deviceTags = QStringList{"FT-301", "FT-302"};
    ASSERT_EQ(store.AddOrUpdateGroupTask(group), 1);
    open();
    const QString tail = QStringLiteral(". A KRV tag that has a task is not listed among the tags found.");
    struct Case {
        const char* text;
        QStringList selected;
        QString message;
    };
    // "FT-30" matches two members of a group, and both are named in one message. "FT-20" matches
    // the scheduled FT-201 and the free FT-202; the free one is selected and no message appears,
    // since the search did find something to add.
    const Case cases[] = {
        {"FT-201", {}, QStringLiteral("Already scheduled: FT-201") + tail},
        {"FT-30", {}, QStringLiteral("Already scheduled: FT-301, FT-302") + tail},
        {"FT-20", {"FF--FT-202"}, QString()},
        {"PT-9", {}, QStringLiteral("KRV tag not found.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        promptMark = prompts.service.count();
        dialog->searchEdit()->setText(QString::fromLatin1(c.text));
        click(Dlg::IDC_SEARCH);
        QStringList selected;
        for (const QTreeWidgetItem* item : dialog->foundList()->selectedItems()) selected << item->text(0);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(promptTexts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
    }
}

TEST_F(AddScheduleTaskDialog, DevicesGoUnderTheRootOrAGroupOnly) {
    open();
    select(dialog->rootItem());
    dialog->foundList()->clearSelection();
    // The target is valid but nothing is selected in the found list, so the prompt asks for a
    // device.
    click(Dlg::IDC_ADD);
    EXPECT_EQ(promptTexts(), QStringList{text(118)});

    add(dialog->rootItem(), {"HART--FT-101", "FF--FT-201"});
    EXPECT_EQ(childTexts(dialog->rootItem()), (QStringList{"HART--FT-101", "FF--FT-201"}));
    EXPECT_FALSE(dialog->foundTexts().contains("HART--FT-101"));
    // The root stays selected and has no task of its own: "Create Task" waits for a device to be picked.
    EXPECT_EQ(dialog->tree()->currentItem(), dialog->rootItem());
    EXPECT_FALSE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled());
    select(dialog->findDeviceItem("FT-201"));
    // A device that was just added has no task yet, so there is something to create although no
    // control was touched.
    EXPECT_TRUE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled());

    // ">>" is off while a device is selected; the found list's "Add" still asks for a root or group.
    promptMark = prompts.service.count();
    select(dialog->findDeviceItem("FT-101"));
    EXPECT_FALSE(dialog->button(Dlg::IDC_ADD)->isEnabled());
    selectFound({"HART--FT-102"});
    // Called directly because the button is disabled and would swallow a click. The refusal has to
    // leave the device in the found list.
    dialog->OnAdd();
    EXPECT_EQ(promptTexts(), QStringList{text(230)});
    EXPECT_TRUE(dialog->foundTexts().contains("HART--FT-102"));

    // Device information: the first selected tag, with a word first when several are selected.
    promptMark = prompts.service.count();
    dialog->foundList()->clearSelection();
    click(Dlg::IDC_DEVICE_INFORMATION);
    selectFound({"HART--FT-102", "HART--FT-103"});
    click(Dlg::IDC_DEVICE_INFORMATION);
    // The first press had no selection and gets 183; the second had two tags and gets 227 before
    // the first of them is shown.
    EXPECT_EQ(promptTexts(), (QStringList{text(183), text(227)}));
    // The host is asked by the bare tag, without the "HART--" in front.
    EXPECT_EQ(host->tagInfoShown, QStringList{"FT-102"});
}

TEST_F(AddScheduleTaskDialog, GroupIsCreatedWrittenWithItsMembersByTagRenamedAndRemoved) {
    open();
    createGroup(QString());
    createGroup(QStringLiteral("Line 3"));
    createGroup(QStringLiteral("Line 3"));
    EXPECT_EQ(promptTexts(), (QStringList{text(140), text(219), text(138)}));
    QTreeWidgetItem* group = dialog->findGroupItem("Line 3");
    ASSERT_NE(group, nullptr);
    add(group, {"HART--FT-301", "HART--FT-302"});
    select(group);
    setDaily(QStringLiteral("06"), QStringLiteral("30"));
    click(Dlg::IDC_CREATE_TASK);

    // Reads the same document as the dialog, so the result is seen without a trip through the
    // file.
    CScheduleDeviceTaskInfo store(host->document);
    ASSERT_EQ(store.GetGroupCount(), 1);
    EXPECT_EQ(store.GetGroupName(0), QStringLiteral("Line 3"));
    ASSERT_EQ(store.GetGroupDeviceCount(0), 2) << "members found in the host's list by their tags";
    EXPECT_EQ(store.GetGroupDeviceTag(0, 0), QStringLiteral("FT-301"));
    // The test entered just the hour and minute; the dialog supplied the date. A member's time is
    // the group's.
    EXPECT_EQ(storedTime("FT-302"), QStringLiteral("06:30,01/06/2026,"));
    ASSERT_NE(host->task("FT-301"), nullptr);
    EXPECT_EQ(host->task("FT-301")->groupName, QStringLiteral("Line 3"));
    // Once saved, the group has no open change, so the button goes off until something is edited.
    EXPECT_FALSE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled());

    // Renamed: the store and the group's settings entries follow; a name in use is refused.
    ASSERT_TRUE(host->email.SetTaskInfo({{"To", "line3@plant.test"}}, QString(), "Line 3"));
    ASSERT_TRUE(host->customer.SetTaskInfo({{"ContactName", "R. Ortiz"}}, "FT-301", "Line 3"));
    // Exists to occupy the name for the refused rename below. It gets no task, so it stays in the
    // tree and does not reach the store.
    createGroup(QStringLiteral("Line 4"));
    promptMark = prompts.service.count();
    // Setting the text stands in for editing the node in place: the tree reports the change, and
    // the dialog either follows it or puts the old name back.
    group->setText(0, QStringLiteral("Line 4"));
    EXPECT_EQ(promptTexts(), QStringList{text(138)});
    EXPECT_EQ(group->text(0), QStringLiteral("Line 3"));
    group->setText(0, QStringLiteral("Line 9"));
    // IsNewGroup() is false for a name the store knows. Checking both names shows that the group
    // was moved and not copied.
    EXPECT_FALSE(CScheduleDeviceTaskInfo(host->document).IsNewGroup("Line 9"));
    EXPECT_TRUE(CScheduleDeviceTaskInfo(host->document).IsNewGroup("Line 3"));
    TextMap values;
    ASSERT_TRUE(host->email.GetTaskInfo(values, QString(), "Line 9"));
    EXPECT_EQ(values.value("To"), QStringLiteral("line3@plant.test"));
    EXPECT_TRUE(host->customer.ToXml().contains("Line 9"));
    EXPECT_EQ(host->task("FT-301")->groupName, QStringLiteral("Line 9"));

    // Removed: refused while grouping is off, then gone from the store with its tasks and entries.
    select(group);
    dialog->groupingBox()->setChecked(false);
    promptMark = prompts.service.count();
    click(Dlg::IDC_REMOVE);
    click(Dlg::IDC_DELETE_GROUP);
    // Remove and Delete Group lead to the same refusal, one prompt for each press.
    EXPECT_EQ(promptTexts(), (QStringList{text(217), text(217)}));
    EXPECT_NE(dialog->findGroupItem("Line 9"), nullptr);
    dialog->groupingBox()->setChecked(true);
    click(Dlg::IDC_REMOVE);
    // The item behind group has left the tree here, so the pointer is not used any more.
    EXPECT_EQ(dialog->findGroupItem("Line 9"), nullptr);
    EXPECT_EQ(CScheduleDeviceTaskInfo(host->document).GetGroupCount(), 0);
    EXPECT_TRUE(dialog->foundTexts().contains("HART--FT-301"));
    EXPECT_EQ(host->removedTags, (QStringList{"FT-301", "FT-302"}));
    // The host hears of each member's tag but gets a single notice for the whole removal.
    EXPECT_EQ(host->removedNotices, 1);
    EXPECT_FALSE(host->email.ToXml().contains("Line 9"));
    EXPECT_FALSE(host->customer.ToXml().contains("Line 9"));
}

TEST_F(AddScheduleTaskDialog, RemovalsReachTheStoreAtOnce) {
    CScheduleDeviceTaskInfo store(host->document);
    ASSERT_EQ(store.AddDeviceTask(task("FT-101", 0, "08:00,01/06/2026,")), 1);
    TaskInfo member = task("FT-301", 0, "06:30,01/06/2026,");
    member.groupName = QStringLiteral("Line 3");
    // Storing a member with a group name is enough to make the group; no separate group task is
    // added in this test.
    store.AddGroupDeviceTask(member);
    // The same record is used again, so both members share one schedule.
    member.tag = QStringLiteral("FT-302");
    store.AddGroupDeviceTask(member);
    open();

    select(dialog->findDeviceItem("FT-101"));
    click(Dlg::IDC_REMOVE);
    select(dialog->findDeviceItem("FT-301"));
    click(Dlg::IDC_REMOVE);
    // As the file holds it, once written.
    host->GetScheduleDocument()->Flush();
    // A second document is loaded from disk. The dialog's own document would show the removals
    // even if they had not been written.
    auto onDisk = std::make_shared<ScheduleDocument>();
    ASSERT_TRUE(onDisk->Load());
    CScheduleDeviceTaskInfo reread(onDisk);
    EXPECT_TRUE(reread.IsNewDevice("FT-101"));
    EXPECT_TRUE(reread.IsNewDevice("FT-301"));
    EXPECT_FALSE(reread.IsNewDevice("FT-302")) << "the rest of the group stays";
    EXPECT_TRUE(dialog->foundTexts().contains("HART--FT-101"));

    // Delete Group needs a group.
    promptMark = prompts.service.count();
    select(dialog->rootItem());
    click(Dlg::IDC_DELETE_GROUP);
    select(dialog->findDeviceItem("FT-302"));
    click(Dlg::IDC_DELETE_GROUP);
    dialog->tree()->setCurrentItem(nullptr);
    dialog->OnRemove();  // as the tree's menu runs it
    // Three refusals in order: the root is no group, a member is no group, and with no current
    // node there is nothing to remove.
    EXPECT_EQ(promptTexts(), (QStringList{text(215), text(161), text(119)}));
}

TEST_F(AddScheduleTaskDialog, MonthlyAndWeeklyChecksAndTheMonthlyFirstRun) {
    // A Thursday, set before the dialog opens. The test enters no hour for either device, so the
    // 09 in the stored times comes from this clock.
    setNow(QDateTime(QDate(2026, 2, 5), QTime(9, 0), QTimeZone::utc()));
    open();
    add(dialog->rootItem(), {"HART--FT-101"});
    select(dialog->findDeviceItem("FT-101"));
    TaskScheduleControls& c = dialog->controls();
    c.frequencyRadio(Monthly)->click();
    // The day is what counts for a monthly task. The 31st is missing in some months, and that
    // makes the dialog ask.
    c.setPickedDate(QDate(2026, 1, 31));

    prompts.service.script({IDCANCEL});
    click(Dlg::IDC_CREATE_TASK);
    EXPECT_EQ(promptTexts(), QStringList{text(214)});
    // Cancel on the day question stores nothing and leaves the device open for another try.
    EXPECT_EQ(storedTime("FT-101"), QStringLiteral("<none>"));

    prompts.service.script({IDOK});
    // From February 5 the first candidate would be February 31, which does not exist, so the first
    // run moves on to March 31.
    click(Dlg::IDC_CREATE_TASK);
    // The next month that has a 31st, never "02/31".
    EXPECT_EQ(storedTime("FT-101"), QStringLiteral("09:00,03/31/2026,"));

    add(dialog->rootItem(), {"HART--FT-102"});
    select(dialog->findDeviceItem("FT-102"));
    c.frequencyRadio(Weekly)->click();
    promptMark = prompts.service.count();
    click(Dlg::IDC_CREATE_TASK);
    EXPECT_EQ(promptTexts(), QStringList{text(218)});
    EXPECT_EQ(storedTime("FT-102"), QStringLiteral("<none>"));
    // A refused task must stay open for correction, so the button remains enabled after the notice
    // about the missing weekday.
    EXPECT_TRUE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled());
    c.weekdayBox(Friday)->click();
    // With a weekday chosen, the missing minute is the one thing left to complain about.
    c.minuteEdit()->clear();
    promptMark = prompts.service.count();
    click(Dlg::IDC_CREATE_TASK);
    EXPECT_EQ(promptTexts(), QStringList{text(TaskScheduleControls::IDS_ENTER_TIME)}) << "never read as 00";
    c.minuteEdit()->setText(QStringLiteral("15"));
    click(Dlg::IDC_CREATE_TASK);
    // The day after Thursday, February 5, is a Friday, so the first run is 02/06. The last field
    // holds 32 for Friday alone, where a daily task has nothing.
    EXPECT_EQ(storedTime("FT-102"), QStringLiteral("09:15,02/06/2026,32"));
}

TEST_F(AddScheduleTaskDialog, UnsavedChangesAreAskedAboutWhenAnotherNodeIsSelected) {
    CScheduleDeviceTaskInfo store(host->document);
    ASSERT_EQ(store.AddDeviceTask(task("FT-101", 0, "08:00,01/06/2026,")), 1);
    ASSERT_EQ(store.AddDeviceTask(task("FT-102", 0, "08:00,01/06/2026,")), 1);
    open();
    // Cancel comes first because it must leave the stored output at 0. The second pass then starts
    // from the same state, changes it again and saves it.
    for (const int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer);
        select(dialog->findDeviceItem("FT-101"));
        EXPECT_FALSE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled()) << "nothing changed yet";
        dialog->controls().outputRadio(1)->click();
        EXPECT_TRUE(dialog->IsChanged());
        EXPECT_TRUE(dialog->button(Dlg::IDC_CREATE_TASK)->isEnabled());
        promptMark = prompts.service.count();
        // The question is raised inside select(), so the answer has to be waiting beforehand. When
        // saving, the question about overwriting follows and takes the second answer.
        prompts.service.script({answer});
        if (answer == IDOK) prompts.service.script({IDYES});  // the store's overwrite question
        select(dialog->findDeviceItem("FT-102"));
        // Looks at the first prompt alone, since saving adds the overwrite question after it.
        EXPECT_EQ(promptTexts().value(0), text(152));
        EXPECT_EQ(CScheduleDeviceTaskInfo(host->document).GetDeviceTaskInfo("FT-101").deviceOutput,
                  answer == IDOK ? 1 : 0);
        // Cancel drops the change but does not hold the user on the old node: the selection moves
        // on with either answer.
        EXPECT_EQ(dialog->tree()->currentItem(), dialog->findDeviceItem("FT-102"));
        EXPECT_FALSE(dialog->IsChanged());
    }
}

TEST_F(AddScheduleTaskDialog, ClosingAsksAboutDevicesWithoutATask) {
    open();
    add(dialog->rootItem(), {"HART--FT-101"});
    prompts.service.script({IDNO});
    click(Dlg::IDC_CLOSE);
    // The device was added but never given a task, which is what Close asks about.
    ASSERT_EQ(promptTexts(), QStringList{text(220)});
    EXPECT_EQ(prompts.service.requests().back().caption, QStringLiteral("Exit"));
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(dialog->tree()->currentItem(), dialog->findDeviceItem("FT-101")) << "the device is shown";
    prompts.service.script({IDYES});
    click(Dlg::IDC_CLOSE);
    // Yes closes the dialog and gives up the device without a task, so nothing is stored and the
    // next open() finds it in the found list again.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // Every device with a task: Close ends the dialog at the first press, also after a day question or weekday
    // notice was answered.
    open();
    add(dialog->rootItem(), {"HART--FT-101"});
    select(dialog->findDeviceItem("FT-101"));
    dialog->controls().frequencyRadio(Weekly)->click();
    // No weekday is chosen yet, so this press is refused and stores nothing. It leaves an answered
    // notice behind, which must not disturb the Close below.
    click(Dlg::IDC_CREATE_TASK);  // the weekday notice
    dialog->controls().weekdayBox(Monday)->click();
    click(Dlg::IDC_CREATE_TASK);
    ASSERT_NE(host->task("FT-101"), nullptr);
    promptMark = prompts.service.count();
    click(Dlg::IDC_CLOSE);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(promptTexts().isEmpty());

    // Esc asks first.
    open();
    // No comes first because Yes ends the dialog. The question appears although the one device has
    // its task by now.
    for (const int answer : {IDNO, IDYES}) {
        prompts.service.script({answer});
        dialog->reject();
        EXPECT_EQ(prompts.service.requests().back().text, text(155));
        EXPECT_EQ(dialog->result(), answer == IDYES ? QDialog::Rejected : 0);
    }
}

TEST_F(AddScheduleTaskDialog, TreeMenuFollowsTheSelectedNode) {
    open();
    createGroup(QStringLiteral("Line 3"));
    add(dialog->rootItem(), {"HART--FT-101"});
    add(dialog->findGroupItem("Line 3"), {"HART--FT-301"});
    struct Case {
        const char* name;
        QTreeWidgetItem* item;
        bool grouping;
        bool create, rename, remove;
    };
    // The cases hold pointers into the tree, so the nodes are created first and the dialog is not
    // opened again while they are in use. Create belongs to the root and Rename to a group, both
    // with grouping on; a device can just be removed.
    const Case cases[] = {
        {"root", dialog->rootItem(), true, true, false, false},
        {"root, grouping off", dialog->rootItem(), false, false, false, false},
        {"group", dialog->findGroupItem("Line 3"), true, false, true, true},
        {"group, grouping off", dialog->findGroupItem("Line 3"), false, false, false, false},
        {"device under the root", dialog->findDeviceItem("FT-101"), true, false, false, true},
        {"device in a group", dialog->findDeviceItem("FT-301"), true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog->groupingBox()->setChecked(c.grouping);
        select(c.item);
        // Asked for after each change of node or grouping, so that the actions read below reflect
        // the current state.
        dialog->treeMenu();
        EXPECT_EQ(dialog->treeMenuAction(Dlg::MENU_CREATE_GROUP)->isEnabled(), c.create);
        EXPECT_EQ(dialog->treeMenuAction(Dlg::MENU_RENAME)->isEnabled(), c.rename);
        EXPECT_EQ(dialog->treeMenuAction(Dlg::MENU_REMOVE)->isEnabled(), c.remove);
    }
    // The group name and its button follow "Enable Grouping".
    for (const bool on : {false, true}) {
        dialog->groupingBox()->setChecked(on);
        EXPECT_EQ(dialog->groupNameEdit()->isEnabled(), on);
        EXPECT_EQ(dialog->button(Dlg::IDC_CREATE_GROUP)->isEnabled(), on);
    }
}

TEST_F(AddScheduleTaskDialog, ContinueMeasuringOnlyForADeviceThatSupportsIt) {
    // The host will report this tag as one that cannot continue measuring; FT-101 is left out and
    // can.
    host->unsupported << QStringLiteral("FT-102");
    open();
    createGroup(QStringLiteral("Line 3"));
    add(dialog->rootItem(), {"HART--FT-101", "HART--FT-102"});
    struct Case {
        QTreeWidgetItem* item;
        bool shown;
    };
    // The choice is hidden for the group as well, not just for the device that lacks support.
    for (const Case& c : {Case{dialog->findDeviceItem("FT-101"), true}, Case{dialog->findDeviceItem("FT-102"), false},
                          Case{dialog->findGroupItem("Line 3"), false}}) {
        SCOPED_TRACE(c.item->text(0).toStdString());
        select(c.item);
        EXPECT_EQ(dialog->controls().isContinueMeasuringShown(), c.shown);
    }
    select(dialog->findDeviceItem("FT-101"));
    dialog->controls().outputRadio(2)->click();
    click(Dlg::IDC_CREATE_TASK);
    // The number of the chosen output button is what the task stores.
    EXPECT_EQ(host->task("FT-101")->deviceOutput, 2);

    // The test definition comes back from its dialog and counts as a change.
    host->testDefinition = [](QString& note, QString& name, int& report) {
        // Stands in for the user's input: the values go back through the references, and returning
        // true accepts them.
        note = QStringLiteral("after the pump swap");
        name = QStringLiteral("Line 3 check");
        report = 0;
        return true;
    };
    click(Dlg::IDC_TEST_INFO);
    EXPECT_TRUE(dialog->IsChanged());
    // FT-101 already has a task from the step above, so saving again asks whether to overwrite it.
    prompts.service.script({IDYES});
    click(Dlg::IDC_CREATE_TASK);
    EXPECT_EQ(host->task("FT-101")->testName, QStringLiteral("Line 3 check"));
    EXPECT_EQ(host->task("FT-101")->autoGenerateReport, 0);
}

// A plant area's meters, their tags sharing a prefix and spread through the host's list among others: the search
// selects them all and only them (the last one current), ">>" moves them into a group in the list's order leaving
// the others in theirs, and Create Task stores each member with the host's data of it.
TEST_F(AddScheduleTaskDialog, AnAreaIsSearchedMovedAndScheduledAsAWhole) {
    QByteArray list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KRVExport Version=\"1\"><Devices>";
    QStringList area, others;
    // Each third entry belongs to area B: B-0000, A-0001, A-0002, B-0003 and so on up to A-1499.
    // That makes 500 tags for the area and 1000 others, and the number in the tag shows whether
    // the order was kept.
    for (int i = 0; i < 1500; ++i) {
        const QString tag = QStringLiteral("%1-%2").arg(i % 3 == 0 ? "B" : "A").arg(i, 4, 10, QLatin1Char('0'));
        (i % 3 == 0 ? area : others) << QStringLiteral("HART--") + tag;
        list += QStringLiteral(
                    "<Device KRVTag=\"%1\" KRVId=\"id-%1\" PlantServer=\"opc-a\" Manufacturer=\"Tarsell\" "
                    "Protocol=\"HART\"/>")
                    .arg(tag)
                    .toUtf8();
    }
    list += "</Devices></KRVExport>";
    ASSERT_TRUE(writeFile(CKrvDeviceList::GetDeviceListPath(), list));
    open();
    ASSERT_EQ(dialog->foundList()->topLevelItemCount(), 1500);

    dialog->searchEdit()->setText(QStringLiteral("B-"));
    click(Dlg::IDC_SEARCH);
    QStringList selected;
    // Walks the list instead of using selectedItems(), so the texts come in list order and can be
    // compared with area directly.
    for (int i = 0; i < dialog->foundList()->topLevelItemCount(); ++i)
        if (dialog->foundList()->topLevelItem(i)->isSelected())
            selected << dialog->foundList()->topLevelItem(i)->text(0);
    EXPECT_EQ(selected, area);
    ASSERT_TRUE(dialog->foundList()->currentItem());
    // The last match is HART--B-1497, not the last entry of the list.
    EXPECT_EQ(dialog->foundList()->currentItem()->text(0), area.back());

    createGroup(QStringLiteral("Area B"));
    QTreeWidgetItem* group = dialog->findGroupItem(QStringLiteral("Area B"));
    ASSERT_TRUE(group);
    select(group);
    // Clicks directly instead of using add(), which would replace the selection. What is moved
    // here has to be the selection the search made.
    click(Dlg::IDC_ADD);
    EXPECT_EQ(childTexts(group), area);
    EXPECT_EQ(dialog->foundTexts(), others);
    // The moved items must not leave a selection behind on the devices that close up into their
    // places.
    EXPECT_TRUE(dialog->foundList()->selectedItems().isEmpty());

    setDaily(QStringLiteral("06"), QStringLiteral("30"));
    click(Dlg::IDC_CREATE_TASK);
    CScheduleDeviceTaskInfo store(host->document);
    EXPECT_EQ(store.GetGroupDeviceCount(0), int(area.size()));
    // One task for each of the 500 members and none for the group itself.
    EXPECT_EQ(host->tasks.size(), std::size_t(area.size()));
    // The first and last members stand for the rest. DeviceTag() turns "HART--B-0000" into
    // "B-0000".
    for (const QString& item : {area.front(), area.back()}) {
        const QString tag = Dlg::DeviceTag(item);
        EXPECT_EQ(store.GetDeviceGroup(tag), QStringLiteral("Area B"));
        // The id appears in the host's list and is not entered in the dialog, so finding it in the
        // store shows that each of these members was matched with its own entry.
        EXPECT_TRUE(store.GetDeviceXml(tag).contains(QStringLiteral("KRVId=\"id-%1\"").arg(tag)))
            << store.GetDeviceXml(tag).toStdString();
    }
}
