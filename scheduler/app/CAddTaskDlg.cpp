/*
 * Gathers the schedule and test settings of one device and writes them as a stored task.
 * OnInitDialog fills the controls with the present moment, then lays the stored task of the tag
 * over them if the host has one, which also switches the dialog to edit mode. The opener's test
 * name and note must be set before DoModal, because that is where empty ones are filled from the
 * stored task. OnCreateTask checks the controls, builds a TaskInfo from them and the carried
 * values, and hands it to the store by device or by group.
 */
#include "scheduler/app/CAddTaskDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/app/CCustomerInfoDlg.h"
#include "scheduler/app/CEmailNotificationDlg.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/TaskDialogHost.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"

namespace qzsched {

CAddTaskDlg::CAddTaskDlg(ITaskDialogHost& host, const QString& tag, QWidget* parent)
    : QDialog(parent), m_host(host), m_tag(tag), m_controls(new TaskScheduleControls(this)) {
    // The caption and the button texts made here are replaced in OnInitDialog, once it is known
    // whether the tag already has a task.
    setWindowTitle(QStringLiteral("Quazle - "));
    setProperty(kHelpIdProperty, 129);  // the help page of the dialog
    auto* buttons = new QHBoxLayout;
    const std::pair<int, const char*> made[] = {{IDC_EMAIL, "Email Notification (Optional)"},
                                                {IDC_CUSTOMER, "Customer Information (Optional)"},
                                                {IDC_CREATE_TASK, "Create Task"},
                                                {IDC_CANCEL, "Cancel"}};
    for (const auto& [id, text] : made) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        // The id must be set before the connects below, which find each button through it.
        zlt::SetDlgCtrlID(b, id);
        // Without this, Enter in a field would press one of the buttons, since a QDialog makes its
        // push buttons auto-default.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    connect(button(IDC_EMAIL), &QPushButton::clicked, this, &CAddTaskDlg::openEmailSettings);
    connect(button(IDC_CUSTOMER), &QPushButton::clicked, this, &CAddTaskDlg::openCustomerInformation);
    connect(button(IDC_CREATE_TASK), &QPushButton::clicked, this, &CAddTaskDlg::OnCreateTask);
    connect(button(IDC_CANCEL), &QPushButton::clicked, this, &CAddTaskDlg::reject);
    connect(m_controls, &TaskScheduleControls::frequencyClicked, this, &CAddTaskDlg::onFrequencyClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_controls->testPropertiesBox());
    layout->addWidget(m_controls->frequencyBox());
    layout->addLayout(buttons);
}

CAddTaskDlg::~CAddTaskDlg() = default;

// Gives null when the id belongs to a widget that is not a push button.
QPushButton* CAddTaskDlg::button(int id) const { return qobject_cast<QPushButton*>(zlt::findChildById(this, id)); }

// Defaults come first and the stored task second, so a tag without a task keeps the present moment
// with a single run.
void CAddTaskDlg::OnInitDialog() {
    const QDateTime now = zlt::Clock::instance().currentDateTimeLocal();
    m_controls->setFrequency(RunOnce);
    m_controls->setOutputBehavior(2);
    m_controls->setTimeToNow();
    m_controls->setPickedDate(now.date());
    // Kept as text, in the form loadScheduledTime takes, so that a frequency change can load it
    // again. An edited task replaces it with its own schedule below.
    m_openingSchedule = m_controls->scheduledTimeText(now);

    if (const std::optional<TaskInfo> found = m_host.GetTask(m_tag)) {
        const TaskInfo& task = *found;
        m_editMode = true;
        m_group = task.groupName;
        m_controls->setFrequency(task.frequency);
        m_controls->setOutputBehavior(task.deviceOutput);
        // The report flag and the task type are held in members from here until OnCreateTask
        // writes them back, so editing the schedule does not reset them to 1 and 0.
        m_autoGenerateReport = task.autoGenerateReport;
        m_taskType = task.taskType;
        m_controls->loadScheduledTime(task.scheduledTime);
        m_openingSchedule = task.scheduledTime;
        // A test name or note given by the opener wins over the stored one; each is decided
        // separately.
        if (m_testName.isEmpty()) m_testName = task.testName;
        if (m_note.isEmpty()) m_note = task.note;
        // A group's members run on the group's schedule.
        if (!m_group.isEmpty()) m_controls->setScheduleControlsEnabled(false);
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Task of %s opened for editing", m_tag);
    }

    // The meter's tag follows the caption: the dialog may open from another program, for any meter.
    const QString caption = SchedulerText(m_editMode ? IDS_EDIT_CAPTION : IDS_ADD_CAPTION);
    // An empty tag leaves the bare caption, without the colon.
    setWindowTitle(m_tag.isEmpty() ? caption : caption + QStringLiteral(": ") + m_tag);
    button(IDC_EMAIL)->setText(SchedulerText(m_editMode ? IDS_CHANGE_EMAIL : IDS_EMAIL));
    button(IDC_CUSTOMER)->setText(SchedulerText(m_editMode ? IDS_CHANGE_CUSTOMER : IDS_CUSTOMER));
    button(IDC_CREATE_TASK)->setText(SchedulerText(m_editMode ? IDS_OK : IDS_CREATE));
    m_controls->setContinueMeasuringShown(m_host.IsDeviceRevisionSupported(m_tag));
    m_controls->showFrequencyControls();
    raise();
    activateWindow();
}

int CAddTaskDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CAddTaskDlg::onFrequencyClicked(int frequency) {
    // The day fields start again from the schedule the dialog opened with; the time typed stays, so a task changed
    // from one frequency to another does not move to the moment the dialog was opened.
    const QString hour = m_controls->hourText(), minute = m_controls->minuteText();
    m_controls->loadScheduledTime(m_openingSchedule);
    // Both parts are needed to restore a time. With either one empty, the time of the opening
    // schedule just loaded stays.
    if (!hour.isEmpty() && !minute.isEmpty()) m_controls->setTime(hour, minute);
    if (frequency == Weekly) {
        // Qt counts Monday as 1 and Sunday as 7, so the remainder turns Sunday into 0 and leaves
        // the other days as they are. A Wednesday gives 3 and the mask 1 << 3 = 8; a Sunday gives
        // 0 and the mask 1.
        const int today = zlt::Clock::instance().currentDateTimeLocal().date().dayOfWeek() % 7;  // Sunday 0
        m_controls->setWeekdayMask(1 << today);
    }
}

void CAddTaskDlg::OnCreateTask() {
    const QDateTime now = zlt::Clock::instance().currentDateTimeLocal();
    QString schedule;
    // A failed check leaves the dialog open with nothing written. When it passes, the schedule
    // text it filled in is what gets stored.
    if (!m_controls->checkBeforeCreate(0, now, &schedule)) return;

    TaskInfo task;
    task.taskType = m_taskType;
    task.deviceOutput = m_controls->outputBehavior();
    task.frequency = m_controls->frequency();
    task.tag = m_tag;
    task.scheduledTime = schedule;
    task.note = m_note;
    task.testName = m_testName;
    task.autoGenerateReport = m_autoGenerateReport;
    task.groupName = m_group;
    CScheduleDeviceTaskInfo store(m_host.GetScheduleDocument());
    // Edit was the choice: the task it opened is saved as edited, since a No to "overwrite?" would only drop the
    // edit. A task the tag got after an Add opened, or one moved to another group meanwhile, is still asked about.
    using IfStored = CScheduleDeviceTaskInfo::IfStored;
    // Overwriting without a question needs all three: opened for editing, still stored, and still
    // in the same group. A task opened in group "A" that now sits in "B" is asked about.
    const IfStored ifStored = m_editMode && !store.IsNewDevice(m_tag) && store.GetDeviceGroup(m_tag) == m_group
                                  ? IfStored::Overwrite
                                  : IfStored::Ask;
    // The group comes from the stored task, so a task created for a new tag takes the first
    // branch.
    if (m_group.isEmpty())
        store.AddDeviceTask(task, ifStored);
    else
        store.AddGroupDeviceTask(task, ifStored);
    m_host.TasksAdded();
    accept();
}

void CAddTaskDlg::reject() {
    // Any answer but Yes leaves the dialog open. OnCreateTask closes through accept and so does
    // not raise this question.
    if (SchedulerMessage(0, m_editMode ? IDS_CLOSE_EDIT : IDS_CLOSE_ADD, zlt::MB_YESNO | zlt::MB_ICONQUESTION) ==
        zlt::IDYES)
        QDialog::reject();
}

void CAddTaskDlg::openEmailSettings() {
    CEmailNotificationDlg dialog(m_host.GetEmailAccountInfo(), this);
    // Tag and group choose the entry that the dialog loads and saves, so both must be set before
    // DoModal reads the store.
    dialog.SetTag(m_tag);
    dialog.SetGroupName(m_group);
    dialog.DoModal();
}

void CAddTaskDlg::openCustomerInformation() {
    CCustomerInfoDlg dialog(m_host.GetCustomerInfo(), this);
    dialog.SetTag(m_tag);
    dialog.SetGroupName(m_group);
    dialog.DoModal();
}

}  // namespace qzsched
