// Page 2 driven through the real sheet: the six texts with their limits, prefilled once from the newest stored test
// and kept over Back and Next, and the hand-over of the test to the scheduler over the session bus, received by a
// small launcher service of the test's own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Strings.h"
#include "tests/wizard/WizardPlant.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using Page2 = CRuruZidAVPropertyPage2;

namespace {

// Stands in for the scheduler's launcher: records each AddTask and answers S_OK.
class RecordingLauncher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZltQzScheduler.ISchedulerLaunchInterface")
public:
    std::vector<std::pair<QString, QString>> tasks;

public slots:
    int AddTask(const QString& krvTag, const QString& xmldata) {
        tasks.emplace_back(krvTag, xmldata);
        return 0;
    }
};

// The launcher on a bus connection of its own, so calls to it travel through the bus daemon as another
// program's would.
class LauncherService {
public:
    LauncherService() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher"))) {
        registered = m_bus.isConnected() &&
                     m_bus.registerObject(QString::fromLatin1(kSchedulerLauncherPath), &launcher,
                                          QDBusConnection::ExportAllSlots) &&
                     m_bus.registerService(Page2::SchedulerService());
    }
    ~LauncherService() {
        m_bus.unregisterService(Page2::SchedulerService());
        m_bus.unregisterObject(QString::fromLatin1(kSchedulerLauncherPath));
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
    }

private:
    // Declared before the launcher, so the launcher is destroyed while the connection still lives.
    QDBusConnection m_bus;

public:
    RecordingLauncher launcher;
    bool registered = false;
};

class WizardPage2 : public WizardPlant {
protected:
    // Test processes share one session bus: each talks to a launcher name of its own.
    void SetUp() override {
        WizardPlant::SetUp();
        Page2::SetSchedulerService(QStringLiteral("%1.p%2")
                                       .arg(QString::fromLatin1(kSchedulerLauncherService))
                                       .arg(QCoreApplication::applicationPid()));
    }
    void TearDown() override {
        Page2::SetSchedulerService(QString());
        WizardPlant::TearDown();
    }

    // Launches the device, waits for page 1's data and moves on to page 2.
    Page2& toPage2(const char* id) {
        launch(QString::fromLatin1(id));
        CRuruZidAVPropertySheet& s = openSheet();
        EXPECT_TRUE(waitForDeviceData());
        // A copy of the result log would ask before Next; the tests here are about page 2.
        if (s.IsSyncRunning()) {
            EXPECT_TRUE(pace([&] { return !s.IsSyncRunning(); }));
        }
        s.PressButton(ID_WIZNEXT);
        EXPECT_EQ(s.GetActivePage(), &s.Page2());
        return s.Page2();
    }

    // A stored test of the device with customer texts, found by the page's query for the device's generation.
    void storeTest(const QString& company, const QString& testName) {
        const bool later = launched()->laterGeneration();
        execSql(QStringLiteral("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idQZCount, "
                               "idRunNumber, txtCompany, txtContact, txtPhone, txtInstrOwner, txtTestName, "
                               "txtTestNote) VALUES ('%1', '%2', 5, %3, '%4', 'Kim', '555-0100', 'Plant 4', '%5', "
                               "'after shutdown')")
                    .arg(deviceKey(), sensorSerial(*launched()), later ? QStringLiteral("900") : QStringLiteral("0"),
                         company, testName));
    }

    QLineEdit* edit(Page2& page, int id) { return qobject_cast<QLineEdit*>(page.GetDlgItem(id)); }
};

}  // namespace

// The newest stored test fills the texts once; what the user types then survives Back and Next, and the sheet
// hands the texts on as the page holds them.
TEST_F(WizardPage2, PrefillsOnceAndKeepsTheUsersEditsOverBackAndNext) {
    launch("HART-103");
    storeTest("Acme", "yearly");
    closeSheet();
    Page2& page = toPage2("HART-103");
    CRuruZidAVPropertySheet& s = *wizard;
    EXPECT_TRUE(page.IsPrefilled());
    EXPECT_EQ(edit(page, Page2::IDC_COMPANY)->text(), "Acme");
    EXPECT_EQ(edit(page, Page2::IDC_TEST_NAME)->text(), "yearly");
    EXPECT_EQ(edit(page, Page2::IDC_INSTRUMENT_OWNER)->text(), "Plant 4");
    EXPECT_EQ(s.GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_NEXT));

    edit(page, Page2::IDC_COMPANY)->selectAll();
    typeKeys(edit(page, Page2::IDC_COMPANY), QStringLiteral("Beta"));
    EXPECT_EQ(s.GetCompanyName(), "Beta");
    s.PressButton(ID_WIZBACK);
    EXPECT_EQ(s.GetActiveIndex(), 0);
    s.PressButton(ID_WIZNEXT);
    EXPECT_EQ(s.GetActiveIndex(), 1);
    EXPECT_EQ(edit(page, Page2::IDC_COMPANY)->text(), "Beta");
    EXPECT_EQ(s.GetCompanyName(), "Beta");
    EXPECT_EQ(s.GetRunInputs().companyName, "Beta");
    EXPECT_EQ(s.GetTestName(), "yearly");
}

// The sensor's operating conditions come from the device while the page is shown; on Fieldbus the page also
// refreshes them on its own timer, which Back stops.
TEST_F(WizardPage2, ShowsTheProcessValuesOfBothProtocols) {
    for (const char* id : {"HART-103", "FF-201"}) {
        SCOPED_TRACE(id);
        Page2& page = toPage2(id);
        ASSERT_TRUE(pace([&] { return !edit(page, Page2::IDC_DENSITY)->text().isEmpty(); }));
        EXPECT_FALSE(edit(page, Page2::IDC_TEMPERATURE)->text().isEmpty());
        EXPECT_FALSE(text(page, Page2::IDC_DENSITY_UNIT).isEmpty()) << "the unit's name from its code";
        const bool ff = QString::fromLatin1(id).startsWith("FF");
        EXPECT_EQ(page.IsRefreshTimerRunning(), ff);
        wizard->PressButton(ID_WIZBACK);
        EXPECT_FALSE(page.IsRefreshTimerRunning());
        closeSheet();
    }
}

// A transmitter set to gas standard volume reports its volume flow as that, and the test stores it so: the page
// shows the same value and unit, not the line volume flow.
TEST_F(WizardPage2, VolumeFlowFollowsTheGasStandardVolumeSetting) {
    lookup.setCodeText(QStringLiteral("tlkpVolFlowUnits"), QStringLiteral("Name"), 121, QStringLiteral("Nm3/hr"));
    Page2& page = toPage2("HART-104");
    ASSERT_TRUE(pace([&] { return !edit(page, Page2::IDC_VOLUME_FLOW)->text().isEmpty(); }));
    EXPECT_DOUBLE_EQ(edit(page, Page2::IDC_VOLUME_FLOW)->text().toDouble(), 1520.5);
    EXPECT_EQ(text(page, Page2::IDC_VOLUME_FLOW_UNIT), "Nm3/hr");
}

// Typing stops at each field's limit (20 characters, 50 for the note), on the first visit and after Back and Next.
// A stored text beyond its limit is shown whole, never cut, and refused with the length message naming the field
// when the user presses Next or hands the test to the scheduler: the page stays, the field has the focus with its
// text selected. Once shortened, Next goes on.
TEST_F(WizardPage2, TypingStopsAtTheLimitAndALongerStoredTextIsRefusedWithTheLengthMessage) {
    LauncherService service;
    ASSERT_TRUE(service.registered);
    launch("HART-103");
    const QString storedCompany = QStringLiteral("Acme Chemicals and Plastics");  // 27 characters
    storeTest(storedCompany, QStringLiteral("yearly"));
    closeSheet();
    Page2& page = toPage2("HART-103");
    clock.clock.setRate(1000);  // the pause after a hand-over passes at once
    const auto lengthMessage = [](const char* field, int limit) {
        return QStringLiteral("%1: Character limit exceeded. Character limit is %2 characters.")
            .arg(QString::fromLatin1(field))
            .arg(limit);
    };
    const struct {
        int id;
        int limit;
    } fields[] = {{Page2::IDC_INSTRUMENT_OWNER, 20},
                  {Page2::IDC_CONTACT, 20},
                  {Page2::IDC_TELEPHONE, 20},
                  {Page2::IDC_TEST_NAME, 20},
                  {Page2::IDC_TEST_NOTE, 50}};
    for (const auto& field : fields) {
        SCOPED_TRACE(field.id);
        QLineEdit* e = edit(page, field.id);
        e->selectAll();
        typeKeys(e, QString(field.limit, u'a') + QStringLiteral("bcd"));
        EXPECT_EQ(e->text(), QString(field.limit, u'a'));
    }

    QLineEdit* company = edit(page, Page2::IDC_COMPANY);
    EXPECT_EQ(company->text(), storedCompany) << "a stored text is not cut";
    company->end(false);
    typeKeys(company, QStringLiteral("x"));
    EXPECT_EQ(company->text(), storedCompany) << "nor does it grow";
    wizard->PressButton(ID_WIZNEXT);
    EXPECT_EQ(wizard->GetActivePage(), &page);
    EXPECT_EQ(promptsWith(lengthMessage("Company", 20)), 1);
    EXPECT_EQ(company->selectedText(), storedCompany);
    qobject_cast<QPushButton*>(page.GetDlgItem(Page2::IDC_ADD_TO_SCHEDULE))->click();
    EXPECT_TRUE(service.launcher.tasks.empty());
    EXPECT_EQ(promptsWith(lengthMessage("Company", 20)), 2);
    EXPECT_EQ(promptsWith(LoadString(264)), 0);

    // Typed over, the field takes up to its limit again and Next goes on with the texts whole.
    typeKeys(company, QString(25, u'z'));
    EXPECT_EQ(company->text(), QString(20, u'z'));
    wizard->PressButton(ID_WIZNEXT);
    EXPECT_EQ(wizard->GetActivePage(), &wizard->Page3());
    EXPECT_EQ(wizard->GetCompanyName(), QString(20, u'z'));
    EXPECT_EQ(wizard->GetTestNote(), QString(50, u'a'));
    EXPECT_EQ(wizard->GetTestName(), QString(20, u'a'));

    wizard->PressButton(ID_WIZBACK);
    ASSERT_EQ(wizard->GetActivePage(), &page);
    QLineEdit* name = edit(page, Page2::IDC_TEST_NAME);
    name->end(false);
    typeKeys(name, QStringLiteral("xy"));
    EXPECT_EQ(name->text(), QString(20, u'a')) << "the second visit stops at the limit too";
    EXPECT_EQ(promptsWith(lengthMessage("Test Name", 20)), 0);
}

// The scheduler receives the device's tag and the XML with the page's texts in their elements, the characters that
// would break the document escaped; Protocol is "HART" for a Fieldbus device too; each click hands over a task.
TEST_F(WizardPage2, HandsTheTestToTheSchedulerWithEscapedXml) {
    EXPECT_EQ(QString::fromLatin1(kSchedulerLauncherService), "ZltQzScheduler.SchedulerLauncher");
    LauncherService service;
    ASSERT_TRUE(service.registered);
    Page2& page = toPage2("FF-201");
    clock.clock.setRate(1000);  // the 2.5 s pause after the call passes in a few milliseconds
    typeKeys(edit(page, Page2::IDC_TEST_NAME), QStringLiteral("A&B <1>"));
    typeKeys(edit(page, Page2::IDC_TEST_NOTE), QStringLiteral("</TestName>"));
    typeKeys(edit(page, Page2::IDC_INSTRUMENT_OWNER), QStringLiteral("Owner"));
    typeKeys(edit(page, Page2::IDC_COMPANY), QStringLiteral("Co"));
    typeKeys(edit(page, Page2::IDC_CONTACT), QStringLiteral("Kim"));
    typeKeys(edit(page, Page2::IDC_TELEPHONE), QStringLiteral("555"));

    qobject_cast<QPushButton*>(page.GetDlgItem(Page2::IDC_ADD_TO_SCHEDULE))->click();
    ASSERT_EQ(service.launcher.tasks.size(), 1u);
    EXPECT_EQ(service.launcher.tasks[0].first, launched()->config().tag);
    EXPECT_EQ(service.launcher.tasks[0].second,
              "<?xml version=\"1.0\"?><AddTask><KrvUsername>operator</KrvUsername><Protocol>HART</Protocol>"
              "<TestName>A&amp;B &lt;1&gt;</TestName><TestNote>&lt;/TestName&gt;</TestNote><Owner>Owner</Owner>"
              "<CompanyName>Co</CompanyName><ContactName>Kim</ContactName><Telephone>555</Telephone></AddTask>");
    EXPECT_EQ(promptsWith(LoadString(264)), 0);

    EXPECT_TRUE(page.AddToSchedule());
    EXPECT_EQ(service.launcher.tasks.size(), 2u);
}

// No scheduler on the bus and none that the bus could start: the user is told, nothing is handed over.
TEST_F(WizardPage2, ASchedulerThatIsNotThereIsReported) {
    Page2& page = toPage2("HART-103");
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(kSchedulerLauncherService)));
    EXPECT_FALSE(page.AddToSchedule());
    EXPECT_EQ(promptsWith(LoadString(264)), 1);
    EXPECT_TRUE(page.GetDlgItem(Page2::IDC_ADD_TO_SCHEDULE)->isEnabled());
}

#include "WizardPage2Test.moc"
