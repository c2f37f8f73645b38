// The scheduler's smaller pieces: the launch-data reader and the support tables, the task properties, device
// information and test definition dialogs, the History page's stored runs and the CSV export of them.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "SchedulerAppFixture.h"
#include "database/RecordColumns.h"
#include "platform/Strings.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

TEST(SchedulerServices, LaunchDataReader) {
    const struct {
        const char* text;
        const char* element;
        const char* value;
    } cases[] = {
        {"<A><TestName>Weekly</TestName></A>", "TestName", "Weekly"},
        // The five predefined entities; an escaped ampersand stays one entity deep.
        {"<TestName>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos; &amp;lt;</TestName>", "TestName",
         "<a> & \"b\" 'c' &lt;"},
        // Unescaped text of older callers reads as it is.
        {"<TestNote>a & b</TestNote>", "TestNote", "a & b"},
        {"<TestName></TestName>", "TestName", ""},
        {"<TestName>open only", "TestName", ""},
        {"</TestName>closed first<TestName>", "TestName", ""},
        {"<testname>case</testname>", "TestName", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getInfoFromXML(QString::fromUtf8(c.text), QLatin1String(c.element)), QString::fromUtf8(c.value))
            << c.text;
}

// Found by the fuzzer: a value of 2,762 characters written with its 4,404-character escapes was dropped as too long
// though the value itself was within the limit, so a long user name the test program was launched with (and
// escapes for the AddTask text) did not reach the scheduler. The limit is the decoded value's.
TEST(SchedulerServices, LaunchDataReaderLimitsTheValueNotItsEscapedForm) {
    const auto field = [](const QString& raw) { return "<AddTask><KrvUsername>" + raw + "</KrvUsername></AddTask>"; };
    const QString user = QStringLiteral("&").repeated(4096);
    const struct {
        QString raw;
        QString value;
    } cases[] = {
        {QStringLiteral("&amp;").repeated(4096), user},
        {QStringLiteral("&quot;").repeated(4096), QStringLiteral("\"").repeated(4096)},
        {QStringLiteral("a&lt;").repeated(2048), QStringLiteral("a<").repeated(2048)},
        {QStringLiteral("&amp;").repeated(4097), QString()},
        {QStringLiteral("a").repeated(4097), QString()},
        {QStringLiteral("a").repeated(6 * 4096 + 1), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getInfoFromXML(field(c.raw), QStringLiteral("KrvUsername")), c.value) << c.raw.left(20).toStdString();
}

TEST(SchedulerServices, SupportTables) {
    EXPECT_EQ(CZltQzSchedulerApp::DeviceTypeFromKrvId(QStringLiteral("00000000002A1234"), QStringLiteral("HART")),
              0x2Au);
    EXPECT_EQ(CZltQzSchedulerApp::DeviceTypeFromKrvId(QStringLiteral("xx0003100041yy"), QStringLiteral("FF")), 0x41u);
    EXPECT_EQ(CZltQzSchedulerApp::DeviceTypeFromKrvId(QStringLiteral("xx00041yy"), QStringLiteral("FF")), 0u);
    EXPECT_EQ(CZltQzSchedulerApp::DeviceTypeFromKrvId(QStringLiteral("00000000002A"), QStringLiteral("Profibus")), 0u);
    const struct {
        unsigned type;
        int revision;
        bool supported;
    } revisions[] = {{65, 7, false}, {65, 8, true},  {37, 5, false},  {37, 6, true},  {51, 3, false},
                     {51, 4, true},  {41, 5, false}, {8192, 6, true}, {99, 50, false}};
    for (const auto& r : revisions)
        EXPECT_EQ(CZltQzSchedulerApp::IsDeviceRevisionSupported(r.type, r.revision), r.supported)
            << r.type << " rev " << r.revision;
    EXPECT_EQ(CZltQzSchedulerApp::GetCharSetForLanguage(1033), 0);
    EXPECT_EQ(CZltQzSchedulerApp::GetCharSetForLanguage(1041), 128);
    EXPECT_EQ(CZltQzSchedulerApp::GetCharSetForLanguage(2052), 134);
}

// A data sources file the scheduler cannot read is said in the log, not passed over in silence.
TEST(SchedulerServices, UnreadableDataSourcesAreLogged) {
    const QString sources = Folders::configFile(QStringLiteral("odbc.ini"));
    ASSERT_TRUE(writeFile(sources, "[DuvaVezOdozodSIDB]\nDatabase=elsewhere.db\n"));
    QString warning;
    EXPECT_TRUE(CZltQzSchedulerApp::GetDatabasePath(&warning).endsWith(QStringLiteral("/elsewhere.db")));
    EXPECT_TRUE(warning.isEmpty());
    openPathForEveryone(sources);
    QFile::setPermissions(sources, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const int result = runUnprivileged([] {
        QString warning;
        CZltQzSchedulerApp::GetDatabasePath(&warning);
        return warning.contains(QStringLiteral("cannot be read")) ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    QFile::remove(sources);
}

namespace {

class SchedulerPagesTest : public SchedulerAppTest {
protected:
    // A stored run as either program stores it.
    void addRun(CFcfvDBIF& db, const QString& tag, const QDateTime& date, int runNumber, int abortCode, int state,
                const QString& model = QStringLiteral("Model-2700")) {
        ASSERT_TRUE(db.AddTestInfoRecord_SI(
            date, 3, 1, "DEV-1", "TT-1", model, "TS-9", "SN-1", "CMF200", 0.75f, "1.2345", 1.5f, 2.5f, 3.5f, 4.5f, 5.5f,
            6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, "Owner", "Company", "Contact", "555", "Weekly",
            "Line note", 4.0f, 75, 100.25f, 0.125f, 16, 20.5f, 92, 998.5f, 32, 21.25f, 0.5f, 6, 14.5f, 0.25f, 0.375f,
            1.25f, 1, 0, 1, state, 1, 0, 2, tag, "FF", "6.0", "Tarsell", "Line 4"));
        ASSERT_TRUE(db.UpdateTestResult_SI(date.date().day() * 100, runNumber, abortCode, 16, state, 1, -0.25f, 1.5f));
    }
    void addRuns() {
        CFcfvDBIF db;
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
        addRun(db, QStringLiteral("FT-101"), at(2), 0, 0, 1);
        addRun(db, QStringLiteral("FT-102"), at(4), 5, 3, 1, QStringLiteral("Model\t27\r\n00"));
        addRun(db, QStringLiteral("FT-103"), at(3), 0, 0, 0);
    }
    // The "DeviceTag" of a tag's element in the saved store file; "(none)" when it has none.
    QString storedDeviceTag(const QString& tag) const {
        app->GetScheduleDocument()->Flush();
        const QDomDocument doc = parseXml(readFile(ScheduleDocument::DefaultFilePath()));
        const QDomNodeList devices = doc.elementsByTagName(QStringLiteral("Device"));
        for (int i = 0; i < devices.size(); ++i) {
            const QDomElement e = devices.at(i).toElement();
            if (e.attribute(QStringLiteral("KRVTag")) == tag)
                return e.attribute(QStringLiteral("DeviceTag"), QStringLiteral("(none)"));
        }
        return QStringLiteral("(no device)");
    }
    // Two rows copied from a device's result log (FT-101 on day 5, FT-104 on day 1) as the two ways of copying store
    // them.
    void addCopiedRuns() {
        CFcfvDBIF db;
        ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
        QSqlQuery q(db.Database().connection());
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, dfpUncertaintyLimit, "
            "idTimeInitiated, idRunNumber, idAbortCode, bQZState, idSource, idMassFlowUnits, idQZCount, txtKrvTag, "
            "txtTransModel) VALUES (?, 'DEV-1', 'SN-1', 4, 100, ?, 0, 1, ?, ?, ?, ?, ?)")));
        const struct {
            int day, runNumber, source, units, counter;
            const char* tag;
            const char* model;
        } copies[] = {{5, 7, 0, 0, 0, "FT-101", ""}, {1, 2, 1, -1, 4, "FT-104", "Model-2700"}};
        for (const auto& c : copies) {
            for (const QVariant& v : {toStoredValue(ColumnType::DateTime, at(c.day)), QVariant(c.runNumber),
                                      QVariant(c.source), QVariant(c.units), QVariant(c.counter),
                                      QVariant(QString::fromLatin1(c.tag)), QVariant(QString::fromLatin1(c.model))})
                q.addBindValue(v);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    static QDateTime at(int day) { return QDateTime(QDate(2026, 3, day), QTime(10, 30, 15), Qt::UTC); }
    // No label of a form begins or ends with a blank: the labels line up.
    static void expectLabelsLineUp(const QWidget& dialog) {
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        EXPECT_FALSE(labels.isEmpty());
        for (const QLabel* label : labels) EXPECT_EQ(label->text(), label->text().trimmed());
    }
};

}  // namespace

// Every stored run is listed, newest first, with its PASSED, FAILED or ABORTED text.
TEST_F(SchedulerPagesTest, HistoryListsStoredRunsNewestFirst) {
    addRuns();
    ASSERT_TRUE(app->Startup({}));
    QTreeWidget* list = app->CreateMainDialog()->historyPage()->list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const QString expected[][2] = {
        {"FT-102", LoadString(277)}, {"FT-103", LoadString(238)}, {"FT-101", LoadString(237)}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0), expected[i][0]);
        EXPECT_EQ(list->topLevelItem(i)->text(3), expected[i][1]) << i;
        EXPECT_EQ(list->topLevelItem(i)->text(2), LoadString(239));
    }
    EXPECT_TRUE(list->topLevelItem(0)->text(4).endsWith(QStringLiteral("  10:30")));
}

// Runs copied from a device's own result log (by the test program, or rows of the first program's files marked with
// mass flow unit -1) are told apart from tests a program ran by their task type, in every order of the list; the
// tests beside them keep theirs.
TEST_F(SchedulerPagesTest, HistoryTellsRunsCopiedFromADeviceLog) {
    addRuns();
    addCopiedRuns();
    ASSERT_TRUE(app->Startup({}));
    History* history = app->CreateMainDialog()->historyPage();
    QTreeWidget* list = history->list();
    auto typesByTime = [&] {
        QMap<QString, QString> types;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            types[QString::number(i) + QLatin1Char(' ') + list->topLevelItem(i)->text(0)] =
                list->topLevelItem(i)->text(2);
        return types;
    };
    const QString copied = CopiedRunTaskTypeText(), ran = LoadString(239);
    ASSERT_EQ(list->topLevelItemCount(), 5);
    const QMap<QString, QString> newestFirst{
        {"0 FT-101", copied}, {"1 FT-102", ran}, {"2 FT-103", ran}, {"3 FT-101", ran}, {"4 FT-104", copied}};
    EXPECT_EQ(typesByTime(), newestFirst);
    EXPECT_EQ(list->topLevelItem(0)->text(3), LoadString(237));

    // Sorted by tag, the database lists them again: the marks go with the runs.
    list->header()->sectionClicked(0);
    QStringList copiedTags;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(2) == copied) copiedTags << list->topLevelItem(i)->text(0);
    copiedTags.sort();
    EXPECT_EQ(copiedTags, QStringList({"FT-101", "FT-104"}));
    EXPECT_EQ(list->topLevelItemCount(), 5);
}

// Generate Report is offered only for a run that has a report: a stored test of this program that passed or failed.
// Copied rows, an aborted run, and runs that stored nothing (not started, result not known) would open a blank
// report; asked for one all the same (the page's message), the page says there is none and opens no window.
TEST_F(SchedulerPagesTest, GenerateReportIsOfferedOnlyForRunsWithAReport) {
    addRuns();
    addCopiedRuns();
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    History* history = dialog->historyPage();
    QTreeWidget* list = history->list();
    const std::pair<const char*, int> live[] = {{"LIVE-UNKNOWN", HistoryItem::RESULT_UNKNOWN},
                                                {"LIVE-REFUSED", HistoryItem::NOT_STARTED},
                                                {"LIVE-BUSY", HistoryItem::DEVICE_BUSY},
                                                {"LIVE-PASSED", HistoryItem::PASSED},
                                                {"LIVE-FAILED", HistoryItem::FAILED}};
    for (const auto& [tag, kind] : live) {
        auto item = std::make_unique<HistoryItem>();
        item->tag = QString::fromLatin1(tag);
        item->kind = kind;
        item->testTime = at(20);
        history->OnQzCompletedUpdateHistory(std::move(item));
    }
    auto* button = qobject_cast<QPushButton*>(findChildById(dialog, CZltQzSchedulerDlg::IDC_GENERATE_REPORT));
    ASSERT_NE(button, nullptr);
    const QString copied = CopiedRunTaskTypeText();
    const QString aborted = HistoryResultText(HistoryItem::ABORTED);
    ASSERT_EQ(list->topLevelItemCount(), 10);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        SCOPED_TRACE((row->text(0) + u' ' + row->text(2) + u' ' + row->text(3)).toStdString());
        const bool expected =
            row->text(2) != copied && row->text(3) != aborted &&
            (!row->text(0).startsWith(u"LIVE") || row->text(0) == u"LIVE-PASSED" || row->text(0) == u"LIVE-FAILED");
        // A greyed button says why: under the list, on the button, and in the box when asked all the same.
        const QString reason = row->text(2) == copied
                                   ? QStringLiteral("A run copied from the device's result log has no report.")
                               : row->text(3) == aborted ? QStringLiteral("This run was aborted, so it has no report.")
                               : row->text(0) == u"LIVE-UNKNOWN"
                                   ? QStringLiteral("The result of this run is not known, so it has no report.")
                               : expected ? QString()
                                          : QStringLiteral("This run did not start, so it has no report.");
        list->clearSelection();
        row->setSelected(true);
        EXPECT_EQ(button->isEnabled(), expected);
        EXPECT_EQ(history->NoReportReason(), reason);
        EXPECT_EQ(button->toolTip(), reason);
        EXPECT_EQ(history->noReportReason()->text(), reason);
        EXPECT_EQ(history->noReportReason()->isVisibleTo(history), !expected);
        if (!expected) {
            const int before = promptsWith(reason);
            history->OnGenerateReport();
            EXPECT_EQ(promptsWith(reason), before + 1);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
    // With several selected, the first in the list's order is the one reported.
    list->clearSelection();
    list->topLevelItem(list->topLevelItemCount() - 1)->setSelected(true);
    ASSERT_EQ(list->topLevelItem(list->topLevelItemCount() - 1)->text(2), copied);
    list->topLevelItem(1)->setSelected(true);  // LIVE-PASSED
    EXPECT_TRUE(button->isEnabled());
    list->topLevelItem(0)->setSelected(true);  // LIVE-FAILED
    EXPECT_TRUE(button->isEnabled());
    list->topLevelItem(0)->setSelected(false);
    list->topLevelItem(1)->setSelected(false);
    EXPECT_FALSE(button->isEnabled());
}

// The History's properties of a run show what the run stored and nothing else: no output behaviour for a run copied
// from the device's log (its column is empty, not code 0), and the host's device revision (which the scheduler
// stores) and the transmitter's software revision (which the test program stores in the same column) each under its
// own label.
TEST_F(SchedulerPagesTest, RunPropertiesShowOnlyWhatTheRunStored) {
    addRuns();
    addCopiedRuns();
    {
        CFcfvDBIF db;
        ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
        QSqlQuery q(db.Database().connection());
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "INSERT INTO tblTestInfo_SI (dtsTestDate, txtKrvTag, txtCPHartDeviceID, txtSensorSerial, idSource, "
            "idDeviceOutput, txtTransRev, txtTransModel, idQZCount, idMassFlowUnits, bQZState) "
            "VALUES (?, 'FT-105', 'DEV-1', 'SN-1', 2, 0, '5.300000', 'Model-2700', 3, 75, 1)")));
        q.addBindValue(toStoredValue(ColumnType::DateTime, at(6)));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    History* history = app->CreateMainDialog()->historyPage();
    QTreeWidget* list = history->list();
    struct Shown {
        QString output, deviceRev, softwareRev, testName, note, timeLabel;
        bool softwareRevShown = false;
    };
    const auto propertiesOf = [&](int row) {
        Shown shown;
        list->clearSelection();
        list->topLevelItem(row)->setSelected(true);
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CTaskProperties*>(QApplication::activeModalWidget());
            if (!dialog) return;
            shown.output = dialog->controlText(CTaskProperties::IDC_OUTPUT_BEHAVIOR);
            shown.deviceRev = dialog->controlText(CTaskProperties::IDC_DEVICE_REV);
            shown.softwareRev = dialog->controlText(CTaskProperties::IDC_SOFTWARE_REV);
            shown.testName = dialog->controlText(CTaskProperties::IDC_TEST_NAME);
            shown.note = dialog->controlText(CTaskProperties::IDC_NOTE);
            shown.timeLabel = dialog->controlText(CTaskProperties::IDC_TIME_LABEL);
            auto* softwareRev = qobject_cast<QWidget*>(findChildById(dialog, CTaskProperties::IDC_SOFTWARE_REV));
            shown.softwareRevShown = softwareRev && softwareRev->isVisible();
            dialog->OnClose();
        });
        history->ShowTaskProperties();
        return shown;
    };
    ASSERT_EQ(list->topLevelItemCount(), 6);
    const struct {
        int row;
        const char* tag;
        QString output;
        const char* deviceRev;
        const char* softwareRev;  // null: the field is not shown
    } cases[] = {
        {0, "FT-105", LoadString(243), "", "5.3"},  // the test program's run, its revision stored as "5.300000"
        {1, "FT-101", QString(), "", nullptr},      // copied from the device's log
        {2, "FT-102", QStringLiteral("Outputs will be unaffected."), "6.0", nullptr},  // the scheduler's run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_EQ(list->topLevelItem(c.row)->text(0), QLatin1String(c.tag));
        const Shown shown = propertiesOf(c.row);
        EXPECT_EQ(shown.output, c.output);
        EXPECT_EQ(shown.deviceRev, QLatin1String(c.deviceRev));
        EXPECT_EQ(shown.softwareRevShown, c.softwareRev != nullptr);
        if (c.softwareRev) {
            EXPECT_EQ(shown.softwareRev, QLatin1String(c.softwareRev));
        }
        EXPECT_EQ(shown.timeLabel, LoadString(199));
    }

    // Runs that stored no result completed nothing, and kept nothing of their task: the time is not called a
    // completion, and the task's output behaviour, test name and note are shown (FT-302's own, in its group).
    for (const int kind : {HistoryItem::NOT_STARTED, HistoryItem::DEVICE_BUSY, HistoryItem::RESULT_UNKNOWN}) {
        SCOPED_TRACE(kind);
        auto item = std::make_unique<HistoryItem>();
        item->tag = QStringLiteral("FT-302");
        item->kind = kind;
        item->testTime = at(20).addSecs(kind);
        history->OnQzCompletedUpdateHistory(std::move(item));
        ASSERT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-302"));
        const Shown shown = propertiesOf(0);
        EXPECT_EQ(shown.timeLabel, QStringLiteral("Time of the Run"));
        EXPECT_EQ(shown.output, QStringLiteral("Outputs will be unaffected."));
        EXPECT_EQ(shown.testName, QStringLiteral("Own"));
        EXPECT_EQ(shown.note, QStringLiteral("outlet"));
    }
}

// The CSV file of the stored runs, byte for byte: UTF-16LE with its mark, two header lines, tab-separated rows with
// tab and line breaks of text fields turned into blanks.
TEST_F(SchedulerPagesTest, CsvExportMatchesTheGoldenFile) {
    addRuns();
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    const QString path = Folders::dataFile(QStringLiteral("export.csv"));
    QString offered;
    dialog->SetSaveFileChooser([&](const QString& suggested) {
        offered = suggested;
        return path;
    });
    ASSERT_TRUE(dialog->OnExportCsv());
    EXPECT_TRUE(offered.endsWith(QStringLiteral("QZData.csv")));
    if (qEnvironmentVariableIsSet("ZLT_WRITE_GOLDEN"))
        writeFile(fixturePath(QStringLiteral("qzdata.csv")), readFile(path));
    EXPECT_EQ(readFile(path), readFile(fixturePath(QStringLiteral("qzdata.csv"))));

    // Cancelled: nothing written. A file that cannot be made: message 272 with its path.
    dialog->SetSaveFileChooser([](const QString&) { return QString(); });
    EXPECT_FALSE(dialog->OnExportCsv());
    const QString bad = Folders::dataFile(QStringLiteral("no-such-folder/x.csv"));
    dialog->SetSaveFileChooser([&](const QString&) { return bad; });
    EXPECT_FALSE(dialog->OnExportCsv());
    EXPECT_EQ(promptsWith(QStringLiteral("Could not open ") + bad), 1);
}

// Without a database the export has its two header lines only, the second ending with a tab.
TEST_F(SchedulerPagesTest, CsvExportWithoutDatabase) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    app->GetDatabase()->Close();
    const QStringList lines = dialog->CsvText().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], LoadString(64162));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Run Number\tTime Initiated\t")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Sensor Type\t")));
    EXPECT_TRUE(lines[2].isEmpty());
}

// The properties of a scheduled Fieldbus task: its labels, its texts, and the transmitter tag stored into that
// device's element only when the dialog closes.
TEST_F(SchedulerPagesTest, CurrentTaskPropertiesOfAFieldbusDevice) {
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    TaskInfo task;
    ASSERT_TRUE(app->GetTaskByTag(task, QStringLiteral("FT-110")));
    task.note.clear();
    task.deviceOutput = 2;
    app->UpdateTask(task);

    CTaskProperties dialog(*app, QStringLiteral("FT-110"));
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.controlText(CTaskProperties::IDC_DEVICE_ID_LABEL), LoadString(157));
    EXPECT_EQ(dialog.controlText(CTaskProperties::IDC_TIME_LABEL), LoadString(197));
    EXPECT_EQ(dialog.controlText(CTaskProperties::IDC_OUTPUT_BEHAVIOR), QStringLiteral("Outputs will be unaffected."));
    EXPECT_EQ(dialog.controlText(CTaskProperties::IDC_NOTE), LoadString(245));
    EXPECT_EQ(dialog.controlText(CTaskProperties::IDC_TEST_NAME), QStringLiteral("Once"));
    EXPECT_FALSE(dialog.controlText(CTaskProperties::IDC_TIME_ZONE).isEmpty());
    ASSERT_TRUE(dialog.isTransmitterTagShown());
    auto* tag = qobject_cast<QLineEdit*>(findChildById(&dialog, CTaskProperties::IDC_TRANSMITTER_TAG));
    EXPECT_EQ(tag->text(), QStringLiteral("FIT 110 & <B>"));
    tag->setText(QStringLiteral("FIT-110B"));
    dialog.OnClose();

    // Written to the file at once, into this device's element, everything else as it was.
    EXPECT_EQ(storedDeviceTag(QStringLiteral("FT-110")), QStringLiteral("FIT-110B"));
    EXPECT_EQ(storedDeviceTag(QStringLiteral("FT-301")), QStringLiteral("(none)"));
    EXPECT_TRUE(app->FindTask(QStringLiteral("FT-302")));
}

// A HART task shows its transmitter tag as a Fieldbus task does; a run from the History page has the CP label and the
// completed time whatever its protocol, and no transmitter tag.
TEST_F(SchedulerPagesTest, HartAndHistoryProperties) {
    installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml"));
    ASSERT_TRUE(app->Startup({}));
    app->CreateMainDialog();
    CTaskProperties hart(*app, QStringLiteral("FT-301"));
    hart.OnInitDialog();
    EXPECT_EQ(hart.controlText(CTaskProperties::IDC_DEVICE_ID_LABEL), LoadString(156).trimmed());
    EXPECT_TRUE(hart.isTransmitterTagShown());

    CTaskProperties run(*app, nullptr);
    CompletedTaskValues values;
    values.krvTag = QStringLiteral("FT-201");
    values.protocol = QStringLiteral("FF");
    values.outputBehavior = 1;
    values.completedTime = QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC);
    run.SetValues(values);
    run.OnInitDialog();
    EXPECT_EQ(run.controlText(CTaskProperties::IDC_DEVICE_ID_LABEL), LoadString(207));
    EXPECT_EQ(run.controlText(CTaskProperties::IDC_TIME_LABEL), LoadString(199));
    EXPECT_EQ(run.controlText(CTaskProperties::IDC_OUTPUT_BEHAVIOR), LoadString(244));
    EXPECT_TRUE(run.controlText(CTaskProperties::IDC_TIME).endsWith(QStringLiteral("  10:30")));
    EXPECT_FALSE(run.isTransmitterTagShown());
    expectLabelsLineUp(hart);
    expectLabelsLineUp(run);
    // The HART device's tag is kept in its own element, as a Fieldbus device's is.
    qobject_cast<QLineEdit*>(findChildById(&hart, CTaskProperties::IDC_TRANSMITTER_TAG))->setText("FT-301-LOOP");
    hart.OnClose();
    EXPECT_EQ(storedDeviceTag(QStringLiteral("FT-301")), QStringLiteral("FT-301-LOOP"));
    EXPECT_EQ(storedDeviceTag(QStringLiteral("FT-110")), QStringLiteral("FIT 110 & <B>"));
}

TEST_F(SchedulerPagesTest, DeviceInformation) {
    CTagInfo ff(QStringLiteral("FT-201"));
    EXPECT_EQ(ff.controlText(CTagInfo::IDC_PLANT_SERVER), QStringLiteral("opc-b"));
    EXPECT_EQ(ff.controlText(CTagInfo::IDC_DEVICE_ID_LABEL), LoadString(157));
    EXPECT_EQ(ff.controlText(CTagInfo::IDC_DEVICE_ID), QStringLiteral("0011223344-FF-201"));
    CTagInfo hart(QStringLiteral("FT-101"));
    EXPECT_EQ(hart.controlText(CTagInfo::IDC_DEVICE_ID_LABEL), LoadString(156).trimmed());
    EXPECT_EQ(hart.controlText(CTagInfo::IDC_DEVICE_ID), QStringLiteral("1001"));
    CTagInfo unknown(QStringLiteral("NO-SUCH"));
    EXPECT_EQ(unknown.controlText(CTagInfo::IDC_KRV_TAG), QString());
    expectLabelsLineUp(ff);
    expectLabelsLineUp(hart);
}

// The test definition keeps its limits, hands its values back after OK only, and ticks the report box by default.
// Typing stops at the limits; a longer stored text is shown whole and OK refuses it with a message naming the field.
TEST_F(SchedulerPagesTest, TestDefinition) {
    CTestDefinitionDlg dialog;
    EXPECT_EQ(dialog.GetAutoGenerateReport(), 1);
    dialog.SetTestName(QStringLiteral("Name"));
    dialog.testNameEdit()->selectAll();
    dialog.testNameEdit()->insert(QString(30, QLatin1Char('n')));
    dialog.noteEdit()->selectAll();
    dialog.noteEdit()->insertPlainText(QString(80, QLatin1Char('x')));
    EXPECT_EQ(dialog.testNameEdit()->text(), QString(20, QLatin1Char('n')));
    EXPECT_EQ(dialog.noteEdit()->toPlainText(), QString(50, QLatin1Char('x')));
    dialog.reject();
    EXPECT_EQ(dialog.GetTestName(), QStringLiteral("Name"));

    const QString longName(30, QLatin1Char('n')), longNote(80, QLatin1Char('x'));
    dialog.SetTestName(longName);
    dialog.SetNote(longNote);
    EXPECT_EQ(dialog.testNameEdit()->text(), longName) << "a stored text is not cut";
    EXPECT_EQ(dialog.noteEdit()->toPlainText(), longNote);
    dialog.noteEdit()->moveCursor(QTextCursor::End);
    dialog.noteEdit()->insertPlainText(QStringLiteral("y"));
    EXPECT_EQ(dialog.noteEdit()->toPlainText(), longNote) << "nor does it grow";
    dialog.reportBox()->setChecked(false);
    const struct {
        const char* message;
        std::function<void()> shorten;
    } refusals[] = {
        {"Task/Test Name: Character limit exceeded. Character limit is 20 characters.",
         [&] { dialog.testNameEdit()->setText(QString(20, QLatin1Char('n'))); }},
        {"Note: Character limit exceeded. Character limit is 50 characters.",
         [&] { dialog.noteEdit()->setPlainText(QString(50, QLatin1Char('x'))); }},
    };
    for (const auto& r : refusals) {
        const int before = prompts.service.count();
        dialog.accept();
        ASSERT_EQ(prompts.service.count(), before + 1);
        EXPECT_EQ(prompts.service.requests().back().text, QString::fromLatin1(r.message));
        EXPECT_EQ(dialog.GetTestName(), longName) << "nothing taken while a text is too long";
        r.shorten();
    }
    dialog.accept();
    EXPECT_EQ(dialog.GetTestName(), QString(20, QLatin1Char('n')));
    EXPECT_EQ(dialog.GetNote(), QString(50, QLatin1Char('x')));
    EXPECT_EQ(dialog.GetAutoGenerateReport(), 0);
}
