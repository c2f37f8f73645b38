// A Run Once task across restarts of the scheduler on the same data folder: once its run came (whatever the run
// made of it) or was missed, a later start neither runs it again nor reports it missed, and its row shows no past
// Next Time; edited to a new time it is timed again, and the Current page shows the new time at once.
#include <QTreeView>

#include "SchedulerAppFixture.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/history/Current.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

constexpr int kNextTimeColumn = 5;

// A run that ends at once, counted.
class CountedRun : public CThread {
public:
    CountedRun(std::shared_ptr<EventHub> hub, std::atomic<int>& runs) : CThread(std::move(hub)), m_runs(runs) {}
    ~CountedRun() override { StopAndJoin(); }

protected:
    void Run() override { ++m_runs; }

private:
    std::atomic<int>& m_runs;
};

class RunOnceRestart : public SchedulerAppTest {
protected:
    // Ends the running scheduler as its close does and, the gap later, starts another on the same data folder.
    CZltQzSchedulerDlg* restart(std::chrono::minutes gap = std::chrono::minutes(0)) {
        if (app) {
            app->ExitInstance();
            app.reset();
        }
        clock.clock.advance(gap);
        app = std::make_unique<CZltQzSchedulerApp>();
        app->SetBus(*bus.bus);
        app->SetWorkerFactory([this](const QString&, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
            return std::make_unique<CountedRun>(hub, runs);
        });
        EXPECT_TRUE(app->Startup({}));
        return app->CreateMainDialog();
    }
    // The text of the tag's row in a column of the Current page; rowShown tells whether there is a row.
    bool rowShown(CZltQzSchedulerDlg* dialog, const QString& tag) {
        return dialog->currentPage()->rowOf(tag).isValid();
    }
    QString cell(CZltQzSchedulerDlg* dialog, const QString& tag, int column) {
        return dialog->currentPage()->rowOf(tag).siblingAtColumn(column).data().toString();
    }
    // Lets the timer make a pass every half minute over the next minutes.
    void passMinutes(int minutes) {
        for (int i = 0; i < minutes * 2; ++i) {
            clock.clock.advance(std::chrono::seconds(30));
            app->GetEngine()->Timer().CheckSchedule();
        }
    }
    TaskInfo runOnce(const QString& tag, const QString& scheduledTime) {
        TaskInfo task;
        task.tag = tag;
        task.frequency = RunOnce;
        task.scheduledTime = scheduledTime;
        task.testName = QStringLiteral("Once");
        return task;
    }

    std::atomic<int> runs{0};
};

}  // namespace

TEST_F(RunOnceRestart, ARunOnceTaskThatRanOrWasMissedIsNeitherMissedNorRunAfterARestart) {
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    CZltQzSchedulerDlg* dialog = restart();
    CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
    // FT-101 runs at 09:02 while the scheduler is up; FT-102's time passes while it is closed.
    ASSERT_EQ(store.AddDeviceTask(runOnce(QStringLiteral("FT-101"), QStringLiteral("09:02,1/5/2026,0"))), 1);
    ASSERT_EQ(store.AddDeviceTask(runOnce(QStringLiteral("FT-102"), QStringLiteral("09:30,1/5/2026,0"))), 1);
    passMinutes(3);
    ASSERT_TRUE(pump([&] { return runs == 1 && app->GetEngine()->GetRunningTag().isEmpty(); }));
    ASSERT_TRUE(pump([&] { return rowShown(dialog, QStringLiteral("FT-101")); }));
    EXPECT_EQ(cell(dialog, QStringLiteral("FT-101"), kNextTimeColumn), QString());

    dialog = restart(std::chrono::minutes(60));
    passMinutes(2);
    const QString missed = QStringLiteral("Missed 1 scheduled run(s)");
    // The task that ran is not missed; the one whose time passed unseen is, once. The timer's own thread may be the
    // one whose pass finds it, so its status is waited for.
    EXPECT_TRUE(pump([&] { return app->GetEngine()->GetTaskStatus(QStringLiteral("FT-102")).startsWith(missed); }))
        << app->GetEngine()->GetTaskStatus(QStringLiteral("FT-102")).toStdString();
    EXPECT_FALSE(app->GetEngine()->GetTaskStatus(QStringLiteral("FT-101")).contains(missed));

    dialog = restart(std::chrono::minutes(60));
    passMinutes(2);
    for (const QString& tag : {QStringLiteral("FT-101"), QStringLiteral("FT-102")}) {
        SCOPED_TRACE(tag.toStdString());
        const QString status = app->GetEngine()->GetTaskStatus(tag);
        EXPECT_FALSE(status.contains(missed)) << status.toStdString();
        EXPECT_EQ(app->GetEngine()->GetNextRun(tag), std::nullopt);
        ASSERT_TRUE(pump([&] { return rowShown(dialog, tag); }));
        EXPECT_EQ(cell(dialog, tag, kNextTimeColumn), QString());
    }
    EXPECT_EQ(app->GetEngine()->GetTaskStatus(QStringLiteral("FT-101")),
              QStringLiteral("Ran once at 2026-01-05 09:02; not run again"));
    EXPECT_EQ(app->GetEngine()->GetTaskStatus(QStringLiteral("FT-102")),
              QStringLiteral("Missed its one run at 2026-01-05 09:30; not run"));
    EXPECT_EQ(app->GetEngine()->Timer().GetEntryCount(), 0);
    EXPECT_EQ(runs, 1);
    // Both tasks are still stored and listed.
    EXPECT_FALSE(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).IsNewDevice(QStringLiteral("FT-101")));
    EXPECT_EQ(dialog->currentPage()->list()->model()->rowCount(), 2);
}

TEST_F(RunOnceRestart, AnEditedTaskShowsItsNewNextTimeAtOnceAndRunsAgain) {
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    CZltQzSchedulerDlg* dialog = restart();
    CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
    const QString tag = QStringLiteral("FT-101");
    ASSERT_EQ(store.AddDeviceTask(runOnce(tag, QStringLiteral("09:02,1/5/2026,0"))), 1);
    passMinutes(3);
    ASSERT_TRUE(pump([&] { return runs == 1; }));
    dialog = restart(std::chrono::minutes(5));
    CScheduleDeviceTaskInfo restarted(app->GetScheduleDocument());
    ASSERT_TRUE(pump([&] { return rowShown(dialog, tag); }));
    QTreeView* list = dialog->currentPage()->list();
    int repaints = 0;
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, list,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         if (from.column() <= kNextTimeColumn && to.column() >= kNextTimeColumn) ++repaints;
                     });

    // Edit Task stores the task with a new time: the row shows it at once, without waiting for a run.
    prompts.service.script({IDYES});
    ASSERT_EQ(restarted.AddDeviceTask(runOnce(tag, QStringLiteral("11:15,1/5/2026,0"))), 1);
    ASSERT_TRUE(pump([&] { return cell(dialog, tag, kNextTimeColumn).endsWith(QStringLiteral("11:15")); }))
        << cell(dialog, tag, kNextTimeColumn).toStdString();
    EXPECT_GT(repaints, 0);
    EXPECT_TRUE(app->GetEngine()->GetNextRun(tag).has_value());

    // And runs at it.
    clock.clock.advance(std::chrono::minutes(126));
    passMinutes(2);
    ASSERT_TRUE(pump([&] { return runs == 2; }));
}
