// The task and settings dialogs as the scheduler's application opens them: from the test program's AddTask call,
// and from the main dialog's buttons.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include "SchedulerAppFixture.h"
#include "platform/Messages.h"
#include "scheduler/app/CAddScheduleTaskDlg.h"
#include "scheduler/app/CAddTaskDlg.h"
#include "scheduler/app/CEmailNotificationDlg.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/history/Current.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// Runs act on the next modal dialog of type T once it is open (from inside its own loop); *seen tells whether it
// came.
template <typename T>
void onModal(const std::function<void(T*)>& act, bool* seen) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            act(dialog);
        }
    });
    timer->start();
}

QPushButton* button(QWidget* dialog, int id) { return qobject_cast<QPushButton*>(zlt::findChildById(dialog, id)); }

}  // namespace

TEST_F(SchedulerAppTest, AddTaskFromTheTestProgramOpensTheTaskScheduleDialogPrefilled) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* main = app->CreateMainDialog();
    bool seen = false;
    QString title, testName, note;
    onModal<CAddTaskDlg>(
        [&](CAddTaskDlg* dialog) {
            title = dialog->windowTitle();
            testName = dialog->GetTestName();
            note = dialog->GetNote();
            button(dialog, CAddTaskDlg::IDC_CREATE_TASK)->click();
        },
        &seen);
    EXPECT_EQ(
        addTask(QStringLiteral("FT-101"), QStringLiteral("<AddTask><TestName>Line 3 check</TestName>"
                                                         "<TestNote>after the &lt;pump&gt; swap</TestNote></AddTask>")),
        0);
    ASSERT_TRUE(pump([&] { return app->FindTask(QStringLiteral("FT-101")); }));
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, QStringLiteral("Quazle - Add Task: FT-101"));
    EXPECT_EQ(testName, QStringLiteral("Line 3 check"));
    EXPECT_EQ(note, QStringLiteral("after the <pump> swap"));
    TaskInfo task;
    ASSERT_TRUE(app->GetTaskByTag(task, QStringLiteral("FT-101")));
    EXPECT_EQ(task.testName, QStringLiteral("Line 3 check"));
    EXPECT_EQ(task.frequency, RunOnce);
    // The Current page was told and lists it.
    EXPECT_TRUE(pump([&] { return main->currentPage()->list()->model()->rowCount() == 1; }));

    // The same tag again: the dialog edits the task.
    seen = false;
    onModal<CAddTaskDlg>(
        [&](CAddTaskDlg* dialog) {
            title = dialog->windowTitle();
            dialog->done(QDialog::Rejected);
        },
        &seen);
    app->EditTask(QStringLiteral("FT-101"), nullptr);
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, QStringLiteral("Quazle - Edit Task: FT-101"));
}

// "Add This Test To Schedule" for a meter the scheduler already has a task for: the dialog edits that task, and its
// Ok saves the change without asking whether to overwrite the task the user chose to edit.
TEST_F(SchedulerAppTest, AddTaskForAScheduledMeterSavesTheEditWithoutTheOverwriteQuestion) {
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    const QString tag = QStringLiteral("FT-101");
    const QString xml = QStringLiteral("<AddTask><TestName>Line 3 check</TestName></AddTask>");
    bool seen = false;
    onModal<CAddTaskDlg>([&](CAddTaskDlg* dialog) { button(dialog, CAddTaskDlg::IDC_CREATE_TASK)->click(); }, &seen);
    EXPECT_EQ(addTask(tag, xml), 0);
    ASSERT_TRUE(pump([&] { return app->FindTask(tag); }));
    TaskInfo task;
    ASSERT_TRUE(app->GetTaskByTag(task, tag));
    ASSERT_NE(task.deviceOutput, 1);

    seen = false;
    QString title;
    onModal<CAddTaskDlg>(
        [&](CAddTaskDlg* dialog) {
            title = dialog->windowTitle();
            dialog->controls().outputRadio(1)->click();
            button(dialog, CAddTaskDlg::IDC_CREATE_TASK)->click();
        },
        &seen);
    const int asked = prompts.service.count();
    EXPECT_EQ(addTask(tag, xml), 0);
    ASSERT_TRUE(pump([&] { return seen && app->GetTaskByTag(task, tag) && task.deviceOutput == 1; }));
    EXPECT_EQ(title, QStringLiteral("Quazle - Edit Task: FT-101"));
    EXPECT_EQ(prompts.service.count(), asked) << "no question after Edit was the choice";
    EXPECT_EQ(promptsWith(QStringLiteral("overwrite")), 0);
}

TEST_F(SchedulerAppTest, MainDialogButtonsOpenTheAddScheduleAndSettingsDialogs) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* main = app->CreateMainDialog();
    bool seen = false;
    QStringList found;
    onModal<CAddScheduleTaskDlg>(
        [&](CAddScheduleTaskDlg* dialog) {
            found = dialog->foundTexts();
            dialog->done(QDialog::Accepted);
        },
        &seen);
    button(main, CZltQzSchedulerDlg::IDC_ADD_TASK)->click();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(found.contains(QStringLiteral("HART--FT-101")));

    seen = false;
    onModal<CEmailNotificationDlg>(
        [&](CEmailNotificationDlg* dialog) {
            dialog->edit(CEmailNotificationDlg::IDC_SERVER)->setText(QStringLiteral("mail.plant.test"));
            button(dialog, CEmailNotificationDlg::IDC_OK)->click();
        },
        &seen);
    button(main, CZltQzSchedulerDlg::IDC_EMAIL)->click();
    EXPECT_TRUE(seen);
    TextMap values;
    ASSERT_TRUE(app->GetEmailAccountInfo().GetDefaultInfo(values)) << "opened from the main dialog: the default entry";
    EXPECT_EQ(values.value(QStringLiteral("Server")), QStringLiteral("mail.plant.test"));
}
