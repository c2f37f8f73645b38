// The scheduled task of one device: created for a tag without a task (the test program's AddTask), edited for a
// tag with one (the Current page's Edit Task). A member of a group keeps the group's schedule: only its output
// behaviour and test definition are its own.
#pragma once

#include <QDialog>
#include <QString>

#include "scheduler/app/TaskScheduleControls.h"

class QPushButton;

namespace qzsched {

class ITaskDialogHost;

class CAddTaskDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int { IDC_EMAIL = 1101, IDC_CUSTOMER = 1032, IDC_CREATE_TASK = 1046, IDC_CANCEL = 1030 };
    static constexpr unsigned IDS_ADD_CAPTION = 256, IDS_EDIT_CAPTION = 257, IDS_CLOSE_ADD = 155, IDS_CLOSE_EDIT = 258,
                              IDS_EMAIL = 273, IDS_CHANGE_EMAIL = 274, IDS_CREATE = 275, IDS_OK = 276,
                              IDS_CHANGE_CUSTOMER = 285, IDS_CUSTOMER = 286;

    CAddTaskDlg(ITaskDialogHost& host, const QString& tag, QWidget* parent = nullptr);
    ~CAddTaskDlg() override;

    // The opener's test definition, set before DoModal; an edited task keeps its own when these stay empty.
    void SetTestName(const QString& name) { m_testName = name; }
    void SetNote(const QString& note) { m_note = note; }

    void OnInitDialog();
    int DoModal();
    // Writes the task (after the checks) and closes.
    void OnCreateTask();
    // Asks before closing; Esc and the close box come here too.
    void reject() override;

    bool IsEditMode() const { return m_editMode; }
    QString GetGroupName() const { return m_group; }
    QString GetTestName() const { return m_testName; }
    QString GetNote() const { return m_note; }
    TaskScheduleControls& controls() const { return *m_controls; }
    QPushButton* button(int id) const;

private:
    void onFrequencyClicked(int frequency);
    void openEmailSettings();
    void openCustomerInformation();

    ITaskDialogHost& m_host;
    QString m_tag;
    QString m_group;
    QString m_testName;
    QString m_note;
    // The schedule text of the values the dialog opened with; a frequency change starts from it again.
    QString m_openingSchedule;
    int m_autoGenerateReport = 1;
    int m_taskType = 0;
    bool m_editMode = false;
    TaskScheduleControls* m_controls;
};

}  // namespace qzsched
