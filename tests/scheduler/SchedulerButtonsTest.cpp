// The scheduler's windows as a user meets them: every button and menu entry pressed through its real widget, found by
// its control id, with the effect the user sees; no enabled button that reaches nothing; no text cut at the sizes
// the windows open with (the main dialog also on a 1366x768 screen).
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include "PlantRunFixture.h"
#include "platform/Strings.h"
#include "scheduler/app/AppTaskDialogHost.h"
#include "scheduler/app/CAboutDlg.h"
#include "scheduler/app/CAddScheduleTaskDlg.h"
#include "scheduler/app/CAddTaskDlg.h"
#include "scheduler/app/CCustomerInfoDlg.h"
#include "scheduler/app/CEmailNotificationDlg.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/CReportDlg.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "scheduler/history/ListSupport.h"
#include "tests/support/WidgetAudit.h"
#include "tests/wizard/UrlCatcher.h"
#include "wizard/QuazleResources.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;
using Main = CZltQzSchedulerDlg;
using zlt::test::clippedColumns;
using zlt::test::clippedTexts;
using zlt::test::controlsMovedBy;
using zlt::test::internalNames;
using zlt::test::unconnectedButtons;

namespace {

QDateTime runTime() { return QDateTime(QDate(2026, 3, 3), QTime(10, 30, 15), Qt::UTC); }

QAbstractButton* control(const QWidget* root, int id) {
    return qobject_cast<QAbstractButton*>(findChildById(root, id));
}

// Watches for the first modal window other than the ones open now, hands it to inspect and closes it.
class ModalCatcher {
public:
    explicit ModalCatcher(std::function<void(QWidget*)> inspect = {}) : m_inspect(std::move(inspect)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !m_name.isEmpty()) return;
            m_name = QString::fromLatin1(modal->metaObject()->className());
            if (m_inspect) m_inspect(modal);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_timer.start();
    }
    // The class of the window caught; empty when none opened.
    const QString& name() const { return m_name; }

private:
    std::function<void(QWidget*)> m_inspect;
    QTimer m_timer;
    QString m_name;
};

// Clicks a row as the user does, on its cell.
void clickRow(QAbstractItemView* list, const QModelIndex& row) {
    ASSERT_TRUE(row.isValid());
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
}

void clickRow(QTreeWidget* list, QTreeWidgetItem* row) {
    ASSERT_NE(row, nullptr);
    list->scrollToItem(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
}

// The first cell of a list's first row.
QModelIndex firstRow(const QAbstractItemView* list) { return list->model()->index(0, 0); }

void clickTab(QTabWidget* tabs, int index) {
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
}

// Right-clicks the row as the user does and picks the entry of the menu that opens; false when no menu with that
// entry opened.
bool pickFromContextMenu(QAbstractItemView* list, const QModelIndex& row, const QString& entry) {
    list->scrollTo(row);
    const QPoint pos = list->visualRect(row).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pos);
    bool picked = false;
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A menu that cannot be reached is closed once the overall limit has passed, so the test ends.
        if (!menu && waited.elapsed() > 10000) {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            poll.stop();
        }
        if (!menu) return;
        poll.stop();
        for (QAction* action : menu->actions())
            if (action->text() == entry) {
                picked = true;
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        if (!picked) menu->close();
    });
    poll.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(list->viewport(), &event);
    return picked;
}

// Runs the queued layout work: the lists fit their columns after each change, on a posted call.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Fails with each finding of an audit.
void expectNone(const QStringList& findings) { EXPECT_TRUE(findings.isEmpty()) << findings.join('\n').toStdString(); }

class SchedulerButtons : public SchedulerAppTest {
protected:
    // The main dialog shown, with one scheduled task (FT-301 and FT-302 in group "Line 3", FT-101 alone) and one
    // stored run of FT-101.
    Main* openMain() {
        installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
        addStoredRun(QStringLiteral("FT-101"), runTime(), 1.0f, -1.0f);
        if (!app->Startup({})) return nullptr;
        Main* dialog = app->CreateMainDialog();
        dialog->show();
        QCoreApplication::processEvents();
        return dialog;
    }
    // The dialog's first row of a list, clicked on the given tab.
    void selectFirstRow(Main* dialog, int tab) {
        clickTab(dialog->tabs(), tab);
        QTreeView* list = tab == 0 ? dialog->currentPage()->list() : dialog->historyPage()->list();
        clickRow(list, firstRow(list));
    }
    // Clicks the button and waits for the modal window it opens; its class name, empty when none opened.
    QString clickForModal(QAbstractButton* button, std::function<void(QWidget*)> inspect = {}) {
        ModalCatcher catcher(std::move(inspect));
        QTest::mouseClick(button, Qt::LeftButton);
        pump([&] { return !catcher.name().isEmpty(); }, 10000);
        return catcher.name();
    }
};

}  // namespace

// Each command button of the main dialog on its tab, with and without a selected row: the window it opens or the
// message it shows.
TEST_F(SchedulerButtons, MainDialogCommandsOpenTheirWindows) {
    Main* dialog = openMain();
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const char* what;
        int tab;
        int id;
        bool selectRow;
        const char* window;  // the modal window's class; null: a message instead
        unsigned message;    // the message shown instead of a window
    };
    const Case cases[] = {
        {"add task", 0, Main::IDC_ADD_TASK, false, "qzsched::CAddScheduleTaskDlg", 0},
        {"edit task, nothing selected", 0, Main::IDC_EDIT_TASK, false, nullptr, 181},
        {"edit task", 0, Main::IDC_EDIT_TASK, true, "qzsched::CAddTaskDlg", 0},
        {"delete task, nothing selected", 0, Main::IDC_DELETE_TASK, false, nullptr, 181},
        {"task properties, nothing selected", 0, Main::IDC_PROPERTIES, false, nullptr, 179},
        {"task properties", 0, Main::IDC_PROPERTIES, true, "qzsched::CTaskProperties", 0},
        {"run properties", 1, Main::IDC_PROPERTIES, true, "qzsched::CTaskProperties", 0},
        {"generate report", 1, Main::IDC_GENERATE_REPORT, true, "qzsched::CReportDlg", 0},
        {"browse reports", 1, Main::IDC_BROWSE_REPORTS, true, "QFileDialog", 0},
        {"e-mail settings", 0, Main::IDC_EMAIL, false, "qzsched::CEmailNotificationDlg", 0},
        {"customer information", 1, Main::IDC_CUSTOMER, false, "qzsched::CCustomerInfoDlg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickTab(dialog->tabs(), c.tab);
        dialog->currentPage()->list()->clearSelection();
        dialog->historyPage()->list()->clearSelection();
        if (c.selectRow) selectFirstRow(dialog, c.tab);
        QAbstractButton* button = control(dialog, c.id);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        const std::size_t before = prompts.service.requests().size();
        if (c.window) {
            std::size_t atOpen = before;
            // A window closed by the catcher may ask first; only what came before it opened counts.
            const QString opened = clickForModal(button, [&](QWidget*) { atOpen = prompts.service.requests().size(); });
            EXPECT_EQ(opened, QString::fromLatin1(c.window));
            EXPECT_EQ(atOpen, before) << prompts.service.requests().back().text.toStdString();
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(pump([&] { return prompts.service.requests().size() > before; }, 10000));
            EXPECT_EQ(prompts.service.requests().at(before).text, LoadString(c.message));
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
}

// Generate Report waits for a selected run; the report it opens is the selected run's, and its Save button writes
// the report and says where.
TEST_F(SchedulerButtons, GenerateReportOpensTheSelectedRunsReportWhichSaves) {
    Main* dialog = openMain();
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* report = control(dialog, Main::IDC_GENERATE_REPORT);
    clickTab(dialog->tabs(), 1);
    ASSERT_TRUE(report->isVisible());
    EXPECT_FALSE(report->isEnabled()) << "no run selected";
    selectFirstRow(dialog, 1);
    EXPECT_TRUE(report->isEnabled());

    QString saved;
    bool loaded = false;
    const QString opened = clickForModal(report, [&](QWidget* window) {
        auto* reportDialog = qobject_cast<CReportDlg*>(window);
        if (!reportDialog) return;
        loaded = reportDialog->Report().IsLoaded();
        QTest::mouseClick(control(reportDialog, IDC_BTN_SAVE_REPORT), Qt::LeftButton);
        saved = reportDialog->SavedFolder();
    });
    EXPECT_EQ(opened, QStringLiteral("qzsched::CReportDlg"));
    EXPECT_TRUE(loaded);
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(QFile::exists(saved + QStringLiteral("/Report.html")));
    EXPECT_EQ(promptsWith(QDir::toNativeSeparators(saved)), 1) << "the save says where the report is";

    dialog->historyPage()->list()->clearSelection();
    EXPECT_FALSE(report->isEnabled());
}

// The report dialog's Close, and its buttons off when the run has nothing to report.
TEST_F(SchedulerButtons, ReportDialogCloseAndARunWithoutData) {
    addStoredRun(QStringLiteral("FT-101"), runTime(), 1.0f, -1.0f);
    CReportDlg dialog(QStringLiteral("FT-101"), runTime(), 0);
    dialog.show();
    ASSERT_TRUE(dialog.Report().IsLoaded());
    QTest::mouseClick(control(&dialog, IDC_BTN_CLOSE), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());

    CReportDlg empty(QStringLiteral("FT-999"), runTime(), 0);
    empty.show();
    EXPECT_FALSE(control(&empty, IDC_BTN_SAVE_REPORT)->isEnabled());
    EXPECT_FALSE(control(&empty, IDC_BTN_PRINT_REPORT)->isEnabled());
    EXPECT_TRUE(control(&empty, IDC_BTN_CLOSE)->isEnabled());
}

// The main dialog's other buttons: Delete Task removes the selected task after the question, Export writes the
// file, Help opens the page of the tab, the tabs swap the button sets, and Close asks first and then ends the dialog.
TEST_F(SchedulerButtons, MainDialogActionsChangeWhatTheUserSees) {
    Main* dialog = openMain();
    ASSERT_NE(dialog, nullptr);
    CCurrent* current = dialog->currentPage();

    const QString tag = firstRow(current->list()).data().toString();
    selectFirstRow(dialog, 0);
    prompts.service.script({IDYES});
    QTest::mouseClick(control(dialog, Main::IDC_DELETE_TASK), Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return !current->rowOf(tag).isValid(); }));
    EXPECT_EQ(promptsWith(LoadString(236)), 1);
    EXPECT_FALSE(app->FindTask(tag));

    clickTab(dialog->tabs(), 1);
    for (int id : {Main::IDC_ADD_TASK, Main::IDC_EDIT_TASK, Main::IDC_DELETE_TASK})
        EXPECT_FALSE(control(dialog, id)->isVisible()) << id;
    // The real save dialog: a name typed without an extension is saved with ".csv".
    const QString csv = QDir(Folders::dataDir()).filePath(QStringLiteral("export.csv"));
    dialog->SetSaveFileChooser(nullptr);
    QTimer typeName;
    typeName.setInterval(5);
    QObject::connect(&typeName, &QTimer::timeout, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name = files ? files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) return;
        typeName.stop();
        name->setText(QDir(Folders::dataDir()).filePath(QStringLiteral("export")));
        QTest::keyClick(name, Qt::Key_Return);
    });
    typeName.start();
    QTest::mouseClick(control(dialog, Main::IDC_EXPORT_CSV), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(csv));
    EXPECT_FALSE(QFile::exists(QDir(Folders::dataDir()).filePath(QStringLiteral("export"))));
    EXPECT_GT(QFileInfo(csv).size(), 100);

    // Help shows the page in the program's own window, whatever the desktop's opener would say.
    quazle::test::UrlCatcher desktop;
    QTest::mouseClick(control(dialog, Main::ID_HELP), Qt::LeftButton);
    EXPECT_TRUE(desktop.urls.isEmpty());
    ASSERT_NE(quazle::HelpWindow(), nullptr);
    EXPECT_TRUE(quazle::HelpWindow()->isVisible());
    EXPECT_EQ(quazle::HelpWindow()->source().path(), QStringLiteral("/help/scheduler/131204.html"));
    quazle::HelpWindow()->close();

    prompts.service.script({IDNO});
    QTest::mouseClick(control(dialog, Main::IDC_CLOSE), Qt::LeftButton);
    EXPECT_EQ(promptsWith(LoadString(Main::IDS_CLOSE_QUESTION).left(20)), 1);
    EXPECT_TRUE(dialog->isVisible()) << "No keeps the scheduler open";
    prompts.service.script({IDYES});
    QTest::mouseClick(control(dialog, Main::IDC_CLOSE), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}

// The settings and task dialogs' buttons: what each stores or how it ends.
TEST_F(SchedulerButtons, DialogButtonsStoreOrEnd) {
    ASSERT_TRUE(app->Startup({}));
    const QString tag = QStringLiteral("FT-101");
    struct Case {
        const char* what;
        std::function<std::unique_ptr<QDialog>()> open;
        int id;
        int result;                    // how the dialog ends
        std::function<bool()> stored;  // what the store holds afterwards; null: nothing to check
    };
    auto customerCompany = [&] {
        TextMap values;
        app->GetCustomerInfo().GetTaskInfo(values, QString(), QString());
        return values.value(QStringLiteral("CompanyName"));
    };
    auto emailServer = [&] {
        TextMap values;
        app->GetEmailAccountInfo().GetTaskInfo(values, QString(), QString());
        return values.value(QStringLiteral("Server"));
    };
    auto customer = [&](const QString& company) {
        auto dialog = std::make_unique<CCustomerInfoDlg>(app->GetCustomerInfo());
        dialog->OnInitDialog();
        dialog->edit(CCustomerInfoDlg::IDC_COMPANY)->setText(company);
        return dialog;
    };
    auto email = [&](const QString& server) {
        auto dialog = std::make_unique<CEmailNotificationDlg>(app->GetEmailAccountInfo());
        dialog->OnInitDialog();
        dialog->edit(CEmailNotificationDlg::IDC_SERVER)->setText(server);
        return dialog;
    };
    const Case cases[] = {
        {"customer OK", [&] { return customer(QStringLiteral("Acme Process GmbH")); }, CCustomerInfoDlg::IDC_OK,
         QDialog::Accepted, [&] { return customerCompany() == QStringLiteral("Acme Process GmbH"); }},
        {"customer Cancel", [&] { return customer(QStringLiteral("Other Co")); }, CCustomerInfoDlg::IDC_CANCEL,
         QDialog::Rejected, [&] { return customerCompany() == QStringLiteral("Acme Process GmbH"); }},
        {"e-mail OK", [&] { return email(QStringLiteral("mail.plant.test")); }, CEmailNotificationDlg::IDC_OK,
         QDialog::Accepted, [&] { return emailServer() == QStringLiteral("mail.plant.test"); }},
        {"e-mail Close", [&] { return email(QStringLiteral("other.test")); }, CEmailNotificationDlg::IDC_CLOSE,
         QDialog::Rejected, [&] { return emailServer() == QStringLiteral("mail.plant.test"); }},
        {"test definition OK", [] { return std::make_unique<CTestDefinitionDlg>(); }, CTestDefinitionDlg::IDC_OK,
         QDialog::Accepted, nullptr},
        {"test definition Cancel", [] { return std::make_unique<CTestDefinitionDlg>(); },
         CTestDefinitionDlg::IDC_CANCEL, QDialog::Rejected, nullptr},
        {"device information Close", [&] { return std::make_unique<CTagInfo>(tag); }, IDOK_BUTTON, QDialog::Rejected,
         nullptr},
        {"task properties Close",
         [&] {
             auto dialog = std::make_unique<CTaskProperties>(*app, tag);
             dialog->OnInitDialog();
             return dialog;
         },
         IDOK_BUTTON, QDialog::Rejected, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QDialog> dialog = c.open();
        int ended = -1;
        QObject::connect(dialog.get(), &QDialog::finished, [&](int result) { ended = result; });
        dialog->show();
        QAbstractButton* button = control(dialog.get(), c.id);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(ended, c.result);
        if (c.stored) {
            EXPECT_TRUE(c.stored());
        }
    }
}

// No enabled button or menu entry of any window reaches nothing, and no text is cut where the windows open: the
// main dialog on both tabs at the size it opens with on a 1366x768 screen (with runs of each result listed), and
// each other dialog at its own opening size.
TEST_F(SchedulerButtons, EveryWindowIsConnectedAndReadable) {
    Main* main = openMain();
    ASSERT_NE(main, nullptr);
    for (int kind : {HistoryItem::FAILED, HistoryItem::ABORTED}) {
        auto item = std::make_unique<HistoryItem>();
        item->tag = QStringLiteral("FT-302");
        item->groupName = QStringLiteral("Line 3");
        item->kind = kind;
        item->testTime = QDateTime(QDate(2026, 9, 30), QTime(23, 59), Qt::UTC);  // a long date
        main->historyPage()->OnQzCompletedUpdateHistory(std::move(item));
    }
    const QSize screen(1366, 728);  // 768 less a task bar
    main->resize(Main::OpeningSize(screen, main->minimumSizeHint()));
    QCoreApplication::processEvents();
    const QSize opened = main->size();
    EXPECT_LE(opened.width(), screen.width());
    EXPECT_LE(opened.height(), screen.height());
    for (int tab : {1, 0}) {
        SCOPED_TRACE(tab);
        clickTab(main->tabs(), tab);
        settle();
        EXPECT_EQ(main->size(), opened) << "the window keeps its size across the tabs";
        expectNone(unconnectedButtons(main));
        expectNone(clippedTexts(main));
        expectNone(internalNames(main));
        QTreeView* list = tab == 0 ? main->currentPage()->list() : main->historyPage()->list();
        expectNone(clippedColumns(list, list->header()));
        // The list is used to its right edge: the last column takes the room the others leave.
        int columns = 0;
        for (int c = 0; c < list->model()->columnCount(); ++c) columns += list->columnWidth(c);
        EXPECT_GE(columns, list->viewport()->width() - 1);
        // The read-failure warning and the collecting notice come and go without moving a control, and read whole.
        expectNone(controlsMovedBy(main, [&] { main->OnShowReadFailureWarning(true); }));
        expectNone(clippedTexts(main));
        expectNone(controlsMovedBy(main, [&] { main->OnShowReadFailureWarning(false); }));
        if (tab == 1) {
            expectNone(controlsMovedBy(main, [&] { main->historyPage()->OnShowCollectingNotice(); }));
            expectNone(clippedTexts(main));
        }
    }

    AppTaskDialogHost host(*app);
    const QString tag = QStringLiteral("FT-101");
    struct Window {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> open;
    };
    const Window windows[] = {
        {"add schedule task",
         [&] {
             auto d = std::make_unique<CAddScheduleTaskDlg>(host);
             d->OnInitDialog();
             return d;
         }},
        {"add task",
         [&] {
             auto d = std::make_unique<CAddTaskDlg>(host, tag);
             d->OnInitDialog();
             return d;
         }},
        {"task properties",
         [&] {
             auto d = std::make_unique<CTaskProperties>(*app, tag);
             d->OnInitDialog();
             return d;
         }},
        {"device information", [&] { return std::make_unique<CTagInfo>(tag); }},
        {"test definition", [] { return std::make_unique<CTestDefinitionDlg>(); }},
        {"e-mail settings",
         [&] {
             auto d = std::make_unique<CEmailNotificationDlg>(app->GetEmailAccountInfo());
             d->OnInitDialog();
             return d;
         }},
        {"customer information",
         [&] {
             // Ordinary names of the longest the fields take.
             EXPECT_TRUE(app->GetCustomerInfo().SetTaskInfo({{"CompanyName", "Acme Process GmbH Co"},
                                                             {"InstrumentOwner", "Utilities Department"},
                                                             {"ContactName", "Maximilian Oberhaus"},
                                                             {"TelephoneNo", "+49 6221 555 0100"}},
                                                            QString(), QString()));
             auto d = std::make_unique<CCustomerInfoDlg>(app->GetCustomerInfo());
             d->OnInitDialog();
             return d;
         }},
        {"report", [&] { return std::make_unique<CReportDlg>(tag, runTime(), 0); }},
        {"about", [] { return std::make_unique<CAboutDlg>(); }},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<QDialog> dialog = w.open();
        dialog->show();
        QCoreApplication::processEvents();
        expectNone(unconnectedButtons(dialog.get()));
        expectNone(clippedTexts(dialog.get()));
        expectNone(internalNames(dialog.get()));
        if (auto* about = dynamic_cast<CAboutDlg*>(dialog.get())) {
            // The program's title and product, in a box wide enough for its whole title.
            QStringList shown;
            for (const QLabel* label : about->findChildren<QLabel*>()) shown << label->text();
            EXPECT_TRUE(shown.contains(QStringLiteral("Quazle Scheduler v2.4"))) << shown.join('|').toStdString();
            EXPECT_TRUE(shown.contains(LoadString(64171))) << shown.join('|').toStdString();
            EXPECT_GE(about->width(), about->fontMetrics().horizontalAdvance(about->windowTitle()) + 100);
        }
        // Choosing a frequency shows its own controls in the room kept for them: nothing else moves or shrinks.
        TaskScheduleControls* schedule = nullptr;
        if (auto* add = dynamic_cast<CAddScheduleTaskDlg*>(dialog.get())) schedule = &add->controls();
        if (auto* add = dynamic_cast<CAddTaskDlg*>(dialog.get())) schedule = &add->controls();
        if (schedule)
            for (int frequency : {Monthly, Weekly, TwiceMonthly, Daily, RunOnce, Monthly}) {
                SCOPED_TRACE(frequency);
                expectNone(controlsMovedBy(dialog.get(), [&] { schedule->frequencyRadio(frequency)->click(); }));
                expectNone(clippedTexts(dialog.get()));
            }
    }
}

// The columns fit their header and contents and follow new rows, except a column the user sized, which keeps its
// width, also at the next start; a stored width narrower than its header is no user's choice and is fitted.
TEST_F(SchedulerButtons, ColumnsFitUntilTheUserSizesThem) {
    app->Profile().WriteProfileInt(QStringLiteral("HistryLstWdthInfo"), QStringLiteral("TagColWidth"), 12);
    Main* dialog = openMain();
    ASSERT_NE(dialog, nullptr);
    clickTab(dialog->tabs(), 1);
    QTreeWidget* list = dialog->historyPage()->list();
    settle();
    const QFontMetrics metrics = list->fontMetrics();
    EXPECT_GE(list->columnWidth(0), list->header()->sectionSizeHint(0));
    EXPECT_FALSE(isUserSizedColumn(list, 0));

    // A run with a longer group name widens its column; a column the user narrowed stays as the user left it.
    list->header()->resizeSection(4, 90);
    auto item = std::make_unique<HistoryItem>();
    item->tag = QStringLiteral("FT-302");
    item->groupName = QStringLiteral("Boiler House North, Line 3");
    item->kind = HistoryItem::PASSED;
    item->testTime = runTime();
    dialog->historyPage()->OnQzCompletedUpdateHistory(std::move(item));
    settle();
    EXPECT_GE(list->columnWidth(1), metrics.horizontalAdvance(QStringLiteral("Boiler House North, Line 3")));
    EXPECT_EQ(list->columnWidth(4), 90);

    dialog->historyPage()->OnSaveColumnWidths();
    EXPECT_EQ(app->Profile().GetProfileInt(QStringLiteral("HistryLstWdthInfo"), QStringLiteral("NextTimeColWdth"), -1),
              90);
    EXPECT_EQ(app->Profile().GetProfileInt(QStringLiteral("HistryLstWdthInfo"), QStringLiteral("GrpColWdth"), -1), -1);
}

// A status longer than its column (a lost host's, on a small screen) is read whole under the list, wrapped, for
// the task in focus; it follows the task's status as it changes, and goes when no task is selected.
TEST_F(SchedulerButtons, TheSelectedTasksWholeStatusIsShownUnderTheList) {
    Main* dialog = openMain();
    ASSERT_NE(dialog, nullptr);
    CCurrent* current = dialog->currentPage();
    auto* line = qobject_cast<QLabel*>(findChildById(current, IDC_CURRENT_STATUS_LINE));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible());

    selectFirstRow(dialog, 0);
    const QString tag = firstRow(current->list()).data().toString();
    TaskInfo task;
    ASSERT_TRUE(app->GetTaskByTag(task, tag));
    const QString status = QStringLiteral(
        "Quazle aborted: the connection to the host was lost while the test ran: the test's result is not known, and "
        "nothing of it is stored.");
    task.status = status;
    app->UpdateTask(task);
    current->OnRefreshCurrentTasks();
    settle();
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), tag + QStringLiteral(": ") + StatusListText(status, false));
    EXPECT_TRUE(line->wordWrap());

    current->list()->clearSelection();
    settle();
    EXPECT_FALSE(line->isVisible());
}

// The lists' menus: "Properties..." of a task and of a run opens the properties.
TEST_F(SchedulerButtons, ListMenusOpenTheProperties) {
    Main* dialog = openMain();
    ASSERT_NE(dialog, nullptr);
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        clickTab(dialog->tabs(), tab);
        QTreeView* list = tab == 0 ? dialog->currentPage()->list() : dialog->historyPage()->list();
        ModalCatcher catcher;
        EXPECT_TRUE(pickFromContextMenu(list, firstRow(list), QStringLiteral("Properties...")));
        ASSERT_TRUE(pump([&] { return !catcher.name().isEmpty(); }, 10000));
        EXPECT_EQ(catcher.name(), QStringLiteral("qzsched::CTaskProperties"));
    }
}

// The add schedule task dialog's buttons that open windows or search, pressed on the real widgets.
TEST_F(SchedulerButtons, AddScheduleTaskButtonsOpenTheirWindows) {
    ASSERT_TRUE(app->Startup({}));
    AppTaskDialogHost host(*app);
    CAddScheduleTaskDlg dialog(host);
    dialog.OnInitDialog();
    dialog.show();
    QTreeWidget* found = dialog.foundList();
    QTreeWidget* tree = dialog.tree();
    ASSERT_GT(found->topLevelItemCount(), 1);
    // A device in the tree, so the settings buttons have an entry to edit.
    clickRow(found, found->topLevelItem(0));
    QTest::mouseClick(dialog.button(CAddScheduleTaskDlg::IDC_ADD), Qt::LeftButton);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    clickRow(tree, tree->topLevelItem(0)->child(0));
    clickRow(found, found->topLevelItem(1));

    struct Case {
        int id;
        const char* window;
    };
    const Case cases[] = {{CAddScheduleTaskDlg::IDC_DEVICE_INFORMATION, "qzsched::CTagInfo"},
                          {CAddScheduleTaskDlg::IDC_TEST_INFO, "qzsched::CTestDefinitionDlg"},
                          {CAddScheduleTaskDlg::IDC_CUSTOMER, "qzsched::CCustomerInfoDlg"},
                          {CAddScheduleTaskDlg::IDC_EMAIL, "qzsched::CEmailNotificationDlg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        EXPECT_EQ(clickForModal(dialog.button(c.id)), QString::fromLatin1(c.window));
    }

    // Search selects the found tags that contain the text; without a text it says what is missing.
    const QString wanted = found->topLevelItem(1)->text(0).section(QStringLiteral("--"), 1);
    dialog.searchEdit()->setText(wanted);
    QTest::mouseClick(dialog.button(CAddScheduleTaskDlg::IDC_SEARCH), Qt::LeftButton);
    ASSERT_FALSE(found->selectedItems().isEmpty());
    for (QTreeWidgetItem* item : found->selectedItems()) EXPECT_TRUE(item->text(0).contains(wanted));
    dialog.searchEdit()->clear();
    QTest::mouseClick(dialog.button(CAddScheduleTaskDlg::IDC_SEARCH), Qt::LeftButton);
    EXPECT_EQ(promptsWith(LoadString(StringTableId::Scheduler, CAddScheduleTaskDlg::IDS_NO_SEARCH_TEXT)), 1);
}
