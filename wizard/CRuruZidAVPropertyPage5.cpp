#include "wizard/CRuruZidAVPropertyPage5.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "database/CFcfvDBIF.h"
#include "database/Recordsets.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/HandOver.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportPrint.h"
#include "wizard/CRuruZidAVPropertySheet.h"

using namespace zlt;

namespace quazle {

namespace {

// The test a report is of, as its folder names it; empty for values of no stored test.
QString reportOf(const ReportValues& values) {
    if (!values.loaded) return QString();
    return QStringLiteral("%1\n%2\n%3").arg(values.transTag, values.transmitterSerial).arg(values.Counter());
}

constexpr unsigned kIdsFinish = 180;
constexpr unsigned kIdsExited = 210;
constexpr unsigned kIdsRunCounter = 64201;
constexpr unsigned kIdsCounter = 64164;
constexpr unsigned kIdsReportSaved = 209;
constexpr unsigned kIdsNoReportData = 252;
constexpr const char* kCopiedRunNoReport = "A run copied from the device's result log has no report.";

std::atomic<bool>& sheetLibraryAvailable() {
    static std::atomic<bool> available{true};
    return available;
}

bool isInside(const QObject* object, const QWidget* ancestor) {
    for (const QObject* o = object; o; o = o->parent())
        if (o == ancestor) return true;
    return false;
}

// The wait cursor for as long as a list choice loads its test.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

void CRuruZidAVPropertyPage5::SetSheetLibraryAvailable(bool available) { sheetLibraryAvailable() = available; }

const char* const CRuruZidAVPropertyPage5::kCopiedRunName = "Copied from the device's result log";

CRuruZidAVPropertyPage5::CRuruZidAVPropertyPage5()
    : ConfigPage(
          kTemplateId, 127, [this]() -> ZltGroup* { return m_pGroup.GetGroup(); }, 128),
      m_placeholder(AddControl(IDC_GRID_PLACEHOLDER, new QWidget(this))),
      m_print(AddControl(IDC_PRINT_REPORT, new QPushButton(QStringLiteral("Print Report"), this))),
      m_save(AddControl(IDC_SAVE_REPORT, new QPushButton(QStringLiteral("Save Report"), this))),
      m_previous(AddControl(IDC_PREVIOUS_TESTS, new QPushButton(QStringLiteral("View Previous Test Reports"), this))),
      m_status(AddControl(IDC_REPORT_STATUS, new QLabel(this))),
      m_noReport(AddControl(IDC_NO_REPORT_DATA, new QLabel(LoadString(kIdsNoReportData), this))) {
    m_placeholder->setMinimumSize(600, 240);
    QFont noReportFont;
    noReportFont.setPointSize(25);
    m_noReport->setFont(noReportFont);
    m_noReport->setAlignment(Qt::AlignCenter);
    m_noReport->setWordWrap(true);
    m_noReport->setMinimumSize(600, 240);
    m_noReport->hide();
    // The print dialog offers every printer and a PDF file, so the note no longer speaks of the default printer.
    auto* note = AddControl(IDC_PRINT_NOTE, new QLabel(QStringLiteral("NOTE: Print Report lets you choose a printer "
                                                                      "or a PDF file.\nClick Finish to save report or "
                                                                      "Cancel to discard."),
                                                       this));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // What Print or Save did appears under the buttons without moving them (a second click lands where the first did).
    reserveStatusRoom(m_status, 2);
    m_status->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_print);
    buttons->addWidget(m_save);
    buttons->addWidget(m_previous);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    // The device-connection notice has its place on this page too, as on the others.
    layout->addWidget(NoticeLabel());
    layout->addWidget(m_placeholder, 1);
    layout->addWidget(m_noReport, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_status);
    layout->addWidget(note);
    connect(m_print, &QPushButton::clicked, this, [this] { OnBnClickedBtnGenerateReport(); });
    connect(m_save, &QPushButton::clicked, this, [this] { OnBnClickedBtnSaveReport(); });
    connect(m_previous, &QPushButton::clicked, this, [this] { OnBnClickedBtnPreviousTests(); });
    InitClientGroup();
}

CRuruZidAVPropertyPage5::~CRuruZidAVPropertyPage5() {
    if (m_listCreated) qApp->removeEventFilter(this);
}

CRuruZidAVPropertySheet* CRuruZidAVPropertyPage5::Sheet() const {
    return qobject_cast<CRuruZidAVPropertySheet*>(GetSheet());
}

ReportContext CRuruZidAVPropertyPage5::Context() const {
    ReportContext context;
    if (CRuruZidAVPropertySheet* sheet = Sheet()) context.factoryZeroAvailable = sheet->IsFactoryZeroAvailable();
    context.protocol = IAppContext::instance().getProtocol();
    context.lookup = IAppContext::instance().GetDatabase();
    return context;
}

bool CRuruZidAVPropertyPage5::InitTestInfoRecordsets() {
    CFcfvDBIF* db = IAppContext::instance().GetDatabase();
    return Sheet() && db && db->RequeryTestResults_SI();
}

bool CRuruZidAVPropertyPage5::RefreshMemberVariables() {
    WriteLog(GetAppLog(), LOG_DEBUG, " P5 RefreshMemberVariables");
    IAppContext& app = IAppContext::instance();
    CRuruZidAVPropertySheet* sheet = Sheet();
    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    CFcfvDBIF* db = app.GetDatabase();
    // A page without a test to show holds no values: nothing stale is shown or saved.
    m_values = ReportValues{};
    if (!sheet || !transmitter || !db) return false;
    m_values.transmitterModel = sheet->GetTransmitterModel();
    m_values.transmitterSerial = sheet->GetTransmitterSerialNumber();
    m_values.hartDeviceId = sheet->GetHartDeviceId();
    m_values.sensorModel = sheet->GetSensorModel();
    m_values.sensorSerial = sheet->GetSensorSerialNumber();
    // The newest stored test is an earlier one: shown here it would pass for this test's report.
    if (sheet->IsTestNotStored()) {
        WriteLog(GetAppLog(), LOG_INFO, "Page5 RefreshMemberVariables: this test was not stored");
        return false;
    }

    // On the later generation this test may be stored without the log's values (the device did not log it in time):
    // the newest usable test of any kind is this one, never the one logged before it.
    CqlkpTestResultsSI* rs =
        db->GetTestResults_SI(m_values.hartDeviceId, m_values.sensorSerial, app.IsQuazlemark() ? 2 : 0);
    if (!rs) return false;
    const bool later = transmitter->IsQuazleSupported();
    // A run copied from the device's result log holds no test configuration to report.
    while (!rs->IsEOF() && (!IsUsableTestRecord(*rs, later) || IsCopiedFromDeviceLog(*rs))) rs->MoveNext();
    if (rs->IsEOF()) {
        WriteLog(GetAppLog(), LOG_INFO, "Page5 RefreshMemberVariables: no usable stored test");
        return false;
    }
    const bool ok = InitMembersFromDB(rs);
    WriteLog(GetAppLog(), LOG_INFO, "Page5 RefreshMemberVariables:InitMembersFromDB %d", ok ? 1 : 0);
    return ok;
}

bool CRuruZidAVPropertyPage5::InitMembersFromDB(CqlkpTestResultsSI* record) {
    CFcfvDBIF* db = IAppContext::instance().GetDatabase();
    if (!db || !record || record->IsEOF()) return false;
    m_recordCount = db->CountTestRecords_SI(m_values.hartDeviceId, m_values.sensorSerial);
    if (m_recordCount <= 0) return false;
    m_values.LoadRecord(*record);
    WriteLog(GetAppLog(), LOG_INFO, "CRuruZidAVPropertyPage5::From DB Uncertainity Limit = %f",
             record->dfpUncertaintyLimit);
    return true;
}

bool CRuruZidAVPropertyPage5::SS_CreateObject() { return m_grid.SS_CreateObject(m_placeholder); }

bool CRuruZidAVPropertyPage5::SS_BuildReport() { return m_grid.SS_BuildReport(m_values, Context()); }

bool CRuruZidAVPropertyPage5::SS_UpdateReport() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    return m_grid.SS_UpdateReport(m_values, Context(),
                                  [sheet](QString& path) { return sheet && sheet->GetChartBitmapFile(path); });
}

void CRuruZidAVPropertyPage5::EnablePrint() { m_print->setEnabled(m_grid.IsCreated() && m_grid.IsBuilt()); }

void CRuruZidAVPropertyPage5::ShowReportArea(bool report) {
    m_placeholder->setVisible(report);
    m_noReport->setVisible(!report);
}

bool CRuruZidAVPropertyPage5::IsNoReportShown() const { return m_noReport->isVisibleTo(this); }

bool CRuruZidAVPropertyPage5::OnInitDialog() {
    ConfigPage::OnInitDialog();
    WriteLog(GetAppLog(), LOG_DEBUG, "Page5: trying to load the spread sheet");
    WriteLog(GetAppLog(), LOG_DEBUG, "loading SPR32DU70.DLL ");
    m_hSpreadLib = sheetLibraryAvailable();
    bool shown = false;
    if (InitTestInfoRecordsets()) {
        if (RefreshMemberVariables()) {
            shown = true;
            if (m_hSpreadLib && SS_CreateObject()) SS_BuildReport();
        } else {
            m_grid.DestroyGrid();
        }
    }
    ShowReportArea(shown);
    EnablePrint();
    return true;
}

bool CRuruZidAVPropertyPage5::OnSetActive() {
    if (ZltPropertySheet* sheet = GetSheet()) {
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        if (QPushButton* finish = sheet->GetButton(ID_WIZFINISH)) finish->setText(LoadString(kIdsFinish));
        sheet->ShowBackButton(SW_SHOW);
    }
    if (m_listCreated && !m_trendData.IsEmpty()) {
        m_list->clear();
        m_trendData.RemoveAll();
    }
    SetStatus(QString());
    CAppLog* log = GetAppLog();
    WriteLog(log, LOG_DEBUG, "p5: OnSetActive ");
    bool refreshFailed = false;
    if (InitTestInfoRecordsets()) {
        WriteLog(log, LOG_DEBUG, "p5: InitTestInfoRecordsets SUCCESS ");
        refreshFailed = !RefreshMemberVariables();
        if (!refreshFailed) {
            WriteLog(log, LOG_DEBUG, "p5: RefreshMemberVariables SUCCESS ");
            if (m_hSpreadLib) {
                WriteLog(log, LOG_DEBUG, "p5: m_hSpreadLib SUCCESS ");
                if (SS_CreateObject()) {
                    WriteLog(log, LOG_DEBUG, "p5: SS_CreateObject SUCCESS ");
                    if (SS_BuildReport()) {
                        WriteLog(log, LOG_DEBUG, "p5: SS_BuildReport SUCCESS ");
                        if (SS_UpdateReport()) WriteLog(log, LOG_DEBUG, "p5: SS_UpdateReport SUCCESS ");
                    }
                }
            }
        }
    }
    if (refreshFailed && m_grid.DestroyGrid()) WriteLog(log, LOG_ERROR, "p5: DestroyWindow  ");
    m_testValues = m_values;
    SetStatus(QString());
    const bool notStored = Sheet() && Sheet()->IsTestNotStored();
    m_noReport->setText(notStored ? QString::fromLatin1(CRuruZidAVPropertySheet::kNotStoredText)
                                  : LoadString(kIdsNoReportData));
    ShowReportArea(m_values.loaded);
    // Save is offered only with a report to save.
    m_save->setEnabled(m_values.loaded);
    EnablePrint();
    return ConfigPage::OnSetActive();
}

void CRuruZidAVPropertyPage5::SetStatus(const QString& text) {
    // The report of a test stored without the device's log values keeps saying so above whatever else is told.
    const CRuruZidAVPropertySheet* sheet = Sheet();
    const QString withoutLog = sheet && m_values.loaded ? sheet->StoredWithoutLogText() : QString();
    const QString shown = withoutLog.isEmpty() || text.isEmpty() ? withoutLog + text : withoutLog + u'\n' + text;
    m_status->setText(shown);
    m_status->setVisible(!shown.isEmpty());
}

QString CRuruZidAVPropertyPage5::StatusText() const { return m_status->text(); }

void CRuruZidAVPropertyPage5::OnBnClickedBtnGenerateReport() {
    SetStatus(QString());
    const PrintOutcome outcome = PrintReport(m_grid, this, {}, PrintDocumentName(m_values));
    if (!outcome.printed()) return;
    const QString where = QDir::toNativeSeparators(outcome.where);
    if (outcome.toFile)
        SetStatus(QStringLiteral("The report was printed to %1.").arg(where));
    else if (where.isEmpty())
        SetStatus(QStringLiteral("The report was sent to the printer."));
    else
        SetStatus(QStringLiteral("The report was sent to the printer %1.").arg(where));
}

bool CRuruZidAVPropertyPage5::SaveHtmlReport() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    QString folder;
    const bool saved = ::quazle::SaveHtmlReport(
        m_values, Context(), [sheet](const QString& path) { return sheet && sheet->PEG_SaveChartToFile(path); },
        &folder);
    if (saved) {
        m_savedFolder = folder;
        m_savedReport = reportOf(m_values);
    }
    return saved;
}

bool CRuruZidAVPropertyPage5::HasUnsavedReport() const {
    return m_testValues.loaded && (m_savedReport.isEmpty() || m_savedReport != reportOf(m_testValues));
}

void CRuruZidAVPropertyPage5::OnBnClickedBtnSaveReport() {
    SetStatus(QString());
    if (!m_values.loaded) {
        // Nothing to save; say so rather than let the click pass without a word.
        SetStatus(LoadString(kIdsNoReportData));
        return;
    }
    // A failed save has told the user already.
    if (SaveHtmlReport())
        SetStatus(QStringLiteral("%1 (%2)").arg(LoadString(kIdsReportSaved), QDir::toNativeSeparators(m_savedFolder)));
}

void CRuruZidAVPropertyPage5::OnBnClickedBtnPreviousTests() {
    if (!m_list) {
        m_listCreated = true;
        // The list sits above the report inside the page, with its own Open and Close, so it never covers the tabs
        // and can always be closed.
        m_listPanel = new QWidget(this);
        auto* panel = new QVBoxLayout(m_listPanel);
        panel->setContentsMargins(0, 0, 0, 0);
        m_list = AddControl(IDC_PREVIOUS_LIST, new QTreeWidget(m_listPanel));
        m_list->setRootIsDecorated(false);
        m_list->setUniformRowHeights(true);
        m_list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_list->setAllColumnsShowFocus(true);
        m_list->setMinimumHeight(120);
        m_list->setMaximumHeight(170);
        m_list->header()->setStretchLastSection(true);
        const bool later = IAppContext::instance().GetConnectedTransmitter() &&
                           IAppContext::instance().GetConnectedTransmitter()->IsQuazleSupported();
        m_list->setHeaderLabels({QStringLiteral("Date Time"), QStringLiteral("Test Name"),
                                 LoadString(later ? kIdsRunCounter : kIdsCounter), QStringLiteral("Test Results")});
        panel->addWidget(m_list);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new QLabel(QStringLiteral("Select a test to show its report."), m_listPanel), 1);
        auto* open = AddControl(IDC_PREVIOUS_OPEN, new QPushButton(QStringLiteral("Open"), m_listPanel));
        auto* close = AddControl(IDC_PREVIOUS_CLOSE, new QPushButton(QStringLiteral("Close"), m_listPanel));
        for (QPushButton* button : {open, close}) {
            button->setAutoDefault(false);
            buttons->addWidget(button);
        }
        panel->addLayout(buttons);
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, m_listPanel);  // under the notice
        connect(m_list, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* current) { OnPreviousTestChanged(current); });
        connect(m_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { OnPreviousTestOpen(item); });
        connect(m_list, &QTreeWidget::currentItemChanged, this, [open](QTreeWidgetItem* current) {
            open->setEnabled(current && !current->data(0, kCopiedRunRole).toBool());
        });
        connect(open, &QPushButton::clicked, this, [this] { OnPreviousTestOpen(m_list->currentItem()); });
        connect(close, &QPushButton::clicked, this, [this] { HideList(); });
        // A click anywhere else on the page hides the list again.
        qApp->installEventFilter(this);
    }
    // While the list is open its button has nothing more to do.
    m_previous->setEnabled(false);
    m_listPanel->show();
    m_list->setFocus();
    FillPreviousList();
    if (QWidget* open = GetDlgItem(IDC_PREVIOUS_OPEN))
        open->setEnabled(m_list->currentItem() && !m_list->currentItem()->data(0, kCopiedRunRole).toBool());
}

bool CRuruZidAVPropertyPage5::IsListShown() const { return m_listPanel && m_listPanel->isVisible(); }

void CRuruZidAVPropertyPage5::FillPreviousList() {
    IAppContext& app = IAppContext::instance();
    CFcfvDBIF* db = app.GetDatabase();
    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    if (!db || !transmitter) return;
    const bool later = transmitter->IsQuazleSupported();
    CqlkpTestResultsSI* rs =
        db->GetTestResults_SI(m_values.hartDeviceId, m_values.sensorSerial, app.IsQuazlemark() ? 1 : 0);
    struct Row {
        int order;
        QDateTime date;
        QString name;
        int counter;
        bool passed;
        bool copied;
    };
    std::vector<Row> rows;
    std::vector<std::pair<int, TrendInfo>> copies;
    for (int order = 0; rs && !rs->IsEOF(); rs->MoveNext(), ++order) {
        if (!IsUsableTestRecord(*rs, later)) continue;
        const TrendInfo point = TrendPointOfRecord(*rs, later);
        Row row{order,
                rs->dtsTestDate,
                point.byDevice ? QString::fromLatin1(kCopiedRunName) : rs->txtTestName,
                later ? rs->idRunNumber : rs->idQZCount,
                rs->GetFieldVariant(QStringLiteral("bQZState")).toInt() == 1,
                point.byDevice != 0};
        // The same test stored twice (by the program and from the device's log) is listed once, as the stored
        // test: the copies are looked at after every stored test.
        if (point.byDevice) {
            copies.emplace_back(static_cast<int>(rows.size()), point);
        } else if (m_trendData.AddOrReplace(point) == -1) {
            continue;
        }
        rows.push_back(std::move(row));
    }
    std::vector<bool> listed(rows.size(), true);
    for (const auto& [index, point] : copies) listed[std::size_t(index)] = m_trendData.AddOrReplace(point) != -1;
    int added = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!listed[i]) continue;
        const Row& row = rows[i];
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, ReportText::LongDate(row.date) + QLatin1Char(' ') + ReportText::Time(row.date));
        item->setText(1, row.name);
        item->setText(2, QString::number(row.counter));
        item->setText(3, row.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
        item->setData(0, Qt::UserRole, row.date);
        item->setData(0, kCopiedRunRole, row.copied);
        if (row.copied) {
            // Listed for the record, but there is no report to choose.
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            for (int column = 0; column < m_list->columnCount(); ++column)
                item->setForeground(column, m_list->palette().brush(QPalette::Disabled, QPalette::Text));
            item->setToolTip(1, QString::fromLatin1(kCopiedRunNoReport));
        }
        ++added;
    }
    // Every column as wide as its heading and its longest entry.
    for (int column = 0; column < m_list->columnCount(); ++column) m_list->resizeColumnToContents(column);
    if (added > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
}

void CRuruZidAVPropertyPage5::OnPreviousTestChanged(QTreeWidgetItem* item) {
    if (!item) return;
    SetStatus(QString());
    // A run copied from the device's result log has no configuration of a test, so no report: the report shown
    // stays, and the page says why.
    if (item->data(0, kCopiedRunRole).toBool()) {
        SetStatus(QString::fromLatin1(kCopiedRunNoReport));
        return;
    }
    WaitCursor wait;
    const QDateTime date = item->data(0, Qt::UserRole).toDateTime();
    CFcfvDBIF* db = IAppContext::instance().GetDatabase();
    if (!db) return;
    CqlkpTestResultsSI* rs = db->GetTestResultsByDate_SI(m_values.hartDeviceId, m_values.sensorSerial, date);
    // A test that cannot be read leaves the report shown as it was.
    if (!rs || !InitMembersFromDB(rs)) {
        SetStatus(LoadString(kIdsNoReportData));
        return;
    }
    if (CRuruZidAVPropertySheet* sheet = Sheet()) {
        sheet->LoadTrendData(date);
        sheet->PlotTrendGraph();
    }
    // After a row without a report the grid is made again.
    if (m_hSpreadLib && !m_grid.IsBuilt() && SS_CreateObject()) SS_BuildReport();
    SS_UpdateReport();
    ShowReportArea(true);
    m_save->setEnabled(true);
    EnablePrint();
}

void CRuruZidAVPropertyPage5::OnPreviousTestOpen(QTreeWidgetItem* item) {
    if (!item || !m_list) return;
    if (m_list->currentItem() != item) m_list->setCurrentItem(item);  // shows its test
    HideList();
    m_placeholder->setFocus();
}

void CRuruZidAVPropertyPage5::HideList() {
    if (!IsListShown()) return;
    m_listPanel->hide();
    m_previous->setEnabled(true);
}

bool CRuruZidAVPropertyPage5::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application: a posted event is read here before its receiver has taken it over.
    zlt::handOverReceived(event);
    if (IsListShown()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const bool button = mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;
            if (button && isInside(watched, this) && !isInside(watched, m_listPanel)) HideList();
        } else if (event->type() == QEvent::KeyPress && isInside(watched, m_listPanel) &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Esc closes the list, not the wizard.
            HideList();
            m_previous->setFocus();
            return true;
        }
    }
    return ConfigPage::eventFilter(watched, event);
}

LRESULT CRuruZidAVPropertyPage5::OnWizardBack() {
    if (CRuruZidAVPropertySheet* sheet = Sheet()) sheet->SetLeftStartPage(0);
    HideList();
    return ConfigPage::OnWizardBack();
}

bool CRuruZidAVPropertyPage5::OnWizardFinish() {
    WriteLog(GetAppLog(), LOG_DEBUG, " P5 OnWizardFinish");
    // Finish keeps this test's report, even when an earlier test is shown; one saved already is neither written
    // nor audited a second time.
    if (HasUnsavedReport()) {
        if (reportOf(m_values) != reportOf(m_testValues)) {
            m_values = m_testValues;
            if (CRuruZidAVPropertySheet* sheet = Sheet()) {
                sheet->LoadTrendData();
                sheet->PlotTrendGraph();
            }
        }
        SaveHtmlReport();
    }
    const QString reason = LoadString(kIdsExited);
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupId), QString::fromLatin1(kAuditCategoryId), reason);
    WriteLog(GetAppLog(), LOG_DEBUG, reason);
    return ConfigPage::OnWizardFinish();
}

}  // namespace quazle
