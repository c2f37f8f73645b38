// The scheduler application with the engine's real worker on the simulated plant: a task queued from the schedule
// runs on the virtual clock, the Current page follows its status to the result, the run is stored and its row
// appears at the top of the History page.
#include <QTreeWidget>
#include <thread>

#include "PlantRunFixture.h"
#include "device/CatalogueDataItemLookup.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/ThreadEvent.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

TEST_F(SchedulerOnPlant, AScheduledRunIsShownStoredAndListed) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    task.testName = QStringLiteral("Monthly check");
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    ASSERT_TRUE(pump([&] { return dialog->currentPage()->rowOf(task.tag) != nullptr; }));

    QStringList statuses;
    auto record = [&](const QString& s) {
        if (statuses.isEmpty() || statuses.last() != s) statuses << s;
    };
    auto status = [&] {
        const QString s = dialog->currentPage()->rowOf(task.tag)->text(3);
        record(s);
        return s;
    };
    // Every text the row shows, as it is shown: a progress text may last less than one step of the clock.
    QTreeWidgetItem* row = dialog->currentPage()->rowOf(task.tag);
    QObject::connect(dialog->currentPage()->list(), &QTreeWidget::itemChanged, dialog->currentPage()->list(),
                     [&, row](QTreeWidgetItem* item, int column) {
                         if (item == row && column == 3) record(item->text(3));
                     });
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    QTreeWidget* history = dialog->historyPage()->list();
    ASSERT_TRUE(runUntil([&] {
        status();
        return app->GetEngine()->GetRunCount(task.tag) == 1 && history->topLevelItemCount() == 1;
    })) << statuses.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(status(), LoadString(237));
    // On the way the page showed the progress in percent.
    EXPECT_TRUE(std::any_of(statuses.cbegin(), statuses.cend(), [](const QString& s) {
        return s.contains(QStringLiteral("%)."));
    })) << statuses.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(history->topLevelItem(0)->text(0), task.tag);
    EXPECT_EQ(history->topLevelItem(0)->text(3), LoadString(237));
    EXPECT_EQ(app->GetDatabase()->CountTestInfoRecords_SI(), 1);
}
