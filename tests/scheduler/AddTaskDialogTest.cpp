/*
 * Drives the Add Task dialog through its radios, edits and buttons and checks what reached the
 * store, which prompts came up and how the dialog ended. A test constructs the dialog on the
 * fixture's host for one tag, calls OnInitDialog, sets the controls and clicks a button; the click
 * has done its work when it returns, so the checks follow directly. Add or edit mode follows from
 * what the store holds for the tag at opening, so stored tasks are prepared before that. The clock
 * and the prompt answers are shared fixture state and are set before the step that reads them.
 */
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "TaskDialogSupport.h"
#include "scheduler/app/CAddTaskDlg.h"

using namespace qzsched;
using namespace qzsched::test;
using zlt::IDCANCEL;
using zlt::IDNO;
using zlt::IDOK;
using zlt::IDYES;

namespace {

using Controls = TaskScheduleControls;

// Sets a frequency as the user does (the radio), then the time, days and date.
void choose(Controls& c, int frequency, const QString& hour, const QString& minute, int mask = 0, QDate picked = {}) {
    // The radio goes first because clicking Weekly ticks today's weekday by itself. The mask set
    // afterwards replaces that tick, and a mask of 0 removes it, which is how the case of a weekly
    // task without a day comes about.
    c.frequencyRadio(frequency)->click();
    c.hourEdit()->setText(hour);
    c.minuteEdit()->setText(minute);
    c.setWeekdayMask(mask);
    // A default QDate is invalid and leaves the date control as the dialog filled it.
    if (picked.isValid()) c.setPickedDate(picked);
}

class AddTaskDialog : public TaskDialogTest {};

// One row: the clock at opening, the user's input and the exact stored text. That text is time,
// date and weekday mask joined by commas, with the last part empty unless the task is weekly.
struct FirstRunCase {
    const char* name;
    QDateTime now;
    int frequency;
    const char* hour;
    const char* minute;
    // Sum of weekday bits; Monday is 2 and Wednesday 8, so both together are stored as 10.
    int mask;
    QDate picked;
    const char* expected;
};

// UTC has no daylight saving jumps, so every hour and minute given here exists on its day.
QDateTime at(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc()); }

}  // namespace

// The rule under test: the first run is the earliest matching moment that is not before the
// current minute. At 10:30, a daily 10:29 goes to tomorrow while 10:30 still counts as today.
// Monthly skips months without the day: 31 with the clock on 5 April passes over April, which has
// 30 days, and lands on 05/31. Twice monthly means the 1st and the 15th, so the 16th of March
// gives 04/01.
TEST_F(AddTaskDialog, FirstRunOfEachFrequencyIsWrittenToTheStore) {
    const FirstRunCase cases[] = {
        {"daily later today", at(2026, 3, 10, 10, 30), Daily, "15", "10", 0, {}, "15:10,03/10/2026,"},
        {"daily a minute ago", at(2026, 3, 10, 10, 30), Daily, "10", "29", 0, {}, "10:29,03/11/2026,"},
        {"daily this minute", at(2026, 3, 10, 10, 30), Daily, "10", "30", 0, {}, "10:30,03/10/2026,"},
        {"run once passed on the month's last day",
         at(2026, 4, 30, 18, 0),
         RunOnce,
         "07",
         "00",
         0,
         {},
         "07:00,05/01/2026,"},
        {"daily passed on new year's eve", at(2026, 12, 31, 23, 0), Daily, "22", "00", 0, {}, "22:00,01/01/2027,"},
        {"daily passed on 28 February of a leap year",
         at(2028, 2, 28, 12, 0),
         Daily,
         "06",
         "15",
         0,
         {},
         "06:15,02/29/2028,"},
        // 5 January 2026 is a Monday (bit 2).
        {"weekly today only, passed", at(2026, 1, 5, 9, 0), Weekly, "08", "00", Monday, {}, "08:00,01/12/2026,2"},
        {"weekly today, still ahead", at(2026, 1, 5, 9, 0), Weekly, "09", "30", Monday, {}, "09:30,01/05/2026,2"},
        {"weekly Monday and Wednesday, passed",
         at(2026, 1, 5, 9, 0),
         Weekly,
         "08",
         "00",
         Monday | Wednesday,
         {},
         "08:00,01/07/2026,10"},
        {"twice monthly on the 16th", at(2026, 3, 16, 8, 0), TwiceMonthly, "09", "00", 0, {}, "09:00,04/01/2026,"},
        {"twice monthly on the 3rd", at(2026, 3, 3, 8, 0), TwiceMonthly, "09", "00", 0, {}, "09:00,03/15/2026,"},
        {"twice monthly on the 15th, still ahead",
         at(2026, 3, 15, 8, 0),
         TwiceMonthly,
         "09",
         "00",
         0,
         {},
         "09:00,03/15/2026,"},
        {"twice monthly after the 15th of December",
         at(2026, 12, 20, 8, 0),
         TwiceMonthly,
         "09",
         "00",
         0,
         {},
         "09:00,01/01/2027,"},
        {"monthly 31 picked in March, opened on 5 April", at(2026, 4, 5, 8, 0), Monthly, "09", "00", 0,
         QDate(2026, 3, 31), "09:00,05/31/2026,"},
        {"monthly 15 picked in a past month", at(2026, 2, 20, 8, 0), Monthly, "09", "00", 0, QDate(2026, 1, 15),
         "09:00,03/15/2026,"},
        {"monthly 29 in a leap year", at(2028, 1, 30, 8, 0), Monthly, "09", "00", 0, QDate(2028, 1, 29),
         "09:00,02/29/2028,"},
        {"monthly picked today, passed", at(2026, 6, 10, 8, 0), Monthly, "07", "00", 0, QDate(2026, 6, 10),
         "07:00,07/10/2026,"},
    };
    for (const FirstRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has run SetUp once already. Running it again gives each row a new host,
        // without which FT-101 would still be stored, the dialog would open in edit mode and
        // addedNotices would go on counting from the row before.
        SetUp();
        // Set before the dialog is made, since opening fills the time from this clock.
        setNow(c.now);
        // With OK the rows for day 31 and day 29 go on to the write; Cancel would leave the store
        // empty.
        prompts.service.setDefaultAnswer(IDOK);  // the day question of 29 to 31
        CAddTaskDlg dialog(*host, QStringLiteral("FT-101"));
        dialog.OnInitDialog();
        choose(dialog.controls(), c.frequency, QString::fromLatin1(c.hour), QString::fromLatin1(c.minute), c.mask,
               c.picked);
        dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(storedTime(QStringLiteral("FT-101")), QString::fromLatin1(c.expected));
        // ASSERT rather than EXPECT, because the next check dereferences the pointer.
        ASSERT_NE(host->task(QStringLiteral("FT-101")), nullptr) << "handed to the task list";
        EXPECT_EQ(host->task(QStringLiteral("FT-101"))->frequency, c.frequency);
        EXPECT_EQ(host->addedNotices, 1) << "the Current page is told";
    }
}

// Create Task checks the day before it writes. A day of 29 to 31 brings a question whose OK goes
// on and whose Cancel stops; a weekly task without a weekday brings a message that stops the save
// even when answered with OK.
TEST_F(AddTaskDialog, LateMonthDayAndMissingWeekdaysAreAskedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        int frequency;
        int mask;
        QDate picked;
        int answer;
        // String table id of the prompt, turned into its text by text() for the comparison.
        unsigned expectedText;
        bool written;
    };
    const Case cases[] = {
        {"day 30, Cancel", Monthly, 0, QDate(2026, 1, 30), IDCANCEL, 214, false},
        {"day 30, OK", Monthly, 0, QDate(2026, 1, 30), IDOK, 214, true},
        {"weekly without a day", Weekly, 0, {}, IDOK, 218, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CAddTaskDlg dialog(*host, QStringLiteral("FT-102"));
        dialog.OnInitDialog();
        choose(dialog.controls(), c.frequency, QStringLiteral("10"), QStringLiteral("00"), c.mask, c.picked);
        prompts.service.script({c.answer});
        dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
        // Comparing the whole list also shows that picking day 30 or clearing the weekdays asked
        // nothing by itself, and that one click brings one prompt.
        EXPECT_EQ(promptTexts(), QStringList{text(c.expectedText)});
        EXPECT_EQ(storedTime(QStringLiteral("FT-102")) != QLatin1String("<none>"), c.written);
        EXPECT_EQ(dialog.result(), c.written ? QDialog::Accepted : 0) << "stays open when nothing was written";
    }
    // Day 28 is in every month: no question.
    SetUp();
    CAddTaskDlg dialog(*host, QStringLiteral("FT-102"));
    dialog.OnInitDialog();
    choose(dialog.controls(), Monthly, QStringLiteral("10"), QStringLiteral("00"), 0, QDate(2026, 1, 28));
    dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    EXPECT_TRUE(promptTexts().isEmpty());
    // The 28th is still ahead of the fixture's clock, so the picked date is stored unchanged.
    EXPECT_EQ(storedTime(QStringLiteral("FT-102")), QStringLiteral("10:00,01/28/2026,"));
}

// Hours run from 0 to 23 and minutes from 0 to 59. A value beyond that is cut to its last digit at
// once, so 24 becomes 4 and 75 becomes 5; leaving the field pads it to two digits, giving 04 and
// 05.
TEST_F(AddTaskDialog, HourAndMinuteInputRules) {
    CAddTaskDlg dialog(*host, QStringLiteral("FT-101"));
    dialog.OnInitDialog();
    Controls& c = dialog.controls();
    EXPECT_EQ(c.hourText(), QStringLiteral("09")) << "opens at the current time";
    EXPECT_EQ(c.minuteText(), QStringLiteral("00"));

    struct Case {
        QLineEdit* edit;
        const char* typed;
        // The text right after typing, before the field is left. No zero is added yet, since the
        // user may still type a second digit.
        const char* kept;
        const char* afterLeaving;
    };
    const Case cases[] = {
        {c.hourEdit(), "245", "5", "05"},   {c.hourEdit(), "24", "4", "04"},    {c.hourEdit(), "23", "23", "23"},
        {c.hourEdit(), "0", "0", "00"},     {c.minuteEdit(), "75", "5", "05"},  {c.minuteEdit(), "60", "0", "00"},
        {c.minuteEdit(), "59", "59", "59"}, {c.minuteEdit(), "07", "07", "07"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        // setText emits textChanged but not textEdited, so the range rule has to hold for text set
        // by code as well as for typed text.
        k.edit->setText(QString::fromLatin1(k.typed));
        EXPECT_EQ(k.edit->text(), QString::fromLatin1(k.kept));
        // Called directly because setText does not emit editingFinished; Qt sends that on Return
        // or when the field loses focus.
        c.onTimeEditFinished(k.edit);
        EXPECT_EQ(k.edit->text(), QString::fromLatin1(k.afterLeaving));
    }

    // Both emptied: back to the current time, never 00:00.
    setNow(QDateTime(QDate(2026, 1, 5), QTime(14, 7), QTimeZone::utc()));
    // After this line the minute still holds 07 from the last row, so one field is empty and the
    // other is not. The refill from the clock needs both to be empty, which the next line brings
    // about.
    c.hourEdit()->clear();
    c.minuteEdit()->clear();
    EXPECT_EQ(c.hourText() + ':' + c.minuteText(), QStringLiteral("14:07"));

    // One of them empty at Create Task: refused, nothing written.
    c.minuteEdit()->clear();
    // The hour still reads 14 here, so the rule for two empty fields does not apply and the click
    // meets a half-filled time.
    dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    EXPECT_EQ(promptTexts(), QStringList{text(Controls::IDS_ENTER_TIME)});
    EXPECT_EQ(storedTime(QStringLiteral("FT-101")), QStringLiteral("<none>"));
}

// Nothing is clicked in the output group, so the values seen are the dialog's own defaults: 2,
// continue measuring, where the device supports it, and 0 where it does not.
TEST_F(AddTaskDialog, ContinueMeasuringOnlyForDevicesThatSupportIt) {
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        SetUp();
        // Must follow SetUp, which renews the host, and come before the dialog asks the host about
        // the device.
        if (!supported) host->unsupported << QStringLiteral("FT-201");
        CAddTaskDlg dialog(*host, QStringLiteral("FT-201"));
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.controls().isContinueMeasuringShown(), supported);
        // Hidden, it must not stay chosen: the task would fail on every run.
        EXPECT_EQ(dialog.controls().outputBehavior(), supported ? 2 : 0);
        dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
        ASSERT_NE(host->task(QStringLiteral("FT-201")), nullptr);
        EXPECT_EQ(host->task(QStringLiteral("FT-201"))->deviceOutput, supported ? 2 : 0);
    }
}

TEST_F(AddTaskDialog, ATaskIsNeverWrittenWithoutAnOutputBehaviour) {
    CAddTaskDlg dialog(*host, QStringLiteral("FT-101"));
    dialog.OnInitDialog();
    // -1 stands for no radio chosen, a state the user's clicks on a radio group do not produce.
    dialog.controls().setOutputBehavior(-1);
    dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    EXPECT_EQ(promptTexts(), QStringList{text(Controls::IDS_SELECT_OUTPUT)});
    EXPECT_EQ(host->task(QStringLiteral("FT-101")), nullptr);
}

// The first dialog stores a task and the second, opened on the same tag, must find it. Title,
// button texts and control values then all come from the stored definition, including the test
// name and note that the second dialog was not given.
TEST_F(AddTaskDialog, AddModeAndEditMode) {
    CAddTaskDlg add(*host, QStringLiteral("FT-101"));
    add.SetTestName(QStringLiteral("Line 3 check"));
    add.SetNote(QStringLiteral("after the pump swap"));
    add.OnInitDialog();
    EXPECT_FALSE(add.IsEditMode());
    EXPECT_EQ(add.windowTitle(), QStringLiteral("Quazle - Add Task: FT-101"));
    EXPECT_EQ(add.button(CAddTaskDlg::IDC_CREATE_TASK)->text(), QStringLiteral("Create Task"));
    choose(add.controls(), Weekly, QStringLiteral("08"), QStringLiteral("45"), Friday);
    add.controls().outputRadio(1)->click();
    add.button(CAddTaskDlg::IDC_CREATE_TASK)->click();

    CAddTaskDlg edit(*host, QStringLiteral("FT-101"));
    edit.OnInitDialog();
    EXPECT_TRUE(edit.IsEditMode());
    EXPECT_EQ(edit.windowTitle(), QStringLiteral("Quazle - Edit Task: FT-101"));
    const QString texts[] = {edit.button(CAddTaskDlg::IDC_EMAIL)->text(),
                             edit.button(CAddTaskDlg::IDC_CUSTOMER)->text(),
                             edit.button(CAddTaskDlg::IDC_CREATE_TASK)->text()};
    EXPECT_EQ(texts[0], QStringLiteral("Change Email Information"));
    EXPECT_EQ(texts[1], QStringLiteral("Change Customer Information"));
    EXPECT_EQ(texts[2], QStringLiteral("Ok"));
    EXPECT_EQ(edit.controls().frequency(), Weekly);
    EXPECT_EQ(edit.controls().weekdayMask(), Friday);
    EXPECT_EQ(edit.controls().hourText() + ':' + edit.controls().minuteText(), QStringLiteral("08:45"));
    EXPECT_EQ(edit.controls().outputBehavior(), 1);
    EXPECT_EQ(edit.GetTestName(), QStringLiteral("Line 3 check")) << "the stored definition when none is given";
    EXPECT_EQ(edit.GetNote(), QStringLiteral("after the pump swap"));

    // Edit was the choice: Ok saves the edited task without asking whether to overwrite it.
    edit.controls().outputRadio(0)->click();
    // No is the telling default: if the overwrite question came up after all, the stored output of
    // 1 would stay and the check for 0 below would fail.
    prompts.service.setDefaultAnswer(IDNO);
    edit.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    // Covers both dialogs, so saving the new task asked nothing either.
    EXPECT_EQ(promptTexts(), QStringList());
    EXPECT_EQ(host->task(QStringLiteral("FT-101"))->deviceOutput, 0);
    EXPECT_EQ(edit.result(), QDialog::Accepted);
}

// The overwrite question is asked only where the dialog would write over a task it was not opened to edit: the tag
// got a task after an Add opened, or the edited task was moved into another group meanwhile. Yes overwrites, No
// keeps the stored task; the task the dialog edits is saved without the question, alone or as a group's member.
TEST_F(AddTaskDialog, OnlyATaskTheDialogWasNotOpenedToEditIsAskedAbout) {
    struct Case {
        const char* name;
        bool storedAtOpening;        // the dialog opens in edit mode
        const char* groupAtOpening;  // the stored task's group when the dialog opens
        const char* groupAtSave;     // its group when Ok or Create Task is clicked (nullptr: none stored)
        int answer;                  // to the question, when it comes
        bool asked;
        bool written;
    };
    const Case cases[] = {
        {"edit", true, "", "", IDNO, false, true},
        {"edit a group's member", true, "Line 3", "Line 3", IDNO, false, true},
        {"edit, the task removed meanwhile", true, "", nullptr, IDNO, false, true},
        {"edit, the task moved into a group meanwhile, No", true, "", "Line 4", IDNO, true, false},
        {"edit, the task moved into a group meanwhile, Yes", true, "", "Line 4", IDYES, true, true},
        {"add, a task stored meanwhile, No", false, "", "", IDNO, true, false},
        {"add, a task stored meanwhile, Yes", false, "", "", IDYES, true, true},
        {"add", false, "", nullptr, IDNO, false, true},
    };
    const QString tag = QStringLiteral("FT-101");
    // Stores the tag's task alone or in the group, as another dialog would meanwhile.
    const auto store = [&](const char* group) {
        CScheduleDeviceTaskInfo tasks(host->document);
        const QString name = QString::fromLatin1(group);
        // A task already where it is wanted stays untouched, so the plain edit rows save over the
        // very task the dialog was opened on.
        if (!tasks.IsNewDevice(tag) && tasks.GetDeviceGroup(tag) == name) return;
        if (!tasks.IsNewDevice(tag)) {
            const QString old = tasks.GetDeviceGroup(tag);
            // A tag is stored either alone or in one group, so it is taken out of its old place
            // first, with the call that fits that place. A failed ASSERT leaves just this lambda;
            // the checks of mode and store in the loop catch what follows from it.
            ASSERT_TRUE(old.isEmpty() ? tasks.DeleteDeviceTask(tag) : tasks.DeleteGroupDevice(old, tag));
        }
        if (name.isEmpty()) {
            TaskInfo task;
            task.tag = tag;
            task.frequency = Daily;
            // 1 marks the stored task. The dialog saves 0, so the value found at the end tells who
            // wrote last.
            task.deviceOutput = 1;
            task.scheduledTime = QStringLiteral("06:30,01/06/2026,");
            ASSERT_EQ(tasks.AddDeviceTask(task), 1);
        } else {
            GroupTaskInfo task;
            task.groupName = name;
            task.frequency = Daily;
            task.deviceOutput = 1;
            task.scheduledTime = QStringLiteral("06:30,01/06/2026,");
            task.deviceTags = QStringList{tag};
            ASSERT_EQ(tasks.AddOrUpdateGroupTask(task), 1);
        }
        ASSERT_EQ(tasks.GetDeviceGroup(tag), name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog of the row before ended with its iteration, so nothing in this loop still
        // refers to the old host when it goes.
        host.reset();
        SetUp();
        if (c.storedAtOpening) store(c.groupAtOpening);
        CAddTaskDlg dialog(*host, tag);
        dialog.OnInitDialog();
        ASSERT_EQ(dialog.IsEditMode(), c.storedAtOpening);
        // Tests the pointer, not the text: an empty string means stored without a group, and
        // nullptr means not stored at all.
        if (c.groupAtSave) {
            store(c.groupAtSave);
        } else if (c.storedAtOpening) {
            ASSERT_TRUE(CScheduleDeviceTaskInfo(host->document).DeleteDeviceTask(tag));
        }
        ASSERT_EQ(CScheduleDeviceTaskInfo(host->document).IsNewDevice(tag), c.groupAtSave == nullptr);
        // Remembers how many requests were recorded before the click, so that the list built below
        // holds this row's prompts alone.
        const std::size_t mark = prompts.service.requests().size();
        prompts.service.setDefaultAnswer(c.answer);
        dialog.controls().outputRadio(0)->click();
        dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
        const std::vector<zlt::PromptRequest> asked = prompts.service.requests();
        QStringList texts;
        for (std::size_t i = mark; i < asked.size(); ++i) texts << asked[i].text;
        EXPECT_EQ(texts, c.asked ? QStringList{text(228)} : QStringList());
        const TaskInfo* stored = host->task(tag);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->deviceOutput, c.written ? 0 : 1);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << "the dialog closes with OK whatever the store answered";
    }
}

// The schedule belongs to the group, so its controls are disabled for a member and the output
// behaviour remains the member's own to change. Saving must neither alter the group's time nor
// take the tag out of the group.
TEST_F(AddTaskDialog, AGroupMemberKeepsItsGroupsSchedule) {
    GroupTaskInfo group;
    group.groupName = QStringLiteral("Line 3");
    group.frequency = Daily;
    group.scheduledTime = QStringLiteral("06:30,01/06/2026,");
    group.deviceTags = QStringList{QStringLiteral("FT-301"), QStringLiteral("FT-302")};
    ASSERT_EQ(CScheduleDeviceTaskInfo(host->document).AddOrUpdateGroupTask(group), 1);

    CAddTaskDlg dialog(*host, QStringLiteral("FT-301"));
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.IsEditMode());
    EXPECT_EQ(dialog.GetGroupName(), QStringLiteral("Line 3"));
    EXPECT_FALSE(dialog.controls().frequencyRadio(Daily)->isEnabled());
    EXPECT_FALSE(dialog.controls().hourEdit()->isEnabled());
    EXPECT_TRUE(dialog.controls().outputRadio(1)->isEnabled());
    dialog.controls().outputRadio(1)->click();
    // Yes keeps any question from stopping the save, so the unchanged schedule below is the result
    // of a write.
    prompts.service.setDefaultAnswer(IDYES);
    dialog.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    EXPECT_EQ(storedTime(QStringLiteral("FT-301")), QStringLiteral("06:30,01/06/2026,"));
    EXPECT_EQ(CScheduleDeviceTaskInfo(host->document).GetDeviceGroup(QStringLiteral("FT-301")),
              QStringLiteral("Line 3"));
}

TEST_F(AddTaskDialog, CancelAsksFirst) {
    // The order matters, as the host is not renewed here: the add round ends in Cancel and stores
    // nothing, while the edit round stores FT-101 and from then on each dialog opens in edit mode.
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit);
        if (edit) {
            CAddTaskDlg first(*host, QStringLiteral("FT-101"));
            first.OnInitDialog();
            first.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
        }
        for (const int answer : {IDNO, IDYES}) {
            CAddTaskDlg dialog(*host, QStringLiteral("FT-101"));
            dialog.OnInitDialog();
            // Requests pile up over the four rounds, so the count before the click is the index of
            // the one it causes.
            const int before = prompts.service.count();
            prompts.service.script({answer});
            dialog.button(CAddTaskDlg::IDC_CANCEL)->click();
            EXPECT_EQ(prompts.service.requests().at(before).text, text(edit ? 258 : 155));
            EXPECT_EQ(dialog.result(), answer == IDYES ? QDialog::Rejected : 0);
            EXPECT_EQ(dialog.isVisible(), false);
        }
    }
}

TEST_F(AddTaskDialog, FrequencyChangeKeepsTheTimeTypedAndWeeklyTicksToday) {
    CAddTaskDlg dialog(*host, QStringLiteral("FT-101"));
    dialog.OnInitDialog();
    Controls& c = dialog.controls();
    c.hourEdit()->setText(QStringLiteral("17"));
    c.frequencyRadio(Weekly)->click();
    EXPECT_EQ(c.hourText(), QStringLiteral("17")) << "the hour typed";
    EXPECT_EQ(c.weekdayMask(), Monday);
    // isVisibleTo tells whether the control would show if the dialog did, so it works although the
    // dialog is not on screen.
    EXPECT_TRUE(c.weekdayBox(Monday)->isVisibleTo(&dialog));
    EXPECT_FALSE(c.dateEdit()->isVisibleTo(&dialog));
    c.frequencyRadio(Monthly)->click();
    EXPECT_TRUE(c.dateEdit()->isVisibleTo(&dialog));
    EXPECT_FALSE(c.weekdayBox(Monday)->isVisibleTo(&dialog));
}

// Editing a task: another frequency keeps the task's own time and day, not the moment the dialog was opened, so the
// task is saved with the time the user saw and did not change.
TEST_F(AddTaskDialog, EditingTheFrequencyKeepsTheTasksTime) {
    CAddTaskDlg add(*host, QStringLiteral("FT-101"));
    add.OnInitDialog();
    choose(add.controls(), Monthly, QStringLiteral("22"), QStringLiteral("40"), 0, QDate(2026, 1, 20));
    add.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    ASSERT_EQ(storedTime(QStringLiteral("FT-101")), QStringLiteral("22:40,01/20/2026,"));

    CAddTaskDlg edit(*host, QStringLiteral("FT-101"));
    edit.OnInitDialog();
    Controls& c = edit.controls();
    // Going to Weekly and back makes the dialog refill its day controls twice; 22:40 and the 20th
    // have to survive both changes.
    c.frequencyRadio(Weekly)->click();
    c.frequencyRadio(Monthly)->click();
    EXPECT_EQ(c.hourText() + ':' + c.minuteText(), QStringLiteral("22:40"));
    EXPECT_EQ(c.pickedDate(), QDate(2026, 1, 20));
    c.frequencyRadio(Daily)->click();
    prompts.service.setDefaultAnswer(IDYES);
    edit.button(CAddTaskDlg::IDC_CREATE_TASK)->click();
    // Just the time is compared, since the date of a daily task is worked out anew from the clock.
    EXPECT_TRUE(storedTime(QStringLiteral("FT-101")).startsWith(QStringLiteral("22:40,")))
        << storedTime(QStringLiteral("FT-101")).toStdString();
}
