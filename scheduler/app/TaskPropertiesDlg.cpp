/*
 * Builds three dialogs in code: the properties of a scheduled task or a past run, the host's
 * information on a device, and the editor of a test's name, note and report choice. The
 * constructor fixes the mode of the properties dialog: with a tag it loads its values from the
 * schedule and the task list, without one it shows what SetValues was given. In both modes the
 * members are filled first and build then copies them into controls. Close button, window frame
 * and Escape all end in OnClose, which stores an edited transmitter tag. The editor copies its
 * controls back only on an accepted OK.
 */
#include "scheduler/app/TaskPropertiesDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Strings.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/CDeviceInfo.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"

namespace qzsched {

using namespace zlt;

namespace {

constexpr unsigned IDS_OUTPUT_HELD_LAST = 243, IDS_OUTPUT_HELD_FAULT = 244, IDS_OUTPUT_UNAFFECTED = 254,
                   IDS_NOT_CONFIGURED = 245, IDS_HART_DEVICE_ID = 156, IDS_FF_DEVICE_ID = 157,
                   IDS_CP_HART_DEVICE_ID = 207, IDS_NEXT_SCHEDULED = 197, IDS_COMPLETED_TIME = 199;
// Compared exactly, upper case included; a device whose protocol is any other text, or empty, is
// given the FF device ID and its label.
const QString kHart = QStringLiteral("HART");

// A labelId of 0 leaves the label without a control id, for rows whose label nobody looks up.
QLabel* addLabel(QWidget* owner, QFormLayout* form, const QString& label, QWidget* field, int labelId = 0) {
    // Some of the labels' texts begin with a blank of their own; in a form the labels line up without it.
    auto* l = new QLabel(label.trimmed(), owner);
    if (labelId) SetDlgCtrlID(l, labelId);
    form->addRow(l, field);
    return l;
}

// A read-only value is shown whole from its first character: the field is as wide as the value (within what a
// dialog on a small screen can take) and scrolled to its start.
void fitToText(QLineEdit* edit) {
    constexpr int kNarrowest = 160, kWidest = 560;
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    // Text width, both frame edges and 12 spare pixels. With a frame of 1, a text 200 pixels wide
    // needs 214; one of 100 needs 114 and is raised to 160, and one of 700 needs 714 and is held
    // at 560.
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * frame + 2 * 2 + 8;
    edit->setMinimumWidth(std::clamp(needed, kNarrowest, kWidest));
    edit->setCursorPosition(0);
}

QLineEdit* readOnlyField(QWidget* owner, QFormLayout* form, const QString& label, int id, const QString& text,
                         int labelId = 0) {
    auto* edit = new QLineEdit(text, owner);
    edit->setReadOnly(true);
    fitToText(edit);
    SetDlgCtrlID(edit, id);
    addLabel(owner, form, label, edit, labelId);
    return edit;
}

// Tries each kind of control that can carry text here. An id that is absent, or belongs to another
// kind such as a button, gives an empty string, so a caller cannot tell it from an empty field.
QString textOf(const QWidget* owner, int id) {
    QObject* c = findChildById(owner, id);
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(c)) return p->toPlainText();
    if (auto* l = qobject_cast<QLabel*>(c)) return l->text();
    return {};
}

void addCloseButton(QDialog* dialog, QVBoxLayout* layout) {
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    SetDlgCtrlID(close, IDOK_BUTTON);
    layout->addWidget(close, 0, Qt::AlignRight);
    // close() sends a close event instead of just hiding the dialog, which is how the button
    // reaches CTaskProperties::closeEvent and the storing of the transmitter tag.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
}

}  // namespace

// An empty result means the code is unknown; SetOutputBehavior relies on that.
QString OutputBehaviorText(int code) {
    switch (code) {
        case 0:
            return LoadString(IDS_OUTPUT_HELD_LAST);
        case 1:
            return LoadString(IDS_OUTPUT_HELD_FAULT);
        case 2:
            return LoadString(IDS_OUTPUT_UNAFFECTED);
        default:
            return {};
    }
}

// ---- task properties ------------------------------------------------------------------------------------------

CTaskProperties::CTaskProperties(CZltQzSchedulerApp& app, const QString& tag, QWidget* parent)
    : QDialog(parent), m_app(app), m_fromCurrent(true), m_krvTag(tag), m_handle(this, {}) {}

// For a past run: no tag is looked up, so the caller has to give the values before DoModal.
CTaskProperties::CTaskProperties(CZltQzSchedulerApp& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_fromCurrent(false), m_handle(this, {}) {}

CTaskProperties::~CTaskProperties() { m_handle.unregister(); }

void CTaskProperties::SetOutputBehavior(int code) {
    // An unknown code keeps the text already there instead of blanking it: after code 1, a code 7
    // still shows the text of 1.
    if (const QString text = OutputBehaviorText(code); !text.isEmpty()) m_outputText = text;
}

// Has to run before DoModal, because the controls are built from these members once and do not
// follow later changes.
void CTaskProperties::SetValues(const CompletedTaskValues& v) {
    SetKrvTag(v.krvTag);
    SetProtocol(v.protocol);
    SetManufacturer(v.manufacturer);
    SetDeviceType(v.deviceType);
    SetDeviceRev(v.deviceRev);
    SetSoftwareRev(v.softwareRev);
    SetDeviceId(v.deviceId);
    SetNote(v.note);
    SetTestName(v.testName);
    SetOutputBehavior(v.outputBehavior);
    SetCompletedTime(v.completedTime);
    m_completed = v.completed;
}

void CTaskProperties::OnInitDialog() {
    setWindowTitle(QStringLiteral("Task Properties"));
    setProperty(kHelpIdProperty, IDD_TASK_PROPERTIES);
    CScheduleDeviceTaskInfo store(m_app.GetScheduleDocument());
    if (m_fromCurrent) {
        // The host's data of the device, as the schedule keeps it.
        const QString xml = store.GetDeviceXml(m_krvTag);
        if (!xml.isEmpty()) {
            CDeviceInfo device;
            // When the text cannot be parsed the device members stay empty, and the empty protocol
            // then also keeps the transmitter tag row hidden.
            if (device.ParseXml(xml)) {
                m_manufacturer = device.GetManufacturer();
                m_deviceType = device.GetDevType();
                m_deviceRev = device.GetDevRev();
                m_protocol = device.GetProtocol();
                m_deviceId = m_protocol == kHart ? device.GetHartDeviceId() : device.GetFFDeviceId();
            }
        }
        // The transmitter tag the schedule keeps for the device, of either protocol (a Fieldbus device's results
        // are stored under it).
        if (!m_protocol.isEmpty()) m_transmitterTag = store.GetDeviceTag(m_krvTag);
        TaskInfo task;
        // A tag without a task skips this block: the output text and the time stay as they were,
        // and the note and test name get their substitute texts below.
        if (m_app.GetTaskByTag(task, m_krvTag)) {
            m_note = task.note;
            m_testName = task.testName;
            SetOutputBehavior(task.deviceOutput);
            // A task with no run left shows no next time rather than the past one it had, as its row does.
            if (!task.finished)
                m_time = QDateTime(QDate(task.nextRunTime.wYear, task.nextRunTime.wMonth, task.nextRunTime.wDay),
                                   QTime(task.nextRunTime.wHour, task.nextRunTime.wMinute));
        }
        // Covers both a missing task and a task stored with an empty note or name.
        if (m_note.isEmpty()) m_note = LoadString(IDS_NOT_CONFIGURED);
        if (m_testName.isEmpty()) m_testName = LoadString(IDS_NOT_CONFIGURED);
    }
    // Comes last in both modes, since build reads the members filled above.
    build();
}

// Runs once for each dialog object, because a widget takes only one layout.
void CTaskProperties::build() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    readOnlyField(this, form, QStringLiteral(" KRV Tag"), IDC_KRV_TAG, m_krvTag);
    m_transmitterTagEdit = new QLineEdit(m_transmitterTag, this);
    SetDlgCtrlID(m_transmitterTagEdit, IDC_TRANSMITTER_TAG);
    QLabel* tagLabel =
        addLabel(this, form, QStringLiteral("Transmitter Tag"), m_transmitterTagEdit, IDC_TRANSMITTER_TAG_LABEL);
    // The transmitter tag can be edited only for a scheduled task whose device protocol is known.
    // Otherwise the row is still created but hidden, and that hidden state is what later tells
    // storeTransmitterTag to leave the schedule alone.
    const bool editable = m_fromCurrent && !m_protocol.isEmpty();
    tagLabel->setVisible(editable);
    m_transmitterTagEdit->setVisible(editable);
    readOnlyField(this, form, QStringLiteral("Manufacturer"), IDC_MANUFACTURER, m_manufacturer);
    readOnlyField(this, form, QStringLiteral("Device Type"), IDC_DEVICE_TYPE, m_deviceType);
    readOnlyField(this, form, QStringLiteral("Device Rev"), IDC_DEVICE_REV, m_deviceRev);
    // Only a run that stored the transmitter's software revision has one to show.
    QLineEdit* softwareRev = readOnlyField(this, form, QStringLiteral("Software Rev"), IDC_SOFTWARE_REV, m_softwareRev,
                                           IDC_SOFTWARE_REV_LABEL);
    if (m_softwareRev.isEmpty()) form->setRowVisible(softwareRev, false);
    // A past run uses one label whatever its protocol. For a scheduled task the label follows the
    // same HART test that chose the ID in OnInitDialog, so label and value agree.
    const unsigned idLabel = !m_fromCurrent        ? IDS_CP_HART_DEVICE_ID
                             : m_protocol == kHart ? IDS_HART_DEVICE_ID
                                                   : IDS_FF_DEVICE_ID;
    readOnlyField(this, form, LoadString(idLabel), IDC_DEVICE_ID, m_deviceId, IDC_DEVICE_ID_LABEL);
    readOnlyField(this, form, QStringLiteral(" Output Behavior"), IDC_OUTPUT_BEHAVIOR, m_outputText);
    auto* note = new QPlainTextEdit(m_note, this);
    note->setReadOnly(true);
    SetDlgCtrlID(note, IDC_NOTE);
    addLabel(this, form, QStringLiteral("Note"), note);
    readOnlyField(this, form, QStringLiteral("Test Name"), IDC_TEST_NAME, m_testName);
    // A run that was not completed has a time but no completion, so it gets a neutral label.
    const QString timeLabel = m_fromCurrent ? LoadString(IDS_NEXT_SCHEDULED)
                              : m_completed ? LoadString(IDS_COMPLETED_TIME)
                                            : QStringLiteral("Time of the Run");
    readOnlyField(this, form, timeLabel, IDC_TIME, DateTimeListText(m_time), IDC_TIME_LABEL);
    auto* zone = new QPlainTextEdit(m_app.GetCurrentTimeZoneName(), this);
    zone->setReadOnly(true);
    zone->setMaximumHeight(48);
    SetDlgCtrlID(zone, IDC_TIME_ZONE);
    addLabel(this, form, QStringLiteral("Time Zone"), zone);
    addCloseButton(this, layout);
}

int CTaskProperties::DoModal() {
    // Creates the controls; before this, controlText finds nothing and isTransmitterTagShown is
    // false.
    OnInitDialog();
    return exec();
}

QString CTaskProperties::controlText(int id) const { return textOf(this, id); }

bool CTaskProperties::isTransmitterTagShown() const {
    // isHidden tells only whether the field itself was hidden. isVisible would also be false
    // whenever the dialog is not on screen, and an edit could then be skipped. The pointer test
    // covers a dialog not yet built.
    return m_transmitterTagEdit && !m_transmitterTagEdit->isHidden();
}

void CTaskProperties::storeTransmitterTag() {
    if (!isTransmitterTagShown()) return;
    const QString edited = m_transmitterTagEdit->text();
    // An untouched field causes no write to the schedule. The comparison is exact, so a change of
    // case or an added blank counts as an edit, and so does clearing the field.
    if (edited == m_transmitterTag) return;
    // Only this device's element; the store saves the change at once and keeps everything else as it is.
    CScheduleDeviceTaskInfo store(m_app.GetScheduleDocument());
    // A failed store is only logged; it does not keep the dialog open.
    if (!store.SetDeviceTag(m_krvTag, edited))
        WriteLog(GetAppLog(), LOG_ERROR, "The transmitter tag of %s could not be stored: %s", m_krvTag,
                 store.GetLastError());
    m_transmitterTag = edited;
}

void CTaskProperties::OnClose() {
    // Both reject and closeEvent lead here, and one closing may pass through both. The flag makes
    // the tag be stored and the dialog ended only once.
    if (m_closing) return;
    m_closing = true;
    storeTransmitterTag();
    // The base class is named on purpose: the dialog's own reject would call OnClose again, return
    // at the flag and leave exec running.
    QDialog::reject();
}

void CTaskProperties::closeEvent(QCloseEvent* event) {
    // OnClose takes the place of QDialog::closeEvent, so the tag is stored before the dialog ends.
    OnClose();
    event->accept();
}

// Escape arrives here without a close event, so the edit has to be stored on this path too.
void CTaskProperties::reject() { OnClose(); }

// ---- device information ---------------------------------------------------------------------------------------

CTagInfo::CTagInfo(const QString& tag, QWidget* parent) : QDialog(parent), m_handle(this, {}) {
    setWindowTitle(QStringLiteral("Device Information "));
    setProperty(kHelpIdProperty, IDD_TAG_INFO);
    CDeviceInfo device;
    CKrvDeviceList list;
    // If the host has nothing on the tag, the device stays as constructed and the dialog still
    // opens with what that holds.
    if (const QString xml = list.GetDeviceXml(tag); !xml.isEmpty()) device.ParseXml(xml);
    const bool hart = device.GetProtocol() == kHart;
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // Shows the tag from the host's data, not the one asked for.
    readOnlyField(this, form, QStringLiteral(" KRV Tag"), IDC_KRV_TAG, device.GetKrvTag());
    readOnlyField(this, form, QStringLiteral(" KRV ID"), IDC_KRV_ID, device.GetKrvId());
    readOnlyField(this, form, QStringLiteral("Plant Server"), IDC_PLANT_SERVER, device.GetPlantServer());
    readOnlyField(this, form, QStringLiteral("Manufacturer"), IDC_MANUFACTURER, device.GetManufacturer());
    readOnlyField(this, form, QStringLiteral("Device Type"), IDC_DEVICE_TYPE, device.GetDevType());
    readOnlyField(this, form, QStringLiteral("Device Rev"), IDC_DEVICE_REV, device.GetDevRev());
    readOnlyField(this, form, QStringLiteral("Protocol"), IDC_PROTOCOL, device.GetProtocol());
    // The host's element names "Status2" and "SISDevice" are no words for a user: the labels spell them out.
    readOnlyField(this, form, QStringLiteral("Status 2"), IDC_STATUS2, device.GetStatus2());
    readOnlyField(this, form, QStringLiteral("Status"), IDC_STATUS, device.GetStatus());
    readOnlyField(this, form, QStringLiteral("SIS Device"), IDC_SIS_DEVICE, device.GetSISDevice());
    readOnlyField(this, form, QStringLiteral("Major Category"), IDC_MAJOR_CATEGORY, device.GetMajorCategory());
    readOnlyField(this, form, QStringLiteral("Minor Category"), IDC_MINOR_CATEGORY, device.GetMinorCategory());
    readOnlyField(this, form, QStringLiteral("Device Description"), IDC_DESCRIPTION, device.GetDeviceDescription());
    // One flag picks both the label and the value, so an ID never stands under the other
    // protocol's name.
    readOnlyField(this, form, LoadString(hart ? IDS_HART_DEVICE_ID : IDS_FF_DEVICE_ID), IDC_DEVICE_ID,
                  hart ? device.GetHartDeviceId() : device.GetFFDeviceId(), IDC_DEVICE_ID_LABEL);
    addCloseButton(this, layout);
}

CTagInfo::~CTagInfo() { m_handle.unregister(); }

QString CTagInfo::controlText(int id) const { return textOf(this, id); }

// ---- test definition ------------------------------------------------------------------------------------------

CTestDefinitionDlg::CTestDefinitionDlg(QWidget* parent)
    : QDialog(parent),
      m_nameEdit(new QLineEdit(this)),
      m_noteEdit(new QPlainTextEdit(this)),
      m_reportBox(new QCheckBox(QStringLiteral("Generate Report Automatically"), this)),
      m_handle(this, {}) {
    setWindowTitle(QStringLiteral("Task/Test Information"));
    setProperty(kHelpIdProperty, IDD_TEST_DEFINITION);
    SetDlgCtrlID(m_nameEdit, IDC_TEST_NAME);
    SetDlgCtrlID(m_noteEdit, IDC_NOTE);
    SetDlgCtrlID(m_reportBox, IDC_AUTO_REPORT);
    // Typing stops at the limits; a longer stored text is shown whole and OK refuses it with a message naming the
    // field, never cutting it silently.
    zlt::LimitText(m_nameEdit, kTestNameLimit);
    zlt::LimitText(m_noteEdit, kNoteLimit);
    // The accessible name is also the row's label and the field name given to the length check in
    // accept, so all three stay the same when it is changed here.
    m_nameEdit->setAccessibleName(QStringLiteral("Task/Test Name"));
    m_noteEdit->setAccessibleName(QStringLiteral("Note"));
    // The report is on unless SetAutoGenerateReport says otherwise.
    m_reportBox->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(m_nameEdit->accessibleName(), m_nameEdit);
    form->addRow(m_noteEdit->accessibleName(), m_noteEdit);
    layout->addLayout(form);
    auto* box = new QGroupBox(QStringLiteral(" Report Generation"), this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(m_reportBox);
    layout->addWidget(box);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetDlgCtrlID(ok, IDC_OK);
    SetDlgCtrlID(cancel, IDC_CANCEL);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // Qt calls accept virtually through this pointer, so the click reaches the override below with
    // its length checks. The buttons are connected directly; the box only arranges them by role.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CTestDefinitionDlg::~CTestDefinitionDlg() { m_handle.unregister(); }

void CTestDefinitionDlg::SetTestName(const QString& v) {
    // The member is set along with the control, so it holds the given text even if the dialog is
    // cancelled.
    m_testName = v;
    zlt::SetEditText(m_nameEdit, m_testName);
}

void CTestDefinitionDlg::SetNote(const QString& v) {
    m_note = v;
    zlt::SetEditText(m_noteEdit, m_note);
}

void CTestDefinitionDlg::SetAutoGenerateReport(int flag) {
    // The flag is kept as given and any value but 0 ticks the box; a 5 stays 5 until OK turns it
    // into 1.
    m_report = flag;
    m_reportBox->setChecked(flag != 0);
}

void CTestDefinitionDlg::accept() {
    // The name is checked first, and a failure there skips the note's check, so the user gets one
    // message at a time. Nothing is copied until both pass; on a failure the dialog stays open
    // with the typed text.
    if (!zlt::CheckFieldLength(m_nameEdit, m_nameEdit->accessibleName(), m_nameEdit->text(), kTestNameLimit) ||
        !zlt::CheckFieldLength(m_noteEdit, m_noteEdit->accessibleName(), m_noteEdit->toPlainText(), kNoteLimit))
        return;
    m_testName = m_nameEdit->text();
    m_note = m_noteEdit->toPlainText();
    m_report = m_reportBox->isChecked() ? 1 : 0;
    QDialog::accept();
}

}  // namespace qzsched
