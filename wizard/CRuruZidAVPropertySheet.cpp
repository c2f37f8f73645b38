#include "wizard/CRuruZidAVPropertySheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "procedure/CFCFVRunQZThread.h"
#include "procedure/CFCFVSyncDB.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr unsigned kIdsBrand = 64170;
constexpr unsigned kIdsBrandLater = 64171;
constexpr unsigned kIdsPageTexts[5] = {64173, 64174, 64175, 64176, 64177};
constexpr unsigned kIdsRetryPrompt = 64259;
constexpr unsigned kIdsNotAvailable = 64075;
constexpr unsigned kIdsQuazleCaption = 132;
// How long the sheet waits for the result-log copy to end before it goes.
constexpr int kJoinLimitMs = 10000;

// The caption string ends in a dash for the device the wizard tests: its tag follows, or without one the dash goes.
QString sheetCaption(QString caption, const QString& tag) {
    caption = caption.trimmed();
    if (!caption.endsWith(QLatin1Char('-'))) return caption;
    if (!tag.trimmed().isEmpty()) return caption + QLatin1Char(' ') + tag.trimmed();
    caption.chop(1);
    return caption.trimmed();
}

CRuruZidAVPropertySheet::RetryPromptFactory& retryPromptFactory() {
    static CRuruZidAVPropertySheet::RetryPromptFactory factory;
    return factory;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// the retry prompt through the prompt service

int PromptServiceConnRetry::DoModal() {
    m_showing = true;
    m_closed = false;
    const int answer = showPrompt(LoadString(kIdsRetryPrompt), QStringLiteral("Information Message"),
                                  MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND, m_owner);
    m_showing = false;
    // Closed because the device answered again: the answer is stale and is not stored.
    if (m_closed) return IDCANCEL;
    IAppContext::instance().ConnectionRetryState().store(answer == IDNO ? RETRY_STATE_CLOSE : RETRY_STATE_RETRY);
    return answer;
}

void PromptServiceConnRetry::Close() {
    if (!m_showing) return;
    m_closed = true;
    // The box the service shows is the modal window in front; it is answered away without a choice.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box && box->text() == LoadString(kIdsRetryPrompt))
        box->done(QMessageBox::Cancel);
}

// ---------------------------------------------------------------------------------------------------------------

CRuruZidAVPropertySheet::CRuruZidAVPropertySheet(unsigned captionId, QWidget* parent, int selectPage)
    : ZltPropertySheet(sheetCaption(LoadString(captionId), IAppContext::instance().GetKrvTag()), parent, selectPage),
      m_page3(),
      m_page4() {
    const QString brand = LoadString(IAppContext::instance().IsQuazlemark() ? kIdsBrandLater : kIdsBrand);
    for (int i = 0; i < 5; ++i) m_tabTitles[i] = QStringLiteral("%1 %2").arg(brand, LoadString(kIdsPageTexts[i]));
    ZltPropertyPage* pages[] = {&m_page1, &m_page2, &m_page3, &m_page4, &m_page5};
    for (int i = 0; i < 5; ++i) {
        pages[i]->PageFlags() |= PSP_USETITLE;
        pages[i]->SetTitle(m_tabTitles[i]);
        AddPage(pages[i]);
    }
    m_page2Present = true;
    m_page2Index = 1;
    m_page3Present = true;
    m_page3Index = 2;
    SheetFlags() |= PSH_WIZARD;
    WriteLog(GetAppLog(), LOG_DEBUG, "inside CRuruZidAVPropertySheet CONSTRUCTOR1");
}

CRuruZidAVPropertySheet::~CRuruZidAVPropertySheet() {
    // No message reaches the sheet any more: a copy that still reports gets no answer and is not waited on.
    UnregisterWindow();
    // Nor to the pages: the request thread's question and data for them end here, before their groups go.
    for (int i = 0; i < GetPageCount(); ++i) {
        GetPage(i)->OnPageDestroy();
        GetPage(i)->UnregisterWindow();
    }
    for (ConfigPage* page :
         {static_cast<ConfigPage*>(&m_page1), static_cast<ConfigPage*>(&m_page2), static_cast<ConfigPage*>(&m_page3),
          static_cast<ConfigPage*>(&m_page4), static_cast<ConfigPage*>(&m_page5)})
        page->DeactivateGroupItems();
    m_retryPrompt.reset();
    // The workers that write into the sheet end before its values go.
    m_page1.StopReader();
    m_page3.StopRunThread();
    JoinSyncThread();
    m_viewPreviousResults = false;
    // The pages are members: they leave the sheet before they are destroyed.
    while (GetPageCount() > 0) RemovePage(0);
}

void CRuruZidAVPropertySheet::SetRetryPromptFactory(RetryPromptFactory factory) {
    retryPromptFactory() = std::move(factory);
}

QString CRuruZidAVPropertySheet::GetTabTitle(int page) const {
    return page >= 0 && page < 5 ? m_tabTitles[page] : QString();
}

bool CRuruZidAVPropertySheet::OnInitDialog() {
    WriteLog(GetAppLog(), LOG_DEBUG, "inside CRuruZidAVPropertySheet::OnInitDialog");
    setWindowIcon(QApplication::windowIcon());
    WriteLog(GetAppLog(), LOG_DEBUG, "Calling ZltPropertySheet::OnInitDialog");
    return ZltPropertySheet::OnInitDialog();
}

// --- device values ---

void CRuruZidAVPropertySheet::SetDeviceConfiguration(const SheetDeviceConfig& config) {
    std::lock_guard lock(m_valuesLock);
    m_device = config;
    m_haveDevice = true;
}

bool CRuruZidAVPropertySheet::HasDeviceConfiguration() const {
    std::lock_guard lock(m_valuesLock);
    return m_haveDevice;
}

bool CRuruZidAVPropertySheet::IsTestNotStored() const {
    const CFCFVRunQZThread* run = m_page3.GetRunThread();
    return !m_viewPreviousResults && run && run->IsStoreFailed();
}

QString CRuruZidAVPropertySheet::StoredWithoutLogText() const {
    const CFCFVRunQZThread* run = m_page3.GetRunThread();
    if (m_viewPreviousResults || !run || run->IsStoreFailed()) return {};
    return run->GetStoredWithoutLogText();
}

SheetDeviceConfig CRuruZidAVPropertySheet::GetDeviceConfiguration() const {
    std::lock_guard lock(m_valuesLock);
    return m_device;
}

QString CRuruZidAVPropertySheet::GetTransmitterTag() {
    if (IAppContext::instance().getProtocol() == PROTOCOL_FF) return m_page1.GetTransmitterTag();
    std::lock_guard lock(m_valuesLock);
    return m_device.transmitterTag.value_or(QString());
}

void CRuruZidAVPropertySheet::SetFieldbusTag(const QString& tag) {
    std::lock_guard lock(m_valuesLock);
    m_fieldbusTag = tag;
}

QString CRuruZidAVPropertySheet::GetTransmitterModel() const {
    std::lock_guard lock(m_valuesLock);
    return m_transmitterModel;
}

void CRuruZidAVPropertySheet::SetTransmitterModel(const QString& model) {
    std::lock_guard lock(m_valuesLock);
    m_transmitterModel = model;
}

#define ZLT_SHEET_DEVICE_GETTER(type, name, member) \
    type CRuruZidAVPropertySheet::name() const {    \
        std::lock_guard lock(m_valuesLock);         \
        return m_device.member;                     \
    }
ZLT_SHEET_DEVICE_GETTER(QString, GetHartDeviceId, hartDeviceId)
ZLT_SHEET_DEVICE_GETTER(QString, GetTransmitterSerialNumber, transmitterSerialNumber)
ZLT_SHEET_DEVICE_GETTER(QString, GetSensorSerialNumber, sensorSerialNumber)
ZLT_SHEET_DEVICE_GETTER(QString, GetSensorModel, sensorModel)
ZLT_SHEET_DEVICE_GETTER(QString, GetFlowDamping, flowDamping)
ZLT_SHEET_DEVICE_GETTER(QString, GetFlowCal, flowCal)
ZLT_SHEET_DEVICE_GETTER(QString, GetMassFactor, massFactor)
ZLT_SHEET_DEVICE_GETTER(QString, GetDensityFactor, densityFactor)
ZLT_SHEET_DEVICE_GETTER(QString, GetVolumeFactor, volumeFactor)
ZLT_SHEET_DEVICE_GETTER(QString, GetDensityDamping, densityDamping)
ZLT_SHEET_DEVICE_GETTER(QString, GetK1, k1)
ZLT_SHEET_DEVICE_GETTER(QString, GetK2, k2)
ZLT_SHEET_DEVICE_GETTER(QString, GetD1, d1)
ZLT_SHEET_DEVICE_GETTER(QString, GetD2, d2)
ZLT_SHEET_DEVICE_GETTER(QString, GetCurrentZero, currentZero)
ZLT_SHEET_DEVICE_GETTER(QString, GetFactoryZero, factoryZero)
ZLT_SHEET_DEVICE_GETTER(float, GetFD, fd)
ZLT_SHEET_DEVICE_GETTER(float, GetDensityTempCoeff, densityTempCoeff)
ZLT_SHEET_DEVICE_GETTER(float, GetFlowPressureFactor, flowPressureFactor)
ZLT_SHEET_DEVICE_GETTER(float, GetDensityPressureFactor, densityPressureFactor)
ZLT_SHEET_DEVICE_GETTER(bool, IsFactoryZeroAvailable, factoryZeroAvailable)
#undef ZLT_SHEET_DEVICE_GETTER

// --- page 2's texts ---

void CRuruZidAVPropertySheet::SetTestDefinition(const TestDefinitionTexts& texts) {
    std::lock_guard lock(m_valuesLock);
    m_testDefinition = texts;
}

#define ZLT_SHEET_TEXT_GETTER(name, member)         \
    QString CRuruZidAVPropertySheet::name() const { \
        std::lock_guard lock(m_valuesLock);         \
        return m_testDefinition.member;             \
    }
ZLT_SHEET_TEXT_GETTER(GetInstrumentOwner, instrumentOwner)
ZLT_SHEET_TEXT_GETTER(GetCompanyName, companyName)
ZLT_SHEET_TEXT_GETTER(GetContactName, contactName)
ZLT_SHEET_TEXT_GETTER(GetTelephone, telephone)
ZLT_SHEET_TEXT_GETTER(GetTestNote, testNote)
ZLT_SHEET_TEXT_GETTER(GetTestName, testName)
#undef ZLT_SHEET_TEXT_GETTER

// --- run results ---

RunQZSheetInputs CRuruZidAVPropertySheet::GetRunInputs() const {
    RunQZSheetInputs in;
    const bool ff = IAppContext::instance().getProtocol() == PROTOCOL_FF;
    std::lock_guard lock(m_valuesLock);
    in.device = m_device;
    // Fieldbus devices have no tag item: the test stores the tag page 1 showed (the newest stored test's, else
    // "NOT AVAILABLE"), so the record, its report and the page agree.
    in.transmitterTag =
        ff ? m_fieldbusTag.value_or(LoadString(kIdsNotAvailable)) : m_device.transmitterTag.value_or(QString());
    in.transmitterModel = m_transmitterModel;
    in.instrumentOwner = m_testDefinition.instrumentOwner;
    in.companyName = m_testDefinition.companyName;
    in.contactName = m_testDefinition.contactName;
    in.telephone = m_testDefinition.telephone;
    in.testNote = m_testDefinition.testNote;
    in.testName = m_testDefinition.testName;
    // Page 3's choices are atomics of the page: safe to read here on the run thread.
    in.outputBehavior = m_page3.GetOutputBehavior();
    in.outputStateCode = m_page3.GetOutputStateCode();
    in.configurationChanged = m_page3.IsConfigurationChanged();
    in.zeroChanged = m_page3.IsZeroChanged();
    return in;
}

#define ZLT_SHEET_RESULT(setter, getter, member)      \
    void CRuruZidAVPropertySheet::setter(int value) { \
        std::lock_guard lock(m_valuesLock);           \
        member = value;                               \
    }                                                 \
    int CRuruZidAVPropertySheet::getter() const {     \
        std::lock_guard lock(m_valuesLock);           \
        return member;                                \
    }
ZLT_SHEET_RESULT(SetTestPassed, IsTestPassed, m_testPassed)
ZLT_SHEET_RESULT(SetAbortCode, GetAbortCode, m_abortCode)
ZLT_SHEET_RESULT(SetAbortState, GetAbortState, m_abortState)
ZLT_SHEET_RESULT(SetFCFVCounter, GetFCFVCounter, m_testCounter)
ZLT_SHEET_RESULT(SetRunNumber, GetRunNumber, m_runNumber)
#undef ZLT_SHEET_RESULT

int CRuruZidAVPropertySheet::GetCharSetForLanguage(LANGID language) {
    int charSet = 0;
    if (language == 1041) charSet = 128;
    if (language == 2052) charSet = 134;
    WriteLog(GetAppLog(), LOG_DEBUG, " CharSet = %ld ", long(charSet));
    return charSet;
}

// --- the result-log copy ---

bool CRuruZidAVPropertySheet::SyncEnded() const { return m_syncDone || (m_syncControl && m_syncControl->IsFinished()); }

bool CRuruZidAVPropertySheet::StartSyncThread() {
    if (SyncEnded()) return false;
    if (m_syncStarted) return true;
    auto sync = std::make_unique<CFCFVSyncDB>();
    sync->SetHartDeviceId(GetHartDeviceId());
    sync->SetSensorSerialNumber(GetSensorSerialNumber());
    sync->SetOwnerWindow(hwnd());
    sync->SetAutoDelete(true);
    sync->SetComFlag(true);
    std::shared_ptr<SyncDBControl> control = sync->GetControl();
    if (!sync->Start()) return false;  // nothing runs; the object is freed here
    sync.release();                    // the thread frees itself; the sheet keeps only the shared control
    m_syncControl = std::move(control);
    m_syncStarted = true;
    return true;
}

bool CRuruZidAVPropertySheet::StopSyncThread() {
    if (!IsSyncRunning()) return false;
    m_syncControl->RequestStop();
    return true;
}

void CRuruZidAVPropertySheet::JoinSyncThread() {
    if (!m_syncControl) return;
    m_syncControl->RequestStop();
    QElapsedTimer timer;
    timer.start();
    // A copy may wait for an answer on this thread (a message box): keep answering while waiting.
    while (!m_syncControl->IsFinished() && timer.elapsed() < kJoinLimitMs) {
        PumpWaitingMessages();
        QThread::msleep(2);
    }
    if (!m_syncControl->IsFinished())
        WriteLog(GetAppLog(), LOG_ERROR, "The result-log copy did not end before the wizard closed");
}

// --- messages ---

LRESULT CRuruZidAVPropertySheet::OnSyncDBProgress(WPARAM wParam, LPARAM lParam,
                                                  std::unique_ptr<MessagePayload> payload) {
    const bool doneBefore = m_syncDone;
    if (wParam == SYNCDB_FINISHED) m_syncDone = true;
    // The exit notice of a copy that never finished: the page must stop asking the user to wait for it.
    if (!doneBefore && wParam == SYNCDB_PROGRESS && lParam == 0 && m_syncControl && m_syncControl->IsFinished())
        wParam = SYNCDB_ENDED;
    // The finishing message is still passed on; anything after it is not.
    if (!doneBefore)
        if (ZltPropertyPage* page = GetActivePage())
            SendMessage(page->hwnd(), WM_SYNCDB_PROGRESS, wParam, lParam, std::move(payload));
    return 0;
}

LRESULT CRuruZidAVPropertySheet::OnReadFailureWarning(WPARAM wParam, LPARAM lParam) {
    if (ZltPropertyPage* page = GetActivePage()) PostMessage(page->hwnd(), WM_READ_FAILURE_WARNING, wParam, lParam);
    return 1;
}

LRESULT CRuruZidAVPropertySheet::OnConnRetryPrompt(WPARAM wParam) {
    if (wParam == CONN_RETRY_PROMPT_SHOW) {
        if (m_retryPromptShown) return 1;  // already in front, answered once for all callers
        if (!m_retryPrompt) {
            auto& factory = retryPromptFactory();
            m_retryPrompt = factory ? factory(hwnd()) : std::make_unique<PromptServiceConnRetry>(hwnd());
            if (!m_retryPrompt) return 1;
            ++m_retryPromptsCreated;
        }
        m_retryPromptShown = true;
        m_retryPrompt->DoModal();
        m_retryPromptShown = false;
    } else if (wParam == CONN_RETRY_PROMPT_CLOSE) {
        // The device answers again: the prompt goes without storing a choice.
        if (m_retryPrompt && m_retryPromptShown) m_retryPrompt->Close();
    }
    return 1;
}

LRESULT CRuruZidAVPropertySheet::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam,
                                            std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case WM_SYNCDB_PROGRESS:
            return OnSyncDBProgress(wParam, lParam, std::move(payload));
        case WM_READ_FAILURE_WARNING:
            return OnReadFailureWarning(wParam, lParam);
        case WM_CONN_RETRY_PROMPT:
            return OnConnRetryPrompt(wParam);
        default:
            return ZltPropertySheet::WindowProc(msg, wParam, lParam, std::move(payload));
    }
}

bool CRuruZidAVPropertySheet::ConfirmEscape() {
    // The Cancel button on this page discards as its note says; Esc may be a slip, so it asks first. A sheet that
    // closes because the host is gone asks nothing.
    if (GetActivePage() != &m_page5 || !m_page5.HasUnsavedReport() ||
        IAppContext::instance().ConnectionRetryState().load() == RETRY_STATE_CLOSE)
        return true;
    const int answer = ZltMessageBox(hwnd(),
                                     QStringLiteral("The report of this test has not been saved. Close the wizard "
                                                    "without saving it?"),
                                     LoadString(kIdsQuazleCaption), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    return answer == IDYES;
}

}  // namespace quazle
