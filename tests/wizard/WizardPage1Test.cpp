// Page 1 driven through the real sheet: the device's configuration read off the GUI thread and shown, the launch's
// audit event, the copy of the device's result log with its progress and end, a reading that fails, Next while the
// copy runs, and the jump to earlier results.
#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "platform/Strings.h"
#include "tests/database/DbTestSupport.h"
#include "tests/support/WidgetAudit.h"
#include "tests/wizard/WizardPlant.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using Page1 = CRuruZidAVPropertyPage1;

namespace {
class WizardPage1 : public WizardPlant {};

LPARAM progressParam(int record, int count) { return LPARAM(record) | (LPARAM(count) << 16); }
}  // namespace

// The page waits busy with its notice until the reader reports, then shows the values the device holds; Next is the
// only wizard button, the launch is audited, and the units follow the protocol.
TEST_F(WizardPage1, ShowsTheDeviceConfigurationOfAHartAndAFieldbusDevice) {
    struct Case {
        const char* id;
        const char* densityUnit;
        bool tagReadOnly;
    };
    // No field of the page is written to the device: the tag is read-only on Fieldbus too.
    for (const Case& c : {Case{"HART-101", "g/Cucm", true}, Case{"FF-201", "g/cm3", true}}) {
        SCOPED_TRACE(c.id);
        launch(c.id);
        CRuruZidAVPropertySheet& s = openSheet();
        Page1& page = s.Page1();
        EXPECT_EQ(s.GetActivePage(), &page);
        EXPECT_TRUE(page.IsReaderStarted());

        ASSERT_TRUE(waitForDeviceData());
        ASSERT_FALSE(page.HasReadFailed());
        const plant::DeviceConfig& config = launched()->config();
        EXPECT_EQ(text(page, Page1::IDC_SENSOR_MODEL), config.sensorModel);
        EXPECT_EQ(text(page, Page1::IDC_SENSOR_SERIAL), sensorSerial(*launched()));
        EXPECT_EQ(text(page, Page1::IDC_HART_DEVICE_ID), deviceKey());
        EXPECT_EQ(text(page, Page1::IDC_TRANSMITTER_MODEL), transmitter->GetName());
        EXPECT_FALSE(text(page, Page1::IDC_K1).isEmpty());
        EXPECT_EQ(s.GetSensorSerialNumber(), sensorSerial(*launched()));
        EXPECT_EQ(text(page, Page1::IDC_D1_UNIT), QString::fromUtf8(c.densityUnit));
        // The zeros carry the unit K1 and K2 carry.
        for (int unit : {2551, int(Page1::IDC_FACTORY_ZERO_UNIT), int(Page1::IDC_PREVIOUS_ZERO_UNIT)})
            EXPECT_EQ(text(page, unit), QStringLiteral("\u00B5s")) << unit;
        EXPECT_EQ(qobject_cast<QLineEdit*>(page.GetDlgItem(Page1::IDC_TRANSMITTER_TAG))->isReadOnly(), c.tagReadOnly);
        EXPECT_FALSE(page.GetDlgItem(Page1::IDC_WAIT_TEXT)->isVisibleTo(&page));
        EXPECT_FALSE(wizardApp.app.IsBusy());
        EXPECT_EQ(s.GetWizardButtons(), unsigned(PSWIZB_NEXT));
        EXPECT_FALSE(buttonEnabled(ID_WIZBACK));

        const QString audit =
            QStringLiteral(
                "Quazle PLIVON launched. Transmitter Model %1, CP unique ID %2, Sensor "
                "Model %3, Sensor Serial No %4.")
                .arg(transmitter->GetName(), deviceKey(), config.sensorModel, sensorSerial(*launched()));
        const auto reasons = auditReasons();
        EXPECT_EQ(std::count(reasons.begin(), reasons.end(), audit), 1);
        closeSheet();
    }
}

// On the later test generation the sheet copies the device's logged runs once; when the copy ends the stored tests
// can be viewed, and the newest one's zero is shown.
TEST_F(WizardPage1, CopiesTheResultLogOnceAndThenOffersThePreviousResults) {
    launch("HART-101");
    ASSERT_TRUE(launched()->laterGeneration());
    CRuruZidAVPropertySheet& s = openSheet();
    Page1& page = s.Page1();
    ASSERT_TRUE(waitForDeviceData());
    EXPECT_TRUE(s.IsSyncStarted());
    ASSERT_TRUE(pace([&] { return s.IsSyncDone(); }));
    ASSERT_TRUE(pace([&] { return page.GetDlgItem(Page1::IDC_VIEW_PREVIOUS)->isEnabled(); }));
    EXPECT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), launched()->log().size());
    EXPECT_FALSE(page.GetDlgItem(Page1::IDC_SYNC_TEXT)->isVisibleTo(&page));
    // Runs copied from the log carry no test counter: their zero is not offered as the previous test's.
    EXPECT_FALSE(page.GetDlgItem(Page1::IDC_PREVIOUS_ZERO)->isVisibleTo(&page));
    // Once finished, the sheet refuses a second copy.
    EXPECT_FALSE(s.StartSyncThread());
    EXPECT_FALSE(s.IsSyncRunning());
}

// A stored test of an earlier-generation device: its zero is offered as the previous test's, in the user's locale
// with five decimals.
TEST_F(WizardPage1, ShowsTheZeroOfTheNewestStoredTest) {
    launch("HART-103");
    ASSERT_FALSE(launched()->laterGeneration());
    for (auto [count, zero] : {std::pair{4, 0.5}, std::pair{5, -0.123456}})
        execSql(QStringLiteral("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idQZCount, "
                               "dfpCurrentZero) VALUES ('%1', '%2', %3, %4)")
                    .arg(deviceKey(), sensorSerial(*launched()))
                    .arg(count)
                    .arg(zero));
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    Page1& page = s.Page1();
    EXPECT_TRUE(page.GetDlgItem(Page1::IDC_PREVIOUS_ZERO)->isVisibleTo(&page));
    EXPECT_EQ(text(page, Page1::IDC_PREVIOUS_ZERO), "-0.12346");
    EXPECT_TRUE(page.GetDlgItem(Page1::IDC_VIEW_PREVIOUS)->isEnabled());
    EXPECT_FALSE(s.IsSyncStarted()) << "no result log on the earlier generation";
}

// The progress texts of the copy, and that only the finishing report reaches the page: a report after it is not
// passed on.
TEST_F(WizardPage1, ShowsTheCopysProgressAndIgnoresReportsAfterItsEnd) {
    launch("HART-103");
    CRuruZidAVPropertySheet& s = openSheet();
    Page1& page = s.Page1();
    ASSERT_TRUE(waitForDeviceData());
    QWidget* progress = page.GetDlgItem(Page1::IDC_SYNC_TEXT);

    // The progress comes and goes above "View Previous Test Results" without moving it or anything else.
    const auto expectNothingMoves = [&](const std::function<void()>& change) {
        const QStringList moved = zlt::test::controlsMovedBy(&s, change);
        EXPECT_TRUE(moved.isEmpty()) << moved.join(QLatin1Char('\n')).toStdString();
    };
    expectNothingMoves([&] { SendMessage(s.hwnd(), WM_SYNCDB_PROGRESS, 0, 0); });
    EXPECT_EQ(text(page, Page1::IDC_SYNC_TEXT), LoadString(271));
    EXPECT_TRUE(progress->isVisibleTo(&page));
    expectNothingMoves([&] { SendMessage(s.hwnd(), WM_SYNCDB_PROGRESS, 0, progressParam(0, 20)); });
    EXPECT_EQ(text(page, Page1::IDC_SYNC_TEXT),
              QStringLiteral("Synchronizing Device Data; Please Wait...\n (Synchronizing...1 out of 20)"));
    EXPECT_TRUE(zlt::test::clippedTexts(&s).isEmpty()) << zlt::test::clippedTexts(&s).join(u'\n').toStdString();

    expectNothingMoves([&] { SendMessage(s.hwnd(), WM_SYNCDB_PROGRESS, 1, 0); });
    EXPECT_FALSE(progress->isVisibleTo(&page));
    EXPECT_TRUE(s.IsSyncDone());
    SendMessage(s.hwnd(), WM_SYNCDB_PROGRESS, 0, progressParam(3, 20));
    EXPECT_FALSE(progress->isVisibleTo(&page));
}

// A device whose configuration cannot be read does not leave the page busy for ever: the wait text goes, the
// failure is said, and Cancel (the only button left) ends the wizard.
TEST_F(WizardPage1, AFailedReadingLeavesOnlyCancelAndDoesNotFreeze) {
    launch("HART-101");
    CRuruZidAVPropertySheet& s = openSheet(false);
    plant::FaultSpec fault;
    fault.kind = plant::FaultKind::AddGroupFails;
    plant->injectFault(fault);
    s.Create();
    ASSERT_TRUE(waitForDeviceData());
    Page1& page = s.Page1();
    EXPECT_TRUE(page.HasReadFailed());
    EXPECT_FALSE(wizardApp.app.IsBusy());
    EXPECT_FALSE(page.GetDlgItem(Page1::IDC_WAIT_TEXT)->isVisibleTo(&page));
    EXPECT_EQ(promptsWith(LoadString(196)), 1);
    EXPECT_EQ(s.GetWizardButtons(), 0u);
    EXPECT_FALSE(buttonEnabled(ID_WIZNEXT));
    ASSERT_TRUE(buttonEnabled(IDCANCEL));
    s.GetButton(IDCANCEL)->click();
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.result(), IDCANCEL);
}

// A copy of the result log that cannot finish (the device refuses the record index) does not leave the page asking
// the user to wait for it; the copy's two lines of progress, in the later generation's larger font, are shown whole.
TEST_F(WizardPage1, ACopyThatCannotFinishLeavesNoWaitText) {
    launch("HART-101");
    ASSERT_TRUE(launched()->laterGeneration());
    CRuruZidAVPropertySheet& s = openSheet(false);
    plant::FaultSpec refused;
    refused.kind = plant::FaultKind::AccessDenied;
    refused.device = deviceId;
    plant->injectFault(refused);
    s.Create();
    ASSERT_TRUE(waitForDeviceData());
    Page1& page = s.Page1();
    ASSERT_FALSE(page.HasReadFailed());
    EXPECT_TRUE(s.IsSyncStarted());
    QWidget* progress = page.GetDlgItem(Page1::IDC_SYNC_TEXT);
    EXPECT_TRUE(pace([&] { return !s.IsSyncRunning() && !progress->isVisibleTo(&page); }))
        << text(page, Page1::IDC_SYNC_TEXT).toStdString();
    EXPECT_FALSE(s.IsSyncDone());
    EXPECT_TRUE(rows(deviceKey(), sensorSerial(*launched())).empty());
    EXPECT_FALSE(page.GetDlgItem(Page1::IDC_VIEW_PREVIOUS)->isEnabled()) << "nothing stored to view";
    EXPECT_EQ(s.GetWizardButtons(), unsigned(PSWIZB_NEXT));

    SendMessage(page.hwnd(), WM_SYNCDB_PROGRESS, 0, progressParam(0, 20));
    ASSERT_TRUE(progress->isVisibleTo(&page));
    EXPECT_TRUE(zlt::test::clippedTexts(&s).isEmpty()) << zlt::test::clippedTexts(&s).join(u'\n').toStdString();
}

// Another program holds the results file while the copied runs are to be stored: the page says which file is locked
// and how the wait ends, in its room, instead of standing still at its last record; once the file is free the runs
// are stored and the notice goes with the copy.
TEST_F(WizardPage1, CopyWaitingForALockedFileIsTold) {
    const dbtest::BusyTimeout shortWait(50);
    launch("HART-101");
    const QString file = db.Database().GetDatabaseName();
    {
        dbtest::RawDb other(file);
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE")) << other.lastError().toStdString();

        CRuruZidAVPropertySheet& s = openSheet();
        Page1& page = s.Page1();
        ASSERT_TRUE(waitForDeviceData());
        ASSERT_TRUE(pace([&] { return text(page, Page1::IDC_SYNC_TEXT).contains("locked by another program"); },
                         std::chrono::seconds(1), std::chrono::seconds(60)))
            << text(page, Page1::IDC_SYNC_TEXT).toStdString();
        const QString notice = text(page, Page1::IDC_SYNC_TEXT);
        EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(file))) << notice.toStdString();
        EXPECT_TRUE(notice.contains("close that program")) << notice.toStdString();
        EXPECT_TRUE(page.GetDlgItem(Page1::IDC_SYNC_TEXT)->isVisibleTo(&page));
        EXPECT_TRUE(zlt::test::clippedTexts(&s).isEmpty()) << zlt::test::clippedTexts(&s).join(u'\n').toStdString();
        EXPECT_TRUE(s.IsSyncRunning());
        EXPECT_TRUE(rows(deviceKey(), sensorSerial(*launched())).empty());

        ASSERT_TRUE(other.exec("COMMIT"));
        ASSERT_TRUE(pace([&] { return s.IsSyncDone(); }, std::chrono::seconds(1), std::chrono::seconds(60)));
        EXPECT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), launched()->log().size());
        EXPECT_FALSE(page.GetDlgItem(Page1::IDC_SYNC_TEXT)->isVisibleTo(&page));
    }
}

// Next while the copy still runs asks first: Yes keeps the page and the copy, No stops the copy and moves on.
TEST_F(WizardPage1, NextDuringTheCopyAsksWhetherToFinishIt) {
    launch("HART-101");
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(s.IsSyncRunning()) << "the copy is still going: the clock has not moved since the data came";
    const QString question = LoadString(270);

    prompts.script({IDYES});
    s.PressButton(ID_WIZNEXT);
    EXPECT_EQ(promptsWith(question), 1);
    EXPECT_EQ(s.GetActiveIndex(), 0);
    EXPECT_TRUE(s.IsSyncRunning());

    prompts.script({IDNO});
    s.PressButton(ID_WIZNEXT);
    EXPECT_EQ(promptsWith(question), 2);
    EXPECT_EQ(s.GetActiveIndex(), 1);
    EXPECT_TRUE(pace([&] { return !s.IsSyncRunning(); }));
    EXPECT_FALSE(s.StartSyncThread()) << "a stopped copy is not started again";
}

// The view-previous-results button jumps to the results page; coming back, the reader is not started again.
TEST_F(WizardPage1, ViewPreviousResultsJumpsToTheResultsPage) {
    launch("HART-101");
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(pace([&] { return s.Page1().GetDlgItem(Page1::IDC_VIEW_PREVIOUS)->isEnabled(); }));
    qobject_cast<QPushButton*>(s.Page1().GetDlgItem(Page1::IDC_VIEW_PREVIOUS))->click();
    EXPECT_EQ(s.GetActivePage(), &s.Page4());
    EXPECT_TRUE(s.IsViewPreviousResults());
    ASSERT_TRUE(s.SetActivePage(0));
    EXPECT_TRUE(s.Page1().IsReaderStarted());
    EXPECT_EQ(auditReasons().size(), 1u) << "one reading, one launch event";
}

// A results file that lost its test table: the copy reports what it could not store, the page offers no earlier
// results, and the wizard goes on to page 2, which has nothing to prefill.
TEST_F(WizardPage1, ADamagedResultsFileLeavesAWayOn) {
    launch("HART-101");
    execSql(QStringLiteral("DROP TABLE tblTestInfo_SI"));
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_FALSE(s.Page1().HasReadFailed());
    ASSERT_TRUE(pace([&] { return !s.IsSyncRunning(); }));
    EXPECT_FALSE(s.Page1().GetDlgItem(Page1::IDC_VIEW_PREVIOUS)->isEnabled());
    EXPECT_EQ(promptsWith(LoadString(114)), 1) << "the copy says it could not store the runs";
    EXPECT_EQ(prompts.count(), 1);
    s.PressButton(ID_WIZNEXT);
    EXPECT_EQ(s.GetActivePage(), &s.Page2());
    EXPECT_FALSE(s.Page2().IsPrefilled());
}

// The models without a separate core processor have no factory zero: its label, field and unit are hidden.
TEST_F(WizardPage1, HidesTheFactoryZeroWhereTheModelHasNone) {
    for (auto [id, hidden] : {std::pair{"HART-105", true}, std::pair{"HART-106", true}, std::pair{"HART-103", false}}) {
        SCOPED_TRACE(id);
        launch(QString::fromLatin1(id));
        CRuruZidAVPropertySheet& s = openSheet();
        Page1& page = s.Page1();
        for (int control :
             {int(Page1::IDC_FACTORY_ZERO_LABEL), int(Page1::IDC_FACTORY_ZERO), int(Page1::IDC_FACTORY_ZERO_UNIT)})
            EXPECT_EQ(page.GetDlgItem(control)->isVisibleTo(&page), !hidden) << control;
        ASSERT_TRUE(waitForDeviceData());
        closeSheet();
    }
}

// The page only shows what the device and the stored tests hold: every field is read-only on both protocols, and
// keys typed into one (then Enter) change neither the field nor what the sheet passes on to the test.
TEST_F(WizardPage1, EveryFieldIsReadOnlyAndTypingChangesNothing) {
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        launch(QString::fromLatin1(id));
        CRuruZidAVPropertySheet& s = openSheet();
        Page1& page = s.Page1();
        ASSERT_TRUE(waitForDeviceData());
        const QList<QLineEdit*> edits = page.findChildren<QLineEdit*>();
        ASSERT_GE(edits.size(), 19);
        for (QLineEdit* edit : edits) EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();

        for (int field :
             {int(Page1::IDC_FLOW_DAMPING), int(Page1::IDC_SENSOR_MODEL), int(Page1::IDC_TRANSMITTER_TAG)}) {
            auto* edit = qobject_cast<QLineEdit*>(page.GetDlgItem(field));
            ASSERT_TRUE(edit);
            const QString before = edit->text();
            edit->setFocus();
            edit->end(false);
            typeKeys(edit, QStringLiteral("\b9 SY"));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &enter);
            EXPECT_EQ(edit->text(), before) << field;
        }
        EXPECT_EQ(s.GetFlowDamping(), s.GetDeviceConfiguration().flowDamping);
        EXPECT_EQ(s.GetSensorModel(), launched()->config().sensorModel);
        EXPECT_EQ(s.GetActivePage(), &page) << "Enter in a field does not move the wizard on";
        closeSheet();
    }
}

// A Fieldbus device does not give its tag: the page shows the tag of the newest stored test that holds one, and
// otherwise the text a test stores for it, never the empty tag of a run copied from the device's result log.
TEST_F(WizardPage1, FieldbusTagIsTheNewestStoredTestsOrNotAvailable) {
    launch("FF-201");
    ASSERT_TRUE(launched()->laterGeneration());
    const QString notAvailable = LoadString(64075);
    {
        CRuruZidAVPropertySheet& s = openSheet();
        ASSERT_TRUE(waitForDeviceData());
        ASSERT_TRUE(pace([&] { return s.IsSyncDone(); }));
        ASSERT_FALSE(rows(deviceKey(), sensorSerial(*launched())).empty()) << "the copy stored the logged runs";
        EXPECT_EQ(text(s.Page1(), Page1::IDC_TRANSMITTER_TAG), notAvailable);
        closeSheet();
    }
    // A test that stored a tag, then another copied run after it.
    execSql(QStringLiteral("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, idQZCount, "
                           "idSource, txtTransModel, idMassFlowUnits, txtTransTag) VALUES ('%1', '%2', 90, 90, 2, "
                           "'TernikFieldbus', 73, 'FT-201-LINE')")
                .arg(deviceKey(), sensorSerial(*launched())));
    execSql(QStringLiteral("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, idSource) "
                           "VALUES ('%1', '%2', 91, 0)")
                .arg(deviceKey(), sensorSerial(*launched())));
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    EXPECT_EQ(text(s.Page1(), Page1::IDC_TRANSMITTER_TAG), QStringLiteral("FT-201-LINE"));
}
