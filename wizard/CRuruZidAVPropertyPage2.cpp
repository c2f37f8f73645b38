#include "wizard/CRuruZidAVPropertyPage2.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "database/Recordsets.h"
#include "device/ZltGroup.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "wizard/CRuruZidAVPropertySheet.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr unsigned kIdsAddTaskFailed = 264;

QString& schedulerService() {
    static QString name = QString::fromLatin1(kSchedulerLauncherService);
    return name;
}

QString escapeXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}
}  // namespace

QString BuildAddTaskXml(const QString& userName, const TestDefinitionTexts& t) {
    // Protocol is "HART" whatever the device's protocol: the scheduler does not use it.
    return QStringLiteral(
               "<?xml version=\"1.0\"?><AddTask><KrvUsername>%1</KrvUsername><Protocol>%2</Protocol>"
               "<TestName>%3</TestName><TestNote>%4</TestNote><Owner>%5</Owner><CompanyName>%6</CompanyName>"
               "<ContactName>%7</ContactName><Telephone>%8</Telephone></AddTask>")
        .arg(escapeXml(userName), QStringLiteral("HART"), escapeXml(t.testName), escapeXml(t.testNote),
             escapeXml(t.instrumentOwner), escapeXml(t.companyName), escapeXml(t.contactName), escapeXml(t.telephone));
}

QString CRuruZidAVPropertyPage2::SchedulerService() { return schedulerService(); }

void CRuruZidAVPropertyPage2::SetSchedulerService(const QString& name) {
    schedulerService() = name.isEmpty() ? QString::fromLatin1(kSchedulerLauncherService) : name;
}

CRuruZidAVPropertyPage2::CRuruZidAVPropertyPage2()
    : ConfigPage(
          kTemplateId, 127, [this]() -> ZltGroup* { return m_pGroup.GetGroup(); }, 128) {
    setWindowTitle(QStringLiteral("Quazle v2.4 - Test Definition"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel());
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    struct Text {
        int id;
        const char* label;
        int limit;
    };
    const Text texts[] = {
        {IDC_INSTRUMENT_OWNER, "Instrument Owner", kTextLimit},
        {IDC_COMPANY, "Company", kTextLimit},
        {IDC_CONTACT, "Contact Name/Tested By", kTextLimit},
        {IDC_TELEPHONE, "Telephone", kTextLimit},
        {IDC_TEST_NAME, "Test Name", kTextLimit},
        {IDC_TEST_NOTE, "Note", kNoteLimit},
    };
    int row = 0;
    for (const Text& t : texts) {
        auto* edit = AddControl(t.id, new QLineEdit(this));
        // Typing stops at the limit from the first visit on. A longer stored text is shown whole and refused with
        // a message when the page is left forward or the test handed to the scheduler, never cut silently.
        m_limits[row] = t.limit;
        LimitText(edit, t.limit);
        // The length message names the field by this.
        edit->setAccessibleName(QString::fromUtf8(t.label));
        connect(edit, &QLineEdit::textChanged, this, [this] { OnTextEdited(); });
        m_edits[row] = edit;
        grid->addWidget(new QLabel(QString::fromUtf8(t.label), this), row, 0);
        grid->addWidget(edit, row, 1, 1, 2);
        ++row;
    }
    struct Process {
        int id;
        const char* label;
        int unitId;
    };
    const Process process[] = {
        {IDC_MASS_FLOW, "Mass Flow", IDC_MASS_FLOW_UNIT},
        {IDC_VOLUME_FLOW, "Volume Flow", IDC_VOLUME_FLOW_UNIT},
        {IDC_DENSITY, "Density", IDC_DENSITY_UNIT},
        {IDC_TEMPERATURE, "Temperature", IDC_TEMPERATURE_UNIT},
        {IDC_PRESSURE, "External Pressure", IDC_PRESSURE_UNIT},
    };
    for (const Process& p : process) {
        auto* edit = AddControl(p.id, new QLineEdit(this));
        edit->setReadOnly(true);
        grid->addWidget(new QLabel(QString::fromUtf8(p.label), this), row, 0);
        grid->addWidget(edit, row, 1);
        auto* unit = AddControl(p.unitId, new QLabel(this));
        // The unit arrives with the device's data: its column is as wide as the widest unit name from the start, so
        // the fields beside it do not shrink when it comes.
        unit->setMinimumWidth(unit->fontMetrics().horizontalAdvance(QStringLiteral("mmH2O @68\u00B0F")));
        grid->addWidget(unit, row, 2);
        ++row;
    }
    // The limit is the transmitter's own setting (the page has no field for it): the note says so rather than
    // sending the user to look for one here.
    auto* note = AddControl(IDC_LIMIT_NOTE, new QLabel(QString::fromLatin1(kLimitNote), this));
    layout->addWidget(note);
    auto* add = AddControl(IDC_ADD_TO_SCHEDULE, new QPushButton(QStringLiteral("Add This Test To Schedule"), this));
    connect(add, &QPushButton::clicked, this, [this] { AddToSchedule(); });
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // The process values and their units, bound to the page's controls by id; the other values the run reads.
    if (ZltGroupFcfvP2TestDefSI* group = m_pGroup.GetGroup()) {
        // A transmitter set to gas standard volume gives its volume flow as that: the page shows the value and
        // unit the test stores, not the line volume flow.
        const ZltTransmitter* transmitter = IAppContext::instance().GetConnectedTransmitter();
        const bool gsv = transmitter && transmitter->IsGSVEnabled();
        const std::pair<const char*, int> values[] = {
            {"TRANSVAR_MASS_FLOW", IDC_MASS_FLOW}, {gsv ? "GSV_VALUE" : "TRANSVAR_VOL_FLOW", IDC_VOLUME_FLOW},
            {"TRANSVAR_DENS", IDC_DENSITY},        {"TRANSVAR_TEMP", IDC_TEMPERATURE},
            {"TRANSVAR_PRES", IDC_PRESSURE},
        };
        for (const auto& [name, id] : values) group->CreateItem(QString::fromLatin1(name), nullptr, {1, id});
        const std::tuple<const char*, int, AccessCallback> units[] = {
            {"MASS_FLOW_UNIT_CODE", IDC_MASS_FLOW_UNIT, &ZltGroup::ToMassUnitString},
            {gsv ? "GSV_UNIT_CODE" : "VOL_FLOW_UNIT_CODE", IDC_VOLUME_FLOW_UNIT, &ZltGroup::ToVolUnitString},
            {"DENS_UNIT_CODE", IDC_DENSITY_UNIT, &ZltGroup::ToDensityUnitString},
            {"TEMP_UNIT_CODE", IDC_TEMPERATURE_UNIT, &ZltGroup::ToTempUnitString},
            {"PRES_UNIT_CODE", IDC_PRESSURE_UNIT, &ZltGroup::ToPressureUnitString},
        };
        for (const auto& [name, id, callback] : units) group->CreateItem(QString::fromLatin1(name), callback, {1, id});
        for (const char* name : {"ENABLE_PRES", "DCOEF", "FD", "STIFFNESS_LIMIT_SETPOINT"})
            group->CreateItem(QString::fromLatin1(name));
    }
    InitClientGroup();
}

CRuruZidAVPropertyPage2::~CRuruZidAVPropertyPage2() {
    // No message reaches the page while its group goes.
    OnPageDestroy();
    UnregisterWindow();
}

void CRuruZidAVPropertyPage2::DoDataExchange(bool save, bool& ok) {
    ConfigPage::DoDataExchange(save, ok);
    QString* members[] = {&m_texts.instrumentOwner, &m_texts.companyName, &m_texts.contactName,
                          &m_texts.telephone,       &m_texts.testName,    &m_texts.testNote};
    CDataExchange dx(save, this);
    for (int i = 0; i < 6; ++i) {
        if (save) {
            const QString text = m_edits[i]->text();
            if (m_checkLengths) {
                dx.PrepareEditCtrl(m_edits[i]);
                LogDDVMaxChars(&dx, text, m_limits[i]);
                if (dx.Failed()) {
                    ok = false;
                    break;
                }
            }
            *members[i] = text;
        } else {
            QSignalBlocker block(m_edits[i]);
            SetEditText(m_edits[i], *members[i]);
        }
    }
    if (auto* sheet = dynamic_cast<CRuruZidAVPropertySheet*>(GetSheet())) sheet->SetTestDefinition(m_texts);
}

// Each change is taken as typed; the lengths are checked when the texts are used (CheckedUpdate), so typing does
// not raise a message at every key.
void CRuruZidAVPropertyPage2::OnTextEdited() { UpdateData(true); }

bool CRuruZidAVPropertyPage2::CheckedUpdate() {
    m_checkLengths = true;
    const bool ok = UpdateData(true);
    m_checkLengths = false;
    return ok;
}

bool CRuruZidAVPropertyPage2::OnInitDialog() {
    ConfigPage::OnInitDialog();
    UpdateData(false);
    return true;
}

bool CRuruZidAVPropertyPage2::OnSetActive() {
    const bool result = ConfigPage::OnSetActive();
    auto* sheet = dynamic_cast<CRuruZidAVPropertySheet*>(GetSheet());
    IAppContext& app = IAppContext::instance();
    if (CFcfvDBIF* db = app.GetDatabase(); db && sheet) {
        CqlkpTestResultsSI* rs =
            db->GetTestResults_SI(sheet->GetHartDeviceId(), sheet->GetSensorSerialNumber(), app.IsQuazlemark() ? 1 : 0);
        if (rs && rs->IsOpen()) {
            // Prefilled once in the life of the page: later edits survive going back and forth.
            if (!rs->IsEOF() && !m_bPrefilled) {
                rs->MoveFirst();
                m_texts.companyName = rs->txtCompany;
                m_texts.contactName = rs->txtContact;
                m_texts.telephone = rs->txtPhone;
                m_texts.instrumentOwner = rs->txtInstrOwner;
                m_texts.testName = rs->txtTestName;
                m_texts.testNote = rs->txtTestNote;
                m_bPrefilled = true;
            }
            UpdateData(false);
        }
    }
    // The process values come from the device while the page is shown.
    if (ZltGroup* group = GetClientGroup(); group && !group->IsGroupActive()) group->SetGroupActiveState(true);
    if (sheet) {
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        WriteLog(GetAppLog(), LOG_DEBUG, "P2 OnSetActive");
    }
    return result;
}

LRESULT CRuruZidAVPropertyPage2::OnGroupDataChanged(WPARAM wParam, LPARAM lParam) {
    KillRefreshTimer();
    // Both protocols show the process values as they arrive; Fieldbus values are also refreshed every 6 s.
    const LRESULT answer = ConfigPage::OnGroupDataChanged(wParam, lParam);
    if (IAppContext::instance().getProtocol() == PROTOCOL_FF && !IsDestroying()) StartRefreshTimer(kRefreshMs);
    return answer;
}

LRESULT CRuruZidAVPropertyPage2::OnWizardNext() {
    if (!CheckedUpdate()) return -1;  // a text too long: the user shortens it first
    if (!GetSheet()) return -1;
    if (IAppContext::instance().getProtocol() == PROTOCOL_FF)
        if (ZltGroup* group = GetClientGroup()) group->SetGroupActiveState(false);
    return 0;
}

LRESULT CRuruZidAVPropertyPage2::OnWizardBack() {
    KillRefreshTimer();
    return 0;
}

void CRuruZidAVPropertyPage2::WaitResponsive(int ms) {
    Clock& clock = Clock::instance();
    const auto deadline = clock.now() + std::chrono::milliseconds(ms);
    QElapsedTimer real;
    real.start();
    // Ends at the program clock's deadline, and never later than the same time of real time.
    while (clock.now() < deadline && real.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool CRuruZidAVPropertyPage2::AddToSchedule() {
    if (m_addingTask) return false;
    m_addingTask = true;
    QWidget* button = GetDlgItem(IDC_ADD_TO_SCHEDULE);
    button->setEnabled(false);
    bool added = false;
    try {
        if (!CheckedUpdate()) {
            // A text too long was refused with its message; nothing is handed over.
            button->setEnabled(true);
            m_addingTask = false;
            return false;
        }
        IAppContext& app = IAppContext::instance();
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = SchedulerService();
        QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
        const bool reachable = daemon && (daemon->isServiceRegistered(service).value() ||
                                          daemon->activatableServiceNames().value().contains(service));
        if (!reachable) {
            WriteLog(GetAppLog(), LOG_ERROR, "The scheduler is neither running nor installed");
        } else {
            const QString xml = BuildAddTaskXml(app.GetKrvUserName(), m_texts);
            // A plain method call: no introspection round trip before it, which would block the window.
            QDBusMessage message = QDBusMessage::createMethodCall(service, QString::fromLatin1(kSchedulerLauncherPath),
                                                                  QString::fromLatin1(kSchedulerLauncherInterface),
                                                                  QStringLiteral("AddTask"));
            message << app.GetKrvTag() << xml;
            // The call (and the scheduler's start, when it has to be started) runs while the window answers.
            QDBusPendingCall call = bus.asyncCall(message);
            QDBusPendingCallWatcher watcher(call);
            if (!watcher.isFinished()) {
                QEventLoop loop;
                connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
                loop.exec();
            }
            const QDBusMessage reply = watcher.reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                WriteLog(GetAppLog(), LOG_ERROR, "AddTask failed: %s", reply.errorMessage());
            } else {
                const QList<QVariant> args = reply.arguments();
                added = args.isEmpty() || !args.first().canConvert<int>() || args.first().toInt() >= 0;
            }
            WaitResponsive(kAfterAddTaskMs);
        }
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "AddTask failed: %s", e.what());
        added = false;
    }
    if (!added) ZltMessageBox(hwnd(), LoadString(kIdsAddTaskFailed), QString(), MB_ICONERROR);
    if (!IsDestroying()) button->setEnabled(true);
    m_addingTask = false;
    return added;
}

}  // namespace quazle
