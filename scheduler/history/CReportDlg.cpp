/*
 * Loading is put off until the dialog is first shown: the constructor only lays out widgets, and
 * showEvent then runs OnInitDialog once. That reads the run into m_report, and the sheet in m_grid
 * is filled from its values, with the graph passed over as an image file. Saving works from
 * m_report alone while printing needs m_grid, so a run whose sheet could not be built can still be
 * saved.
 */
#include "scheduler/history/CReportDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "common/AppLog.h"
#include "common/ChartFolder.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/Strings.h"

namespace qzsched {

using namespace zlt;

namespace {

constexpr unsigned IDS_NO_REPORT_DATA = 259;

}  // namespace

CReportDlg::CReportDlg(const QString& tag, const QDateTime& testTime, int autoGenerate, QWidget* parent)
    : QDialog(parent),
      m_tag(tag),
      m_testTime(testTime),
      m_autoGenerate(autoGenerate),
      m_chartFolder(makeChartFolder()),
      m_sheetFrame(new QWidget(this)),
      m_graphFrame(new QWidget(this)),
      m_noData(new QLabel(this)),
      m_save(new QPushButton(QStringLiteral("Save Report"), this)),
      m_print(new QPushButton(QStringLiteral("Print Report"), this)),
      m_close(new QPushButton(QStringLiteral("Close"), this)) {
    setWindowTitle(QStringLiteral("Report "));
    resize(820, 640);
    // Control() finds a widget by these ids, so each must stay unique within the dialog.
    SetDlgCtrlID(m_sheetFrame, IDC_REPORT_SHEET_FRAME);
    SetDlgCtrlID(m_graphFrame, IDC_REPORT_GRAPH_FRAME);
    SetDlgCtrlID(m_noData, IDC_REPORT_NO_DATA);
    SetDlgCtrlID(m_save, IDC_BTN_SAVE_REPORT);
    SetDlgCtrlID(m_print, IDC_BTN_PRINT_REPORT);
    SetDlgCtrlID(m_close, IDC_BTN_CLOSE);
    m_noData->hide();
    m_noData->setWordWrap(true);
    m_graphFrame->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_noData);
    layout->addWidget(m_sheetFrame, 1);
    layout->addWidget(m_graphFrame);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {m_save, m_print, m_close}) {
        // Push buttons in a QDialog are auto-default, so Enter could otherwise trigger Save or
        // Print.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, &CReportDlg::OnBnClickedBtnSaveReport);
    connect(m_print, &QPushButton::clicked, this, &CReportDlg::OnBnClickedBtnPrintReport);
    connect(m_close, &QPushButton::clicked, this, &CReportDlg::OnBnClickedBtnClose);
}

// Defined here because the header only forward-declares QTemporaryDir, and unique_ptr needs the
// complete type to delete it.
CReportDlg::~CReportDlg() = default;

QWidget* CReportDlg::Control(int id) const { return qobject_cast<QWidget*>(findChildById(this, id)); }

void CReportDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_initialised) return;
    OnInitDialog();
    // The automatic dialog only writes its report (or finds nothing to write); it closes itself once shown.
    if (m_autoGenerate) QTimer::singleShot(0, this, &CReportDlg::OnBnClickedBtnClose);
}

bool CReportDlg::OnInitDialog() {
    if (m_initialised) return m_report.IsLoaded();
    // Set before loading, so a failed load is not tried again; later calls just return whether the
    // run was loaded.
    m_initialised = true;
    if (!m_report.Load(m_tag, m_testTime)) {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSize(25);
        m_noData->setFont(font);
        m_noData->setText(LoadString(IDS_NO_REPORT_DATA));
        // A run that may well be stored but cannot be read now: the user is told why, in the dialog's own font.
        if (const QString& reason = m_report.LoadFailure(); !reason.isEmpty()) {
            m_noData->setTextFormat(Qt::RichText);
            // Both texts are escaped so that a "<" or "&" in them shows as typed. The two-argument
            // arg() fills both places in one pass, so a "%2" inside the first text is left alone.
            m_noData->setText(QStringLiteral("%1<p style=\"font-size:10pt\">%2</p>")
                                  .arg(LoadString(IDS_NO_REPORT_DATA).toHtmlEscaped(), reason.toHtmlEscaped()));
        }
        m_noData->show();
        m_sheetFrame->hide();
        m_save->setEnabled(false);
        m_print->setEnabled(false);
        // Leaving here also skips the automatic save.
        return false;
    }
    const quazle::ReportValues& values = m_report.Values();
    const quazle::ReportContext context = m_report.Context();
    // The order matters: the report is built only in a created sheet, and filled only once built.
    // A failure of either still returns true, since the run itself was loaded.
    if (m_grid.SS_CreateObject(m_sheetFrame) && m_grid.SS_BuildReport(values, context)) {
        m_grid.SS_UpdateReport(values, context, [this](QString& path) { return writeChartBitmap(path); });
        fitWidthToSheet();
    }
    // The sheet never stops the automatic report: it is written from the stored run alone.
    if (m_autoGenerate) SaveReportAutomatically();
    return true;
}

void CReportDlg::fitWidthToSheet() {
    quazle::TSpread* spread = m_grid.Spread();
    if (!spread) return;
    // The sheet's whole width beside its vertical scroll bar, so it opens without a horizontal one where the screen
    // has the room.
    const int sheet = static_cast<int>(std::ceil(spread->Sheet().SheetSize().width()));
    const int margins = layout() ? layout()->contentsMargins().left() + layout()->contentsMargins().right() : 0;
    const int wanted = sheet + 2 * spread->frameWidth() + spread->verticalScrollBar()->sizeHint().width() + margins;
    // A sheet of 900 with a frame of 1, a scroll bar of 14 and margins of 18 wants 934, so a
    // dialog 820 wide grows to 934. On a screen 800 wide the limit below brings it to 784.
    int width = std::max(this->width(), wanted);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 16);
    resize(width, height());
}

bool CReportDlg::writeChartBitmap(QString& path) {
    if (!m_chartFolder->isValid()) {
        WriteLog(GetAppLog(), LOG_ERROR, "p4: no folder for the graph's image: %s", m_chartFolder->errorString());
        return false;
    }
    // The fixed name is overwritten by each call; dialogs do not clash because each has its own
    // folder.
    path = m_chartFolder->filePath(QStringLiteral("QuazSI.bmp"));
    WriteLog(GetAppLog(), LOG_DEBUG, "p4: strOutputFile %s", path);
    return m_report.WriteGraph(quazle::TrendPlot::kBitmapSize, path);
}

void CReportDlg::OnBnClickedBtnSaveReport() {
    QString folder;
    // A failed save leaves the folder of the last successful one in place.
    if (m_report.Save(false, &folder)) m_savedFolder = folder;
}

void CReportDlg::SaveReportAutomatically() {
    QString folder;
    if (m_report.Save(true, &folder)) m_savedFolder = folder;
}

void CReportDlg::OnBnClickedBtnPrintReport() {
    if (!m_grid.GridExists()) return;
    // Exceptions must not leave a slot, as Qt does not support them passing through its event
    // loop.
    try {
        // Cancelling the print dialog prints nothing; the chosen printer is used for this print only.
        quazle::PrintReport(m_grid, this, m_chooser, quazle::PrintDocumentName(m_report.Values()));
    } catch (const std::exception&) {
        WriteLog(GetAppLog(), LOG_INFO, "Exception occured in CReportDlg::OnBnClickedBtnPrintReport");
    }
}

void CReportDlg::OnBnClickedBtnClose() { reject(); }

void CReportDlg::closeEvent(QCloseEvent* event) {
    // Hidden first, which ends a modal exec(); QDialog::closeEvent then finds the dialog invisible
    // and accepts the event without calling reject().
    hide();
    QDialog::closeEvent(event);
}

}  // namespace qzsched
