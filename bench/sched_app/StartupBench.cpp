// The whole scheduler program, ZltQzScheduler, from exec to its main dialog first painted, its peak memory (VmHWM)
// once it has also fetched, checked and stored the host's device list after the paint, and the longest stall of the
// dialog's thread meanwhile (goal: under 50 ms), at three sizes of a large site: 10,000 scheduled tasks with 100,000
// stored runs (goal: under 500 ms, under 150 MiB), the same with 1,000,000 runs (under 1 s, under 200 MiB) and 100,000
// tasks with 100,000 runs (under 2 s, under 400 MiB). Beside each start, in the same run, a bare Qt program's first
// window started the same way (this executable started again with a switch: a QApplication and one widget): the
// repetitions alternate the scheduler and the bare program, each a fresh process. Each program runs on a private
// session bus with private folders and the offscreen platform; the time is the parent's, from start() to the program's
// "first-paint" line on stderr (ZLT_REPORT_FIRST_PAINT=1), so the program's whole start is in it.
//
// Beside the starts, the windows that list tasks, devices or runs at 100,000 tasks (their devices and 10,000 more in
// the host's list) and 1,000,000 stored runs (goal: each under 1 s, the process under 400 MiB): the scheduler's
// application in a fresh process of this executable (started again with a switch), its main dialog shown and the
// host's list stored, then each window opened as a user would and timed from the click to its first paint (a sort,
// the History tab and a deletion: from the click until the list is painted again). The folders of that size take a
// while to make: they are kept in the temporary folder (zlt-bench-sched-app-*) and copied for each run.
//
// Beside them, the actions of a site engineer at that site and at a tenth of it, each in a fresh process: deletes,
// Add Task's search, ">>" and first Create Task, History scrolled to its end, and the e-mail and customer dialogs
// (from the main dialog and, for one task, from Add Task): the click to their paint, then how long the window's
// thread stays busy after it and its longest stall meanwhile (goal: under 50 ms). Beside those, sessions of many
// actions in one process (Add Task with two plant areas created, then History and its Properties; Current's
// deletions, Edit Task, Properties and sorts) with the memory after each step (goal: under 400 MiB), and clicks
// right after the first paint, before the host's list is stored (goal: each under 1 s, the start holding the
// dialog's thread under 50 ms of its own work).
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_app [repetitions, default 5] [label part]
// (ZLT_SCHEDULER_EXE names another program file; "windows" as the label part runs only the windows)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "bench/support/Figures.h"
#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Registry.h"
#include "scheduler/app/CAddScheduleTaskDlg.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "tests/wizard/PrivateBus.h"

using namespace quazle::test;

namespace {

const char* const kBareSwitch = "--bare-window-program";
// The dialog answers while the host's device list is fetched, checked and stored.
constexpr double kStallGoalMs = 50;

QString schedulerProgram() {
    const QString own = qEnvironmentVariable("ZLT_SCHEDULER_EXE");
    if (!own.isEmpty()) return own;
    // The build puts the benchmarks in bench/ beside scheduler/app/.
    const QDir here(QCoreApplication::applicationDirPath());
    for (const char* relative : {"../scheduler/app/ZltQzScheduler", "../../scheduler/app/ZltQzScheduler"})
        if (QFile::exists(here.filePath(relative))) return QDir::cleanPath(here.filePath(relative));
    return here.filePath("ZltQzScheduler");
}

void writeStore(const QString& path, int tasks) {
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices>";
    for (int i = 0; i < tasks; ++i)
        xml += QStringLiteral(
                   "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                   "TaskType=\"0\" DeviceOutput=\"0\" FrequencyValue=\"%2\" ScheduledTime=\"%3:%4,6/%5/2030,"
                   "0\" TestName=\"Weekly\" Note=\"\" AutoGenerateReportStatus=\"0\"/>")
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .arg(i % 5)
                   .arg(i % 24)
                   .arg(i % 60)
                   .arg(1 + i % 28)
                   .toUtf8();
    xml += "</Devices><GeneralInformation/></ScheduledInformation>";
    writeFile(path, xml);
}

void writeRuns(int runs, int tasks) {
    {
        qzsched::CFcfvDBIF check;
        check.CheckDatabaseVersion();
    }
    if (runs == 0) return;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
    db.setDatabaseName(zlt::resolveDataSource(QLatin1String(qzsched::kSchedulerDataSource)));
    db.open();
    db.transaction();
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, bQZState, idRunNumber, idAbortCode, dtsTestDate, "
            "txtTransModel) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        const QDateTime start(QDate(2016, 1, 1), QTime(1, 0), Qt::UTC);
        for (int i = 0; i < runs; ++i) {
            q.addBindValue(QStringLiteral("FT-%1").arg(i % tasks, 6, 10, QLatin1Char('0')));
            q.addBindValue(QStringLiteral("Line %1").arg(i % 40));
            q.addBindValue(i % 3 == 0 ? 0 : 1);
            q.addBindValue(i % 7);
            q.addBindValue(i % 11 == 0 ? 4 : 0);
            q.addBindValue(zlt::toStoredValue(zlt::ColumnType::DateTime, start.addSecs(qint64(i) * 3600)));
            // A run of this program (its configuration stored), so the History offers its report.
            q.addBindValue(QStringLiteral("CMF200"));
            q.exec();
        }
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
}

// The host's device list the scheduler reads where no host runs: `devices` devices FT-000000 on.
void writeHostList(const QString& configDir, int devices) {
    QByteArray list = "<KRVExport><Devices>";
    for (int i = 0; i < devices; ++i)
        list += QStringLiteral(
                    "<Device KRVTag=\"FT-%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" "
                    "Manufacturer=\"Tarsell\"/>")
                    .arg(i, 6, 10, QLatin1Char('0'))
                    .toUtf8();
    list += "</Devices></KRVExport>";
    writeFile(QDir(configDir).filePath(QStringLiteral("KRVDeviceExport.xml")), list);
}

// The scheduler's data and configuration folders: the store, the runs, and the host's device list of the tasks and
// `moreDevices` unscheduled ones (so the dialog does not report a missing host).
void fillFolders(const QString& dataDir, const QString& configDir, int tasks, int runs, int moreDevices) {
    const QByteArray data = qgetenv("ZLT_DATA_DIR"), config = qgetenv("ZLT_CONFIG_DIR");
    qputenv("ZLT_DATA_DIR", dataDir.toLocal8Bit());
    qputenv("ZLT_CONFIG_DIR", configDir.toLocal8Bit());
    writeStore(qzsched::ScheduleDocument::DefaultFilePath(), tasks);
    writeRuns(runs, tasks);
    writeHostList(configDir, tasks + moreDevices);
    qputenv("ZLT_DATA_DIR", data);
    qputenv("ZLT_CONFIG_DIR", config);
}

bool copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target)) return false;
            continue;
        }
        QFile::remove(target);
        if (!QFile::copy(entry.filePath(), target)) return false;
    }
    return true;
}

// Large folders are made once and kept in the temporary folder (a million runs take a while to insert); each run
// copies them. A change of what is written must change kCacheVersion.
QString cacheFolder(int tasks, int runs, int moreDevices) {
    constexpr int kCacheVersion = 2;
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("zlt-bench-sched-app-v%1-%2-%3-%4")
                      .arg(kCacheVersion)
                      .arg(tasks)
                      .arg(runs)
                      .arg(moreDevices));
}

void prepareFolders(const PrivateBus& bus, int tasks, int runs, int moreDevices = 0) {
    if (qint64(tasks) + runs < 100000) {
        fillFolders(bus.path("data"), bus.path("config"), tasks, runs, moreDevices);
        return;
    }
    const QString cache = cacheFolder(tasks, runs, moreDevices);
    if (!QFileInfo::exists(cache)) {
        const QString making = cache + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
        std::fprintf(stderr, "  making the folders once, kept in %s ...\n", qPrintable(cache));
        QDir(making).removeRecursively();
        QDir().mkpath(making + "/data");
        QDir().mkpath(making + "/config");
        fillFolders(making + "/data", making + "/config", tasks, runs, moreDevices);
        // Another run making the same folders meanwhile: the first rename wins, the other's copy goes.
        if (!QDir().rename(making, cache)) QDir(making).removeRecursively();
    }
    copyTree(cache + "/data", bus.path("data"));
    copyTree(cache + "/config", bus.path("config"));
}

// The schedule store as it was made (an action that deletes or adds tasks changes it).
void restoreStore(const PrivateBus& bus, int tasks, int runs, int moreDevices) {
    const QString name = QStringLiteral("ScheduleDeviceTaskInformation.xml");
    const QString target = QDir(bus.path("data")).filePath(name);
    QFile::remove(target);
    QFile::copy(QDir(cacheFolder(tasks, runs, moreDevices)).filePath("data/" + name), target);
}

long statusKiB(qint64 pid, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}
long peakKiB(qint64 pid) { return statusKiB(pid, "VmHWM:"); }
long residentKiB(qint64 pid) { return statusKiB(pid, "VmRSS:"); }

// Starts the program and waits for its first-paint line, and for the scheduler its device-list-stored line after
// it: the parent's milliseconds to the paint, the program's peak memory once the host's device list is stored (the
// paint for the bare program) and the longest stall of the dialog's thread in between; -1 when it did not get there
// within a minute.
struct Outcome {
    double ms = -1;
    double peakMiB = -1;
    double stallMs = -1;
    double stallCpuMs = -1;  // how much of that stall the dialog's thread ran
    QString error;
};

Outcome startAndWait(const PrivateBus& bus, const QString& program, const QStringList& args, bool untilListStored) {
    Outcome out;
    QProcess process;
    QProcessEnvironment env = bus.env;
    env.insert("ZLT_REPORT_FIRST_PAINT", "1");
    process.setProcessEnvironment(env);
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    process.setReadChannel(QProcess::StandardError);
    process.start(program, args);
    bool painted = false;
    while (timer.elapsed() < 60000) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning) break;
        err += process.readAllStandardError();
        if (!painted && err.contains("first-paint")) {
            painted = true;
            out.ms = double(timer.nsecsElapsed()) / 1e6;
            if (!untilListStored) {
                out.peakMiB = double(peakKiB(process.processId())) / 1024.0;
                break;
            }
        }
        const qsizetype stored = err.indexOf("device-list-stored");
        if (painted && stored >= 0 && err.indexOf('\n', stored) > 0) {
            out.peakMiB = double(peakKiB(process.processId())) / 1024.0;
            const QList<QByteArray> words = err.mid(stored, err.indexOf('\n', stored) - stored).split(' ');
            out.stallMs = words.size() >= 4 ? words[3].toDouble() : -1;
            out.stallCpuMs = words.size() >= 6 ? words[5].toDouble() : -1;
            break;
        }
    }
    if (out.peakMiB < 0) {
        out.ms = -1;
        out.error = QString::fromLocal8Bit(err.right(2000));
    }
    process.kill();
    process.waitForFinished(10000);
    return out;
}

// One kind of start: its folders (none for the bare program) and its figures.
struct Kind {
    const char* label;
    int tasks = 0;
    int runs = 0;
    double goalMs = 0;
    double goalMiB = 0;
    int moreDevices = 0;  // the host's devices without a task
    std::unique_ptr<PrivateBus> bus;
    std::vector<double> ms;
    std::vector<double> peaks;
    std::vector<double> stalls;     // the dialog's thread's longest stall from the paint until the list was stored
    std::vector<double> stallCpus;  // how much of each the thread ran
    std::vector<double> bareMs;     // the bare program's starts that alternated with this kind's
};

double minOf(std::vector<double> v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maxOf(std::vector<double> v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The bare program: one window, its first paint reported as the scheduler reports its own.
int bareWindowProgram(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(640, 480);
    window.setWindowTitle(QStringLiteral("bare"));
    struct Filter : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && o->isWidgetType()) {
                qApp->removeEventFilter(this);
                QTimer::singleShot(0, [] { std::fprintf(stderr, "first-paint\n"); });
            }
            return false;
        }
    } filter;
    app.installEventFilter(&filter);
    window.show();
    return app.exec();
}

// ---- the windows, in a process of their own ------------------------------------------------------------------

const char* const kWindowsSwitch = "--windows-program";
constexpr double kWindowGoalMs = 1000, kWindowsGoalMiB = 400;

// Opens the windows one after the other in the scheduler's application of this process, each step started from
// the event loop the previous one left running (a modal dialog's own), and prints "window <name> <ms> <peak KiB>"
// for each, then "windows-done".
class WindowsDriver : public QObject {
public:
    explicit WindowsDriver(qzsched::CZltQzSchedulerApp& app) : m_app(app) {
        m_steps = {[this] { waitForMainDialog(); }};
        // ZLT_BENCH_SKIP_ADD_TASK=1 leaves Add Task out (to measure the other windows of a build where it hangs).
        if (qEnvironmentVariableIntValue("ZLT_BENCH_SKIP_ADD_TASK") != 1) addAddTaskSteps();
        addPageSteps();
        qApp->installEventFilter(this);
        next();
    }
    // One action of a site engineer's at a site of `tasks` tasks (a tenth as many more devices, ten runs a task).
    WindowsDriver(qzsched::CZltQzSchedulerApp& app, const QString& action, int tasks) : m_app(app) {
        m_steps = {[this] { waitForMainDialog(); }};
        if (action == QLatin1String("delete-tenth"))
            addDeleteSteps(tasks / 10);
        else if (action == QLatin1String("delete-hundredth"))
            addDeleteSteps(tasks / 100);
        else if (action == QLatin1String("add-task"))
            addAreaSteps(tasks);
        else if (action == QLatin1String("history-end"))
            addHistoryEndSteps();
        else if (action == QLatin1String("settings-dialogs"))
            addSettingsDialogSteps();
        else if (action == QLatin1String("session-add"))
            addAddSessionSteps(tasks);
        else if (action == QLatin1String("session-current"))
            addCurrentSessionSteps(tasks);
        else if (action == QLatin1String("start-clicks"))
            addStartClickSteps(tasks);
        m_steps.push_back([] {
            std::fprintf(stderr, "windows-done\n");
            std::fflush(stderr);
        });
        qApp->installEventFilter(this);
        // The start's clicks begin at the main dialog's first paint.
        if (!m_watchFirstPaint) next();
    }

private:
    void addAddTaskSteps() {
        m_steps.insert(m_steps.end(),
                       {
                           [this] {
                               openDialog("Add Task", "qzsched::CAddScheduleTaskDlg", [this] {
                                   button(m_main, qzsched::CZltQzSchedulerDlg::IDC_ADD_TASK)->click();
                               });
                           },
                           [this] {
                               auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
                               // The whole tree and the unscheduled devices are listed.
                               expect(dialog->rootItem() && dialog->rootItem()->childCount() == 100000 &&
                                          dialog->foundList()->topLevelItemCount() == 10000,
                                      "Add Task does not list the 100,000 tasks and 10,000 other devices");
                               // A scheduled device picked in the tree shows its task's settings.
                               QTreeWidgetItem* root = dialog->rootItem();
                               QTreeWidgetItem* device = root ? root->child(root->childCount() / 2) : nullptr;
                               timeSync("Add Task: a scheduled device selected", [&] {
                                   if (device) dialog->tree()->setCurrentItem(device);
                                   dialog->repaint();
                               });
                           },
                           [this] {
                               auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
                               QTreeWidget* found = dialog->foundList();
                               if (found->topLevelItemCount() > 0) found->topLevelItem(0)->setSelected(true);
                               openDialog("Add Task: Device Information", "qzsched::CTagInfo",
                                          [dialog] { dialog->OnDeviceInformation(); });
                           },
                           [this] {
                               // A fast window that found nothing would be no figure.
                               auto* info = static_cast<qzsched::CTagInfo*>(top());
                               expect(!info->controlText(qzsched::CTagInfo::IDC_KRV_TAG).isEmpty(),
                                      "Device Information shows no device");
                               closeDialog();
                           },
                           [this] {
                               auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
                               // Close with every device of the tree scheduled closes at once.
                               timeSync("Add Task: Close", [dialog] { dialog->OnClose(); });
                               m_dialogs.pop_back();
                           },
                       });
    }

    void addPageSteps() {
        m_steps.insert(m_steps.end(), {
                                          [this] {
                                              selectCurrentRow(m_main->currentPage()->model()->rowCount() / 2);
                                              openDialog("Current: Edit Task", "qzsched::CAddTaskDlg", [this] {
                                                  button(m_main, qzsched::CZltQzSchedulerDlg::IDC_EDIT_TASK)->click();
                                              });
                                          },
                                          [this] { closeDialog(); },
                                          [this] {
                                              openDialog("Current: Properties", "qzsched::CTaskProperties", [this] {
                                                  button(m_main, qzsched::CZltQzSchedulerDlg::IDC_PROPERTIES)->click();
                                              });
                                          },
                                          [this] { closeDialog(); },
                                      });
        for (int column = 0; column < qzsched::CurrentTaskModel::kColumnCount; ++column)
            m_steps.push_back([this, column] {
                QTreeView* list = m_main->currentPage()->list();
                timeSync(QStringLiteral("Current: sort by %1").arg(headerText(list->model(), column)), [&] {
                    emit list->header()->sectionClicked(column);
                    list->viewport()->repaint();
                });
            });
        m_steps.push_back([this] {
            qzsched::CurrentTaskModel* model = m_main->currentPage()->model();
            selectCurrentRow(model->rowCount() / 2);
            const int before = model->rowCount();
            timeUntil(
                "Current: Delete Task (answered Yes)",
                [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_DELETE_TASK)->click(); },
                [this, model, before] {
                    if (model->rowCount() >= before) return false;
                    m_main->currentPage()->list()->viewport()->repaint();
                    return true;
                });
        });
        m_steps.push_back([this] {
            timeSync("History: tab shown", [this] {
                m_main->tabs()->setCurrentIndex(1);
                m_main->repaint();
            });
        });
        for (int column : {0, 1, 3, 4})
            m_steps.push_back([this, column] {
                QTreeWidget* list = m_main->historyPage()->list();
                timeSync(QStringLiteral("History: sort by %1").arg(list->headerItem()->text(column)), [&] {
                    emit list->header()->sectionClicked(column);
                    list->viewport()->repaint();
                });
            });
        m_steps.push_back([this] {
            QTreeWidget* list = m_main->historyPage()->list();
            list->clearSelection();
            if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
            openDialog("History: Properties", "qzsched::CTaskProperties",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_PROPERTIES)->click(); });
        });
        m_steps.push_back([this] { closeDialog(); });
        m_steps.push_back([this] {
            QTreeWidget* list = m_main->historyPage()->list();
            list->clearSelection();
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (qzsched::History::HasReport(list->topLevelItem(i))) {
                    list->setCurrentItem(list->topLevelItem(i));
                    break;
                }
            openDialog("History: Generate Report", "qzsched::CReportDlg",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_GENERATE_REPORT)->click(); });
        });
        m_steps.push_back([this] { closeDialog(); });
        m_steps.push_back([] {
            std::fprintf(stderr, "windows-done\n");
            std::fflush(stderr);
        });
    }

    // Deletes `count` neighbouring tasks from the middle of Current (an area's meters retired).
    void addDeleteSteps(int count, const QString& label = QString()) {
        m_steps.push_back([this, count, label] {
            qzsched::CurrentTaskModel* model = m_main->currentPage()->model();
            QTreeView* list = m_main->currentPage()->list();
            const int first = model->rowCount() / 2 - count / 2;
            list->selectionModel()->select(
                QItemSelection(model->index(first, 0), model->index(first + count - 1, model->columnCount() - 1)),
                QItemSelectionModel::ClearAndSelect);
            list->selectionModel()->setCurrentIndex(model->index(first, 0), QItemSelectionModel::NoUpdate);
            const int before = model->rowCount();
            timeUntil(
                label + QStringLiteral("Delete %1 tasks (answered Yes)").arg(count),
                [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_DELETE_TASK)->click(); },
                [this, model, before, count] {
                    if (model->rowCount() > before - count) return false;
                    m_main->currentPage()->list()->viewport()->repaint();
                    return true;
                });
        });
    }

    // Add Task: a group for a plant area, its tag prefix searched (a tenth of the site's count found, the devices
    // without a task), ">>" with them all into the group, and Create Task.
    void addAreaSteps(int tasks) {
        m_steps.push_back([this] {
            openDialog("Add Task", "qzsched::CAddScheduleTaskDlg",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_ADD_TASK)->click(); });
        });
        addGroupSteps(tasks, 0, QString());
        m_steps.push_back([this] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            m_dialogs.pop_back();
            next();
            dialog->OnClose();
        });
    }

    // In the open Add Task, the group of the site's `area`-th plant area (a tenth of its tasks' count of devices
    // without a task, numbered from tasks + area * tenth on), searched by their common prefix, moved with ">>" and
    // created. `label` goes before the figures' names.
    void addGroupSteps(int tasks, int areaIndex, const QString& label) {
        const int area = tasks / 10;
        const int first = tasks + areaIndex * area;
        const QString from = QStringLiteral("FT-%1").arg(first, 6, 10, QLatin1Char('0'));
        const QString to = QStringLiteral("FT-%1").arg(first + area - 1, 6, 10, QLatin1Char('0'));
        qsizetype common = 0;
        while (common < from.size() && from[common] == to[common]) ++common;
        const QString prefix = from.left(common);
        const QString groupName =
            areaIndex == 0 ? QStringLiteral("Bench area") : QStringLiteral("Bench area %1").arg(areaIndex + 1);
        m_steps.push_back([this, groupName] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            dialog->groupNameEdit()->setText(groupName);
            dialog->OnCreateGroup();
            next();
        });
        m_steps.push_back([this, prefix, area, label] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            dialog->searchEdit()->setText(prefix);
            timeSync(label + QStringLiteral("Add Task: search matching %1").arg(area), [&] {
                dialog->OnSearch();
                dialog->repaint();
            });
            expect(dialog->foundList()->selectionModel()->selectedRows().size() == area,
                   "the search did not select the area's devices");
        });
        m_steps.push_back([this, area, label, groupName] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            QTreeWidgetItem* group = dialog->findGroupItem(groupName);
            expect(group, "no group in the tree");
            dialog->tree()->setCurrentItem(group);
            timeSync(label + QStringLiteral("Add Task: \">>\" with %1 devices").arg(area), [&] {
                dialog->OnAdd();
                dialog->repaint();
            });
            expect(group->childCount() == area, "\">>\" did not move the area's devices");
        });
        m_steps.push_back([this, area, label, groupName, areaIndex] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            dialog->tree()->setCurrentItem(dialog->findGroupItem(groupName));
            // Daily, half a day from now: no run falls due while the figures are taken.
            qzsched::TaskScheduleControls& controls = dialog->controls();
            controls.frequencyRadio(qzsched::Daily)->click();
            controls.hourEdit()->setText(
                QStringLiteral("%1").arg((QTime::currentTime().hour() + 12) % 24, 2, 10, QLatin1Char('0')));
            controls.minuteEdit()->setText(QStringLiteral("00"));
            qzsched::CurrentTaskModel* model = m_main->currentPage()->model();
            const int before = model->rowCount();
            timeUntil(
                label + QStringLiteral("Add Task: the %1 Create Task with %2 devices")
                            .arg(areaIndex == 0 ? QStringLiteral("first") : QStringLiteral("next"))
                            .arg(area),
                [dialog] { dialog->OnCreateTask(); },
                [this, model, before, area] {
                    if (model->rowCount() < before + area) return false;
                    m_main->currentPage()->list()->viewport()->repaint();
                    return true;
                });
        });
    }

    // A session of one process at the site: Add Task, two plant areas grouped and created in it (search, ">>",
    // Create Task, twice), Add Task closed, then History and its Properties. Each figure carries the process's peak
    // and resident memory then; the last is the session's end, once the store's writes are done.
    void addAddSessionSteps(int tasks) {
        const QString label = QStringLiteral("session: ");
        m_steps.push_back([this, label] {
            openDialog(label + QStringLiteral("Add Task"), "qzsched::CAddScheduleTaskDlg",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_ADD_TASK)->click(); });
        });
        addGroupSteps(tasks, 0, label);
        addGroupSteps(tasks, 1, label);
        m_steps.push_back([this, label] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            m_dialogs.pop_back();
            timeSync(label + QStringLiteral("Add Task closed"), [dialog] { dialog->OnClose(); });
        });
        m_steps.push_back([this, label] {
            timeSync(label + QStringLiteral("History tab shown"), [this] {
                m_main->tabs()->setCurrentIndex(1);
                m_main->repaint();
            });
        });
        m_steps.push_back([this, label] {
            QTreeWidget* list = m_main->historyPage()->list();
            list->clearSelection();
            if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
            openDialog(label + QStringLiteral("History: Properties"), "qzsched::CTaskProperties",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_PROPERTIES)->click(); });
        });
        m_steps.push_back([this, label] { closeDialog(label + QStringLiteral("History: Properties closed")); });
        addSessionEndStep(label);
    }

    // A session of one process on Current: a hundredth and then a tenth of the tasks deleted, Edit Task and
    // Properties opened and closed, the list sorted by each column.
    void addCurrentSessionSteps(int tasks) {
        const QString label = QStringLiteral("session: ");
        addDeleteSteps(tasks / 100, label);
        addDeleteSteps(tasks / 10, label);
        m_steps.push_back([this, label] {
            selectCurrentRow(m_main->currentPage()->model()->rowCount() / 2);
            openDialog(label + QStringLiteral("Current: Edit Task"), "qzsched::CAddTaskDlg",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_EDIT_TASK)->click(); });
        });
        m_steps.push_back([this, label] { closeDialog(label + QStringLiteral("Current: Edit Task closed")); });
        m_steps.push_back([this, label] {
            openDialog(label + QStringLiteral("Current: Properties"), "qzsched::CTaskProperties",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_PROPERTIES)->click(); });
        });
        m_steps.push_back([this, label] { closeDialog(label + QStringLiteral("Current: Properties closed")); });
        for (int column = 0; column < qzsched::CurrentTaskModel::kColumnCount; ++column)
            m_steps.push_back([this, column, label] {
                QTreeView* list = m_main->currentPage()->list();
                timeSync(label + QStringLiteral("Current: sort by %1").arg(headerText(list->model(), column)), [&] {
                    emit list->header()->sectionClicked(column);
                    list->viewport()->repaint();
                });
            });
        addSessionEndStep(label);
    }

    // The session's end: the schedule store's writes waited for (they hold a copy of the store while they run),
    // then the figures once more.
    void addSessionEndStep(const QString& label) {
        m_steps.push_back([this, label] {
            QElapsedTimer timer;
            timer.start();
            if (auto document = m_app.GetScheduleDocument()) document->Flush();
            report(label + QStringLiteral("the end"), timer.nsecsElapsed() / 1e6);
            next();
        });
    }

    // The start's first seconds at the site: at once after the main dialog's first paint, before the host's
    // device list is stored, a hundredth of the tasks deleted and Edit Task and Properties opened and closed. The
    // dialog's thread is watched from the paint until the list is stored and the clicks are done: its longest
    // stall outside the clicks' own handling and how much of it the thread ran, and the same within the clicks.
    void addStartClickSteps(int tasks) {
        m_steps.clear();
        m_watchFirstPaint = true;
        m_steps.push_back([this] {
            m_main = m_app.GetMainDialogObject();
            expect(m_main, "no main dialog at its first paint");
            startStallWatch();
            report(QStringLiteral("start: main dialog painted (the host's list %1 stored)")
                       .arg(listStored() ? QStringLiteral("already") : QStringLiteral("not yet")),
                   0);
            next();
        });
        addDeleteSteps(tasks / 100, QStringLiteral("start: "));
        m_steps.push_back([this] {
            selectCurrentRow(m_main->currentPage()->model()->rowCount() / 2);
            openDialog("start: Current: Edit Task", "qzsched::CAddTaskDlg",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_EDIT_TASK)->click(); });
        });
        m_steps.push_back([this] { closeDialog(); });
        m_steps.push_back([this] {
            openDialog("start: Current: Properties", "qzsched::CTaskProperties",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_PROPERTIES)->click(); });
        });
        m_steps.push_back([this] { closeDialog(); });
        m_steps.push_back([this] { waitForListStored(); });
        m_steps.push_back([this] {
            report(QStringLiteral("start: the host's list stored, after the paint"), m_sincePaint.nsecsElapsed() / 1e6);
            // What the start leaves running past the list (the timer working out the schedule, say) is watched a
            // while longer.
            QTimer::singleShot(3000, this, [this] { next(); });
        });
        m_steps.push_back([this] {
            m_ticks.stop();
            report(QStringLiteral("start: longest stall outside the clicks"), double(m_startStall.ms));
            report(QStringLiteral("start: its own work (the thread running)"), m_startStall.cpuMs);
            report(QStringLiteral("start: longest stall within the clicks"), double(m_clickStall.ms));
            report(QStringLiteral("start: its own work within the clicks"), m_clickStall.cpuMs);
            std::fprintf(stderr, "windows-done\n");
            std::fflush(stderr);
        });
    }
    bool listStored() const {
        return m_main && !m_main->findChild<QObject*>(QLatin1String(qzsched::CKrvDeviceList::kExportObjectName));
    }
    void waitForListStored() {
        if (!listStored()) {
            QTimer::singleShot(5, this, [this] { waitForListStored(); });
            return;
        }
        next();
    }
    // Ticks every 2 ms on the dialog's thread: a longer gap is a stall, counted as the clicks' when a click was
    // being handled during it, else as the start's.
    void startStallWatch() {
        m_sincePaint.start();
        m_sinceTick.start();
        m_cpuAtTick = threadCpuMs();
        m_ticks.setInterval(2);
        m_ticks.setTimerType(Qt::PreciseTimer);
        connect(&m_ticks, &QTimer::timeout, this, [this] {
            const qint64 gap = m_sinceTick.restart();
            const double cpu = threadCpuMs();
            Stall& stall = m_inAction || m_actionSinceTick ? m_clickStall : m_startStall;
            if (gap > stall.ms) stall = {gap, cpu - m_cpuAtTick};
            m_cpuAtTick = cpu;
            m_actionSinceTick = m_inAction;
        });
        m_ticks.start();
    }
    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    // The e-mail and customer settings dialogs from the main dialog, each timed from the click to its first paint,
    // then watched for how long the window's thread stays busy after that paint.
    void addSettingsDialogSteps() {
        const std::pair<const char*, const char*> dialogs[] = {{"Email Notification", "qzsched::CEmailNotificationDlg"},
                                                               {"Customer Information", "qzsched::CCustomerInfoDlg"}};
        const int ids[] = {qzsched::CZltQzSchedulerDlg::IDC_EMAIL, qzsched::CZltQzSchedulerDlg::IDC_CUSTOMER};
        for (std::size_t i = 0; i < 2; ++i) {
            const QString name = QString::fromLatin1(dialogs[i].first);
            const char* className = dialogs[i].second;
            const int id = ids[i];
            m_steps.push_back([this, name, className, id] {
                openDialog(name + QStringLiteral(": opened"), className, [this, id] { button(m_main, id)->click(); });
            });
            m_steps.push_back([this, name] { watchBusy(name); });
            m_steps.push_back([this] { closeDialog(); });
        }
        // The same dialogs of one task, from Add Task with a scheduled device selected in its tree.
        m_steps.push_back([this] {
            openDialog("Add Task", "qzsched::CAddScheduleTaskDlg",
                       [this] { button(m_main, qzsched::CZltQzSchedulerDlg::IDC_ADD_TASK)->click(); });
        });
        m_steps.push_back([this] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            QTreeWidgetItem* root = dialog->rootItem();
            expect(root && root->childCount() > 0, "Add Task lists no task");
            dialog->tree()->setCurrentItem(root->child(root->childCount() / 2));
            next();
        });
        for (std::size_t i = 0; i < 2; ++i) {
            const QString name = QStringLiteral("Add Task: ") + QString::fromLatin1(dialogs[i].first);
            const char* className = dialogs[i].second;
            const bool email = i == 0;
            m_steps.push_back([this, name, className, email] {
                auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
                openDialog(name + QStringLiteral(": opened"), className, [dialog, email] {
                    if (email)
                        dialog->OnEmailNotification();
                    else
                        dialog->OnCustomerInformation();
                });
            });
            m_steps.push_back([this, name] { watchBusy(name); });
            m_steps.push_back([this] { closeDialog(); });
        }
        m_steps.push_back([this] {
            auto* dialog = static_cast<qzsched::CAddScheduleTaskDlg*>(top());
            m_dialogs.pop_back();
            next();
            dialog->done(QDialog::Rejected);
        });
    }

    // Turns the event loop every 2 ms until it has turned freely for kCalmMs: reports the longest stall and the time
    // from the start until the last stall ended ("busy after its paint").
    void watchBusy(const QString& name) {
        constexpr qint64 kCalmMs = 500, kStallMs = 10, kLimitMs = 10000;
        auto* ticks = new QTimer(this);
        auto since = std::make_shared<QElapsedTimer>(), whole = std::make_shared<QElapsedTimer>();
        auto longest = std::make_shared<qint64>(0), busyUntil = std::make_shared<qint64>(0);
        since->start();
        whole->start();
        ticks->setInterval(2);
        connect(ticks, &QTimer::timeout, this, [=, this] {
            const qint64 gap = since->restart();
            *longest = std::max(*longest, gap);
            if (gap > kStallMs) *busyUntil = whole->elapsed();
            if (whole->elapsed() - *busyUntil < kCalmMs && whole->elapsed() < kLimitMs) return;
            ticks->stop();
            ticks->deleteLater();
            report(name + QStringLiteral(": busy after its paint"), double(*busyUntil));
            report(name + QStringLiteral(": longest stall after its paint"), double(*longest));
            next();
        });
        ticks->start();
    }

    // History shown and scrolled page by page to its last run: the time of the last page and the process's memory
    // at the end.
    void addHistoryEndSteps() {
        m_steps.push_back([this] {
            m_main->tabs()->setCurrentIndex(1);
            m_main->repaint();
            m_pages = 0;
            next();
        });
        m_steps.push_back([this] { scrollHistoryOn(); });
    }
    void scrollHistoryOn() {
        qzsched::History* history = m_main->historyPage();
        QScrollBar* bar = history->list()->verticalScrollBar();
        if (!history->HasUnlistedRuns()) {
            report(QStringLiteral("History: scrolled to the end (%1 pages, all of them)").arg(m_pages),
                   m_scrollTimer.nsecsElapsed() / 1e6);
            report(QStringLiteral("History: its last page"), m_lastPageMs);
            next();
            return;
        }
        if (m_pages == 0) m_scrollTimer.start();
        QElapsedTimer page;
        page.start();
        bar->setValue(bar->maximum());
        history->list()->viewport()->repaint();
        m_lastPageMs = page.nsecsElapsed() / 1e6;
        ++m_pages;
        QTimer::singleShot(0, this, [this] { scrollHistoryOn(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (m_watchFirstPaint && qobject_cast<qzsched::CZltQzSchedulerDlg*>(window)) {
            m_watchFirstPaint = false;
            // After the whole paint pass this event belongs to.
            next();
            return false;
        }
        if (m_expected.isEmpty()) return false;
        if (qstrcmp(window->metaObject()->className(), m_expected.constData()) != 0) return false;
        m_expected.clear();
        m_dialogs.push_back(qobject_cast<QDialog*>(window));
        // After the whole paint pass this event belongs to.
        QTimer::singleShot(0, this, [this] {
            report(m_name, m_timer.nsecsElapsed() / 1e6);
            reportOwnWork(m_name);
            m_inAction = false;
            next();
        });
        return false;
    }

private:
    static QPushButton* button(QWidget* owner, int id) {
        auto* b = qobject_cast<QPushButton*>(zlt::findChildById(owner, id));
        if (!b) {
            std::fprintf(stderr, "no button %d\n", id);
            std::exit(3);
        }
        return b;
    }
    static void expect(bool holds, const char* what) {
        if (holds) return;
        std::fprintf(stderr, "%s\n", what);
        std::exit(3);
    }
    static QString headerText(QAbstractItemModel* model, int column) {
        return model->headerData(column, Qt::Horizontal).toString();
    }

    void next() {
        if (m_step >= m_steps.size()) return;
        QTimer::singleShot(0, this, m_steps[m_step++]);
    }

    // The figure with the process's peak and resident memory then.
    void report(const QString& name, double ms) {
        const qint64 pid = QCoreApplication::applicationPid();
        std::fprintf(stderr, "window %s|%.1f|%ld|%ld\n", qPrintable(name), ms, peakKiB(pid), residentKiB(pid));
        std::fflush(stderr);
    }

    void waitForMainDialog() {
        m_main = m_app.GetMainDialogObject();
        const bool stored = m_main && m_main->isVisible() &&
                            !m_main->findChild<QObject*>(QLatin1String(qzsched::CKrvDeviceList::kExportObjectName));
        if (!stored) {
            QTimer::singleShot(20, this, [this] { waitForMainDialog(); });
            return;
        }
        report(QStringLiteral("main dialog shown, the host's list stored"), 0);
        next();
    }

    // Runs the click from the event loop; the dialog it opens reports itself when first painted.
    void openDialog(const QString& name, const char* className, const std::function<void()>& click) {
        m_name = name;
        m_expected = className;
        m_inAction = m_actionSinceTick = true;
        m_cpuAtAction = threadCpuMs();
        m_timer.start();
        click();
    }
    // The start's clicks also say how much of their time the dialog's thread ran.
    void reportOwnWork(const QString& name) {
        if (name.startsWith(QLatin1String("start: ")))
            report(name + QStringLiteral(": its own work"), threadCpuMs() - m_cpuAtAction);
    }

    // The dialog opened last.
    QDialog* top() const { return m_dialogs.empty() ? nullptr : m_dialogs.back().data(); }

    void closeDialog() {
        QPointer<QDialog> dialog = m_dialogs.back();
        m_dialogs.pop_back();
        next();
        // Closed as the program's own code closes it on a terminate signal: no question asked.
        if (dialog) dialog->done(QDialog::Rejected);
    }
    // The same, reported once the dialog's loop has ended and the dialog is gone.
    void closeDialog(const QString& name) {
        QPointer<QDialog> dialog = m_dialogs.back();
        m_dialogs.pop_back();
        m_timer.start();
        if (dialog) dialog->done(QDialog::Rejected);
        QTimer::singleShot(0, this, [this, name, dialog] { pollClosed(name, dialog); });
    }
    void pollClosed(const QString& name, const QPointer<QDialog>& dialog) {
        if (dialog) {
            QTimer::singleShot(0, this, [this, name, dialog] { pollClosed(name, dialog); });
            return;
        }
        report(name, m_timer.nsecsElapsed() / 1e6);
        next();
    }

    void timeSync(const QString& name, const std::function<void()>& work) {
        QElapsedTimer timer;
        timer.start();
        work();
        report(name, timer.nsecsElapsed() / 1e6);
        next();
    }

    void timeUntil(const QString& name, const std::function<void()>& work, const std::function<bool()>& done) {
        m_inAction = m_actionSinceTick = true;
        m_cpuAtAction = threadCpuMs();
        m_timer.start();
        work();
        poll(name, done);
    }
    void poll(const QString& name, const std::function<bool()>& done) {
        if (!done()) {
            QTimer::singleShot(0, this, [this, name, done] { poll(name, done); });
            return;
        }
        report(name, m_timer.nsecsElapsed() / 1e6);
        reportOwnWork(name);
        m_inAction = false;
        next();
    }

    void selectCurrentRow(int row) {
        QTreeView* list = m_main->currentPage()->list();
        list->clearSelection();
        list->setCurrentIndex(list->model()->index(row, 0));
    }

    qzsched::CZltQzSchedulerApp& m_app;
    qzsched::CZltQzSchedulerDlg* m_main = nullptr;
    std::vector<std::function<void()>> m_steps;
    std::size_t m_step = 0;
    QByteArray m_expected;
    QString m_name;
    QElapsedTimer m_timer;
    std::vector<QPointer<QDialog>> m_dialogs;  // the dialogs open, the last opened last
    int m_pages = 0;
    // The start's clicks: the first paint waited for, and the dialog thread's stalls since.
    struct Stall {
        qint64 ms = 0;
        double cpuMs = 0;  // how much of it the thread ran
    };
    bool m_watchFirstPaint = false;
    bool m_inAction = false;         // a click is being handled (until its window or list is painted)
    bool m_actionSinceTick = false;  // a click was handled since the last tick
    QTimer m_ticks;
    QElapsedTimer m_sinceTick, m_sincePaint;
    double m_cpuAtTick = 0;
    double m_cpuAtAction = 0;  // the thread's time when the click came
    Stall m_startStall, m_clickStall;
    double m_lastPageMs = 0;
    QElapsedTimer m_scrollTimer;
};

int windowsProgram(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZltQzScheduler"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Every question answered Yes (the deletion's), every notice taken.
    zlt::ScopedScriptedPrompts prompts{zlt::IDYES};
    qzsched::CZltQzSchedulerApp app;
    // "--windows-program ACTION TASKS": one action; the windows otherwise.
    std::unique_ptr<WindowsDriver> driver;
    if (argc >= 4)
        driver = std::make_unique<WindowsDriver>(app, QString::fromLatin1(argv[2]), std::atoi(argv[3]));
    else
        driver = std::make_unique<WindowsDriver>(app);
    return app.Run({});
}

// One run of the windows in a fresh process: each window's figures in the order opened; an error when the process
// ended or stayed silent for kWindowLimitMs first.
struct WindowFigure {
    QString name;
    double ms = -1;
    double peakMiB = -1;
    double residentMiB = -1;
};
constexpr int kWindowLimitMs = 120000;

std::vector<WindowFigure> runWindows(const PrivateBus& bus, QString* error, const QStringList& action = {}) {
    std::vector<WindowFigure> figures;
    QProcess process;
    process.setProcessEnvironment(bus.env);
    process.setReadChannel(QProcess::StandardError);
    // ZLT_BENCH_WRAPPER names a program to run each of these processes under (a heap profiler, say).
    const QString wrapper = qEnvironmentVariable("ZLT_BENCH_WRAPPER");
    const QStringList args = QStringList{kWindowsSwitch} + action;
    if (wrapper.isEmpty())
        process.start(QCoreApplication::applicationFilePath(), args);
    else
        process.start(wrapper, QStringList{QCoreApplication::applicationFilePath()} + args);
    QByteArray err;
    QElapsedTimer silent;
    silent.start();
    bool done = false;
    while (!done && silent.elapsed() < kWindowLimitMs) {
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning) break;
        err += process.readAllStandardError();
        qsizetype end;
        while ((end = err.indexOf('\n')) >= 0) {
            const QByteArray line = err.left(end);
            err.remove(0, end + 1);
            if (line == "windows-done") done = true;
            if (!line.startsWith("window ")) continue;
            const QList<QByteArray> parts = line.mid(7).split('|');
            if (parts.size() < 3) continue;
            figures.push_back({QString::fromUtf8(parts[0]), parts[1].toDouble(), parts[2].toDouble() / 1024.0,
                               parts.value(3, "-1024").toDouble() / 1024.0});
            silent.restart();
        }
    }
    if (!done)
        *error = QStringLiteral("stopped after \"%1\" (nothing for %2 s or the process ended): %3")
                     .arg(figures.empty() ? QStringLiteral("the start") : figures.back().name)
                     .arg(kWindowLimitMs / 1000)
                     .arg(QString::fromLocal8Bit(err.right(1500)));
    process.kill();
    process.waitForFinished(10000);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kBareSwitch) == 0) return bareWindowProgram(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kWindowsSwitch) == 0) return windowsProgram(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The first and the last are the start at a tenth of the largest site and at the whole of it (tasks, runs and
    // devices together), so their growth is printed too.
    Kind kinds[] = {{"10k tasks, 100k runs", 10000, 100000, 500, 150, 1000},
                    {"10k tasks, 1M runs", 10000, 1000000, 1000, 200},
                    {"100k tasks, 100k runs", 100000, 100000, 2000, 400},
                    {"100k tasks, 1M runs (110k devices)", 100000, 1000000, 2000, 400, 10000}};
    PrivateBus bareBus;
    if (!bareBus.ok()) {
        std::fprintf(stderr, "no private session bus\n");
        return 1;
    }
    // A second argument keeps only the sizes whose label contains it ("1M runs", say).
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (Kind& k : kinds) {
        if (!only.isEmpty() && !QString::fromLatin1(k.label).contains(only)) continue;
        std::fprintf(stderr, "preparing %s ...\n", k.label);
        k.bus = std::make_unique<PrivateBus>();
        if (!k.bus->ok()) {
            std::fprintf(stderr, "no private session bus\n");
            return 1;
        }
        prepareFolders(*k.bus, k.tasks, k.runs, k.moreDevices);
    }
    const char* const windowsLabel = "windows, 100k tasks (110k devices), 1M runs";
    std::unique_ptr<PrivateBus> windowsBus;
    if (only.isEmpty() || QString::fromLatin1(windowsLabel).contains(only)) {
        std::fprintf(stderr, "preparing %s ...\n", windowsLabel);
        windowsBus = std::make_unique<PrivateBus>();
        if (!windowsBus->ok()) {
            std::fprintf(stderr, "no private session bus\n");
            return 1;
        }
        prepareFolders(*windowsBus, 100000, 1000000, 10000);
    }
    const QString scheduler = schedulerProgram(), self = QCoreApplication::applicationFilePath();
    std::vector<double> bareMs, barePeaks;
    for (int r = 0; r < repetitions; ++r) {
        for (Kind& k : kinds) {
            if (!k.bus) continue;
            // The bare program and the scheduler one after the other, each a fresh process.
            const Outcome bare = startAndWait(bareBus, self, {kBareSwitch}, false);
            const Outcome ours = startAndWait(*k.bus, scheduler, {}, true);
            if (bare.ms < 0 || ours.ms < 0) {
                std::fprintf(stderr, "a program did not paint: %s\n", qPrintable(bare.error + ours.error));
                return 1;
            }
            bareMs.push_back(bare.ms);
            barePeaks.push_back(bare.peakMiB);
            k.bareMs.push_back(bare.ms);
            k.ms.push_back(ours.ms);
            k.peaks.push_back(ours.peakMiB);
            k.stalls.push_back(ours.stallMs);
            k.stallCpus.push_back(ours.stallCpuMs);
            std::fprintf(stderr, "  %s: %.0f ms, %.0f MiB, stall %.0f ms (%.0f ms of it running; bare %.0f ms)\n",
                         k.label, ours.ms, ours.peakMiB, ours.stallMs, ours.stallCpuMs, bare.ms);
        }
    }
    // The windows: each repetition a fresh process opening them all in turn.
    std::vector<QString> windowNames;
    std::map<QString, std::vector<double>> windowMs, windowPeaks;
    QString windowsError;
    for (int r = 0; windowsBus && r < repetitions && windowsError.isEmpty(); ++r) {
        const std::vector<WindowFigure> figures = runWindows(*windowsBus, &windowsError);
        for (const WindowFigure& f : figures) {
            if (!windowMs.count(f.name)) windowNames.push_back(f.name);
            windowMs[f.name].push_back(f.ms);
            windowPeaks[f.name].push_back(f.peakMiB);
            std::fprintf(stderr, "  %s: %.0f ms, peak so far %.0f MiB\n", qPrintable(f.name), f.ms, f.peakMiB);
        }
        if (!windowsError.isEmpty()) std::fprintf(stderr, "  the windows %s\n", qPrintable(windowsError));
    }
    // The actions, each repetition of each a fresh process, at the largest site and at a tenth of it.
    const char* const actionsLabel = "actions, 100k tasks (110k devices) and 1M runs beside a tenth of that";
    // The sessions (many actions in one process) and the clicks right after the start are among them;
    // ZLT_BENCH_ACTIONS="session-add,start-clicks" runs only those named.
    QStringList actions = {"delete-hundredth", "delete-tenth", "add-task",        "history-end",
                           "settings-dialogs", "session-add",  "session-current", "start-clicks"};
    if (const QString named = qEnvironmentVariable("ZLT_BENCH_ACTIONS"); !named.isEmpty())
        actions = named.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int actionTasks[2] = {10000, 100000};
    // The session that groups two plant areas in Add Task needs twice as many devices without a task: its own
    // folders, with the host listing a fifth more devices than there are tasks.
    const QString twoAreas = QStringLiteral("session-add");
    std::unique_ptr<PrivateBus> actionBuses[2], sessionBuses[2];
    // By the action and the figure's place in its process: the names at both sizes, and the figures.
    std::map<QString, QString> actionNames[2];
    std::map<QString, std::vector<double>> actionMs[2], actionPeaks[2], actionResident[2];
    std::vector<QString> actionKeys;
    QString actionsError;
    if (only.isEmpty() || QString::fromLatin1(actionsLabel).contains(only)) {
        for (int size = 0; size < 2; ++size) {
            const int tasks = actionTasks[size];
            std::fprintf(stderr, "preparing the actions at %d tasks ...\n", tasks);
            actionBuses[size] = std::make_unique<PrivateBus>();
            sessionBuses[size] = std::make_unique<PrivateBus>();
            if (!actionBuses[size]->ok() || !sessionBuses[size]->ok()) {
                std::fprintf(stderr, "no private session bus\n");
                return 1;
            }
            prepareFolders(*actionBuses[size], tasks, tasks * 10, tasks / 10);
            if (actions.contains(twoAreas)) {
                prepareFolders(*sessionBuses[size], tasks, tasks * 10, tasks / 10);
                writeHostList(sessionBuses[size]->path("config"), tasks + tasks / 5);
            }
        }
        for (int r = 0; r < repetitions && actionsError.isEmpty(); ++r)
            for (const QString& action : actions)
                for (int size = 0; size < 2 && actionsError.isEmpty(); ++size) {
                    const int tasks = actionTasks[size];
                    const PrivateBus& bus = action == twoAreas ? *sessionBuses[size] : *actionBuses[size];
                    restoreStore(bus, tasks, tasks * 10, tasks / 10);
                    // The start finds the host's list an earlier start stored, as a site's scheduler does.
                    const QString stored = QDir(bus.path("data")).filePath(QStringLiteral("KRVDeviceList.xml"));
                    if (!QFileInfo::exists(stored))
                        QFile::copy(QDir(bus.path("config")).filePath(QStringLiteral("KRVDeviceExport.xml")), stored);
                    const std::vector<WindowFigure> figures =
                        runWindows(bus, &actionsError, {action, QString::number(tasks)});
                    for (std::size_t i = 1; i < figures.size(); ++i) {
                        const QString key = QStringLiteral("%1#%2").arg(action).arg(i);
                        if (size == 1 && !actionNames[1].count(key)) actionKeys.push_back(key);
                        actionNames[size][key] = figures[i].name;
                        actionMs[size][key].push_back(figures[i].ms);
                        actionPeaks[size][key].push_back(figures[i].peakMiB);
                        actionResident[size][key].push_back(figures[i].residentMiB);
                        std::fprintf(stderr, "  %d tasks: %s: %.0f ms, peak so far %.0f MiB, resident %.0f MiB\n",
                                     tasks, qPrintable(figures[i].name), figures[i].ms, figures[i].peakMiB,
                                     figures[i].residentMiB);
                    }
                    if (!actionsError.isEmpty())
                        std::fprintf(stderr, "  the action %s %s\n", qPrintable(action), qPrintable(actionsError));
                }
    }

    zltbench::printHeader();
    std::printf(
        "  (taken on a machine shared with other builds and tests: read the ratios and growth more than the "
        "absolute times)\n");
    std::printf("  (%d repetitions; spread = max - min)\n", repetitions);
    for (const Kind& k : kinds) {
        if (!k.bus) continue;
        const double ms = minOf(k.ms), peak = maxOf(k.peaks);
        std::printf(
            "  ZltQzScheduler exec to main dialog painted, %s: %.0f / %.0f ms, spread %.0f ms; bare Qt program's "
            "first window %.0f / %.0f ms; ratio %.1fx; goal under %.0f ms: %s\n",
            k.label, ms, medianOf(k.ms), maxOf(k.ms) - ms, minOf(k.bareMs), medianOf(k.bareMs),
            ms / std::max(1.0, minOf(k.bareMs)), k.goalMs, zltbench::verdict(ms < k.goalMs));
        std::printf(
            "    its peak memory once the host's device list is stored: %.0f MiB (least %.0f MiB); bare Qt program "
            "%.0f MiB; goal under %.0f MiB: %s\n",
            peak, minOf(k.peaks), maxOf(barePeaks), k.goalMiB, zltbench::verdict(peak < k.goalMiB));
        const double stall = maxOf(k.stalls);
        const std::size_t longest = std::size_t(std::max_element(k.stalls.begin(), k.stalls.end()) - k.stalls.begin());
        std::printf(
            "    longest stall of the dialog's thread after the paint pass until the list is stored: %.0f ms (least "
            "%.0f ms; the thread ran %.0f ms of the longest, waited for a processor or a lock the rest); goal under "
            "%.0f ms: %s\n",
            stall, minOf(k.stalls), longest < k.stallCpus.size() ? k.stallCpus[longest] : -1.0, kStallGoalMs,
            zltbench::verdict(stall < kStallGoalMs));
    }
    if (windowsBus) {
        std::printf("  %s (%d repetitions, each a fresh process; peak: the process's VmHWM once the window is open)\n",
                    windowsLabel, repetitions);
        double peak = 0;
        bool allMet = windowsError.isEmpty();
        for (const QString& name : windowNames) {
            const std::vector<double>& ms = windowMs[name];
            const double least = minOf(ms), most = maxOf(windowPeaks[name]);
            peak = std::max(peak, most);
            // The first line is the start itself: its figure is the peak only.
            const bool timed = name != windowNames.front();
            allMet = allMet && (!timed || least < kWindowGoalMs);
            if (timed)
                std::printf("    %s: %.0f / %.0f ms; peak %.0f MiB; goal under %.0f ms: %s\n", qPrintable(name), least,
                            medianOf(ms), most, kWindowGoalMs, zltbench::verdict(least < kWindowGoalMs));
            else
                std::printf("    %s: peak %.0f MiB\n", qPrintable(name), most);
        }
        if (!windowsError.isEmpty()) std::printf("    NOT finished: %s\n", qPrintable(windowsError.left(300)));
        std::printf("    the process's peak over all windows: %.0f MiB; goal under %.0f MiB: %s\n", peak,
                    kWindowsGoalMiB, zltbench::verdict(windowsError.isEmpty() && peak < kWindowsGoalMiB));
    }
    if (actionBuses[1]) {
        std::printf("  %s (%d repetitions, each a fresh process; least times; peak: the process's VmHWM once done)\n",
                    actionsLabel, repetitions);
        constexpr double kActionGoalMs = 1000, kDeleteTenthGoalMs = 2000, kGrowthGoal = 11, kActionsGoalMiB = 400;
        double peak = 0;
        for (const QString& key : actionKeys) {
            if (!actionMs[0].count(key)) continue;
            const double whole = minOf(actionMs[1][key]), tenth = minOf(actionMs[0][key]);
            const double mostMiB = std::max(maxOf(actionPeaks[1][key]), maxOf(actionPeaks[0][key]));
            peak = std::max(peak, mostMiB);
            const double growth = tenth > 0 ? whole / tenth : 0;
            // The settings dialogs: how long the window's thread stays busy after their paint (for information)
            // and its longest stall then (goal: under 50 ms, at either size).
            if (actionNames[1][key].contains(QLatin1String("busy after its paint"))) {
                std::printf("    %s: %.0f ms; at a tenth %.0f ms (for information)\n", qPrintable(actionNames[1][key]),
                            whole, tenth);
                continue;
            }
            if (actionNames[1][key].contains(QLatin1String("longest stall after its paint"))) {
                // The longest of the repetitions: a stall is a bound on the user's wait.
                const double atWhole = maxOf(actionMs[1][key]), atTenth = maxOf(actionMs[0][key]);
                std::printf("    %s: %.0f ms (most of the repetitions); at a tenth %.0f ms; goal under %.0f ms: %s\n",
                            qPrintable(actionNames[1][key]), atWhole, atTenth, kStallGoalMs,
                            zltbench::verdict(std::max(atWhole, atTenth) < kStallGoalMs));
                continue;
            }
            const QString name = actionNames[1][key];
            // A session's steps: the peak after each (the process's VmHWM then, and its resident memory) carries
            // the goal; the times are shown with their growth, held to it only where they are not a few
            // milliseconds of noise.
            if (name.startsWith(QLatin1String("session: "))) {
                const bool met = mostMiB < kActionsGoalMiB && (whole < 50 || growth <= kGrowthGoal);
                std::printf(
                    "    %s: %.0f ms; at a tenth %.0f ms; growth x%.1f; peak after it %.0f MiB (at a tenth %.0f MiB), "
                    "resident %.0f MiB; goal under %.0f MiB and x%.0f: %s\n",
                    qPrintable(name), whole, tenth, growth, maxOf(actionPeaks[1][key]), maxOf(actionPeaks[0][key]),
                    maxOf(actionResident[1][key]), kActionsGoalMiB, kGrowthGoal, zltbench::verdict(met));
                continue;
            }
            // The clicks right after the start: the dialog's thread's longest stall outside the clicks, with how
            // much of it the thread ran (goal: under 50 ms of its own work), and within them (for information).
            if (name.startsWith(QLatin1String("start: longest stall")) ||
                name.startsWith(QLatin1String("start: the host's list"))) {
                std::printf("    %s: %.0f ms (most of the repetitions); at a tenth %.0f ms\n", qPrintable(name),
                            maxOf(actionMs[1][key]), maxOf(actionMs[0][key]));
                continue;
            }
            if (name.startsWith(QLatin1String("start: ")) && name.endsWith(QLatin1String(": its own work"))) {
                std::printf("    %s: %.0f ms; at a tenth %.0f ms (for information)\n", qPrintable(name), whole, tenth);
                continue;
            }
            if (name.startsWith(QLatin1String("start: its own work"))) {
                const double atWhole = maxOf(actionMs[1][key]), atTenth = maxOf(actionMs[0][key]);
                const bool held = !name.contains(QLatin1String("within the clicks"));
                std::printf("    %s: %.0f ms (most); at a tenth %.0f ms; %s%s\n", qPrintable(name), atWhole, atTenth,
                            held ? "goal under 50 ms: " : "for information",
                            held ? zltbench::verdict(std::max(atWhole, atTenth) < kStallGoalMs) : "");
                continue;
            }
            // Scrolling through every page of History grows with the runs by its nature: its last page carries
            // the goal.
            if (actionNames[1][key].contains(QLatin1String("all of them"))) {
                std::printf("    %s: %.0f ms; at a tenth %.0f ms; growth x%.1f (for information)\n",
                            qPrintable(actionNames[1][key]), whole, tenth, growth);
                continue;
            }
            const double goalMs = key.startsWith(QLatin1String("delete-tenth")) ? kDeleteTenthGoalMs : kActionGoalMs;
            std::printf(
                "    %s: %.0f / %.0f ms; at a tenth (%s) %.0f ms; growth x%.1f per x10; peak %.0f MiB; goal "
                "under %.0f ms and x%.0f: %s\n",
                qPrintable(actionNames[1][key]), whole, medianOf(actionMs[1][key]), qPrintable(actionNames[0][key]),
                tenth, growth, mostMiB, goalMs, kGrowthGoal,
                zltbench::verdict(whole < goalMs && growth <= kGrowthGoal));
        }
        if (!actionsError.isEmpty()) std::printf("    NOT finished: %s\n", qPrintable(actionsError.left(300)));
        std::printf("    the processes' peak over all actions: %.0f MiB; goal under %.0f MiB: %s\n", peak,
                    kActionsGoalMiB, zltbench::verdict(actionsError.isEmpty() && peak < kActionsGoalMiB));
    }
    if (kinds[0].bus && kinds[3].bus && minOf(kinds[0].ms) > 0) {
        const double growth = minOf(kinds[3].ms) / minOf(kinds[0].ms);
        std::printf("  the start with both sizes at once (%s against %s): growth x%.1f per x10; goal x11: %s\n",
                    kinds[3].label, kinds[0].label, growth, zltbench::verdict(growth <= 11));
    }
    return 0;
}
