/*
 * Shows the outcome of the device's newest stored test, plots the trend of its stored tests and
 * exports them as tab-separated text. Activating the page drives the work: OnSetActive calls
 * ShowResult, which sets the picture, the report line and the buttons and has the sheet's
 * LoadTrendData fill m_trendData; PlotTrendGraph then turns that data into the graph, and the two
 * image writers save what the graph holds. Page and sheet each keep a pointer to the same graph
 * widget, so it must be created and destroyed with both in mind. WriteCsv runs its own query and
 * does not depend on the loaded trend.
 */
#include "wizard/CRuruZidAVPropertyPage4.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUuid>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/AppLog.h"
#include "common/ChartFolder.h"
#include "common/FileStream.h"
#include "common/PrintfFormat.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "database/Recordsets.h"
#include "database/ResultsExport.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "reports/TrendPlot.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/LoadFormatted.h"
#include "wizard/QuazleResources.h"
#include "wizard/SaveFileDialog.h"
#include "wizard/ZltPropertySheetServices.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr unsigned kIdsPassed = 133;
constexpr unsigned kIdsFailed = 134;
constexpr unsigned kIdsAborted = 269;
constexpr unsigned kIdsReportReady = 251;
constexpr unsigned kIdsNoReport = 252;
constexpr unsigned kIdsCouldNotOpen = 253;
constexpr unsigned kIdsTitle = 173;
constexpr unsigned kIdsSubtitle = 174;
constexpr unsigned kIdsRunCounter = 64201;
constexpr unsigned kIdsCounter = 64164;
constexpr unsigned kIdsUncertainty = 176;
constexpr unsigned kIdsUpperLimit = 177;
constexpr unsigned kIdsLowerLimit = 178;
constexpr unsigned kIdsLegendLater = 249;
constexpr unsigned kIdsLegend = 179;
// The header's texts in column order, so the ids must not be sorted: 257 stands before 256 on
// purpose of the layout, and 193 sits between 263 and 265. A column added or moved here needs the
// same change in the rows WriteCsv writes.
constexpr unsigned kCsvColumnIds[12] = {254, 255, 257, 256, 258, 259, 260, 261, 262, 263, 193, 265};
// An icon's number, passed to ResourceIcon; that it equals the text id kIdsPassed does not make
// the two interchangeable.
constexpr int kIconPassed = 133;
constexpr int kPage1Template = 359;

// A text field of the export: the file's separators inside a text would shift every later column.
QString csvText(QString text) {
    // Each separator becomes one space, so the length stays the same: "A", tab, "B" becomes "A B",
    // and a CR LF pair becomes two spaces.
    for (QChar& c : text)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    return text;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The sheet's trend of the device's stored tests

void CRuruZidAVPropertySheet::SetTestInProgress(int on) { IWizardApp::instance().SetTestInProgress(on != 0); }

// Deleting the widget also clears the page's own QPointer to it, so the page's next CreateGraph
// finds nothing to delete and simply builds a new graph.
void CRuruZidAVPropertySheet::DestroyGraph() {
    if (!m_graph) return;
    delete m_graph.data();
    m_graph = nullptr;
}

// Fills m_trendData and the values that go with it from the stored tests, up to a date when one is
// given. False means there is nothing to plot. Without a transmitter or a database it returns
// before touching anything, so the data of an earlier load then stays in place.
bool CRuruZidAVPropertySheet::LoadTrendData(const std::optional<QDateTime>& upToDate) {
    IAppContext& app = IAppContext::instance();
    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    CFcfvDBIF* db = app.GetDatabase();
    if (!transmitter || !db) return false;
    if (!m_trendData.IsEmpty()) {
        m_trendData.RemoveAll();
        m_recordCount = 0;
    }
    // A flag left from an earlier load would offer a report the current data no longer has.
    m_reportAvailable = false;
    m_trendTransmitterModel = m_page1.GetTransmitterModel();

    const bool later = app.IsQuazlemark();
    const QString deviceId = GetHartDeviceId();
    const QString sensorSerial = GetSensorSerialNumber();
    CqlkpTestResultsSI* rs = upToDate ? db->GetTestResultsUpToDate_SI(deviceId, sensorSerial, *upToDate)
                                      : db->GetTestResults_SI(deviceId, sensorSerial, later ? 1 : 0);
    if (!rs) return false;
    // The count and the highest and lowest id are asked for without the date, so they cover the
    // device's stored tests even when the rows above are limited by upToDate.
    m_recordCount = db->CountTestRecords_SI(deviceId, sensorSerial);
    m_highestId = db->GetMaxMinCount_SI(deviceId, sensorSerial, true, later);
    m_lowestId = db->GetMaxMinCount_SI(deviceId, sensorSerial, false, later);
    // With no tests the graph itself goes too, so that an old trend does not stay on screen;
    // OnSetActive creates it again when there is something to show.
    if (m_recordCount <= 0 || !rs->IsOpen() || rs->IsEOF()) {
        if (m_graph) {
            DestroyGraph();
            WriteLog(GetAppLog(), LOG_DEBUG, "Destroy any existing graph");
        }
        WriteLog(GetAppLog(), LOG_DEBUG, "REturning False");
        return false;
    }

    rs->MoveFirst();
    // The limit comes from the first row alone and serves the whole graph. A value below 1 is
    // taken as a fraction and turned into percent: 0.04 becomes 4, while 4 stays 4 and exactly 1
    // stays 1.
    m_stiffnessLimit = static_cast<float>(rs->dfpUncertaintyLimit);
    if (m_stiffnessLimit < 1.0f) m_stiffnessLimit *= 100.0f;
    m_newestSensorModel = rs->txtSensorModel;
    m_newestTransmitterModel = rs->txtTransModel;
    m_newestTransmitterSerial = rs->txtTransSerial;

    const bool laterSupport = transmitter->IsQuazleSupported();
    for (; !rs->IsEOF(); rs->MoveNext()) {
        TrendInfo point;
        // The two generations differ in where a point comes from. The later one has the change
        // ready in the row and is numbered by run; an aborted run, or one with run number 0,
        // counts as having no data. The other has its change calculated from the stored stiffness
        // values and is numbered by the test counter, and its rows always count as data.
        if (later) {
            point.lpoChange = static_cast<float>(rs->dfpLPONormalizedData);
            point.rpoChange = static_cast<float>(rs->dfpRPONormalizedData);
            point.id = rs->idRunNumber;
            point.data = rs->idAbortCode == 0 && rs->idRunNumber != 0;
        } else {
            point.lpoChange =
                StiffnessChangePercent(rs->dfpStiffnessLPO_0, rs->dfpStiffnessLPO_2, rs->dfpStiffnessLPO_3);
            point.rpoChange =
                StiffnessChangePercent(rs->dfpStiffnessRPO_0, rs->dfpStiffnessRPO_2, rs->dfpStiffnessRPO_3);
            point.id = rs->idQZCount;
            point.data = 1;
        }
        // A row without a valid date gets 0, the start of the epoch.
        point.date = rs->dtsTestDate.isValid() ? rs->dtsTestDate.toSecsSinceEpoch() : 0;
        // A row whose mass flow unit is -1 keeps its place in the trend but is not valid: it gets
        // no plotted value and cannot make a report available.
        point.valid = point.data && rs->idMassFlowUnits != -1;
        point.byDevice = IsCopiedFromDeviceLog(*rs) ? 1 : 0;
        // A run copied from the device's result log has no report: it offers none.
        if (m_viewPreviousResults && point.valid && !point.byDevice && (laterSupport || rs->bQZState))
            m_reportAvailable = true;
        m_trendData.AddOrReplace(point);
    }
    return true;
}

// Builds the graph from what LoadTrendData left behind, so that call has to come first. A point
// that is not valid still gets its label on the axis, with kNullData in place of both values.
bool CRuruZidAVPropertySheet::PlotTrendGraph() {
    if (!m_graph) return false;
    m_trendData.SortForGraph();
    const bool later = IAppContext::instance().IsQuazlemark();
    TrendGraph graph;
    for (int i = 0; i < m_trendData.GetSize(); ++i) {
        const TrendInfo& info = m_trendData[i];
        const bool valid = info.valid != 0;
        // Runs copied from the device's result log get the legend's marker of runs the device logged on its own.
        graph.points.push_back({QString::number(info.id), valid ? info.lpoChange : TrendPlot::kNullData,
                                valid ? info.rpoChange : TrendPlot::kNullData, valid, info.byDevice == 0});
    }
    graph.title = LoadString(kIdsTitle);
    graph.subtitle = LoadFormatted(kIdsSubtitle, {m_trendTransmitterModel, GetTransmitterSerialNumber(),
                                                  GetSensorModel(), GetSensorSerialNumber()});
    // Axis text and legend follow the same generation test that chose the point ids in
    // LoadTrendData: run number for the later one, test counter otherwise.
    graph.xAxisLabel = LoadString(later ? kIdsRunCounter : kIdsCounter);
    graph.yAxisLabel = LoadString(kIdsUncertainty);
    graph.limit = m_stiffnessLimit;
    graph.upperLimitLabel = LoadString(kIdsUpperLimit);
    graph.lowerLimitLabel = LoadString(kIdsLowerLimit);
    graph.legend = TrendPlot::LegendTexts(LoadString(later ? kIdsLegendLater : kIdsLegend));
    m_graph->SetGraph(std::move(graph));
    WriteLog(GetAppLog(), LOG_DEBUG, "p4: return TRUE");
    return true;
}

bool CRuruZidAVPropertySheet::WriteChartBitmap(QString& path) {
    if (!m_graph) return false;
    // A folder of this sheet's own: two wizards (or the wizard and a report) never share one image file.
    if (!m_chartFolder) m_chartFolder = makeChartFolder();
    // An unusable folder is dropped after its error is logged, so the next call tries to make a
    // new one instead of failing on the same object. The caller's path is set only once the image
    // has been saved.
    if (!m_chartFolder->isValid()) {
        WriteLog(GetAppLog(), LOG_ERROR, "p4: no folder for the graph's image: %s", m_chartFolder->errorString());
        m_chartFolder.reset();
        return false;
    }
    const QString file = m_chartFolder->filePath(QStringLiteral("QuazSI.bmp"));
    WriteLog(GetAppLog(), LOG_DEBUG, "p4: strBmpFile %s", file);
    QString error;
    if (!TrendPlot::Save(m_graph->Graph(), TrendPlot::kBitmapSize, file, &error)) {
        WriteLog(GetAppLog(), LOG_ERROR, "p4: %s", error);
        return false;
    }
    path = file;
    return true;
}

// Saves the same graph as WriteChartBitmap, but in the report's size and to a path the caller
// chooses.
bool CRuruZidAVPropertySheet::PEG_SaveChartToFile(const QString& path) {
    WriteLog(GetAppLog(), LOG_DEBUG, "p4: Entering PEG_SaveChartToFile ");
    if (!m_graph) return false;
    QString error;
    const bool saved = TrendPlot::Save(m_graph->Graph(), TrendPlot::kReportImageSize, path, &error);
    if (saved)
        WriteLog(GetAppLog(), LOG_DEBUG, "p4: PEG_SaveChartToFile ");
    else
        WriteLog(GetAppLog(), LOG_ERROR, "p4: %s", error);
    return saved;
}

// ---------------------------------------------------------------------------------------------------------------
// Page 4

CRuruZidAVPropertyPage4::CRuruZidAVPropertyPage4()
    : ConfigPage(
          kTemplateId, 127, [this]() -> ZltGroup* { return m_pGroup.GetGroup(); }, 128),
      m_picture(AddControl(IDC_RESULT_PICTURE, new QLabel(this))),
      m_resultText(AddControl(IDC_RESULT_TEXT, new QLabel(this))),
      m_graphFrame(AddControl(IDC_GRAPH_FRAME, new QFrame(this))) {
    m_resultText->setWordWrap(true);
    m_graphFrame->setFrameShape(QFrame::StyledPanel);
    // Two thirds of the report image's size, which keeps the graph on the page in the same
    // proportions as in the report.
    m_graphFrame->setMinimumSize(TrendPlot::kReportImageSize / 1.5);
    // CreateGraph adds its widget through the frame's layout, so the layout must exist before the
    // first call.
    auto* frameLayout = new QVBoxLayout(m_graphFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* reportText = AddControl(IDC_REPORT_TEXT, new QLabel(this));
    auto* exportCsv = AddControl(IDC_EXPORT_CSV, new QPushButton(QStringLiteral("Export Data to CSV File"), this));
    connect(exportCsv, &QPushButton::clicked, this, [this] { ExportCsv(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel());
    auto* result = new QHBoxLayout;
    result->addWidget(m_picture);
    result->addWidget(m_resultText, 1);
    layout->addLayout(result);
    layout->addWidget(m_graphFrame, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(reportText, 1);
    bottom->addWidget(exportCsv);
    layout->addLayout(bottom);
    InitClientGroup();
}

// The clean-up runs here, while m_pGroup still exists: the callback given to ConfigPage reads that
// member, which is gone by the time the base's destructor runs.
CRuruZidAVPropertyPage4::~CRuruZidAVPropertyPage4() {
    OnPageDestroy();
    UnregisterWindow();
}

// Null when the page has no sheet or one of another type, hence the checks in the callers.
CRuruZidAVPropertySheet* CRuruZidAVPropertyPage4::Sheet() const {
    return dynamic_cast<CRuruZidAVPropertySheet*>(GetSheet());
}

bool CRuruZidAVPropertyPage4::OnInitDialog() {
    ConfigPage::OnInitDialog();
    // The aborted picture stands until ShowResult has an outcome to put in its place.
    SetResultPicture(kPictureAborted);
    CreateGraph();
    return true;
}

bool CRuruZidAVPropertyPage4::OnSetActive() {
    const bool result = ConfigPage::OnSetActive();
    if (CRuruZidAVPropertySheet* sheet = Sheet()) {
        // Back and Next are the starting point; ShowResult replaces them when it finds its result,
        // so this call must stay ahead of it.
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        if (ShowResult()) {
            // The graph may have gone with an earlier load that found no tests.
            if (!sheet->GetGraph()) CreateGraph();
            sheet->PlotTrendGraph();
        }
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "P4 OnSetActive");
    return result;
}

LRESULT CRuruZidAVPropertyPage4::OnWizardBack() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    // When previous results are viewed, Back jumps to the page with template kPage1Template, found
    // by its id because its position in the sheet is not fixed here.
    if (sheet && sheet->IsViewPreviousResults()) {
        for (int i = 0; i < sheet->GetPageCount(); ++i)
            if (sheet->GetPage(i)->GetTemplateId() == kPage1Template) sheet->SetActivePage(i);
        return 0;
    }
    return 0;
}

void CRuruZidAVPropertyPage4::SetResultPicture(int kind) {
    unsigned textId = kIdsAborted;
    QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (kind == kPicturePassed) {
        textId = kIdsPassed;
        icon = ResourceIcon(kIconPassed);
    } else if (kind == kPictureFailed) {
        textId = kIdsFailed;
        icon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    }
    // Any other kind is stored as aborted, so GetResultPicture returns just 1, 0 or -1; a kind of
    // 7, for example, reads back as -1.
    m_resultPicture = kind == kPicturePassed || kind == kPictureFailed ? kind : kPictureAborted;
    m_picture->setPixmap(icon.pixmap(32, 32));
    const QString text = LoadString(textId);
    m_resultText->setText(text);
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("p4: SetBitmapQuazleResult ") + text);
}

// Reads the newest stored test, then loads the trend, then decides on the report. The order
// matters because LoadTrendData sets the flag that IsReportAvailable returns.
bool CRuruZidAVPropertyPage4::ShowResult() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    IAppContext& app = IAppContext::instance();
    CFcfvDBIF* db = app.GetDatabase();
    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    if (!sheet || !db) return false;
    m_strSensorSerial = sheet->GetSensorSerialNumber();
    m_strHartDeviceId = sheet->GetHartDeviceId();
    // The outcome comes from the sheet here, not from the database: an abort code other than 0
    // gives the aborted picture, otherwise passed or failed follows as 1 or 0.
    if (sheet->IsTestNotStored()) {
        // The newest stored test is an earlier one: neither its outcome nor its report is this test's.
        SetResultPicture(sheet->GetAbortCode() != 0 ? kPictureAborted : sheet->IsTestPassed());
        // The earlier tests are still worth plotting; if there are none, the false result keeps
        // OnSetActive from drawing a graph.
        const bool stored = sheet->LoadTrendData();
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_REPORT_TEXT)))
            label->setText(QString::fromLatin1(CRuruZidAVPropertySheet::kNotStoredText));
        sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        return stored;
    }
    // On the later generation this test may be stored without the log's values (the device did not log it in time):
    // its newest stored test of any kind is this test, never the one logged before it.
    CqlkpTestResultsSI* rs = db->GetTestResults_SI(m_strHartDeviceId, m_strSensorSerial, app.IsQuazlemark() ? 2 : 0);
    if (!rs || !rs->IsOpen() || rs->IsEOF()) return false;
    rs->MoveFirst();
    // The values are copied out first, and rs is not read again once LoadTrendData has queried the
    // same database object.
    const int runNumber = rs->idRunNumber;
    const int abortCode = rs->idAbortCode;
    const int state = rs->bQZState ? 1 : 0;
    // A device that supports the function needs only an abort status of 0, so a failed test can
    // have a report too; otherwise the test must have passed. In both cases a mass flow unit of -1
    // rules the report out.
    const bool reportData = rs->idMassFlowUnits != -1 &&
                            (transmitter && transmitter->IsQuazleSupported() ? rs->idAbortStatus == 0 : state != 0);
    if (db->CountTestRecords_SI(m_strHartDeviceId, m_strSensorSerial) <= 0) return false;
    // An abort code counts only with a run number above 0. Run 12 with code 5 shows as aborted;
    // run 0 with code 5 shows as passed or failed by its state.
    SetResultPicture(runNumber > 0 && abortCode != 0 ? kPictureAborted : state);

    sheet->LoadTrendData();
    // When previous results are viewed, one reportable test anywhere in the trend is enough; after
    // a test, only that test counts.
    const bool available = sheet->IsViewPreviousResults() ? sheet->IsReportAvailable() : reportData;
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_REPORT_TEXT)))
        label->setText(LoadString(available ? kIdsReportReady : kIdsNoReport));
    // Without a report the wizard ends on this page, so Finish takes the place of Next.
    sheet->SetWizardButtons(available ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK | PSWIZB_FINISH);
    return true;
}

// The old widget is deleted and the sheet's pointer cleared before the new one is made, so the
// sheet is never left with a deleted graph, even if the frame is missing. The frame is the new
// widget's parent and therefore owns it.
bool CRuruZidAVPropertyPage4::CreateGraph() {
    CRuruZidAVPropertySheet* sheet = Sheet();
    if (m_graph) {
        delete m_graph.data();
        m_graph = nullptr;
        if (sheet) sheet->SetGraph(nullptr);
        WriteLog(GetAppLog(), LOG_DEBUG, "p4: destroy the graph");
    }
    if (!m_graphFrame) {
        WriteLog(GetAppLog(), LOG_ERROR, "p4: hWnd NULL");
        return false;
    }
    auto* graph = new TrendPlotWidget(m_graphFrame);
    SetDlgCtrlID(graph, IDC_GRAPH);
    m_graphFrame->layout()->addWidget(graph);
    graph->show();
    m_graph = graph;
    if (sheet) sheet->SetGraph(graph);
    return true;
}

QString CRuruZidAVPropertyPage4::DefaultCsvPath() { return Folders::dataFile(QStringLiteral("QZData.csv")); }

void CRuruZidAVPropertyPage4::ExportCsv() {
    SaveFileRequest request;
    request.initialPath = DefaultCsvPath();
    request.filter = QStringLiteral("(CSV)(*.csv)");
    request.defaultSuffix = QStringLiteral("csv");
    const std::optional<QString> path = SaveFileDialogService::instance().GetSaveFileName(request, nullptr);
    // A cancelled dialog ends the export silently. The result of WriteCsv needs no handling, since
    // it tells the user of a failure itself.
    if (!path || path->isEmpty()) return;
    WriteCsv(*path);
}

bool CRuruZidAVPropertyPage4::WriteCsv(const QString& path) {
    IAppContext& app = IAppContext::instance();
    CRuruZidAVPropertySheet* sheet = Sheet();
    // Logs the exact reason, shows the user the general message with the path, and returns false
    // so that each failure can leave with one statement.
    const auto fail = [&](const QString& reason) {
        WriteLog(GetAppLog(), LOG_ERROR, "CSV export to %s failed: %s", path, reason);
        ZltMessageBox(hwnd(),
                      QString::fromUtf8(formatPrintfArgs(LoadString(kIdsCouldNotOpen).toUtf8().constData(), path)),
                      QString(), MB_ICONEXCLAMATION);
        return false;
    };
    if (!sheet) return false;
    // Written beside the target and moved over it only when complete: an export that fails half way leaves the
    // earlier file as it was.
    const QFileInfo target(path);
    // For QZData.csv the name is .QZData.csv.<32 hex digits>.part: the random part keeps two
    // exports apart, and the target's own folder keeps the later rename within one file system.
    const QString partial = target.absoluteDir().filePath(
        QStringLiteral(".%1.%2.part").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    CFileStream file;
    QString error;
    if (!file.Open(partial, CFileStream::modeCreate | CFileStream::modeWrite | CFileStream::typeUnicode, &error))
        return fail(error);

    file.WriteString(LoadString(kIdsTitle) + QStringLiteral("\r\n"));
    QString header;
    for (unsigned id : kCsvColumnIds) header += LoadString(id) + u'\t';
    file.WriteString(header + QStringLiteral("\r\n"));

    ZltTransmitter* transmitter = app.GetConnectedTransmitter();
    // Device type, sensor serial and model are those of the present session and are repeated on
    // every row; the type is 0 when no transmitter is connected.
    const int deviceType = transmitter ? transmitter->GetDeviceType() : 0;
    const QString sensorSerial = csvText(sheet->GetSensorSerialNumber());
    const QString sensorModel = csvText(sheet->GetSensorModel());
    CFcfvDBIF* db = app.GetDatabase();
    CqlkpTestResultsSI* rs =
        db ? db->GetTestResults_SI(sheet->GetHartDeviceId(), sheet->GetSensorSerialNumber(), 2) : nullptr;
    // Without a recordset the export still succeeds and holds just the title and the header.
    if (rs && rs->IsOpen()) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QStringList fields = TestResultExportFields(*rs);
            fields << QString::number(deviceType) << sensorSerial << sensorModel;
            file.WriteString(fields.join(u'\t') + QStringLiteral("\r\n"));
        }
    }
    // Buffered text may reach the disk only on closing, so a full disk can show up here first;
    // both the close and the earlier writes must have succeeded before the target is replaced.
    if (!file.Close() || file.HasWriteError()) {
        QFile::remove(partial);
        return fail(QStringLiteral("the file could not be written"));
    }
    // The POSIX rename replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) !=
        0) {
        QFile::remove(partial);
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return true;
}

}  // namespace quazle
