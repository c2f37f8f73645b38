/*
 * Shows a device's identity, calibration and zeros on a read-only wizard page and offers the
 * results of its earlier tests. The first OnSetActive starts a reader thread; its result comes
 * back as a window message, and OnDeviceData then copies the values from the sheet into the page's
 * members and on to the fields. RefreshPreviousTest follows, as its queries need the device id and
 * sensor serial just read, and on a Quazlemark device it also starts the copy of the result log,
 * whose progress arrives as a second message. The sheet is the state shared with the threads and
 * the other pages, so the reader must be stopped before page or sheet goes.
 */
#include "wizard/CRuruZidAVPropertyPage1.h"

#include <QElapsedTimer>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/PrintfFormat.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "database/Recordsets.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Prompts.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "procedure/RunResults.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/WizardWorkers.h"
#include "wizard/ZltPropertySheetServices.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr unsigned kIdsWaitUpdate = 64258;
// OnInitDialog picks one of these two by protocol for the unit labels beside D1 and D2.
constexpr unsigned kIdsDensityUnitHart = 160;
constexpr unsigned kIdsDensityUnitFF = 238;
constexpr unsigned kIdsLaunched = 201;
constexpr unsigned kIdsSyncProgress = 241;
constexpr unsigned kIdsSyncWait = 271;
constexpr unsigned kIdsFinishSync = 270;
constexpr unsigned kIdsCaption = 132;
constexpr unsigned kIdsNotAvailable = 64075;
constexpr unsigned kIdsConnectFailed = 196;
constexpr int kResultsPageTemplate = 353;
// Upper bound of the wait in StopReader, 10 s. The destructor goes through it too, so closing the
// page can take that long.
constexpr int kReaderJoinLimitMs = 10000;
constexpr std::uint32_t kMbTopmost = 0x40000;

// A size in pixels, not points, so the text height does not follow the screen's resolution
// setting. The wait notice and the synchronizing text share this font.
QFont noticeFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}

// The string table entry is itself the format, so its conversions have to suit four strings in the
// order a, b, c, d. The detour over UTF-8 is needed because the formatter takes a char pointer.
QString printf1(unsigned id, const QString& a, const QString& b, const QString& c, const QString& d) {
    return QString::fromUtf8(formatPrintfArgs(LoadString(id).toUtf8().constData(), a, b, c, d));
}
// The room of a word-wrapped label's lines in its current font: it lays its lines out a little further apart than
// the font's line spacing.
void reserveWrappedLines(QLabel* label, int lines) {
    reserveStatusRoom(label, lines);
    // An unshown label with the same font and margins measures the real height. For lines = 2 its
    // text is "x\nx"; at a width of 1000 such short lines do not wrap, so the result is the height
    // of exactly two lines. The larger of this and the room already reserved wins, so the label is
    // not made lower than before.
    QLabel probe;
    probe.setFont(label->font());
    probe.setWordWrap(true);
    probe.setMargin(label->margin());
    probe.setContentsMargins(label->contentsMargins());
    probe.setText(QStringList(lines, QStringLiteral("x")).join(QLatin1Char('\n')));
    label->setFixedHeight(std::max(label->height(), probe.heightForWidth(1000)));
}

}  // namespace

// The base gets a function that fetches the group, not the group itself: m_pGroup is a member and
// is constructed only after the base. InitClientGroup therefore stands at the end of the body,
// when the member and the controls exist.
CRuruZidAVPropertyPage1::CRuruZidAVPropertyPage1()
    : ConfigPage(
          kTemplateId, 127, [this]() -> ZltGroup* { return m_pGroup.GetGroup(); }, 128) {
    setWindowTitle(QStringLiteral("Quazle v2.4 - Sensor and Transmitter Configuration"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel());
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    struct Field {
        int id;
        const char* label;
        int labelId;
        const char* unit;
        int unitId;
    };
    // One row of the grid per entry. An id of 0 means that the label or unit is not registered and
    // cannot be found by GetDlgItem later; a text that is changed or hidden at run time needs an
    // id. K1, for example, has the fixed unit "µs" and no unit id, while D1 starts with an empty
    // unit and an id, because OnInitDialog fills it in. The units are UTF-8 bytes and must go
    // through fromUtf8.
    const Field fields[] = {
        {IDC_SENSOR_MODEL, "Sensor Model", 2352, "", 0},
        {IDC_SENSOR_SERIAL, "Sensor Serial Number", 0, "", 0},
        {IDC_TRANSMITTER_MODEL, "Transmitter Model", 0, "", 0},
        {IDC_TRANSMITTER_SERIAL, "Transmitter Serial Number", 0, "", 0},
        {IDC_TRANSMITTER_TAG, "Transmitter Tag", 1003, "", 0},
        {IDC_HART_DEVICE_ID, "Electronics Unique ID", 1622, "", 0},
        {IDC_FLOW_DAMPING, "Flow Damp", 0, "s", 0},
        {IDC_FLOW_CAL, "Flow Cal", 0, "", 0},
        {IDC_MASS_FACTOR, "Mass Factor", 0, "", 0},
        {IDC_DENSITY_FACTOR, "Density Factor", 0, "", 0},
        {IDC_VOLUME_FACTOR, "Volume Factor", 0, "", 0},
        {IDC_DENSITY_DAMPING, "Density Damping", 0, "s", 0},
        {IDC_K1, "K1", 0, "\xC2\xB5s", 0},
        {IDC_K2, "K2", 0, "\xC2\xB5s", 0},
        {IDC_D1, "D1", 0, "", IDC_D1_UNIT},
        {IDC_D2, "D2", 0, "", IDC_D2_UNIT},
        // The zeros are times in microseconds, spelled as the page's K1 and K2 and the zero details spell them.
        {IDC_CURRENT_ZERO, "Current Zero", 2598, "\xC2\xB5s", 2551},
        {IDC_FACTORY_ZERO, "Factory Zero", IDC_FACTORY_ZERO_LABEL, "\xC2\xB5s", IDC_FACTORY_ZERO_UNIT},
        {IDC_PREVIOUS_ZERO, "Previous Test Zero", IDC_PREVIOUS_ZERO_LABEL, "\xC2\xB5s", IDC_PREVIOUS_ZERO_UNIT},
    };
    int row = 0;
    for (const Field& f : fields) {
        auto* label = new QLabel(QString::fromUtf8(f.label), this);
        if (f.labelId) AddControl(f.labelId, label);
        auto* edit = AddControl(f.id, new QLineEdit(this));
        // The page shows what the device and the stored tests hold; nothing typed here would reach the device.
        edit->setReadOnly(true);
        auto* unit = new QLabel(QString::fromUtf8(f.unit), this);
        if (f.unitId) AddControl(f.unitId, unit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(unit, row, 2);
        ++row;
    }
    auto* view = AddControl(IDC_VIEW_PREVIOUS, new QPushButton(QStringLiteral("View Previous Test Results"), this));
    // Stays disabled until a query finds stored tests for this device, in RefreshPreviousTest or
    // at the end of the log copy.
    view->setEnabled(false);
    connect(view, &QPushButton::clicked, this, [this] { OnViewPreviousResults(); });
    auto* sync =
        AddControl(IDC_SYNC_TEXT, new QLabel(QStringLiteral("Synchronizing Device Data; Please Wait..... "), this));
    // The copy's progress comes and goes above the button: its line stays, so the button does not move.
    sync->setWordWrap(true);  // a locked results file's notice is longer than a line
    reserveWrappedLines(sync, 2);
    sync->hide();
    layout->addWidget(sync);
    layout->addWidget(view, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // Hidden until RefreshPreviousTest finds a test whose zero can be compared.
    ShowControls(false, {IDC_PREVIOUS_ZERO_LABEL, IDC_PREVIOUS_ZERO, IDC_PREVIOUS_ZERO_UNIT});
    InitClientGroup();
}

CRuruZidAVPropertyPage1::~CRuruZidAVPropertyPage1() {
    // No message reaches the page while its reader and its group go.
    OnPageDestroy();
    UnregisterWindow();
    // Must happen in the destructor's body: m_reader is destroyed after it, and the thread works
    // with the sheet's pointer it was given in OnSetActive.
    StopReader();
}

// Null when the page is in no sheet or in one of another class, so callers test the result before
// using it.
CRuruZidAVPropertySheet* CRuruZidAVPropertyPage1::Sheet() const {
    return dynamic_cast<CRuruZidAVPropertySheet*>(GetSheet());
}

// Moves the texts between members and fields in the direction given by save. The previous test's
// zero is missing from the table on purpose of having no member: RefreshPreviousTest writes it
// straight into its field. The ok flag is left to the base, as these fields have no checks of
// their own.
void CRuruZidAVPropertyPage1::DoDataExchange(bool save, bool& ok) {
    ConfigPage::DoDataExchange(save, ok);
    const std::pair<int, QString*> bound[] = {
        {IDC_SENSOR_MODEL, &m_strSensorModel},
        {IDC_SENSOR_SERIAL, &m_strSensorSerial},
        {IDC_TRANSMITTER_MODEL, &m_strTransmitterModel},
        {IDC_TRANSMITTER_SERIAL, &m_strTransmitterSerial},
        {IDC_TRANSMITTER_TAG, &m_strTransmitterTag},
        {IDC_HART_DEVICE_ID, &m_strHartDeviceId},
        {IDC_FLOW_DAMPING, &m_strFlowDamping},
        {IDC_FLOW_CAL, &m_strFlowCal},
        {IDC_MASS_FACTOR, &m_strMassFactor},
        {IDC_DENSITY_FACTOR, &m_strDensityFactor},
        {IDC_VOLUME_FACTOR, &m_strVolumeFactor},
        {IDC_DENSITY_DAMPING, &m_strDensityDamping},
        {IDC_K1, &m_strK1},
        {IDC_K2, &m_strK2},
        {IDC_D1, &m_strD1},
        {IDC_D2, &m_strD2},
        {IDC_CURRENT_ZERO, &m_strCurrentZero},
        {IDC_FACTORY_ZERO, &m_strFactoryZero},
    };
    for (const auto& [id, member] : bound) {
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        if (!edit) continue;
        if (save)
            *member = edit->text();
        else
            edit->setText(*member);
    }
}

bool CRuruZidAVPropertyPage1::OnInitDialog() {
    // Raises the wait cursor for the whole reading, beyond this method; OnDeviceData takes it back
    // with -1, after a good read as well as after a failed one.
    IWizardApp::instance().DoWaitCursor(1);
    ConfigPage::OnInitDialog();
    WriteLog(GetAppLog(), LOG_DEBUG, "OnInitDialog of Page1");
    IAppContext& app = IAppContext::instance();
    m_strSensorModel.clear();
    m_strSensorSerial.clear();
    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    // The model's name is known from the connected transmitter before anything is read, so it is
    // passed to the sheet and shown at once. The other fields wait for OnDeviceData.
    m_strTransmitterModel = transmitter ? transmitter->GetName() : QString();
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet) return false;
    sheet->SetTransmitterModel(m_strTransmitterModel);

    QLabel* wait = NoticeLabel();
    wait->setFont(noticeFont());
    reserveStatusRoom(wait, 2);
    wait->setText(LoadString(kIdsWaitUpdate));
    wait->show();
    // For these two device types the factory zero is not shown; label, field and unit are hidden
    // together so that no part of the row is left behind.
    if (transmitter &&
        (transmitter->GetDeviceType() == DEVTYPE_SWIVO_A || transmitter->GetDeviceType() == DEVTYPE_OSPEX_A))
        ShowControls(false, {IDC_FACTORY_ZERO_LABEL, IDC_FACTORY_ZERO, IDC_FACTORY_ZERO_UNIT});
    if (auto* model = qobject_cast<QLineEdit*>(GetDlgItem(IDC_TRANSMITTER_MODEL)))
        model->setText(m_strTransmitterModel);

    const bool ff = app.getProtocol() == PROTOCOL_FF;
    const QString densityUnit = LoadString(ff ? kIdsDensityUnitFF : kIdsDensityUnitHart);
    if (ff) WriteLog(GetAppLog(), LOG_DEBUG, "Density unit: %s", densityUnit);
    for (int id : {IDC_D1_UNIT, IDC_D2_UNIT})
        if (auto* unit = qobject_cast<QLabel*>(GetDlgItem(id))) unit->setText(densityUnit);
    if (app.IsQuazlemark()) {
        auto* sync = qobject_cast<QLabel*>(GetDlgItem(IDC_SYNC_TEXT));
        sync->setFont(noticeFont());
        // Its two lines of progress in the larger font: the room was taken for the smaller one.
        reserveWrappedLines(sync, 2);
    }
    return true;
}

// Runs at each visit to the page. The first visit starts the reader; later ones refresh the stored
// tests and set the buttons again.
bool CRuruZidAVPropertyPage1::OnSetActive() {
    WriteLog(GetAppLog(), LOG_DEBUG, "CRuruZidAVPropertyPage1::OnSetActive");
    const bool result = ConfigPage::OnSetActive();
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet) {
        WriteLog(GetAppLog(), LOG_ERROR, "CRuruZidAVPropertyPage1::OnSetActive pSheet == NULL");
        return false;
    }
    if (!m_bReaderStarted) {
        // The reader runs once in the life of the page, however often the page is shown.
        m_bReaderStarted = true;
        m_reader = std::make_unique<CFcfvPage1DataCollectThread>(sheet);
        m_reader->SetComFlag(true);
        // The window must be set before Start, since the thread may finish and report at any time
        // after it.
        m_reader->SetOwnerWindow(hwnd());
        if (!m_reader->Start()) {
            m_reader.reset();
            // A thread that cannot start sends no message, so the error is fed in by hand and
            // takes the same path as a failed read. The started flag stays set, and coming back to
            // the page does not try again.
            OnDeviceData(P1DeviceDataWParam(ZLTPRO_E_ALLOCATION));
        }
    }
    // On a return visit the stored tests may have changed. On the first visit the device's ids are
    // still unknown, and OnDeviceData makes this call instead.
    if (m_bDataArrived) RefreshPreviousTest();
    WriteLog(GetAppLog(), LOG_DEBUG, "Enabling the Next Wizard button ");
    // After a failed read only Cancel is left.
    sheet->SetWizardButtons(m_bReadFailed ? 0u : unsigned(PSWIZB_NEXT));
    if (result) WriteLog(GetAppLog(), LOG_DEBUG, " Next Wizard button enabled and returning ");
    IWizardApp::instance().HideSplash();
    return result;
}

// Ends the reading, called from WindowProc or directly when the thread did not start. The message
// carries just a result code; the values themselves lie in the sheet. Returns 0 when the message
// is ignored and 1 when it was handled, whether the read succeeded or failed.
LRESULT CRuruZidAVPropertyPage1::OnDeviceData(WPARAM wParam) {
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet || IsDestroying()) return 0;  // a wizard that is closing has nothing more to show
    const HRESULT result = P1DeviceDataResult(wParam);
    if (result != S_OK) {
        // The device could not be read: say so and leave only Cancel, instead of waiting for ever.
        WriteLog(GetAppLog(), LOG_ERROR, "The device configuration could not be read (0x%08X)",
                 static_cast<unsigned>(result));
        // Kept as a flag because OnSetActive sets the buttons anew and would otherwise offer Next
        // again.
        m_bReadFailed = true;
        NoticeLabel()->hide();
        IWizardApp::instance().DoWaitCursor(-1);
        sheet->SetWizardButtons(0);
        showPrompt(LoadString(kIdsConnectFailed), LoadString(kIdsCaption), MB_ICONERROR | MB_SETFOREGROUND, hwnd());
        return 1;
    }
    const SheetDeviceConfig device = sheet->GetDeviceConfiguration();
    m_strSensorModel = device.sensorModel;
    m_strSensorSerial = device.sensorSerialNumber;
    m_strTransmitterSerial = device.transmitterSerialNumber;
    m_strHartDeviceId = device.hartDeviceId;
    m_strFlowDamping = device.flowDamping;
    m_strFlowCal = device.flowCal;
    m_strMassFactor = device.massFactor;
    m_strDensityFactor = device.densityFactor;
    m_strVolumeFactor = device.volumeFactor;
    m_fFD = device.fd;
    m_fDCoef = device.densityTempCoeff;
    m_fFlowPressureFactor = device.flowPressureFactor;
    m_fDensityPressureFactor = device.densityPressureFactor;
    m_strDensityDamping = device.densityDamping;
    m_strK1 = device.k1;
    m_strK2 = device.k2;
    m_strD1 = device.d1;
    m_strD2 = device.d2;
    m_strCurrentZero = device.currentZero;
    m_strFactoryZero = device.factoryZero;

    IAppContext& app = IAppContext::instance();
    if (app.getProtocol() == PROTOCOL_FF) {
        // A Fieldbus device does not give its tag: the newest stored test's, else what a test stores for it.
        m_strTransmitterTag = LoadString(kIdsNotAvailable);
        CFcfvDBIF* db = app.GetDatabase();
        // The tests run from left to right, so the record is looked at only when the query gave an
        // open set with a row. Trimming serves the test alone: a tag of blanks keeps the "not
        // available" text, while a real tag is taken over unchanged.
        if (CqlkpTestResultsSI* rs = db ? db->GetPreviousTest_SI(m_strHartDeviceId, m_strSensorSerial, 2) : nullptr;
            rs && rs->IsOpen() && !rs->IsEOF() && !rs->txtTransTag.trimmed().isEmpty())
            m_strTransmitterTag = rs->txtTransTag;
        // For Fieldbus the tag is settled here and handed to the sheet; for the other protocols it
        // comes from the sheet.
        sheet->SetFieldbusTag(m_strTransmitterTag);
    } else {
        m_strTransmitterTag = sheet->GetTransmitterTag();
    }

    UpdateData(false);
    NoticeLabel()->hide();
    IWizardApp::instance().DoWaitCursor(-1);
    sheet->SetWizardButtons(PSWIZB_NEXT);

    const QString launched =
        printf1(kIdsLaunched, m_strTransmitterModel, m_strHartDeviceId, m_strSensorModel, m_strSensorSerial);
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupId), QString::fromLatin1(kAuditCategoryId), launched);
    WriteLog(GetAppLog(), LOG_DEBUG, launched);

    // Set before the refresh and after the ids are in the members: from here on OnSetActive may
    // run the queries too.
    m_bDataArrived = true;
    RefreshPreviousTest();
    return 1;
}

// Returns the number of stored rows, or 0 without a database, an open result or a row. When rows
// exist but none holds a configuration, newestCount becomes 0 and newestZero is left as it was, so
// the caller has to initialise it.
int CRuruZidAVPropertyPage1::QueryStoredTests(double* newestZero, int* newestCount) {
    IAppContext& app = IAppContext::instance();
    CFcfvDBIF* db = app.GetDatabase();
    if (!db) return 0;
    const int kind = app.IsQuazlemark() ? 1 : 0;
    CqlkpTestResultsSI* rs = db->GetTestResults_SI(m_strHartDeviceId, m_strSensorSerial, kind);
    if (!rs || !rs->IsOpen() || rs->IsEOF()) return 0;
    // A set that is not at its end holds at least one row, whatever count it reports: 0 or -1
    // becomes 1, 7 stays 7. Callers take a result above 0 as "tests exist".
    const int rows = static_cast<int>(std::max<long>(rs->GetRecordCount(), 1));
    if (!newestZero && !newestCount) return rows;
    // The zero to compare with is a test's: runs copied from the device's result log carry none.
    if (newestCount) *newestCount = 0;
    // The second query reuses rs, so the row count has to be taken before it.
    rs = db->GetPreviousTest_SI(m_strHartDeviceId, m_strSensorSerial, kind);
    if (rs && rs->IsOpen() && !rs->IsEOF()) {
        if (newestZero) *newestZero = rs->dfpCurrentZero;
        if (newestCount) *newestCount = static_cast<int>(rs->idQZCount);
    }
    return rows;
}

void CRuruZidAVPropertyPage1::RefreshPreviousTest() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet) return;
    IAppContext& app = IAppContext::instance();
    // The check keeps a second copy from being started while one runs. After a copy has ended, the
    // next refresh starts a new one.
    if (app.IsQuazlemark() && !sheet->IsSyncRunning()) sheet->StartSyncThread();
    bool found = false;
    int count = 0;
    CFcfvDBIF* db = app.GetDatabase();
    if (db && db->VerifyTestInfoRecordsExist_SI()) {
        double zero = 0.0;
        if (QueryStoredTests(&zero, &count) > 0) {
            found = true;
            // Formatted with a decimal point first, then turned into the locale's form: 1.5
            // becomes "1.50000" and, where the comma is the separator, "1,50000".
            const QString text = GetLocaleFormatedString(QString::asprintf("%.5f", zero), 5);
            if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_PREVIOUS_ZERO))) edit->setText(text);
            WriteLog(GetAppLog(), LOG_INFO, QStringLiteral("strPreviousZero = ") + text);
        }
    }
    EnableControls(found, {IDC_VIEW_PREVIOUS});
    // The button and the zero follow different conditions. With rows that are all copied runs,
    // found is true and count is 0: the results can be viewed, but there is no zero to show.
    ShowControls(found && count != 0, {IDC_PREVIOUS_ZERO_LABEL, IDC_PREVIOUS_ZERO, IDC_PREVIOUS_ZERO_UNIT});
}

LRESULT CRuruZidAVPropertyPage1::OnSyncProgress(WPARAM wParam, LPARAM lParam, const QString* lockedFile) {
    QWidget* text = GetDlgItem(IDC_SYNC_TEXT);
    // Finished, or ended without finishing: the runs stored so far can be viewed, and nothing is waited for.
    if (wParam == SYNCDB_FINISHED || wParam == SYNCDB_ENDED) {
        text->hide();
        // Only ever enables the button; an empty query leaves it as RefreshPreviousTest set it.
        if (QueryStoredTests() > 0) EnableControls(true, {IDC_VIEW_PREVIOUS});
        return 0;
    }
    QString message;
    if (wParam == SYNCDB_STOREWAIT) {
        // Nothing moves while another program keeps the results file locked: the page says why, then goes back
        // to the copy's progress.
        if (lParam && lockedFile)
            message = lockedFileWaitNotice(*lockedFile);
        else
            message = m_syncProgressText.isEmpty() ? LoadString(kIdsSyncWait) : m_syncProgressText;
    } else {
        // Two 16-bit numbers share lParam, n in the low half and m in the high half. 0x000A0003
        // gives n = 3 and m = 10, and the text gets 4 and 10, as n counts from zero. If both are 0
        // there is no progress to tell yet and the plain wait text appears.
        const int n = static_cast<int>(lParam & 0xFFFF);
        const int m = static_cast<int>((lParam >> 16) & 0xFFFF);
        if (n != 0 || m != 0)
            message = QString::fromUtf8(formatPrintfArgs(LoadString(kIdsSyncProgress).toUtf8().constData(), n + 1, m));
        else
            message = LoadString(kIdsSyncWait);
        // Only real progress is remembered, not the locked file's notice, so the text can return
        // once the file is free.
        m_syncProgressText = message;
    }
    if (auto* label = qobject_cast<QLabel*>(text)) label->setText(message);
    text->show();
    return 0;
}

void CRuruZidAVPropertyPage1::OnViewPreviousResults() {
    m_bViewPreviousResults = true;
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet) return;
    // Set before the page changes, so the results page can already find it when it is activated.
    // That page is looked up by its template id, which does not depend on its place in the sheet.
    sheet->SetViewPreviousResults(true);
    for (int i = 0; i < sheet->GetPageCount(); ++i)
        if (sheet->GetPage(i)->GetTemplateId() == kResultsPageTemplate) sheet->SetActivePage(i);
}

// Returns 0 to go on and -1 to stay on the page.
LRESULT CRuruZidAVPropertyPage1::OnWizardNext() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet) {
        WriteLog(GetAppLog(), LOG_ERROR, "pSheet == NULL");
        return -1;
    }
    if (sheet->IsSyncRunning()) {
        const int answer = ZltMessageBox(hwnd(), LoadString(kIdsFinishSync), LoadString(kIdsCaption),
                                         MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | kMbTopmost);
        // Only a plain No gives up the copy and goes on; any other answer stays.
        if (answer != IDNO) return -1;  // stay; the copy goes on
        sheet->StopSyncThread();
        GetDlgItem(IDC_SYNC_TEXT)->hide();
    }
    // Clears the choice an earlier click on the view button may have left, as Next takes the
    // ordinary way through the wizard.
    m_bViewPreviousResults = false;
    sheet->SetViewPreviousResults(false);
    return 0;
}

void CRuruZidAVPropertyPage1::StopReader() { StopAndJoinWorker(m_reader, "The page-1 reader", kReaderJoinLimitMs); }

// Worker results enter the page here as messages. The payload belongs to this call and is
// destroyed on return unless moved to the base, so OnSyncProgress has to use the file name before
// it returns and must not keep the pointer.
LRESULT CRuruZidAVPropertyPage1::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam,
                                            std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case WM_P1_DEVICE_DATA:
            return OnDeviceData(wParam);
        case WM_SYNCDB_PROGRESS:
            return OnSyncProgress(wParam, lParam, payloadValue<QString>(payload));
        default:
            return ConfigPage::WindowProc(msg, wParam, lParam, std::move(payload));
    }
}

}  // namespace quazle
