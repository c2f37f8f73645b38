#include "wizard/CRuruZidAVPropertyPage3.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/PrintfFormat.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "database/Recordsets.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Prompts.h"
#include "platform/ServerLink.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "procedure/CFCFVRunQZThread.h"
#include "wizard/CFcfvDetailsMsg.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/LoadFormatted.h"
#include "wizard/QuazleResources.h"
#include "wizard/WinModelessMessage.h"
#include "wizard/WizardWorkers.h"
#include "wizard/ZltPropertySheetServices.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr unsigned kIdsCaption = 127;
constexpr unsigned kIdsIntro = 129;
constexpr unsigned kIdsStart = 130;
constexpr unsigned kIdsAbort = 131;
constexpr unsigned kIdsPassed = 133;
constexpr unsigned kIdsFailed = 134;
constexpr unsigned kIdsRerun = 135;
constexpr unsigned kIdsHoldLastQuestion = 136;
constexpr unsigned kIdsHoldFaultQuestion = 137;
constexpr unsigned kIdsUnknownAbort = 139;
constexpr unsigned kIdsCfgDetailsCaption = 140;
constexpr unsigned kIdsZeroDetailsCaption = 141;
constexpr unsigned kIdsZeroLine = 142;
constexpr unsigned kIdsMicroSeconds = 143;
constexpr unsigned kIdsCurrentZero = 144;
constexpr unsigned kIdsFactoryZero = 145;
constexpr unsigned kIdsPreviousZero = 146;
constexpr unsigned kIdsCfgLine = 147;
constexpr unsigned kIdsCfgTextLine = 151;
constexpr unsigned kIdsCfgChanged = 167;
constexpr unsigned kIdsCfgUnchanged = 168;
constexpr unsigned kIdsZeroChanged = 169;
constexpr unsigned kIdsZeroUnchanged = 170;
constexpr unsigned kIdsCfgHeading = 171;
constexpr unsigned kIdsCloseAborts = 172;
constexpr unsigned kIdsNotStarted = 206;
constexpr unsigned kIdsHoldLastNote = 207;
constexpr unsigned kIdsHoldFaultNote = 208;
constexpr unsigned kIdsAborted = 232;
constexpr unsigned kIdsOosQuestion = 235;
constexpr unsigned kIdsDensityUnitFF = 238;
constexpr unsigned kIdsNoteContinue = 242;
constexpr unsigned kIdsNoteFaultShort = 243;
constexpr unsigned kIdsNoteFaultLong = 244;
constexpr unsigned kIdsNoteLastShort = 245;
constexpr unsigned kIdsNoteLastLong = 246;
constexpr unsigned kIdsHoldFaultQuestionLater = 247;
constexpr unsigned kIdsHoldLastQuestionLater = 248;
constexpr unsigned kIdsSaving = 250;
constexpr unsigned kIdsRecommendation = 266;
constexpr unsigned kIdsAbortedHeading = 267;
constexpr unsigned kIdsReason = 268;
constexpr unsigned kIdsAbortedPicture = 269;
constexpr unsigned kIdsDensityUnitHart = 160;
constexpr unsigned kIdsCounter = 64164;
constexpr unsigned kIdsRunCounter = 64201;
constexpr unsigned kIdsBrand = 64170;
constexpr unsigned kIdsBrandLater = 64171;
constexpr unsigned kIdsFFCloseQuestion = 64242;
constexpr unsigned kIdsCoreProcessor = 64253;
constexpr int kIconPassed = 133;
constexpr int kIconUnknown = 134;
constexpr int kAbortStateCompleted = 16;
constexpr int kOutOfServiceBit = 0x80;
constexpr std::uint32_t kMbUserIcon = 0x80;
constexpr std::uint32_t kMbTopmost = 0x40000;
// Identifiers of the configuration-change audit events.
constexpr const char* kAuditConfigGroupId = "2EE22080-B98C-11d4-9886-00C04F0C7EC6";
constexpr const char* kAuditConfigCategoryId = "82A7A794-91C7-11d5-A5B6-006008AF8E7D";

float toFloat(const QString& text) {
    double value = 0.0;
    return ParseUserNumber(text, &value) ? static_cast<float>(value) : 0.0f;
}

void audit(const char* group, const char* category, const QString& text) {
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(group), QString::fromLatin1(category), text);
}

// The details text as one audit line: line ends become blanks.
QString flattened(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.remove(u'\n');
    return text;
}
}  // namespace

CRuruZidAVPropertyPage3::CRuruZidAVPropertyPage3()
    : ConfigPage(
          kTemplateId, 127, [this]() -> ZltGroup* { return m_pGroup.GetGroup(); }, 128) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel());
    auto* intro = AddControl(IDC_INTRO, new QLabel(this));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* definition = new QGridLayout;
    layout->addLayout(definition);
    definition->addWidget(new QLabel(QStringLiteral("Test Name"), this), 0, 0);
    definition->addWidget(AddControl(IDC_TEST_NAME, new QLineEdit(this)), 0, 1);
    definition->addWidget(new QLabel(QStringLiteral("Note"), this), 1, 0);
    definition->addWidget(AddControl(IDC_TEST_NOTE, new QLineEdit(this)), 1, 1);
    for (int id : {IDC_TEST_NAME, IDC_TEST_NOTE}) static_cast<QLineEdit*>(GetDlgItem(id))->setReadOnly(true);

    auto* indicators = new QGridLayout;
    layout->addLayout(indicators);
    const struct {
        int icon, text, details;
    } rows[] = {{IDC_CONFIG_ICON, IDC_CONFIG_TEXT, IDC_CONFIG_DETAILS},
                {IDC_ZERO_ICON, IDC_ZERO_TEXT, IDC_ZERO_DETAILS}};
    int row = 0;
    for (const auto& r : rows) {
        indicators->addWidget(AddControl(r.icon, new QLabel(this)), row, 0);
        indicators->addWidget(AddControl(r.text, new QLabel(this)), row, 1);
        auto* details = AddControl(r.details, new QPushButton(QStringLiteral("Details..."), this));
        details->setEnabled(false);
        const int id = r.details;
        connect(details, &QPushButton::clicked, this, [this, id] { OnDetails(id); });
        indicators->addWidget(details, row, 2);
        ++row;
    }

    m_continueMeasuring =
        AddControl(IDC_CONTINUE_MEASURING, new QRadioButton(QStringLiteral("Continue Measuring"), this));
    m_holdLastValue =
        AddControl(IDC_HOLD_LAST_VALUE, new QRadioButton(QStringLiteral("Outputs Held at Last Measured Value"), this));
    m_holdAtFault = AddControl(IDC_HOLD_AT_FAULT, new QRadioButton(QStringLiteral("Outputs Held at Fault"), this));
    for (QRadioButton* radio : {m_continueMeasuring, m_holdLastValue, m_holdAtFault}) {
        layout->addWidget(radio);
        const int id = GetDlgCtrlID(radio);
        connect(radio, &QRadioButton::clicked, this, [this, id] { OnOutputChoice(id); });
    }
    auto* note = new QHBoxLayout;
    AddControl(IDC_NOTE_ICON_FRAME, new QLabel(this))->hide();
    note->addWidget(AddControl(IDC_NOTE_ICON, new QLabel(this)));
    auto* noteText = AddControl(IDC_NOTE_TEXT, new QLabel(this));
    noteText->setWordWrap(true);
    note->addWidget(noteText, 1);
    layout->addLayout(note);

    auto* counter = new QHBoxLayout;
    counter->addWidget(AddControl(IDC_COUNTER_LABEL, new QLabel(this)));
    for (int id : {IDC_TEST_COUNTER, IDC_RUN_COUNTER}) {
        auto* edit = AddControl(id, new QLineEdit(this));
        edit->setReadOnly(true);
        counter->addWidget(edit);
    }
    counter->addStretch(1);
    layout->addLayout(counter);

    auto* run = new QHBoxLayout;
    m_startAbort = AddControl(IDC_START_ABORT, new QPushButton(this));
    connect(m_startAbort, &QPushButton::clicked, this, [this] { OnBnClickedButtonStartAbort(); });
    m_startAbort->installEventFilter(this);
    m_progress = AddControl(IDC_PROGRESS, new QProgressBar(this));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    auto* value = AddControl(IDC_PROGRESS_VALUE, new QLineEdit(this));
    value->setReadOnly(true);
    value->setMaximumWidth(48);
    run->addWidget(m_startAbort);
    run->addWidget(m_progress, 1);
    run->addWidget(value);
    run->addWidget(AddControl(IDC_PROGRESS_PERCENT, new QLabel(QStringLiteral("%"), this)));
    layout->addLayout(run);
    m_progressStatus = AddControl(IDC_PROGRESS_STATUS, new QLabel(this));
    m_progressStatus->setWordWrap(true);
    layout->addWidget(m_progressStatus);
    layout->addStretch(1);
    ShowControls(false, {IDC_PROGRESS_VALUE, IDC_PROGRESS_PERCENT});
    InitClientGroup();
}

CRuruZidAVPropertyPage3::~CRuruZidAVPropertyPage3() {
    OnPageDestroy();
    UnregisterWindow();
    StopRunThread();
}

CRuruZidAVPropertySheet* CRuruZidAVPropertyPage3::Sheet() const {
    return dynamic_cast<CRuruZidAVPropertySheet*>(GetSheet());
}

bool CRuruZidAVPropertyPage3::LaterGeneration() const { return m_bLaterGeneration; }

bool CRuruZidAVPropertyPage3::FieldbusContinueMeasuring() const {
    return IAppContext::instance().getProtocol() == PROTOCOL_FF && m_continueMeasuring->isChecked();
}

void CRuruZidAVPropertyPage3::DoDataExchange(bool save, bool& ok) {
    ConfigPage::DoDataExchange(save, ok);
    const std::pair<int, QString*> bound[] = {{IDC_TEST_NAME, &m_strTestName}, {IDC_TEST_NOTE, &m_strTestNote}};
    for (const auto& [id, member] : bound) {
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        if (!edit) continue;
        if (save)
            *member = edit->text();
        else
            edit->setText(*member);
    }
}

void CRuruZidAVPropertyPage3::SetIcon(int id, Icon icon) {
    auto* label = qobject_cast<QLabel*>(GetDlgItem(id));
    if (!label) return;
    m_icons.insert(id, icon);
    QIcon picture;
    switch (icon) {
        case Icon::Passed:
            picture = ResourceIcon(kIconPassed);
            break;
        case Icon::Unknown:
            picture = ResourceIcon(kIconUnknown);
            break;
        case Icon::Changed:
            picture = style()->standardIcon(QStyle::SP_MessageBoxWarning);
            break;
        case Icon::Hand:
            picture = style()->standardIcon(QStyle::SP_MessageBoxCritical);
            break;
        case Icon::None:
            break;
    }
    label->setPixmap(picture.isNull() ? QPixmap() : picture.pixmap(24, 24));
}

CRuruZidAVPropertyPage3::Icon CRuruZidAVPropertyPage3::GetIndicator(int id) const {
    return m_icons.value(id, Icon::None);
}

bool CRuruZidAVPropertyPage3::OnInitDialog() {
    WriteLog(GetAppLog(), LOG_DEBUG, "P3 OnInitDialog");
    ConfigPage::OnInitDialog();
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet) return false;
    // The wizard's window becoming active again reads the counter again.
    sheet->installEventFilter(this);
    m_bLaterGeneration = IAppContext::instance().IsQuazlemark();

    m_run = std::make_unique<CFCFVRunQZThread>(sheet);
    m_run->SetOwnerWindow(hwnd());
    m_run->SetComFlag(true);
    if (!m_run->Start()) {
        WriteLog(GetAppLog(), LOG_ERROR, "P3: the run thread could not be started");
        m_run.reset();
    }

    m_strCaption = LoadString(kIdsCaption);
    m_progress->setValue(0);
    SetIcon(IDC_CONFIG_ICON, Icon::Unknown);
    SetIcon(IDC_ZERO_ICON, Icon::Unknown);
    const QString brand = LoadString(m_bLaterGeneration ? kIdsBrandLater : kIdsBrand);
    static_cast<QLabel*>(GetDlgItem(IDC_INTRO))->setText(LoadFormatted(kIdsIntro, {brand}));
    static_cast<QLabel*>(GetDlgItem(IDC_COUNTER_LABEL))
        ->setText(LoadString(m_bLaterGeneration ? kIdsRunCounter : kIdsCounter));
    if (m_bLaterGeneration) {
        m_continueMeasuring->setChecked(true);
        OnOutputChoice(IDC_CONTINUE_MEASURING);
    } else {
        m_continueMeasuring->hide();
        m_holdLastValue->setChecked(true);
        OnOutputChoice(IDC_HOLD_LAST_VALUE);
    }
    ShowControls(!m_bLaterGeneration, {IDC_TEST_COUNTER});
    ShowControls(m_bLaterGeneration, {IDC_RUN_COUNTER});
    ResetStartControls();
    sheet->SetWizardButtons(PSWIZB_BACK);
    QFont notice;
    notice.setPixelSize(13);
    NoticeLabel()->setFont(notice);
    reserveStatusRoom(NoticeLabel(), 2);
    return true;
}

bool CRuruZidAVPropertyPage3::OnSetActive() {
    WriteLog(GetAppLog(), LOG_DEBUG, "P3 OnSetActive");
    const bool result = ConfigPage::OnSetActive();
    IWizardApp::instance().DoWaitCursor(1);
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (sheet) {
        m_strTestName = sheet->GetTestName();
        m_strTestNote = sheet->GetTestNote();
        m_strTransmitterModel = sheet->GetTransmitterModel();
        m_strTransmitterSerial = sheet->GetTransmitterSerialNumber();
        m_strHartDeviceId = sheet->GetHartDeviceId();
        m_strSensorModel = sheet->GetSensorModel();
        m_strSensorSerial = sheet->GetSensorSerialNumber();
        m_strFlowCal = sheet->GetFlowCal();
        m_fFlowDamping = toFloat(sheet->GetFlowDamping());
        m_fMassFactor = toFloat(sheet->GetMassFactor());
        m_fDensityFactor = toFloat(sheet->GetDensityFactor());
        m_fVolumeFactor = toFloat(sheet->GetVolumeFactor());
        m_fDensityDamping = toFloat(sheet->GetDensityDamping());
        m_fK1 = toFloat(sheet->GetK1());
        m_fK2 = toFloat(sheet->GetK2());
        m_fD1 = toFloat(sheet->GetD1());
        m_fD2 = toFloat(sheet->GetD2());
        m_fCurrentZero = toFloat(sheet->GetCurrentZero());
        m_fFactoryZero = toFloat(sheet->GetFactoryZero());
        m_fFD = sheet->GetFD();
        m_fDensityTempCoeff = sheet->GetDensityTempCoeff();
        m_fFlowPressureFactor = sheet->GetFlowPressureFactor();
        m_fDensityPressureFactor = sheet->GetDensityPressureFactor();
        LoadPreviousTest();
        UpdateData(false);
        SetConfigurationChangeStatus();
        const bool next = m_nStatus == kStatusPassed || (m_nStatus == kStatusFinished && m_bLaterGeneration);
        sheet->SetWizardButtons(next ? PSWIZB_BACK | PSWIZB_NEXT : unsigned(PSWIZB_BACK));
    }
    WaitForReadyThenReadCounter();
    return result;
}

void CRuruZidAVPropertyPage3::LoadPreviousTest() {
    m_bPreviousTest = false;
    IAppContext& app = IAppContext::instance();
    CFcfvDBIF* db = app.GetDatabase();
    // Runs copied from the device's own result log hold no configuration: the comparison skips them.
    CqlkpTestResultsSI* rs =
        db ? db->GetPreviousTest_SI(m_strHartDeviceId, m_strSensorSerial, m_bLaterGeneration ? 1 : 0) : nullptr;
    if (!rs || !rs->IsOpen() || rs->IsEOF()) return;
    rs->MoveFirst();
    if (rs->idMassFlowUnits == -1) return;
    m_fPrevFlowDamping = static_cast<float>(rs->dfpMassFlowDamping);
    m_strPrevFlowCal = rs->txtFlowCal;
    m_fPrevMassFactor = static_cast<float>(rs->dfpMassFactor);
    m_fPrevDensityFactor = static_cast<float>(rs->dfpDensityFactor);
    m_fPrevVolumeFactor = static_cast<float>(rs->dfpVolFactor);
    m_fPrevDensityDamping = static_cast<float>(rs->dfpDensityDamping);
    m_fPrevK1 = static_cast<float>(rs->dfpK1);
    m_fPrevK2 = static_cast<float>(rs->dfpK2);
    m_fPrevD1 = static_cast<float>(rs->dfpD1);
    m_fPrevD2 = static_cast<float>(rs->dfpD2);
    m_fPrevFD = static_cast<float>(rs->dfpFD);
    m_fPrevDensityTempCoeff = static_cast<float>(rs->dfpDensityTempCoef);
    m_fPrevCurrentZero = static_cast<float>(rs->dfpCurrentZero);
    m_fPrevFlowPressureFactor = static_cast<float>(rs->dfpPressCompFlowFactor);
    m_fPrevDensityPressureFactor = static_cast<float>(rs->dfpPressCompDensityFactor);
    m_bPreviousTest = true;
}

void CRuruZidAVPropertyPage3::SetConfigurationChangeStatus() {
    WriteLog(GetAppLog(), LOG_DEBUG, "SetConfigurationChangeStatus");
    m_strCfgChangeDetails.clear();
    m_strZeroChangeDetails.clear();
    bool configChanged = false;
    bool zeroChanged = false;
    if (m_bPreviousTest) {
        const QString us = LoadString(kIdsMicroSeconds);
        const auto zeroLine = [&](unsigned label, float value, const char* prefix) {
            const QString line = LoadFormatted(kIdsZeroLine, {LoadString(label), double(value), us});
            m_strZeroChangeDetails += line;
            WriteLog(GetAppLog(), LOG_DEBUG, QString::fromLatin1(prefix) + line);
        };
        if (m_fCurrentZero != m_fPrevCurrentZero) {
            zeroChanged = true;
            zeroLine(kIdsCurrentZero, m_fCurrentZero, "m_strZeroChangeDetails");
        }
        if (CRuruZidAVPropertySheet* sheet = Sheet(); sheet && sheet->IsFactoryZeroAvailable())
            zeroLine(kIdsFactoryZero, m_fFactoryZero, "m_strZeroChangeDetails Fact ");
        zeroLine(kIdsPreviousZero, m_fPrevCurrentZero, "m_strZeroChangeDetails");

        const bool ff = IAppContext::instance().getProtocol() == PROTOCOL_FF;
        const QString densityUnit = LoadString(ff ? kIdsDensityUnitFF : kIdsDensityUnitHart);
        QString lines;
        const auto item = [&](unsigned label, float current, float previous, const QString& unit, const char* prefix) {
            if (current == previous) return;
            configChanged = true;
            const QString line =
                LoadFormatted(kIdsCfgLine, {LoadString(label), double(current), unit, double(previous), unit});
            lines += line;
            WriteLog(GetAppLog(), LOG_DEBUG, QString::fromLatin1(prefix) + line);
        };
        item(148, m_fFlowDamping, m_fPrevFlowDamping, LoadString(149), "m_strCfgChangeDetails  ");
        if (m_strFlowCal != m_strPrevFlowCal) {
            configChanged = true;
            const QString line =
                LoadFormatted(kIdsCfgTextLine, {LoadString(150), m_strFlowCal, QString(), m_strPrevFlowCal, QString()});
            lines += line;
            WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("m_strCfgChangeDetails Flow  ") + line);
        }
        item(152, m_fMassFactor, m_fPrevMassFactor, QString(), "m_strCfgChangeDetails1  ");
        item(153, m_fDensityFactor, m_fPrevDensityFactor, QString(), "m_strCfgChangeDetails2  ");
        item(154, m_fVolumeFactor, m_fPrevVolumeFactor, QString(), "m_strCfgChangeDetails3  ");
        // Density damping is a time in seconds, as page 1 and the report show it, not a tube period.
        item(155, m_fDensityDamping, m_fPrevDensityDamping, LoadString(149), "m_strCfgChangeDetails4  ");
        item(156, m_fK1, m_fPrevK1, us, "m_strCfgChangeDetails5  ");
        item(157, m_fK2, m_fPrevK2, us, "m_strCfgChangeDetails6  ");
        item(158, m_fD1, m_fPrevD1, densityUnit, "m_strCfgChangeDetails7  ");
        item(159, m_fD2, m_fPrevD2, densityUnit, "m_strCfgChangeDetails8  ");
        item(161, m_fFD, m_fPrevFD, QString(), "m_strCfgChangeDetails9  ");
        item(162, m_fDensityTempCoeff, m_fPrevDensityTempCoeff, QString(), "m_strCfgChangeDetails10  ");
        item(163, m_fFlowPressureFactor, m_fPrevFlowPressureFactor, LoadString(164), "m_strCfgChangeDetails11  ");
        item(165, m_fDensityPressureFactor, m_fPrevDensityPressureFactor, LoadString(166), "m_strCfgChangeDetails12 ");
        m_strCfgChangeDetails = lines;
    }
    m_bConfigChanged.store(configChanged);
    m_bZeroChanged.store(zeroChanged);

    SetIcon(IDC_CONFIG_ICON, configChanged ? Icon::Changed : Icon::Passed);
    EnableControls(configChanged, {IDC_CONFIG_DETAILS});
    const QString configText = LoadString(configChanged ? kIdsCfgChanged : kIdsCfgUnchanged);
    static_cast<QLabel*>(GetDlgItem(IDC_CONFIG_TEXT))->setText(configText);
    WriteLog(GetAppLog(), LOG_DEBUG, configText);
    SetIcon(IDC_ZERO_ICON, zeroChanged ? Icon::Changed : Icon::Passed);
    EnableControls(zeroChanged, {IDC_ZERO_DETAILS});
    const QString zeroText = LoadString(zeroChanged ? kIdsZeroChanged : kIdsZeroUnchanged);
    static_cast<QLabel*>(GetDlgItem(IDC_ZERO_TEXT))->setText(zeroText);
    WriteLog(GetAppLog(), LOG_DEBUG, zeroText);

    if (configChanged) {
        audit(kAuditConfigGroupId, kAuditConfigCategoryId, flattened(m_strCfgChangeDetails));
        m_strCfgChangeDetails = LoadString(kIdsCfgHeading) + m_strCfgChangeDetails;
    }
    if (zeroChanged) audit(kAuditConfigGroupId, kAuditConfigCategoryId, flattened(m_strZeroChangeDetails));
}

void CRuruZidAVPropertyPage3::OnOutputChoice(int radioId) {
    ZltTransmitter* transmitter = IAppContext::instance().GetConnectedTransmitter();
    bool shortTest = transmitter && transmitter->IsQuazleSupported();
    if (transmitter && (transmitter->GetDeviceType() == DEVTYPE_ENHANCED_CORE ||
                        transmitter->GetCoreProcessorType() == CP_TYPE_ENHANCED))
        shortTest = transmitter->HasEnhancedCoreAbove35();
    unsigned note = kIdsNoteContinue;
    Icon icon = Icon::Passed;
    if (radioId == IDC_HOLD_LAST_VALUE) {
        note = shortTest ? kIdsNoteLastShort : kIdsNoteLastLong;
        icon = Icon::Changed;
    } else if (radioId == IDC_HOLD_AT_FAULT) {
        note = shortTest ? kIdsNoteFaultShort : kIdsNoteFaultLong;
        icon = Icon::Changed;
    }
    SetIcon(IDC_NOTE_ICON, icon);
    static_cast<QLabel*>(GetDlgItem(IDC_NOTE_TEXT))->setText(LoadString(note));
}

void CRuruZidAVPropertyPage3::OnDetails(int buttonId) {
    const bool config = buttonId == IDC_CONFIG_DETAILS;
    CFcfvDetailsMsg details(config ? m_strCfgChangeDetails : m_strZeroChangeDetails,
                            LoadString(config ? kIdsCfgDetailsCaption : kIdsZeroDetailsCaption), this);
    details.DoModal();
}

QString CRuruZidAVPropertyPage3::GetProgressStatus() const { return m_progressStatus->text(); }

int CRuruZidAVPropertyPage3::GetShownProgress() const { return m_progress->value(); }

void CRuruZidAVPropertyPage3::SetProgressStatus(const QString& text) {
    m_progressStatus->setText(text);
    if (!text.isEmpty()) WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("P3 status: ") + text);
}

void CRuruZidAVPropertyPage3::ResetStartControls() {
    m_bStarted = false;
    m_bAbortRequested = false;
    SetProgressStatus(QString());
    IWizardApp::instance().DoWaitCursor(-1);
    EnableControls(true, {IDC_CONTINUE_MEASURING, IDC_HOLD_LAST_VALUE, IDC_HOLD_AT_FAULT});
    m_startAbort->setText(LoadString(kIdsStart));
    m_startAbort->setEnabled(true);
    ShowControls(false, {IDC_PROGRESS_VALUE, IDC_PROGRESS_PERCENT});
}

void CRuruZidAVPropertyPage3::OnBnClickedButtonStartAbort() {
    WriteLog(GetAppLog(), LOG_DEBUG, "OnBnClickedButtonStartAbort");
    // The second click of a double-click on Start may land on the button already reading "Abort Quazle": it is
    // not taken for an abort nor for a second start.
    const Clock::time_point now = Clock::instance().now();
    const std::optional<quint64> stamp = std::exchange(m_clickStamp, std::nullopt);
    const auto interval = std::chrono::milliseconds(QApplication::doubleClickInterval());
    const bool rest = stamp && m_startClickStamp ? *stamp - *m_startClickStamp < static_cast<quint64>(interval.count())
                                                 : m_startClickedAt && now - *m_startClickedAt < interval;
    if (rest) {
        WriteLog(GetAppLog(), LOG_DEBUG, "A click within the double-click interval of Start is ignored");
        return;
    }
    IAppContext& app = IAppContext::instance();
    IWizardApp& wizardApp = IWizardApp::instance();
    EnableControls(false, {IDC_CONTINUE_MEASURING, IDC_HOLD_LAST_VALUE, IDC_HOLD_AT_FAULT});
    const bool ff = app.getProtocol() == PROTOCOL_FF;
    if (m_run && m_run->GetRunQZState() == RUNQZ_RUNNING) {
        // A Fieldbus test that leaves the outputs measuring cannot be aborted.
        if (ff && GetOutputStateCode() == 6) return;
        m_startAbort->setEnabled(false);
        wizardApp.DoWaitCursor(1);
        // The bar stops where the test was stopped; the device takes a few seconds to confirm.
        m_bAbortRequested = true;
        SetProgressStatus(QStringLiteral("Aborting Quazle. Please wait..."));
        m_run->SetRunQZState(RUNQZ_STOP);
        WriteLog(GetAppLog(), LOG_DEBUG, "Abort Quazle");
        return;
    }
    m_startClickedAt = now;
    m_startClickStamp = stamp;
    // The core processor as the device reported it: the refused type has no test. (A Fieldbus transmitter without
    // the enhanced core processor is refused when it is identified, so it never reaches this page.)
    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    if (!transmitter || transmitter->GetCoreProcessorType() == CP_TYPE_REFUSED) {
        ZltMessageBox(hwnd(), LoadString(kIdsCoreProcessor), m_strCaption, MB_ICONEXCLAMATION);
        ResetStartControls();
        return;
    }
    if (!m_run || !m_run->IsReady()) {
        // Without its thread the page cannot start anything: say so instead of waiting for ever.
        ZltMessageBox(hwnd(), LoadString(kIdsNotStarted), m_strCaption, MB_ICONEXCLAMATION);
        ResetStartControls();
        return;
    }
    m_bStarted = true;
    int index = -1;
    unsigned question = 0;
    unsigned note = 0;
    if (m_holdLastValue->isChecked()) {
        index = 0;
        m_nOutputStateCode.store(1);
        m_nOutputBehavior.store(0);
        question = m_bLaterGeneration ? kIdsHoldLastQuestionLater : kIdsHoldLastQuestion;
        note = kIdsHoldLastNote;
    } else if (m_holdAtFault->isChecked()) {
        index = 1;
        m_nOutputStateCode.store(1);
        m_nOutputBehavior.store(1);
        question = m_bLaterGeneration ? kIdsHoldFaultQuestionLater : kIdsHoldFaultQuestion;
        note = kIdsHoldFaultNote;
    } else {
        m_nOutputStateCode.store(6);
        m_nOutputBehavior.store(2);
    }
    if (ff && GetOutputStateCode() == 1 && (m_run->GetSavedDiagBlockMode() & kOutOfServiceBit) == 0) {
        if (ZltMessageBox(hwnd(), LoadString(kIdsOosQuestion), m_strCaption, MB_OKCANCEL | MB_ICONQUESTION) ==
            IDCANCEL) {
            ResetStartControls();
            return;
        }
    }
    if (index != -1) {
        const QString text = LoadString(question);
        const int answer = ZltMessageBox(hwnd(), text, m_strCaption, MB_OKCANCEL | MB_ICONQUESTION);
        WriteLog(GetAppLog(), LOG_DEBUG, text);
        if (answer == IDCANCEL) {
            ResetStartControls();
            return;
        }
        audit(kAuditGroupId, kAuditCategoryId, LoadString(note));
    }
    wizardApp.DoWaitCursor(1);
    // Until the device shows progress (or the start fails) there is nothing to abort, and a second start would
    // overwrite the first one's command.
    m_startAbort->setEnabled(false);
    m_progress->setValue(0);
    ShowControls(false, {IDC_PROGRESS_VALUE, IDC_PROGRESS_PERCENT});
    SetProgressStatus(QStringLiteral("Waiting to start Quazle..."));
    m_run->SetOutputStateCode(GetOutputStateCode());
    m_run->SetOutputBehaviorIndex(index);
    m_serverLossesAtStart = serverlink::losses();
    m_startPending = true;
    m_run->SetRunQZState(RUNQZ_START);
}

void CRuruZidAVPropertyPage3::AfterClock(Clock::duration delay, std::function<void()> action) {
    const Clock::time_point due = Clock::instance().now() + delay;
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [timer, due, action = std::move(action)] {
        if (Clock::instance().now() < due) return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

void CRuruZidAVPropertyPage3::WaitForReadyThenReadCounter() {
    if (m_readyWait) return;  // an earlier activation still waits
    if (!m_run) {
        PostMessage(hwnd(), WM_RUNQZ_FAILED, 0, 0);
        return;
    }
    const Clock::time_point limit = Clock::instance().now() + kReadyLimit;
    auto* timer = new QTimer(this);
    m_readyWait = timer;
    timer->setInterval(20);
    const auto finish = [this, timer] {
        timer->stop();
        timer->deleteLater();
        m_readyWait = nullptr;
    };
    const auto poll = [this, limit, finish] {
        if (!m_run) return;
        if (m_run->IsReady()) {
            finish();
            // A command given meanwhile is not overwritten; the counter is read with the next activation.
            if (m_run->GetRunQZState() == RUNQZ_IDLE)
                m_run->SetRunQZState(RUNQZ_READ_COUNTER);
            else
                IWizardApp::instance().DoWaitCursor(-1);
        } else if (m_run->IsReadyFailed()) {
            // The thread has posted its failure; its handler ends the wait.
            finish();
        } else if (Clock::instance().now() >= limit) {
            finish();
            WriteLog(GetAppLog(), LOG_ERROR, "P3: the run thread did not get ready in time");
            PostMessage(hwnd(), WM_RUNQZ_FAILED, 0, 0);
        }
    };
    connect(timer, &QTimer::timeout, this, poll);
    timer->start();
    poll();
}

bool CRuruZidAVPropertyPage3::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Sheet() && event->type() == QEvent::WindowActivate) RefreshCounter();
    // The release that makes the button's click comes here first.
    if (watched == m_startAbort && event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        m_clickStamp.reset();
        if (release->button() == Qt::LeftButton && m_startAbort->rect().contains(release->position().toPoint()))
            m_clickStamp = release->timestamp();
    }
    return ConfigPage::eventFilter(watched, event);
}

void CRuruZidAVPropertyPage3::RefreshCounter() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (!sheet || sheet->GetActivePage() != this || m_bStarted || m_readyWait || !m_run || !m_run->IsReady()) return;
    if (m_run->GetRunQZState() != RUNQZ_IDLE) return;
    // The scheduler may have run a test on this meter while the user was in its window.
    IWizardApp::instance().DoWaitCursor(1);
    m_run->SetRunQZState(RUNQZ_READ_COUNTER);
}

void CRuruZidAVPropertyPage3::StopRunThread() { StopAndJoinWorker(m_run, "The run thread"); }

void CRuruZidAVPropertyPage3::ShowCounter() {
    const int id = m_bLaterGeneration ? IDC_RUN_COUNTER : IDC_TEST_COUNTER;
    const int value = m_bLaterGeneration ? m_nRunCounter : m_nTestCounter;
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) edit->setText(QString::number(value));
}

LRESULT CRuruZidAVPropertyPage3::OnDbUpdate(LPARAM lParam) {
    if (lParam == 1) {
        m_storeStep.clear();
        m_waitWindow = std::make_unique<CWinModelessMessage>(LoadString(kIdsSaving), this);
        m_waitWindow->show();
        SetProgressStatus(LoadString(kIdsSaving));
    } else {
        m_waitWindow.reset();
        m_storeStep.clear();
        // The end of a store can overtake the posted end of its wait: the lock notice does not outlive the store.
        if (m_storeWaitShown) SetProgressStatus(LoadString(kIdsSaving));
        m_storeWaitShown = false;
    }
    return 0;
}

LRESULT CRuruZidAVPropertyPage3::OnStoreWait(WPARAM wParam, const QString& file) {
    // Posted: the store may have ended before this arrives, and then there is nothing to tell.
    if (!m_waitWindow) return 0;
    const QString text = wParam ? lockedFileWaitNotice(file) : LoadString(kIdsSaving);
    m_waitWindow->setText(text);
    SetProgressStatus(wParam || m_storeStep.isEmpty() ? text : text + QLatin1Char(' ') + m_storeStep);
    m_storeWaitShown = wParam != 0;
    return 0;
}

LRESULT CRuruZidAVPropertyPage3::OnStoreStep(WPARAM step, LPARAM progress) {
    // Posted: a step that arrives after the store ended has nothing to tell.
    if (!m_waitWindow) return 0;
    const int done = static_cast<int>(progress & 0xFFFF);
    const int total = static_cast<int>((progress >> 16) & 0xFFFF);
    QString text;
    int percent = -1;
    switch (static_cast<int>(step)) {
        case STORESTEP_LOG_WAIT:
            text = QStringLiteral("Waiting for the device to log the run: %1 of %2 s").arg(done).arg(total);
            break;
        case STORESTEP_LOG_READ:
            text = done > 0 ? QStringLiteral("Reading the run's record from the device's log (record %1)").arg(done)
                            : QStringLiteral("Reading the run's record from the device's log");
            break;
        case STORESTEP_DATA_SETS:
            text =
                QStringLiteral("Reading the test's data from the device: data set %1 of %2").arg(done + 1).arg(total);
            break;
        case STORESTEP_WRITE:
            text = QStringLiteral("Writing the result into the results file");
            break;
        default:
            return 0;
    }
    if (total > 0) percent = done * 100 / total;
    m_storeStep = text;
    m_waitWindow->setStep(text, percent);
    // A wait for a locked file keeps its own notice in the status line until it ends.
    if (!m_storeWaitShown) SetProgressStatus(LoadString(kIdsSaving) + QLatin1Char(' ') + text);
    return 0;
}

LRESULT CRuruZidAVPropertyPage3::OnCounter(WPARAM wParam) {
    IWizardApp::instance().DoWaitCursor(-1);
    const int value = static_cast<int>(wParam);
    if (m_bLaterGeneration)
        m_nRunCounter = value;
    else
        m_nTestCounter = value;
    ShowCounter();
    WriteLog(GetAppLog(), LOG_DEBUG,
             QString::fromLatin1(m_bLaterGeneration ? "Run number:" : "QZ number:") + QString::number(value));
    return 0;
}

LRESULT CRuruZidAVPropertyPage3::OnProgress(WPARAM wParam) {
    const int progress = static_cast<int>(wParam);
    const auto show = [this](int value) {
        m_progress->setValue(value);
        static_cast<QLineEdit*>(GetDlgItem(IDC_PROGRESS_VALUE))->setText(QString::number(value));
        ShowControls(true, {IDC_PROGRESS_VALUE, IDC_PROGRESS_PERCENT});
    };
    if (progress >= 1 && progress <= 100) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Algorithm Progress = %d", m_nProgress);
        // Reports the device sent before it took the user's abort do not move the bar on.
        if (m_bAbortRequested) return 0;
        m_nProgress = progress;
        show(progress);
        SetProgressStatus(QString());
    } else {
        // The host went away during the test: what the device says since does not tell this test's end, nothing of
        // it is collected, and the bar stays where the test was followed to until the run thread says so.
        if (serverlink::losses() != m_serverLossesAtStart) return 0;
        // The algorithm has ended; the results are being collected.
        IWizardApp::instance().SetTestInProgress(true);
        IWizardApp::instance().DoWaitCursor(1);
        m_startAbort->setEnabled(false);
        if (m_bAbortRequested) return 0;
        // The measurement is over: the bar is full while the results are read and stored.
        m_nProgress = 100;
        show(100);
        SetProgressStatus(QStringLiteral("Collecting Quazle data. Please wait..."));
    }
    return 0;
}

LRESULT CRuruZidAVPropertyPage3::OnStarted() {
    m_startPending = false;
    if (CRuruZidAVPropertySheet* sheet = Sheet()) sheet->SetWizardButtons(0);
    SetProgressStatus(QString());
    if (IAppContext::instance().getProtocol() == PROTOCOL_FF && GetOutputStateCode() == 6) {
        m_startAbort->setEnabled(false);
    } else {
        m_startAbort->setText(LoadString(kIdsAbort));
        m_startAbort->setEnabled(true);
    }
    IWizardApp::instance().DoWaitCursor(-1);
    return 0;
}

LRESULT CRuruZidAVPropertyPage3::OnFailed() {
    m_startPending = false;
    IWizardApp::instance().DoWaitCursor(-1);
    QString text = m_run ? m_run->GetMessage() : QString();
    // A failure without a text of its own still tells the user the test did not start.
    if (text.isEmpty()) text = LoadString(kIdsNotStarted);
    ZltMessageBox(hwnd(), text, m_strCaption, MB_ICONEXCLAMATION);
    ResetStartControls();
    // Nothing runs any more: the bar starts again from empty, and the counter is read again, since the device may
    // have numbered a run that never ended (a lost host) or logged another program's test.
    m_progress->setValue(0);
    ReadCounterWhenIdle();
    if (CRuruZidAVPropertySheet* sheet = Sheet()) sheet->SetWizardButtons(PSWIZB_BACK);
    return 0;
}

void CRuruZidAVPropertyPage3::ReadCounterWhenIdle() {
    if (!m_run) return;
    // The run thread posts a failure before it goes back to idle: the read waits for that, within a limit.
    const Clock::time_point limit = Clock::instance().now() + kReadyLimit;
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, limit] {
        const bool idle = m_run && m_run->GetRunQZState() == RUNQZ_IDLE;
        if (!idle && m_run && Clock::instance().now() < limit) return;
        timer->stop();
        timer->deleteLater();
        if (idle && !m_bStarted) {
            IWizardApp::instance().DoWaitCursor(1);
            m_run->SetRunQZState(RUNQZ_READ_COUNTER);
        }
    });
    timer->start();
}

QString CRuruZidAVPropertyPage3::AbortText(int abortCode) const {
    CFcfvDBIF* db = IAppContext::instance().GetDatabase();
    QString message;
    QString correction;
    if (!db ||
        db->LookupCodeText(QStringLiteral("FCFVAbortCode"), QStringLiteral("AbortMessage"), abortCode, &message) != 1 ||
        message.isEmpty())
        message = LoadString(kIdsUnknownAbort);
    if (db)
        db->LookupCodeText(QStringLiteral("FCFVAbortCode"), QStringLiteral("CorrectionMessage"), abortCode,
                           &correction);
    const QString text =
        correction.isEmpty()
            ? QStringLiteral("%1\r\n%2: %3").arg(LoadString(kIdsAbortedHeading), LoadString(kIdsReason), message)
            : QStringLiteral("%1\r\n%2: %3\r\n%4: %5")
                  .arg(LoadString(kIdsAbortedHeading), LoadString(kIdsReason), message, LoadString(kIdsRecommendation),
                       correction);
    WriteLog(GetAppLog(), LOG_DEBUG, text);
    return text;
}

void CRuruZidAVPropertyPage3::ReportVerificationStatus(int status) {
    WriteLog(GetAppLog(), LOG_INFO, "ReportVerificationStatus() - QZ Progress Done");
    IWizardApp& wizardApp = IWizardApp::instance();
    CRuruZidAVPropertySheet* sheet = Sheet();
    m_startPending = false;
    m_nStatus = status;
    wizardApp.SetTestInProgress(false);
    SetProgressStatus(QString());
    if (!sheet) return;
    m_nAbortCode = sheet->GetAbortCode();
    m_nAbortState = sheet->GetAbortState();
    m_nPassed = sheet->IsTestPassed();
    m_nTestCounter = sheet->GetFCFVCounter();
    if (m_nAbortCode != 1 && status != RUNQZ_ENDED_BY_ABORT) m_nRunCounter = sheet->GetRunNumber();

    if (m_nAbortCode != 0) {
        const QString text = AbortText(m_nAbortCode);
        wizardApp.DoWaitCursor(-1);
        QApplication::beep();
        ZltMessageBox(hwnd(), text, m_strCaption, MB_ICONHAND);
        if (m_bLaterGeneration && m_nAbortCode != 1) {
            if (status != RUNQZ_ENDED_BY_ABORT) {
                ShowCounter();
                sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
            } else {
                sheet->SetWizardButtons(PSWIZB_BACK);
            }
            m_nStatus = kStatusFinished;
            audit(kAuditGroupId, kAuditCategoryId, LoadString(kIdsAborted));
        } else {
            sheet->SetWizardButtons(PSWIZB_BACK);
            m_nStatus = kStatusAborted;
        }
        ResetStartControls();
        return;
    }
    if (m_nAbortState != kAbortStateCompleted) {
        // Neither completed nor aborted with a reason: an abort all the same. The wizard must not stay busy with
        // Start disabled, so the user is told and may go back or start again.
        WriteLog(GetAppLog(), LOG_ERROR, "ReportVerificationStatus(): abort code 0 with state %d", m_nAbortState);
        wizardApp.DoWaitCursor(-1);
        QApplication::beep();
        ZltMessageBox(hwnd(), LoadString(kIdsAbortedPicture), m_strCaption, MB_ICONHAND);
        sheet->SetWizardButtons(PSWIZB_BACK);
        m_nStatus = kStatusAborted;
        ResetStartControls();
        return;
    }

    QApplication::beep();
    WriteLog(GetAppLog(), LOG_DEBUG, "QZ is done");
    const QString text = LoadString(m_nPassed == 1 ? kIdsPassed : kIdsFailed);
    // A run stored without the device's log values says so beside its verdict, in the box and the status line.
    const QString withoutLog = sheet->StoredWithoutLogText();
    const QString told = withoutLog.isEmpty() ? text : text + QStringLiteral("\n\n") + withoutLog;
    ShowCounter();
    wizardApp.DoWaitCursor(-1);
    if (m_nPassed == 1) {
        ZltMessageBox(hwnd(), told, m_strCaption, kMbUserIcon | MB_SETFOREGROUND | kMbTopmost);
        WriteLog(GetAppLog(), LOG_DEBUG, text);
        audit(kAuditGroupId, kAuditCategoryId, text);
        ResetStartControls();
        SetProgressStatus(withoutLog);
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        m_nStatus = kStatusPassed;
    } else {
        audit(kAuditGroupId, kAuditCategoryId, text);
        int answer = IDNO;
        if (m_cancelling)  // a window being closed offers no rerun: the verdict alone is told
            ZltMessageBox(hwnd(), told, m_strCaption, MB_ICONEXCLAMATION | MB_SETFOREGROUND | kMbTopmost);
        else
            answer = ZltMessageBox(hwnd(), told + LoadString(kIdsRerun), m_strCaption,
                                   MB_YESNO | MB_ICONEXCLAMATION | MB_SETFOREGROUND | kMbTopmost);
        if (answer == IDYES) {
            sheet->SetWizardButtons(0);
            m_bStarted = true;
            m_startAbort->setEnabled(false);
            AfterClock(kRerunPause, [this] {
                EnableControls(false, {IDC_CONTINUE_MEASURING, IDC_HOLD_LAST_VALUE, IDC_HOLD_AT_FAULT});
                m_bAbortRequested = false;
                m_progress->setValue(0);
                ShowControls(false, {IDC_PROGRESS_VALUE, IDC_PROGRESS_PERCENT});
                SetProgressStatus(QStringLiteral("Waiting to start Quazle..."));
                IWizardApp::instance().DoWaitCursor(1);
                m_serverLossesAtStart = serverlink::losses();
                m_startPending = true;
                if (m_run) m_run->SetRunQZState(RUNQZ_START);
                WriteLog(GetAppLog(), LOG_DEBUG, "ReportVerificationStatus(): Start QZ");
            });
            return;
        }
        ResetStartControls();
        SetProgressStatus(withoutLog);
        sheet->SetWizardButtons(m_bLaterGeneration ? PSWIZB_BACK | PSWIZB_NEXT : unsigned(PSWIZB_BACK));
        m_nStatus = kStatusFinished;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, text);
}

LRESULT CRuruZidAVPropertyPage3::OnWizardNext() {
    if (CRuruZidAVPropertySheet* sheet = Sheet()) sheet->SetLeftStartPage(1);
    return 0;
}

bool CRuruZidAVPropertyPage3::IsTestUnderWay() const {
    // The start's wait for another program's test on the meter ends quietly with the window.
    if (!m_run || m_leaseWaiting) return false;
    const int state = m_run->GetRunQZState();
    return state == RUNQZ_START || state == RUNQZ_RUNNING || state == RUNQZ_ABORT || state == RUNQZ_STOP ||
           (state == RUNQZ_IDLE && m_startPending);
}

bool CRuruZidAVPropertyPage3::OnQueryCancel() {
    IAppContext& app = IAppContext::instance();
    if (m_cancelling) return false;
    if (app.ConnectionRetryState().load() != RETRY_STATE_CLOSE && IsTestUnderWay()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "OnQueryCancel ");
        const bool keepRunning = FieldbusContinueMeasuring();
        const int answer = ZltMessageBox(hwnd(), LoadString(keepRunning ? kIdsFFCloseQuestion : kIdsCloseAborts),
                                         m_strCaption, MB_YESNO);
        if (answer == IDNO) return false;
        if (!keepRunning) {
            const QScopedValueRollback cancelling(m_cancelling, true);
            switch (abortForCancel()) {
                case CancelAbort::Aborted:
                    audit(kAuditGroupId, kAuditCategoryId,
                          QStringLiteral("Quazle has been aborted: the test program was closed during the test. "
                                         "Nothing of the test is stored."));
                    break;
                case CancelAbort::NotRunning:
                    // The device ended the test (or its start failed) before the abort reached it: its result
                    // was stored and told as it is.
                    break;
                case CancelAbort::NotAborted:
                    // The device goes on testing: the window stays, so the test can be followed or cancelled again.
                    WriteLog(GetAppLog(), LOG_ERROR, "Cancel: the test could not be aborted; the window stays");
                    return false;
            }
            // The test's data was answered for by the question just asked: nothing is left to discard.
            IWizardApp::instance().SetTestInProgress(false);
        }
    }
    return ConfigPage::OnQueryCancel();
}

CRuruZidAVPropertyPage3::CancelAbort CRuruZidAVPropertyPage3::abortForCancel() {
    // Whatever step the run thread is at when the answer comes, the test that may run on the device ends: a start the
    // thread has not taken is withdrawn, a start under way and a running test get the abort, and a test the device
    // ended meanwhile is stored as its own result. Commands are given only from the state they are meant for, so
    // the thread's own step is never overwritten.
    IWizardApp& wizardApp = IWizardApp::instance();
    wizardApp.DoWaitCursor(1);
    m_bAbortRequested = true;
    SetProgressStatus(QStringLiteral("Aborting Quazle. Please wait..."));
    WriteLog(GetAppLog(), LOG_DEBUG, "AbortQuazle called ");
    const Clock::time_point limit = Clock::instance().now() + kAbortLimit;
    QElapsedTimer real;
    real.start();
    const auto realLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kAbortLimit).count();
    bool asked = false;
    bool endedFirst = false;
    std::optional<CancelAbort> outcome;
    while (!outcome) {
        // A start's outcome the thread has posted is taken before the state is judged.
        PumpWaitingMessages();
        if (!m_run || !m_run->IsRunning()) {
            outcome = asked && !endedFirst ? CancelAbort::Aborted : CancelAbort::NotRunning;
            break;
        }
        if (Clock::instance().now() >= limit || real.elapsed() >= realLimit) {
            WriteLog(GetAppLog(), LOG_ERROR, "The run thread did not take the abort in time");
            outcome = CancelAbort::NotAborted;
            break;
        }
        switch (m_run->GetRunQZState()) {
            case RUNQZ_START:
                // Not taken yet: nothing was sent to the device.
                if (m_run->ChangeRunQZState(RUNQZ_START, RUNQZ_IDLE)) {
                    m_startPending = false;
                    outcome = CancelAbort::Aborted;
                }
                break;
            case RUNQZ_RUNNING:
                if (asked) {
                    // The thread took the abort and the device refused it: the thread follows the test again.
                    outcome = CancelAbort::NotAborted;
                } else if (m_run->ChangeRunQZState(RUNQZ_RUNNING, RUNQZ_ABORT)) {
                    asked = true;
                }
                break;
            case RUNQZ_IDLE:
                if (!asked && !endedFirst && m_startPending) {
                    // The thread is starting the test: the abort follows the start at once.
                    if (m_run->ChangeRunQZState(RUNQZ_IDLE, RUNQZ_ABORT)) asked = true;
                } else {
                    outcome = asked && !endedFirst ? CancelAbort::Aborted : CancelAbort::NotRunning;
                }
                break;
            case RUNQZ_STORE:
            case RUNQZ_FINISHED:
                // The device ended the test first: its result is stored, and the page tells it as it comes.
                endedFirst = true;
                break;
            default:
                // The thread is taking a command (abort, stop) or reading the counter: its next step is waited for.
                break;
        }
        if (!outcome) QThread::msleep(2);
    }
    wizardApp.DoWaitCursor(-1);
    if (*outcome == CancelAbort::NotAborted) {
        // The test goes on and is followed as before.
        m_bAbortRequested = false;
        SetProgressStatus(QString());
    }
    return *outcome;
}

bool CRuruZidAVPropertyPage3::waitWhileState(int state) {
    QElapsedTimer real;
    real.start();
    while (m_run->GetRunQZState() == state && m_run->IsRunning() &&
           real.elapsed() < std::chrono::duration_cast<std::chrono::milliseconds>(kAbortLimit).count()) {
        PumpWaitingMessages();
        QThread::msleep(2);
    }
    return m_run->GetRunQZState() != state;
}

bool CRuruZidAVPropertyPage3::EndTestForExit() {
    if (m_run && m_run->GetRunQZState() == RUNQZ_STORE) {
        // The test is over and its result on the way into the database: cut now, a finished test would be lost.
        const QString text =
            waitWhileState(RUNQZ_STORE)
                ? QStringLiteral(
                      "The test program was asked to end while the test's result was stored; it waited "
                      "for the store to end.")
                : QStringLiteral(
                      "The test program was asked to end while the test's result was stored; the store "
                      "did not end in time and the result may not be stored.");
        WriteLog(GetAppLog(), LOG_ERROR, text);
        ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroupProgram), QLatin1String(kAuditCategoryOutcome), text);
        return true;
    }
    // A start under way counts as much as a running test: the device may have taken it already, and a test left
    // running without its program would hold the meter and be logged as nobody's.
    if (!IsTestUnderWay()) return false;
    // What Cancel answered Yes does, without the question nobody is there to answer; the audit trail says what
    // became of the test, which is never stored.
    QString text;
    if (FieldbusContinueMeasuring()) {
        text = QStringLiteral(
            "The test program was asked to end during the test; the device's test (Continue "
            "Measuring) was left to run and its result is not stored.");
    } else {
        const QScopedValueRollback cancelling(m_cancelling, true);
        switch (abortForCancel()) {
            case CancelAbort::Aborted:
                text = QStringLiteral(
                    "Quazle has been aborted: the test program was asked to end during the test. Nothing "
                    "of the test is stored.");
                break;
            case CancelAbort::NotRunning:
                // The device ended the test (or refused its start) before the abort reached it: its result was
                // stored and told as it is.
                return true;
            case CancelAbort::NotAborted:
                text = QStringLiteral(
                    "The test program was asked to end during the test and could not abort it; the "
                    "device's test runs on and its result is not stored.");
                break;
        }
    }
    WriteLog(GetAppLog(), LOG_ERROR, text);
    ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroupProgram), QLatin1String(kAuditCategoryOutcome), text);
    return true;
}

LRESULT CRuruZidAVPropertyPage3::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam,
                                            std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case WM_RUNQZ_DBUPDATE:
            return OnDbUpdate(lParam);
        case WM_RUNQZ_STOREWAIT: {
            const QString* file = payloadValue<QString>(payload);
            return OnStoreWait(wParam, file ? *file : QString());
        }
        case WM_RUNQZ_LEASEWAIT: {
            // The start waits for the other program's test on the meter; the notice goes once the meter is free.
            const QString* notice = payloadValue<QString>(payload);
            const bool waiting = wParam && notice;
            SetProgressStatus(waiting ? *notice : QString());
            // The wait may last minutes: meanwhile the window takes input, so that Cancel can end it; Back and Next
            // stay off, since the start goes ahead on this page once the meter is free.
            if (waiting != m_leaseWaiting) {
                m_leaseWaiting = waiting;
                IWizardApp::instance().DoWaitCursor(waiting ? -1 : 1);
                if (CRuruZidAVPropertySheet* sheet = Sheet(); sheet && waiting) sheet->SetWizardButtons(0);
            }
            return 0;
        }
        case WM_RUNQZ_STORESTEP:
            return OnStoreStep(wParam, lParam);
        case WM_RUNQZ_COUNTER:
            return OnCounter(wParam);
        case WM_RUNQZ_PROGRESS:
            return OnProgress(wParam);
        case WM_RUNQZ_STATUS:
            ReportVerificationStatus(static_cast<int>(wParam));
            return 0;
        case WM_RUNQZ_STARTED:
            return OnStarted();
        case WM_RUNQZ_FAILED:
            return OnFailed();
        case WM_GROUP_DATA_CHANGED:
        case WM_GROUP_WRITE_COMPLETE:
            return 0;
        default:
            return ConfigPage::WindowProc(msg, wParam, lParam, std::move(payload));
    }
}

}  // namespace quazle
