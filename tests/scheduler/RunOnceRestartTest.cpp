// A Run Once task across restarts of the scheduler on the same data folder: once its run came (whatever the run
// made of it) or was missed, a later start neither runs it again nor reports it missed, and its row and properties
// show no past Next Time; its status tells what became of the run as it did before the restart; a run that could
// not start is said so, not called ran, and stays in the History list; edited to a new time it is timed again, and
// the Current page shows the new time at once.
#include <QTreeView>
#include <QTreeWidget>

#include "SchedulerAppFixture.h"
#include "database/CDatabase.h"
#include "platform/Strings.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/engine/CWorkerThread.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "scheduler/history/UnstoredRuns.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

constexpr int kNextTimeColumn = 5;

QString schedulerText(unsigned id) { return LoadString(StringTableId::Scheduler, id); }

// How a scripted run goes: whether the device's test started, the status it ends with and how it ends; a run that
// never tells its end is what a scheduler killed during the run leaves behind.
struct RunScript {
    bool startsTest = true;
    CWorkerThread::Outcome outcome = CWorkerThread::Outcome::Passed;
    QString status;
    bool tellsEnd = true;
};

// A run that follows the worker's protocol and ends at once as its script says (by default: passed), counted.
class CountedRun : public CThread {
public:
    CountedRun(std::shared_ptr<EventHub> hub, IRunHost& host, QString tag, RunScript script, std::atomic<int>& runs)
        : CThread(std::move(hub)), m_host(host), m_tag(std::move(tag)), m_script(std::move(script)), m_runs(runs) {}
    ~CountedRun() override { StopAndJoin(); }

protected:
    void Run() override {
        ++m_runs;
        if (m_script.startsTest) m_host.OnTestStarted(m_tag);
        m_host.SetTaskStatus(m_tag, m_script.status, -1);
    }
    bool ThreadExit() override {
        if (m_script.tellsEnd) m_host.OnRunEnded(m_tag, static_cast<int>(m_script.outcome), -1);
        return CThread::ThreadExit();
    }

private:
    IRunHost& m_host;
    QString m_tag;
    RunScript m_script;
    std::atomic<int>& m_runs;
};

// A run that follows the worker's protocol and holds its device until it is told to give up: with startsTest the
// device accepted the test before, otherwise the run was still on its way to it.
class HeldRun : public CThread {
public:
    HeldRun(std::shared_ptr<EventHub> hub, IRunHost& host, QString tag, bool startsTest, std::atomic<int>& runs)
        : CThread(std::move(hub)), m_host(host), m_tag(std::move(tag)), m_startsTest(startsTest), m_runs(runs) {}
    ~HeldRun() override { StopAndJoin(); }

protected:
    void Run() override {
        ++m_runs;
        if (m_startsTest) m_host.OnTestStarted(m_tag);
        SleepUnlessStopped(std::chrono::hours(2));
    }
    bool ThreadExit() override {
        using Outcome = CWorkerThread::Outcome;
        // As the worker's exit during a test says it.
        if (m_startsTest) m_host.SetTaskStatus(m_tag, kEndedByExitText, -1);
        m_host.OnRunEnded(m_tag, static_cast<int>(m_startsTest ? Outcome::EndedByExit : Outcome::GaveUp), -1);
        return CThread::ThreadExit();
    }

public:
    static inline const QString kEndedByExitText = QStringLiteral(
        "Quazle has been aborted: the scheduler was asked to end during the test. Nothing of the test is stored.");

private:
    IRunHost& m_host;
    QString m_tag;
    bool m_startsTest;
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
        if (!testStarters.isEmpty() || heldRuns)
            app->SetWorkerFactory(
                [this](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
                    return std::make_unique<HeldRun>(hub, *app->GetEngine(), tag, testStarters.contains(tag), runs);
                });
        else if (!realWorkers)
            app->SetWorkerFactory(
                [this](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
                    RunScript script = scripts.value(tag);
                    if (!scripts.contains(tag)) script.status = schedulerText(237);
                    return std::make_unique<CountedRun>(hub, *app->GetEngine(), tag, std::move(script), runs);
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
    // The Next Scheduled Test the task's properties show.
    QString propertiesTime(const QString& tag) {
        CTaskProperties properties(*app, tag);
        properties.OnInitDialog();
        return properties.controlText(CTaskProperties::IDC_TIME);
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
    // How the counted runs of these tags go (the others pass).
    QMap<QString, RunScript> scripts;
    // The scheduler's own workers instead of counted runs.
    bool realWorkers = false;
    // Held runs instead of counted ones; those of these tags start their device's test.
    bool heldRuns = false;
    QStringList testStarters;
};

}  // namespace

TEST_F(RunOnceRestart, ARunOnceTaskThatRanOrWasMissedIsNeitherMissedNorRunAfterARestart) {
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    CZltQzSchedulerDlg* dialog = restart();
    {
        CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
        // FT-101 runs at 09:02 while the scheduler is up; FT-102's time passes while it is closed.
        ASSERT_EQ(store.AddDeviceTask(runOnce(QStringLiteral("FT-101"), QStringLiteral("09:02,1/5/2026,0"))), 1);
        ASSERT_EQ(store.AddDeviceTask(runOnce(QStringLiteral("FT-102"), QStringLiteral("09:30,1/5/2026,0"))), 1);
    }
    passMinutes(3);
    ASSERT_TRUE(pump([&] { return runs == 1 && app->GetEngine()->GetRunningTag().isEmpty(); }));
    ASSERT_TRUE(pump([&] { return rowShown(dialog, QStringLiteral("FT-101")); }));
    EXPECT_EQ(cell(dialog, QStringLiteral("FT-101"), kNextTimeColumn), QString());
    EXPECT_EQ(propertiesTime(QStringLiteral("FT-101")), QString());
    EXPECT_NE(propertiesTime(QStringLiteral("FT-102")), QString());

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
        EXPECT_EQ(propertiesTime(tag), QString());
    }
    EXPECT_EQ(app->GetEngine()->GetTaskStatus(QStringLiteral("FT-101")),
              QStringLiteral("Ran once at 2026-01-05 09:02; not run again. ") + schedulerText(237));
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
    const QString tag = QStringLiteral("FT-101");
    // Through a store object of its own: held past the restart, it would keep the closed scheduler's store
    // unwritten while the next one reads the file.
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument())
                  .AddDeviceTask(runOnce(tag, QStringLiteral("09:02,1/5/2026,0"))),
              1);
    passMinutes(3);
    ASSERT_TRUE(pump([&] { return runs == 1 && app->GetEngine()->GetRunningTag().isEmpty(); }));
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
    EXPECT_TRUE(propertiesTime(tag).endsWith(QStringLiteral("11:15"))) << propertiesTime(tag).toStdString();

    // And runs at it.
    clock.clock.advance(std::chrono::minutes(126));
    passMinutes(2);
    ASSERT_TRUE(pump([&] { return runs == 2; }));
}

// The results file is no database when the task's one run comes: the run ends as a failed run, says why, and is a
// History row. After a restart the task does not read as ran, and the row is still listed; once the database is
// back, the row moves into it.
TEST_F(RunOnceRestart, ARunThatCouldNotStartIsNeitherCalledRanNorForgotten) {
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    const QString results = DataSourceFile(QLatin1String(kSchedulerDataSource));
    const auto breakResults = [&] {
        QFile file(results);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
    };
    breakResults();
    realWorkers = true;
    CZltQzSchedulerDlg* dialog = restart();
    const QString tag = QStringLiteral("FT-101");
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument())
                  .AddDeviceTask(runOnce(tag, QStringLiteral("09:02,1/5/2026,0"))),
              1);
    passMinutes(3);
    ASSERT_TRUE(pump([&] {
        return app->GetEngine()->GetLastOutcome(tag).has_value() && app->GetEngine()->GetRunningTag().isEmpty();
    }));
    EXPECT_EQ(app->GetEngine()->GetLastOutcome(tag), int(CWorkerThread::Outcome::SetupFailed));
    const QString why = LoadString(StringTableId::Scheduler, 110);
    EXPECT_EQ(app->GetEngine()->GetTaskStatus(tag), why);
    const QString notStarted = HistoryResultText(HistoryItem::NOT_STARTED);
    const auto listed = [&](CZltQzSchedulerDlg* d) {
        QTreeWidget* list = d->historyPage()->list();
        return list->topLevelItemCount() == 1 && list->topLevelItem(0)->text(0) == tag &&
               list->topLevelItem(0)->text(3) == notStarted;
    };
    ASSERT_TRUE(pump([&] { return listed(dialog); }));
    EXPECT_EQ(propertiesTime(tag), QString());

    // Restarted with the results file still broken: the kept row is listed, and the task says its run did not start.
    dialog = restart(std::chrono::minutes(60));
    passMinutes(1);
    const QString status = app->GetEngine()->GetTaskStatus(tag);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Could not start its one run at 2026-01-05 09:02; not run again")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(why)) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("Ran once")));
    EXPECT_TRUE(listed(dialog));
    EXPECT_EQ(app->GetEngine()->GetNextRun(tag), std::nullopt);
    EXPECT_EQ(app->GetEngine()->GetRunCount(tag), 0);

    // Repaired (the start-up makes a new results file): the row is stored in it, and the file that kept it goes.
    dialog = nullptr;
    app->ExitInstance();
    app.reset();
    ASSERT_TRUE(QFile::remove(results));
    dialog = restart();
    EXPECT_TRUE(listed(dialog));
    EXPECT_FALSE(QFile::exists(UnstoredRuns::DefaultFilePath()));
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
    std::vector<HistoryRun> stored;
    ASSERT_TRUE(db.ReadHistoryRuns(HistoryOrder(), nullptr, 10, &stored));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().tag, tag);
    EXPECT_EQ(stored.front().kind, HistoryItem::NOT_STARTED);
}

// The scheduler closes while Run Once runs wait in the queue or are still on their way to the device: those runs did
// not happen, and the next start treats them as any run whose time passed unseen. A run whose test had started when
// the scheduler closed did happen.
TEST_F(RunOnceRestart, ARunGivenUpBeforeItsTestStartedIsMissedAfterARestart) {
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    heldRuns = true;
    testStarters = {QStringLiteral("FT-101")};
    restart();
    // FT-101's test is under way at the close, FT-102 waits behind it.
    {
        CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
        ASSERT_EQ(store.AddDeviceTask(runOnce(QStringLiteral("FT-101"), QStringLiteral("09:02,1/5/2026,0"))), 1);
        ASSERT_EQ(store.AddDeviceTask(runOnce(QStringLiteral("FT-102"), QStringLiteral("09:02,1/5/2026,0"))), 1);
    }
    passMinutes(3);
    ASSERT_TRUE(pump([&] { return runs == 1 && app->GetEngine()->GetPendingTags().size() == 1; }));

    // FT-103's run is on its way to the device at the close.
    restart(std::chrono::minutes(60));
    passMinutes(1);
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument())
                  .AddDeviceTask(runOnce(QStringLiteral("FT-103"), QStringLiteral("10:05,1/5/2026,0"))),
              1);
    passMinutes(3);
    ASSERT_TRUE(pump([&] { return runs == 2; }));
    const QString missed = QStringLiteral("Missed 1 scheduled run(s); next run none");
    EXPECT_TRUE(pump([&] { return app->GetEngine()->GetTaskStatus(QStringLiteral("FT-102")) == missed; }))
        << app->GetEngine()->GetTaskStatus(QStringLiteral("FT-102")).toStdString();

    restart(std::chrono::minutes(60));
    passMinutes(2);
    EXPECT_TRUE(pump([&] { return app->GetEngine()->GetTaskStatus(QStringLiteral("FT-103")) == missed; }))
        << app->GetEngine()->GetTaskStatus(QStringLiteral("FT-103")).toStdString();

    restart(std::chrono::minutes(60));
    passMinutes(2);
    const struct {
        const char* tag;
        const char* status;
    } expected[] = {{"FT-101", "Ran once at 2026-01-05 09:02; not run again. "},
                    {"FT-102", "Missed its one run at 2026-01-05 09:02; not run"},
                    {"FT-103", "Missed its one run at 2026-01-05 10:05; not run"}};
    for (const auto& e : expected) {
        const QString tag = QString::fromLatin1(e.tag);
        SCOPED_TRACE(e.tag);
        const QString status =
            QString::fromLatin1(e.status) + (tag == QStringLiteral("FT-101") ? HeldRun::kEndedByExitText : QString());
        EXPECT_EQ(app->GetEngine()->GetTaskStatus(tag), status);
        EXPECT_EQ(app->GetEngine()->GetNextRun(tag), std::nullopt);
        EXPECT_EQ(propertiesTime(tag), QString());
    }
    // No run was tried again.
    EXPECT_EQ(runs, 2);
}

// However its one run ended, a Run Once task tells the same after restarts as before them: the status its run ended
// with, after when it ran; a run that could not start says so; a run whose end the scheduler never saw (killed
// during it) says its result is not known. None reads as a bare "Ran once", and none runs again.
TEST_F(RunOnceRestart, ARunOnceTaskTellsWhatBecameOfItsRunAfterARestart) {
    using Outcome = CWorkerThread::Outcome;
    const QString ran = QStringLiteral("Ran once at 2026-01-05 09:02; not run again");
    const QString notStarted = QStringLiteral("Could not start its one run at 2026-01-05 09:02; not run again");
    const QString kept = schedulerText(237) + QLatin1Char(' ') + schedulerText(64274) +
                         QStringLiteral(". The result is kept and stored once the results database can take it.");
    const struct Case {
        const char* tag;
        RunScript script;
        QString expected;  // after the restart
    } cases[] = {
        {"FT-101", {true, Outcome::Passed, schedulerText(237)}, ran + QStringLiteral(". ") + schedulerText(237)},
        {"FT-102", {true, Outcome::Passed, kept}, ran + QStringLiteral(". ") + kept},
        {"FT-103",
         {true, Outcome::HostLost,
          QStringLiteral("The connection to the host was lost during the test; its result is not known and nothing "
                         "of it is stored.")},
         ran + QStringLiteral(". The connection to the host was lost during the test; its result is not known and "
                              "nothing of it is stored.")},
        {"FT-201",
         {true, Outcome::NotCompleted,
          QStringLiteral("The device ran a test started elsewhere before this run's result could be read; the run's "
                         "result is not known and nothing of it is stored.")},
         ran + QStringLiteral(". The device ran a test started elsewhere before this run's result could be read; the "
                              "run's result is not known and nothing of it is stored.")},
        {"FT-202",
         {true, Outcome::Aborted, QStringLiteral("Quazle Aborted. Reason: drive gain out of range")},
         ran + QStringLiteral(". Quazle Aborted. Reason: drive gain out of range")},
        {"FT-301",
         {false, Outcome::StartRefused,
          QStringLiteral("Quazle could not be started: the test program (process 42 of user op on plant-pc) is "
                         "still running or collecting its test on this meter.")},
         notStarted + QStringLiteral(". Quazle could not be started: the test program (process 42 of user op on "
                                     "plant-pc) is still running or collecting its test on this meter.")},
        {"FT-302",
         {false, Outcome::SetupFailed, schedulerText(110)},
         notStarted + QStringLiteral(". ") + schedulerText(110)},
        {"ft-101",
         {true, Outcome::Passed, schedulerText(64242), false},
         ran + QStringLiteral(". The scheduler ended during the run, so its result is not known.")},
    };
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    for (const Case& c : cases) scripts.insert(QString::fromLatin1(c.tag), c.script);
    CZltQzSchedulerDlg* dialog = restart();
    {
        CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
        for (const Case& c : cases)
            ASSERT_EQ(store.AddDeviceTask(runOnce(QString::fromLatin1(c.tag), QStringLiteral("09:02,1/5/2026,0"))), 1)
                << c.tag << ": " << store.GetLastError().toStdString();
    }
    passMinutes(3);
    const int all = int(std::size(cases));
    ASSERT_TRUE(pump([&] {
        return runs == all && app->GetEngine()->GetPendingTags().isEmpty() &&
               app->GetEngine()->GetRunningTag().isEmpty();
    }));
    QMap<QString, QString> before;
    for (const Case& c : cases)
        before.insert(QString::fromLatin1(c.tag), app->GetEngine()->GetTaskStatus(QString::fromLatin1(c.tag)));

    // Twice: a start that found the run handled leaves the mark as it was.
    for (int restarts = 1; restarts <= 2; ++restarts) {
        dialog = restart(std::chrono::minutes(60));
        passMinutes(2);
        for (const Case& c : cases) {
            const QString tag = QString::fromLatin1(c.tag);
            SCOPED_TRACE(c.tag);
            const QString status = app->GetEngine()->GetTaskStatus(tag);
            EXPECT_EQ(status, c.expected);
            if (c.script.tellsEnd) {
                EXPECT_TRUE(status.endsWith(before.value(tag))) << "before: " << before.value(tag).toStdString();
            }
            EXPECT_EQ(app->GetEngine()->GetNextRun(tag), std::nullopt);
        }
    }
    // The Current page shows the status with the long date every list shows.
    const QString shown = QStringLiteral("Ran once at %1; not run again. ")
                              .arg(DateTimeListText(QDateTime(QDate(2026, 1, 5), QTime(9, 2)))) +
                          schedulerText(237);
    EXPECT_TRUE(pump([&] { return cell(dialog, QStringLiteral("FT-101"), 3) == shown; }))
        << cell(dialog, QStringLiteral("FT-101"), 3).toStdString();
    EXPECT_EQ(runs, all);
}
