// The scheduler application with its real worker on the simulated plant: Delete Task on the Current page while the
// task's test runs on a Fieldbus meter with its outputs held. The question says the test is aborted; Yes ends the
// run as a cancel does: the device's test aborted, its diagnostic block back in service, the audit trail, a History
// row and the mail to the task's own recipients, although its settings leave the stores with the task.
#include <QPushButton>
#include <QTcpServer>
#include <QTreeWidget>

#include "PlantRunFixture.h"
#include "common/AuditTrail.h"
#include "platform/Strings.h"
#include "procedure/LeftDeviceMode.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

TEST_F(SchedulerOnPlant, DeletingATaskWhoseTestRunsAbortsTheTestAndPutsTheMeterBack) {
    auto device = plant->device(QStringLiteral("FF-201"));
    const int modeBefore = device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal();
    // The task's own mail server (the default entry has none): a connection to it is the task's mail going out.
    QTcpServer mailServer;
    ASSERT_TRUE(mailServer.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    TaskInfo task;
    task.tag = QStringLiteral("FT-201");
    task.frequency = RunOnce;
    task.deviceOutput = 1;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    ASSERT_TRUE(app->GetEmailAccountInfo().SetTaskInfo({{"Server", "127.0.0.1"},
                                                        {"Port", QString::number(mailServer.serverPort())},
                                                        {"Email", "qz@plant.test"},
                                                        {"To", "ft201@plant.test"},
                                                        {"NotificationType", "0"}},
                                                       task.tag, QString()));
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    ASSERT_TRUE(runUntil([&] { return app->GetEngine()->GetTaskStatus(task.tag).startsWith(LoadString(64242)); }));
    ASSERT_TRUE(device->status().running);
    ASSERT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), quazle::kBlockOutOfService);

    CCurrent* current = dialog->currentPage();
    current->list()->selectionModel()->select(current->rowOf(task.tag),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    prompts.service.script({IDYES});
    qobject_cast<QPushButton*>(findChildById(dialog, CZltQzSchedulerDlg::IDC_DELETE_TASK))->click();
    QTreeWidget* history = dialog->historyPage()->list();
    ASSERT_TRUE(runUntil([&] {
        return !current->rowOf(task.tag).isValid() && app->GetEngine()->GetRunningTag().isEmpty() &&
               history->topLevelItemCount() == 1;
    }));
    EXPECT_EQ(promptsWith(QStringLiteral("The task of FT-201 is running now")), 1);
    EXPECT_EQ(promptsWith(LoadString(236)), 1);

    EXPECT_FALSE(device->status().running) << "the device's test was aborted";
    EXPECT_NE(device->status().abortCode, 0);
    EXPECT_EQ(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal(), modeBefore);
    EXPECT_FALSE(QFile::exists(quazle::LeftDeviceMode::pathFor(plant::Plant::krvId(device->config()))));
    EXPECT_EQ(history->topLevelItem(0)->text(0), task.tag);
    EXPECT_EQ(history->topLevelItem(0)->text(3), LoadString(277));
    EXPECT_EQ(app->GetDatabase()->CountTestInfoRecords_SI(), 0);
    const QString audit = QString::fromUtf8(readFile(auditLogPath()));
    EXPECT_TRUE(audit.contains(QStringLiteral("Quazle has been aborted: the task was removed during the test")))
        << audit.toStdString();
    EXPECT_TRUE(audit.contains(LoadString(196))) << audit.toStdString();
    EXPECT_TRUE(pump([&] { return mailServer.hasPendingConnections() || mailServer.waitForNewConnection(10); }))
        << "the run's mail went to the removed task's own server";
}
