// The scheduler's application in process: start and close, the launch and task entries on the bus, a scheduled run
// on the virtual clock as the pages show it, the CSV export, the device warnings, the window without a tray, the
// about box's menu entry and the help pages.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "SchedulerAppFixture.h"
#include "common/AuditTrail.h"
#include "platform/ComRegistry.h"
#include "platform/Strings.h"
#include "scheduler/app/AppTaskDialogHost.h"
#include "scheduler/app/CAboutDlg.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/MainFrame.h"
#include "scheduler/app/ZltQzSchedulerDlgAutoProxy.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "scheduler/history/ListSupport.h"
#include "simulator/Plant.h"
#include "wizard/CRuruZidAVPropertyPage2.h"
#include "wizard/QuazleResources.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

QString auditText() { return QString::fromUtf8(readFile(auditLogPath())); }

QPushButton* button(QWidget* dialog, int id) { return qobject_cast<QPushButton*>(findChildById(dialog, id)); }

// A run as the worker reports it: the status in percent, then (once released) the finished run to the History page.
class StubWorker : public CThread {
public:
    StubWorker(std::shared_ptr<EventHub> hub, QString tag, CZltQzSchedulerApp& app, std::atomic<bool>& release)
        : CThread(std::move(hub)), m_tag(std::move(tag)), m_app(app), m_release(release) {}
    ~StubWorker() override { StopAndJoin(); }

protected:
    void Run() override {
        m_app.SetTaskStatus(m_tag, QStringLiteral("Quazle in Progress"), 40);
        while (!m_release && !ShouldGiveUp()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto item = std::make_unique<HistoryItem>();
        item->tag = m_tag;
        item->kind = HistoryItem::PASSED;
        item->testTime = Clock::instance().currentDateTimeLocal();
        PostMessage(m_app.GetHistoryPageWindow(), WM_QZ_COMPLETED_UPDATE_HISTORY, 0, 0, std::move(item));
        if (onEnd) onEnd();
    }

public:
    std::function<void()> onEnd;

private:
    QString m_tag;
    CZltQzSchedulerApp& m_app;
    std::atomic<bool>& m_release;
};

}  // namespace

// Start, a close answered No (the program goes on), a close answered Yes: the store is saved, the threads are
// stopped and the audit trail has "launched" and "exited".
TEST_F(SchedulerAppTest, StartAndCloseAnsweredNoThenYes) {
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    EXPECT_TRUE(auditText().contains(LoadString(IDS_LAUNCHED)));
    // No host serves this bus: the runs would go to the simulated plant the program serves itself.
    zlt::ComPtr<zlt::IUnknown> server;
    EXPECT_EQ(zlt::ComRegistry::instance().createInstance(plant::kServerProgId, QString(), &server), zlt::S_OK);
    server = {};
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    // Every stored task is listed and timed; "Enable Scheduler" is ticked.
    EXPECT_EQ(dialog->currentPage()->list()->model()->rowCount(), 3);
    EXPECT_EQ(app->GetEngine()->Timer().GetEntryCount(), 3);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(findChildById(dialog, CZltQzSchedulerDlg::IDC_ENABLE_SCHEDULER))->isChecked());
    EXPECT_TRUE(app->IsSchedulerEnabled());

    prompts.service.script({IDNO});
    button(dialog, CZltQzSchedulerDlg::IDC_CLOSE)->click();
    ASSERT_EQ(promptsWith(QStringLiteral("Do you really want to shut down Quazle Scheduler?")), 1);
    EXPECT_EQ(prompts.service.requests().back().caption, LoadString(CZltQzSchedulerDlg::IDS_EXIT));
    EXPECT_TRUE(dialog->isVisible());

    // A column the user sized.
    dialog->currentPage()->list()->header()->resizeSection(0, 140);
    prompts.service.script({IDYES});
    button(dialog, CZltQzSchedulerDlg::IDC_CLOSE)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);

    app->ExitInstance();
    EXPECT_EQ(app->GetEngine(), nullptr);
    EXPECT_FALSE(zlt::ComRegistry::instance().isRegistered(plant::kServerProgId));
    EXPECT_TRUE(QFile::exists(ScheduleDocument::DefaultFilePath()));
    const QString audit = auditText();
    EXPECT_LT(audit.indexOf(LoadString(IDS_LAUNCHED)), audit.indexOf(LoadString(IDS_EXITED)));
    // The width the user chose was written on the way out; the columns that fit their contents keep doing so.
    EXPECT_EQ(app->Profile().GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("TagColWidth"), -1), 140);
    EXPECT_EQ(app->Profile().GetProfileInt(QStringLiteral("HistryLstWdthInfo"), QStringLiteral("NextTimeColWdth"), -1),
              -1);
}

// The first launch names the user; a second launch in the same process only says the scheduler runs.
TEST_F(SchedulerAppTest, LaunchAndSecondLaunch) {
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    EXPECT_EQ(launch(QStringLiteral("<KRVDATA><KRVUSERNAME>operator</KRVUSERNAME></KRVDATA>")), 0);
    ASSERT_TRUE(pump([&] { return app->GetKrvUserName() == QStringLiteral("operator"); }));
    EXPECT_EQ(launch(QStringLiteral("<KRVDATA><KRVUSERNAME>intruder</KRVUSERNAME></KRVDATA>")), 0);
    ASSERT_TRUE(pump([&] { return promptsWith(LoadString(IDS_ALREADY_RUNNING)) == 1; }));
    EXPECT_EQ(app->GetKrvUserName(), QStringLiteral("operator"));
}

// The host calls again and again while the "already running" notice is open: the notice's loop delivers the calls,
// each is answered, and no second notice opens inside the first.
TEST_F(SchedulerAppTest, LaunchFloodWhileTheNoticeIsOpenShowsOneNotice) {
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    EXPECT_EQ(launch(QStringLiteral("<KRVUSERNAME>operator</KRVUSERNAME>")), 0);
    ASSERT_TRUE(pump([&] { return app->GetKrvUserName() == QStringLiteral("operator"); }));

    constexpr int kFlood = 100;  // the test bus's bound of calls one connection may have waiting
    const QString notice = LoadString(IDS_ALREADY_RUNNING);
    std::vector<QDBusPendingCall> flood;
    prompts.service.setResponder([&](const PromptRequest&) -> std::optional<int> {
        // The request is counted before it is answered: more than one means a box inside the open one (the fault).
        if (promptsWith(notice) > 1) {
            QCoreApplication::sendPostedEvents();
            return std::nullopt;
        }
        for (int i = 0; i < kFlood; ++i) {
            QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kPlivonProgId),
                                                            dbusObjectPath(QLatin1String(kPlivonProgId)),
                                                            QLatin1String(kPlivonLaunchInterface), "launchPlivon");
            m << QString() << QStringLiteral("<KRVUSERNAME>flood</KRVUSERNAME>");
            flood.push_back(caller->asyncCall(m, 10000));
        }
        // As the box's own loop would.
        pump([&] {
            return std::all_of(flood.begin(), flood.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
        });
        return std::nullopt;
    });
    EXPECT_EQ(launch(QStringLiteral("<KRVUSERNAME>second</KRVUSERNAME>")), 0);
    ASSERT_EQ(flood.size(), size_t(kFlood));
    for (const QDBusPendingCall& c : flood) {
        ASSERT_TRUE(c.isFinished());
        ASSERT_FALSE(c.isError()) << c.error().message().toStdString();
        EXPECT_EQ(c.reply().arguments().value(0).toInt(), 0);
    }
    // Every call was answered after its launch was posted: the launches still waiting are handled now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(promptsWith(notice), 1);
    EXPECT_EQ(app->GetKrvUserName(), QStringLiteral("operator"));

    // Once it is closed, the next launch shows the notice again.
    prompts.service.setResponder({});
    EXPECT_EQ(launch(QStringLiteral("<KRVUSERNAME>third</KRVUSERNAME>")), 0);
    ASSERT_TRUE(pump([&] { return promptsWith(notice) == 2; }));
}

// The waiting AddTask calls are bounded: beyond the bound, and for a text no test program sends, the caller gets an
// error at once with the reason. Once their dialogs are done, calls are taken again.
TEST_F(SchedulerAppTest, AddTaskCallsBeyondTheBoundAreRefusedAtOnce) {
    std::vector<QString> opened;
    app->SetAddTaskDialogRunner([&](const AddTaskRequest& r, QWidget*) { opened.push_back(r.tag); });
    ASSERT_TRUE(app->Startup({}));
    const auto rawAddTask = [&](const QString& tag, const QString& xml) {
        QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kSchedulerProgId),
                                                        dbusObjectPath(QLatin1String(kSchedulerProgId)),
                                                        QLatin1String(kSchedulerLaunchInterface), "AddTask");
        m << tag << xml;
        QDBusPendingCall pending = caller->asyncCall(m, 10000);
        pump([&] { return pending.isFinished(); }, 10000);
        return pending.reply();
    };
    // Before the main dialog exists every call waits for it.
    const int bound = CSchedulerLaunchInterface::kMaxWaitingTasks;
    for (int i = 0; i < bound; ++i) ASSERT_EQ(addTask(QStringLiteral("FT-%1").arg(i), QStringLiteral("<AddTask/>")), 0);
    EXPECT_EQ(app->WaitingAddTasks(), bound);

    const struct {
        const char* name;
        QString xml;
        const char* why;
    } refused[] = {
        {"one more than the bound", QStringLiteral("<AddTask/>"), "wait to be scheduled"},
        {"a text too long", QString(CSchedulerLaunchInterface::kMaxTaskXmlLength + 1, QLatin1Char('x')), "longer than"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const QDBusMessage reply = rawAddTask(QStringLiteral("FT-X"), c.xml);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_TRUE(reply.errorMessage().contains(QLatin1String(c.why))) << reply.errorMessage().toStdString();
    }
    EXPECT_EQ(app->WaitingAddTasks(), bound);

    app->CreateMainDialog();
    ASSERT_TRUE(pump([&] { return opened.size() == size_t(bound) && app->WaitingAddTasks() == 0; }));
    EXPECT_EQ(opened.front(), QStringLiteral("FT-0"));
    EXPECT_EQ(std::count(opened.begin(), opened.end(), QStringLiteral("FT-X")), 0);
    EXPECT_EQ(addTask(QStringLiteral("FT-201"), QStringLiteral("<AddTask/>")), 0);
    ASSERT_TRUE(pump([&] { return opened.size() == size_t(bound) + 1; }));
    EXPECT_EQ(opened.back(), QStringLiteral("FT-201"));
}

// An AddTask before any launch takes the guard and names the user: the later launch only says the scheduler runs.
TEST_F(SchedulerAppTest, AddTaskThenLaunchKeepsTheAddTaskUser) {
    std::vector<AddTaskRequest> opened;
    app->SetAddTaskDialogRunner([&](const AddTaskRequest& r, QWidget*) { opened.push_back(r); });
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog()->show();
    EXPECT_EQ(addTask(QStringLiteral("FT-101"),
                      QStringLiteral("<?xml version=\"1.0\"?><AddTask><KrvUsername>tech</KrvUsername>"
                                     "<TestName>A &amp; B</TestName><TestNote>&lt;inlet&gt;</TestNote></AddTask>")),
              0);
    ASSERT_TRUE(pump([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].testName, QStringLiteral("A & B"));
    EXPECT_EQ(opened[0].testNote, QStringLiteral("<inlet>"));
    EXPECT_EQ(launch(QStringLiteral("<KRVUSERNAME>operator</KRVUSERNAME>")), 0);
    ASSERT_TRUE(pump([&] { return promptsWith(LoadString(IDS_ALREADY_RUNNING)) == 1; }));
    EXPECT_EQ(app->GetKrvUserName(), QStringLiteral("tech"));
}

// The hand-over exactly as the test program's page 2 sends it reaches the scheduler.
TEST_F(SchedulerAppTest, AddTaskAsTheTestProgramCallsIt) {
    std::vector<AddTaskRequest> opened;
    app->SetAddTaskDialogRunner([&](const AddTaskRequest& r, QWidget*) { opened.push_back(r); });
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(quazle::kSchedulerLauncherService),
                                                    QLatin1String(quazle::kSchedulerLauncherPath),
                                                    QLatin1String(quazle::kSchedulerLauncherInterface), "AddTask");
    m << QStringLiteral("FT-102") << QStringLiteral("<AddTask><TestName>Weekly</TestName></AddTask>");
    QDBusPendingCall pending = caller->asyncCall(m, 10000);
    ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
    ASSERT_FALSE(pending.isError()) << pending.error().message().toStdString();
    EXPECT_EQ(pending.reply().arguments().value(0).toInt(), 0);
    ASSERT_TRUE(pump([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].tag, QStringLiteral("FT-102"));
    EXPECT_EQ(opened[0].testName, QStringLiteral("Weekly"));
}

// Calls that come before the main dialog are kept in order and open once it has initialised; a call while the
// task dialog is open opens after it, never lost.
TEST_F(SchedulerAppTest, AddTaskBeforeTheDialogAndWhileItsDialogIsOpen) {
    std::vector<QString> opened;
    bool nested = false;
    app->SetAddTaskDialogRunner([&](const AddTaskRequest& r, QWidget*) {
        opened.push_back(r.tag);
        if (r.tag == QLatin1String("FT-102") && !nested) {
            nested = true;
            // A call that arrives while this dialog's own loop runs.
            EXPECT_EQ(addTask(QStringLiteral("FT-201"), QStringLiteral("<AddTask/>")), 0);
            EXPECT_EQ(opened.size(), 2u);
        }
    });
    ASSERT_TRUE(app->Startup({}));
    EXPECT_EQ(addTask(QStringLiteral("FT-101"), QStringLiteral("<AddTask/>")), 0);
    EXPECT_EQ(addTask(QStringLiteral("FT-102"), QStringLiteral("<AddTask/>")), 0);
    EXPECT_TRUE(opened.empty());
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    ASSERT_TRUE(pump([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened, (std::vector<QString>{"FT-101", "FT-102", "FT-201"}));
    EXPECT_FALSE(dialog->isAddTaskDialogOpen());
    // The call brought the dialog forward.
    EXPECT_TRUE(dialog->isVisible());
}

// A task falls due on the virtual clock: it waits, its run reports its progress on the Current page, and the
// finished run appears at the top of the History page.
TEST_F(SchedulerAppTest, ScheduledRunOnTheVirtualClock) {
    std::atomic<bool> release{false};
    app->SetWorkerFactory([&](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
        return std::make_unique<StubWorker>(hub, tag, *app, release);
    });
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("09:02,1/5/2026,0");
    task.testName = QStringLiteral("Weekly");
    CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
    ASSERT_EQ(store.AddDeviceTask(task), 1) << store.GetLastError().toStdString();
    ASSERT_TRUE(pump([&] { return dialog->currentPage()->rowOf(task.tag).isValid(); }));

    auto status = [&] { return dialog->currentPage()->rowOf(task.tag).siblingAtColumn(3).data().toString(); };
    // The task's minute comes; the timer sees it on its next pass.
    clock.clock.advance(std::chrono::minutes(2));
    ASSERT_TRUE(pump([&] { return status() == QStringLiteral("Quazle in Progress(40%)."); })) << status().toStdString();
    EXPECT_EQ(app->GetEngine()->GetRunningTag(), task.tag);
    release = true;
    QTreeWidget* history = dialog->historyPage()->list();
    ASSERT_TRUE(pump([&] { return history->topLevelItemCount() == 1; }));
    EXPECT_EQ(history->topLevelItem(0)->text(0), task.tag);
    EXPECT_EQ(history->topLevelItem(0)->text(3), LoadString(237));
    EXPECT_TRUE(dialog->historyPage()->notice()->isHidden());
    // A Run Once task is not timed again.
    EXPECT_EQ(app->GetEngine()->Timer().GetEntryCount(), 0);
}

// A click on a Current column's header sorts the rows by it, largest first, and the next click smallest first; the
// selected task stays selected, and a command then acts on it.
TEST_F(SchedulerAppTest, HeaderClicksSortTheCurrentRowsAndKeepTheSelection) {
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    CCurrent* current = dialog->currentPage();
    QTreeView* list = current->list();
    const auto tags = [&] {
        QStringList out;
        for (int r = 0; r < list->model()->rowCount(); ++r) out << list->model()->index(r, 0).data().toString();
        return out;
    };
    const auto clickHeader = [&](int column) {
        QHeaderView* header = list->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
    };
    list->selectionModel()->select(current->rowOf(QStringLiteral("FT-301")),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    clickHeader(0);
    EXPECT_EQ(tags(), QStringList({"FT-302", "FT-301", "FT-110"}));
    clickHeader(0);
    EXPECT_EQ(tags(), QStringList({"FT-110", "FT-301", "FT-302"}));
    // Group: FT-110 has none; equal groups keep their order.
    clickHeader(1);
    EXPECT_EQ(tags(), QStringList({"FT-301", "FT-302", "FT-110"}));
    EXPECT_EQ(GetSortColumn(LIST_CURRENT_TASKS), 1);

    const QModelIndexList selected = list->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), QStringLiteral("FT-301"));
    prompts.service.script({IDYES});
    button(dialog, CZltQzSchedulerDlg::IDC_DELETE_TASK)->click();
    ASSERT_TRUE(pump([&] { return !current->rowOf(QStringLiteral("FT-301")).isValid(); }));
    EXPECT_EQ(tags(), QStringList({"FT-302", "FT-110"}));
    EXPECT_FALSE(app->FindTask(QStringLiteral("FT-301")));
    EXPECT_TRUE(app->FindTask(QStringLiteral("FT-302")));
}

// Deleting a group member after the question removes that device only, from the store, the list and the timer.
TEST_F(SchedulerAppTest, DeleteTaskRemovesOnlyThatGroupDevice) {
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    CCurrent* current = dialog->currentPage();
    button(dialog, CZltQzSchedulerDlg::IDC_DELETE_TASK)->click();
    ASSERT_TRUE(pump([&] { return promptsWith(LoadString(181)) == 1; }));

    current->list()->selectionModel()->select(current->rowOf(QStringLiteral("FT-302")),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    prompts.service.script({IDYES});
    button(dialog, CZltQzSchedulerDlg::IDC_DELETE_TASK)->click();
    ASSERT_TRUE(pump([&] { return !current->rowOf(QStringLiteral("FT-302")).isValid(); }));
    EXPECT_EQ(promptsWith(LoadString(236)), 1);
    CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
    EXPECT_TRUE(store.IsNewDevice(QStringLiteral("FT-302")));
    EXPECT_EQ(store.GetDeviceGroup(QStringLiteral("FT-301")), QStringLiteral("Line 3"));
    EXPECT_FALSE(app->FindTask(QStringLiteral("FT-302")));
    EXPECT_EQ(app->GetEngine()->GetNextRun(QStringLiteral("FT-302")), std::nullopt);
    EXPECT_TRUE(current->rowOf(QStringLiteral("FT-301")).isValid());
}

// A scheduled device's revision, which decides "Continue Measuring", is read from the host's data the store kept for
// it when its task was made (the data its runs use), not from the host's whole list; a device the store does not
// hold is looked up in the host's list.
TEST_F(SchedulerAppTest, TaskDialogsReadAScheduledDevicesRevisionFromTheStore) {
    ASSERT_TRUE(app->Startup({}));
    std::shared_ptr<ScheduleDocument> document = app->GetScheduleDocument();
    // HART device type 0x29 takes "Continue Measuring" from revision 6 on.
    document->SetHostNodeLookup([](const QString& tag) {
        auto node = XmlNode::element(QStringLiteral("Device"));
        node->setAttribute(QStringLiteral("KRVTag"), tag);
        node->setAttribute(QStringLiteral("KRVId"), QStringLiteral("00000000002901"));
        node->setAttribute(QStringLiteral("Protocol"), QStringLiteral("HART"));
        node->setAttribute(QStringLiteral("DevRev"),
                           tag.endsWith(QLatin1String("NEW")) ? QStringLiteral("6") : QStringLiteral("5"));
        return node;
    });
    CScheduleDeviceTaskInfo store(document);
    for (const char* tag : {"FT-NEW", "FT-OLD"}) ASSERT_EQ(store.AddDeviceTask(dailyTask(QLatin1String(tag))), 1);
    AppTaskDialogHost host(*app);
    const struct {
        const char* tag;
        bool supported;
    } cases[] = {{"FT-NEW", true}, {"FT-OLD", false}, {"FT-999", false}};
    for (const auto& c : cases) {
        const QString tag = QLatin1String(c.tag);
        EXPECT_EQ(host.IsDeviceRevisionSupported(tag), c.supported) << c.tag;
        // The host's list names none of them: only the store could have said so.
        EXPECT_FALSE(CZltQzSchedulerApp::IsDeviceRevisionSupported(tag)) << c.tag;
    }
}

// Delete Task of the task whose run is in progress says in its question that the run's test is aborted; Yes
// removes the task and tells its run it was removed (the run then ends its test as a cancel does). Another task's
// question stays as it is. The exit's question names the running task the same way, above its own text.
TEST_F(SchedulerAppTest, DeleteTaskOfTheRunningTaskSaysItsTestIsAborted) {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> toldRemoved{false};
    app->SetWorkerFactory([&](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
        auto worker = std::make_unique<StubWorker>(hub, tag, *app, release);
        StubWorker* raw = worker.get();
        worker->onEnd = [&, raw] {
            toldRemoved = raw->IsTaskRemoved();
            ended = true;
        };
        return worker;
    });
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    CCurrent* current = dialog->currentPage();
    for (const char* tag : {"FT-101", "FT-102"}) {
        TaskInfo task;
        task.tag = QString::fromLatin1(tag);
        task.frequency = RunOnce;
        task.nextRunTime = SYSTEMTIME{2030, 1, 0, 1, 9, 0, 0, 0};
        app->AddOrUpdateTask(task);
    }
    const QString running = QStringLiteral("FT-101");
    const QString other = QStringLiteral("FT-102");
    ASSERT_TRUE(app->GetEngine()->QueueTask(running));
    ASSERT_TRUE(pump([&] {
        return app->GetEngine()->GetRunningTag() == running && current->rowOf(running).isValid() &&
               current->rowOf(other).isValid();
    }));
    prompts.service.script({IDNO});
    dialog->OnCloseButton();
    const QString closing = prompts.service.requests().back().text;
    EXPECT_TRUE(closing.startsWith(QStringLiteral("The task of FT-101 is running now: ending the scheduler ends its "
                                                  "run, a test it started on the device is aborted")))
        << closing.toStdString();
    EXPECT_TRUE(closing.endsWith(LoadString(CZltQzSchedulerDlg::IDS_CLOSE_QUESTION))) << closing.toStdString();
    EXPECT_TRUE(app->FindTask(running)) << "No keeps the scheduler and its run";

    const auto select = [&](const QString& tag) {
        current->list()->selectionModel()->clearSelection();
        current->list()->selectionModel()->select(current->rowOf(tag),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };

    select(other);
    prompts.service.script({IDNO});
    button(dialog, CZltQzSchedulerDlg::IDC_DELETE_TASK)->click();
    ASSERT_TRUE(pump([&] { return promptsWith(LoadString(236)) == 1; }));
    EXPECT_EQ(prompts.service.requests().back().text, LoadString(236));
    EXPECT_TRUE(current->rowOf(other).isValid());

    select(running);
    prompts.service.script({IDYES});
    button(dialog, CZltQzSchedulerDlg::IDC_DELETE_TASK)->click();
    ASSERT_TRUE(pump([&] { return !current->rowOf(running).isValid() && ended; }));
    const QString question = prompts.service.requests().back().text;
    EXPECT_TRUE(
        question.startsWith(QStringLiteral("The task of FT-101 is running now: removing it ends its run, a "
                                           "test it started on the device is aborted")))
        << question.toStdString();
    EXPECT_TRUE(question.endsWith(LoadString(236))) << question.toStdString();
    EXPECT_TRUE(toldRemoved);
    EXPECT_FALSE(app->FindTask(running));
    EXPECT_TRUE(current->rowOf(other).isValid());
}

// Stored tasks show their next run; each later change reaches its own row, one refresh after another, and leaves
// the other rows as they were.
TEST_F(SchedulerAppTest, CurrentRowsFollowEachChangedTask) {
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    CCurrent* current = app->CreateMainDialog()->currentPage();
    const QStringList tags = {QStringLiteral("FT-301"), QStringLiteral("FT-302"), QStringLiteral("FT-110")};
    for (const QString& tag : tags) {
        const QModelIndex row = current->rowOf(tag);
        ASSERT_TRUE(row.isValid()) << tag.toStdString();
        TaskInfo task;
        ASSERT_TRUE(app->GetTaskByTag(task, tag));
        const QString next = row.siblingAtColumn(5).data().toString();
        EXPECT_FALSE(next.isEmpty()) << tag.toStdString();
        EXPECT_EQ(next, DateTimeListText(task.nextRunTime)) << tag.toStdString();
    }
    auto status = [&](const QString& tag) { return current->rowOf(tag).siblingAtColumn(3).data().toString(); };
    const QString before301 = status(tags[0]), before110 = status(tags[2]);

    app->SetTaskStatus(tags[1], QStringLiteral("Quazle in Progress"), 40);
    ASSERT_TRUE(pump([&] { return status(tags[1]) == QStringLiteral("Quazle in Progress(40%)."); }))
        << status(tags[1]).toStdString();
    EXPECT_EQ(status(tags[0]), before301);
    EXPECT_EQ(status(tags[2]), before110);

    app->SetTaskStatus(tags[0], QStringLiteral("Waiting"), 0);
    app->SetTaskStatus(tags[2], QStringLiteral("Quazle in Progress"), 10);
    ASSERT_TRUE(pump([&] { return status(tags[2]) == QStringLiteral("Quazle in Progress(10%)."); }))
        << status(tags[2]).toStdString();
    EXPECT_NE(status(tags[0]), before301);
    EXPECT_EQ(status(tags[1]), QStringLiteral("Quazle in Progress(40%)."));
}

// The History tab swaps the button sets; the Current tab brings the task buttons back.
TEST_F(SchedulerAppTest, TabsSwapTheButtonSets) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    const int taskButtons[] = {CZltQzSchedulerDlg::IDC_ADD_TASK, CZltQzSchedulerDlg::IDC_EDIT_TASK,
                               CZltQzSchedulerDlg::IDC_DELETE_TASK};
    const int historyButtons[] = {CZltQzSchedulerDlg::IDC_EXPORT_CSV, CZltQzSchedulerDlg::IDC_GENERATE_REPORT,
                                  CZltQzSchedulerDlg::IDC_BROWSE_REPORTS};
    for (int tab : {1, 0}) {
        dialog->tabs()->setCurrentIndex(tab);
        for (int id : taskButtons) EXPECT_EQ(button(dialog, id)->isVisible(), tab == 0) << id;
        for (int id : historyButtons) EXPECT_EQ(button(dialog, id)->isVisible(), tab == 1) << id;
    }
}

// The read-failure notice follows the device; the retry question shown and then hidden is answered Yes.
TEST_F(SchedulerAppTest, DeviceWarningsAndTheRetryQuestion) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    auto* notice = qobject_cast<QLabel*>(findChildById(dialog, CZltQzSchedulerDlg::IDC_READ_FAILURE));
    PostReadFailureWarning(NOTICE_SHOW);
    ASSERT_TRUE(pump([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), LoadString(CZltQzSchedulerDlg::IDS_READ_FAILURE));
    PostReadFailureWarning(NOTICE_HIDE);
    ASSERT_TRUE(pump([&] { return notice->isHidden(); }));

    app->ConnRetryChoice() = RETRY_STATE_NORMAL;
    // The device answers again while the question runs: the hide answers it as Yes and ends its loop.
    PostConnRetryMessage(NOTICE_SHOW);
    PostConnRetryMessage(NOTICE_HIDE);
    ASSERT_TRUE(pump([&] { return app->ConnRetryChoice().load() == RETRY_STATE_RETRY; }));
    ASSERT_NE(dialog->retryQuestion(), nullptr);
    EXPECT_FALSE(dialog->retryQuestion()->isVisible());
    EXPECT_TRUE(dialog->retryQuestion()->text().contains(QStringLiteral("Click YES to continue")));
    app->ConnRetryChoice() = RETRY_STATE_NORMAL;
}

// Without a tray (as on the offscreen platform) minimising leaves a normal window the user can reach.
TEST_F(SchedulerAppTest, WithoutATrayTheWindowStaysReachable) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(dialog->trayIcon(), nullptr);
    dialog->OnMinimize();
    EXPECT_FALSE(dialog->isHiddenToTray());
    EXPECT_TRUE(dialog->isVisible());
}

// "Enable Scheduler" unticked tells the threads and shows the hint.
TEST_F(SchedulerAppTest, EnableSchedulerBox) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    auto* box = qobject_cast<QCheckBox*>(findChildById(dialog, CZltQzSchedulerDlg::IDC_ENABLE_SCHEDULER));
    QWidget* hint = qobject_cast<QWidget*>(findChildById(dialog, CZltQzSchedulerDlg::IDC_ENABLE_HINT));
    EXPECT_FALSE(hint->isVisible());
    box->click();
    EXPECT_FALSE(app->IsSchedulerEnabled());
    EXPECT_TRUE(hint->isVisible());
}

// /Regserver writes the activation files and ends; /Unregserver removes them and ends; neither shows a dialog.
TEST_F(SchedulerAppTest, RegistrationSwitches) {
    EXPECT_FALSE(app->Startup({QStringLiteral("/Regserver")}));
    for (const QString& file : CZltQzSchedulerApp::ActivationFiles()) {
        const QString text = QString::fromUtf8(readFile(file));
        EXPECT_TRUE(text.contains(QStringLiteral("Exec="))) << file.toStdString();
        EXPECT_TRUE(text.contains(QFileInfo(file).completeBaseName())) << file.toStdString();
    }
    EXPECT_EQ(app->GetMainDialogObject(), nullptr);
    EXPECT_FALSE(bus.registered(QLatin1String(kSchedulerProgId)));
    EXPECT_FALSE(app->Startup({QStringLiteral("-unregserver")}));
    for (const QString& file : CZltQzSchedulerApp::ActivationFiles()) EXPECT_FALSE(QFile::exists(file));
}

// A client process holds the scheduler: closing the main dialog only hides it, and once the client leaves the bus
// (without releasing) the close goes ahead.
TEST_F(SchedulerAppTest, AutomationClientProcessKeepsTheDialogUntilItLeaves) {
    ASSERT_TRUE(app->Startup({}));
    EXPECT_TRUE(bus.registered(QLatin1String(kAutomationProgId)));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    int finished = 0;
    QObject::connect(dialog, &QDialog::finished, [&] { ++finished; });

    QProcess client;
    client.start(QStringLiteral(ZLT_AUTOMATION_CLIENT_EXE), {"unix:path=" + bus.path("bus")});
    QByteArray said;
    ASSERT_TRUE(pump([&] { return (said += client.readAllStandardOutput()).contains("held"); }))
        << client.readAllStandardError().toStdString();
    EXPECT_TRUE(app->IsAutomationHeld());

    button(dialog, CZltQzSchedulerDlg::IDC_CLOSE)->click();
    EXPECT_EQ(promptsWith(QStringLiteral("Do you really want to shut down Quazle Scheduler?")), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(finished, 0) << "the held dialog ended";

    client.closeWriteChannel();
    ASSERT_TRUE(pump([&] { return client.state() == QProcess::NotRunning; }));
    EXPECT_EQ(client.exitCode(), 0);
    ASSERT_TRUE(pump([&] { return finished == 1; })) << "the close did not go ahead when the client left";
    EXPECT_FALSE(app->IsAutomationHeld());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// Holds are counted per client and end with as many releases; without a hold the close ends the dialog at once, and
// a dialog brought back from the tray after a held close is not ended by the release.
TEST_F(SchedulerAppTest, AutomationHoldsEndWithTheirReleases) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    int finished = 0;
    QObject::connect(dialog, &QDialog::finished, [&] { ++finished; });
    auto automation = [&](const char* method) {
        QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kAutomationProgId),
                                                        zlt::dbusObjectPath(QLatin1String(kAutomationProgId)),
                                                        QLatin1String(kAutomationInterface), QLatin1String(method));
        QDBusPendingCall pending = caller->asyncCall(m, 10000);
        return pump([&] { return pending.isFinished(); }, 10000) && !pending.isError();
    };

    ASSERT_TRUE(automation("Hold"));
    ASSERT_TRUE(automation("Hold"));
    EXPECT_TRUE(automation("Release"));
    EXPECT_TRUE(app->IsAutomationHeld()) << "one hold of two is still taken";
    button(dialog, CZltQzSchedulerDlg::IDC_CLOSE)->click();
    EXPECT_FALSE(dialog->isVisible());
    dialog->OnTrayActivated();
    EXPECT_TRUE(automation("Release"));
    EXPECT_FALSE(app->IsAutomationHeld());
    pump([] { return false; }, 50);
    EXPECT_TRUE(dialog->isVisible()) << "a dialog brought back was closed by the release";
    EXPECT_EQ(finished, 0);
    // A release without a hold changes nothing.
    EXPECT_TRUE(automation("Release"));

    button(dialog, CZltQzSchedulerDlg::IDC_CLOSE)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(finished, 1);
}

// A second scheduler on the same bus cannot take the names and stops its start.
TEST_F(SchedulerAppTest, SecondInstanceStopsItsStart) {
    ASSERT_TRUE(app->Startup({}));
    EXPECT_TRUE(bus.registered(QLatin1String(kSchedulerProgId)));
    EXPECT_TRUE(bus.registered(QLatin1String(kPlivonProgId)));
    auto second = std::make_unique<CZltQzSchedulerApp>();
    second->SetBus(*bus.bus);
    EXPECT_FALSE(second->Startup({}));
}

// A second scheduler on the same data folder (here from another bus connection, as from another login) says so,
// brings the running one's window forward and ends with its own code; the lock goes with the first scheduler.
TEST_F(SchedulerAppTest, SecondSchedulerOnTheDataFolderSaysSoAndBringsTheFirstForward) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    EXPECT_FALSE(dialog->isVisible());

    auto second = std::make_unique<CZltQzSchedulerApp>();
    second->SetBus(*caller);
    EXPECT_FALSE(second->Startup({}));
    EXPECT_EQ(second->StartupExitCode(), CZltQzSchedulerApp::kExitAlreadyRunning);
    ASSERT_EQ(promptsWith(QStringLiteral("already serves the data folder")), 1);
    const PromptRequest told = prompts.service.requests().back();
    EXPECT_TRUE(told.text.startsWith(LoadString(IDS_ALREADY_RUNNING) + QLatin1Char('\n'))) << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(told.text.contains(QStringLiteral("brought forward"))) << told.text.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    second.reset();

    // The first one still serves; once it has ended, a scheduler starts on the folder again.
    EXPECT_TRUE(bus.registered(QLatin1String(kSchedulerProgId)));
    app->ExitInstance();
    app.reset();
    auto third = std::make_unique<CZltQzSchedulerApp>();
    third->SetBus(*caller);
    EXPECT_TRUE(third->Startup({}));
    EXPECT_EQ(third->StartupExitCode(), 0);
}

// Exit tells a run in progress to give up and waits for it before the database and the log close.
TEST_F(SchedulerAppTest, ExitWaitsForARunInProgress) {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    app->SetWorkerFactory([&](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
        auto worker = std::make_unique<StubWorker>(hub, tag, *app, release);
        worker->onEnd = [&] { ended = true; };
        return worker;
    });
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.nextRunTime = SYSTEMTIME{2030, 1, 0, 1, 9, 0, 0, 0};
    app->AddOrUpdateTask(task);
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    ASSERT_TRUE(pump([&] { return app->GetEngine()->GetRunningTag() == task.tag; }));
    // A change to the store handed to its writer just before the exit.
    task.tag = QStringLiteral("FT-102");
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    app->ExitInstance();
    EXPECT_TRUE(ended);
    EXPECT_EQ(app->GetEngine(), nullptr);
    EXPECT_FALSE(app->GetDatabase()->IsOpen());
    // The store is written on a thread of its own; once the exit returns, the next scheduler may read it, so the
    // last change is on disk by then.
    QFile store(ScheduleDocument::DefaultFilePath());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_TRUE(store.readAll().contains("FT-102"));
}

// Stored column widths are applied to both lists; Help opens the page of the selected tab.
TEST_F(SchedulerAppTest, ColumnWidthsAndHelp) {
    app->Profile().WriteProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("StatusColWdth"), 123);
    app->Profile().WriteProfileInt(QStringLiteral("HistryLstWdthInfo"), QStringLiteral("GrpColWdth"), 77);
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    EXPECT_EQ(dialog->currentPage()->list()->columnWidth(3), 123);
    EXPECT_EQ(dialog->historyPage()->list()->columnWidth(1), 77);

    dialog->tabs()->setCurrentIndex(1);
    dialog->historyPage()->list()->setFocus();
    button(dialog, CZltQzSchedulerDlg::ID_HELP)->click();
    ASSERT_NE(quazle::HelpWindow(), nullptr);
    EXPECT_EQ(quazle::HelpWindow()->source().path(), QStringLiteral("/help/scheduler/131204.html"));
    quazle::HelpWindow()->close();
}

namespace {

// Triggers the about entry and tells whether the about box opened (it is closed again at once).
bool aboutBoxOpens(QAction* entry) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            opened = box->windowTitle() == LoadString(IDS_ABOUTBOX).remove(QLatin1Char('&'));
            box->accept();
        }
    });
    entry->trigger();
    return opened;
}

// Takes the desktop's tray as present or absent for one test.
struct ScopedTray {
    explicit ScopedTray(bool available) { CZltQzSchedulerDlg::OverrideTrayAvailability(available); }
    ~ScopedTray() { CZltQzSchedulerDlg::OverrideTrayAvailability(std::nullopt); }
};

}  // namespace

// Where the desktop has a tray, the about box is offered in the tray icon's menu.
TEST_F(SchedulerAppTest, TheAboutBoxIsInTheTrayMenu) {
    ScopedTray tray(true);
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    ASSERT_NE(dialog->trayIcon(), nullptr);
    ASSERT_NE(dialog->trayIcon()->contextMenu(), nullptr);
    ASSERT_NE(dialog->aboutAction(), nullptr);
    EXPECT_EQ(dialog->trayIcon()->contextMenu()->actions(), QList<QAction*>{dialog->aboutAction()});
    EXPECT_EQ(dialog->aboutAction()->text(), LoadString(IDS_ABOUTBOX));
    EXPECT_EQ(dialog->findChild<QMenuBar*>(), nullptr);
    EXPECT_TRUE(aboutBoxOpens(dialog->aboutAction()));
}

// Without a tray, the window has a Help menu with the about box.
TEST_F(SchedulerAppTest, WithoutATrayTheAboutBoxIsInTheWindowsHelpMenu) {
    ScopedTray noTray(false);
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    EXPECT_EQ(dialog->trayIcon(), nullptr);
    auto* bar = dialog->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu* help = bar->actions().front()->menu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->actions(), QList<QAction*>{dialog->aboutAction()});
    EXPECT_EQ(dialog->aboutAction()->text(), LoadString(IDS_ABOUTBOX));
    EXPECT_TRUE(aboutBoxOpens(dialog->aboutAction()));
}

// Help opens the page of its context; a context without a page of its own opens the scheduler's contents page.
TEST_F(SchedulerAppTest, HelpWithoutAPageOpensTheSchedulersContents) {
    const struct {
        unsigned context;
        const char* page;
    } cases[] = {
        {131, "131203.html"},  // Current page
        {132, "131204.html"},  // History page
        {100, "131172.html"},  // the main dialog itself
        {130, "131172.html"},  // e-mail notification: no page of its own
        {133, "131172.html"},  // customer information
        {187, "131172.html"},  // report dialog
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        app->WinHelp(c.context + kHelpIdOffset);
        ASSERT_NE(quazle::HelpWindow(), nullptr);
        EXPECT_EQ(QFileInfo(quazle::HelpWindow()->source().path()).fileName(), QLatin1String(c.page));
    }
}
