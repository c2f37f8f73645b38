#include "scheduler/history/History.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/history/ListSupport.h"
#include "scheduler/history/PageMessages.h"
#include "scheduler/history/SchedulerReport.h"
#include "scheduler/history/UnstoredRuns.h"

namespace qzsched {

using namespace zlt;

namespace {

constexpr unsigned IDS_KRV_TAG = 102, IDS_TASK_TYPE = 103, IDS_STATUS = 104, IDS_TIMESTAMP = 194, IDS_GROUP = 223,
                   IDS_QUAZLE = 239, IDS_PASSED = 237, IDS_FAILED = 238, IDS_ABORTED = 277, IDS_NOT_STARTED = 64278,
                   IDS_DEVICE_BUSY = 64279, IDS_RESULT_UNKNOWN = 64291, IDS_SELECT_TAG = 221,
                   IDS_FIRST_TAG_REPORT = 213, IDS_FIRST_TAG_PROPERTIES = 227, IDS_COLLECTING = 1103;
const QString kWidthSection = QStringLiteral("HistryLstWdthInfo");
const ListColumn kColumns[] = {{IDS_KRV_TAG, "TagColWidth"},
                               {IDS_GROUP, "GrpColWdth"},
                               {IDS_TASK_TYPE, "TaskTypeColWdth"},
                               {IDS_STATUS, "StatusColWdth"},
                               {IDS_TIMESTAMP, "NextTimeColWdth"}};
constexpr int kStatusColumn = 3, kTimestampColumn = 4;
// The kinds of run that stored no result: nothing of them completed.
constexpr int kRunsWithoutEnd[] = {HistoryItem::NOT_STARTED, HistoryItem::DEVICE_BUSY, HistoryItem::RESULT_UNKNOWN};

QTreeWidgetItem* makeRow(const QString& tag, const QString& group, const QString& taskType, const QString& status,
                         const QDateTime& time) {
    auto* row = new ListRow(LIST_HISTORY, kTimestampColumn);
    row->setText(0, tag);
    row->setText(1, group);
    row->setText(2, taskType);
    row->setText(3, status);
    row->setTime(time);
    return row;
}

QDateTime timeOf(const QTreeWidgetItem* row) { return static_cast<const ListRow*>(row)->time(); }

// Marks the rows of runs that have a report: stored tests of this program that passed or failed. A run that did not
// start or whose result is not known stored nothing, an aborted run has no results to report, and a run copied from
// a device's result log holds no test configuration. A row without one keeps the reason, which the page shows.
constexpr int kHasReportRole = Qt::UserRole + 1;
constexpr int kNoReportReasonRole = Qt::UserRole + 2;
bool kindHasReport(int kind) { return kind == HistoryItem::PASSED || kind == HistoryItem::FAILED; }

void markReport(QTreeWidgetItem* row, const QString& noReportReason) {
    row->setData(0, kHasReportRole, noReportReason.isEmpty());
    // Only a row without a report carries more: a long list of runs stays light.
    if (noReportReason.isEmpty()) return;
    row->setData(0, kNoReportReasonRole, noReportReason);
    for (int column : {2, 3}) row->setToolTip(column, noReportReason);
}

// The row of a finished run whose result is kept until the database takes it; it reads as stored once it is.
constexpr int kKeptRole = Qt::UserRole + 3;
void markKept(QTreeWidgetItem* row, int kind) {
    row->setData(0, kKeptRole, true);
    row->setText(3, KeptRunStatusText(kind));
    markReport(row, KeptRunNoReportText());
}

}  // namespace

QString CopiedRunTaskTypeText() { return QStringLiteral("Copied from the device's result log"); }

QString CopiedRunNoReportText() { return QStringLiteral("A run copied from the device's result log has no report."); }

QString KeptRunNoReportText() {
    return QStringLiteral(
        "The result of this run is kept until the results database can take it; it has no report yet.");
}

QString KeptRunStatusText(int kind) { return HistoryResultText(kind) + QStringLiteral(" (not stored yet)"); }

QString NoReportText(int kind) {
    switch (kind) {
        case HistoryItem::ABORTED:
            return QStringLiteral("This run was aborted, so it has no report.");
        case HistoryItem::NOT_STARTED:
        case HistoryItem::DEVICE_BUSY:
            return QStringLiteral("This run did not start, so it has no report.");
        case HistoryItem::RESULT_UNKNOWN:
            return QStringLiteral("The result of this run is not known, so it has no report.");
        default:
            return kindHasReport(kind) ? QString() : QStringLiteral("This run has no report.");
    }
}

QString RunStatusText(bool passed, int runNumber, int abortCode) {
    if (runNumber > 0 && abortCode != 0) return LoadString(IDS_ABORTED);
    return LoadString(passed ? IDS_PASSED : IDS_FAILED);
}

QString HistoryResultText(int kind) {
    switch (kind) {
        case HistoryItem::PASSED:
            return LoadString(IDS_PASSED);
        case HistoryItem::ABORTED:
            return LoadString(IDS_ABORTED);
        case HistoryItem::NOT_STARTED:
            return LoadString(IDS_NOT_STARTED);
        case HistoryItem::DEVICE_BUSY:
            return LoadString(IDS_DEVICE_BUSY);
        case HistoryItem::RESULT_UNKNOWN:
            return LoadString(IDS_RESULT_UNKNOWN);
        default:
            return LoadString(IDS_FAILED);
    }
}

History::History(ISchedulerPagesHost& host, AppProfile& profile, QWidget* parent)
    : QWidget(parent),
      m_host(host),
      m_profile(profile),
      m_list(makeListControl(this, IDC_HISTORY_LIST, kColumns, kStatusColumn)),
      m_notice(new QLabel(LoadString(IDS_COLLECTING), this)),
      m_reportReason(new QLabel(this)),
      m_keptNotice(new QLabel(this)),
      m_reportsNotice(new QLabel(this)),
      m_handle(this, [this](UINT msg, WPARAM w, LPARAM, std::unique_ptr<MessagePayload> payload) {
          return windowProc(msg, w, std::move(payload));
      }) {
    SetDlgCtrlID(m_notice, IDC_COLLECTING_NOTICE);
    QFont font = m_notice->font();
    font.setWeight(QFont::Thin);
    m_notice->setFont(font);
    m_notice->setWordWrap(true);
    // The notice comes and goes under the list while runs are collected; the list keeps its size meanwhile.
    reserveStatusRoom(m_notice, 2);
    // Why the selected run has no report shares the notice's room, so the list keeps its size as either comes and
    // goes.
    SetDlgCtrlID(m_reportReason, IDC_NO_REPORT_REASON);
    m_reportReason->setWordWrap(true);
    reserveStatusRoom(m_reportReason, 2);
    m_reportReason->hide();
    m_keptNotice->setWordWrap(true);
    m_keptNotice->setStyleSheet(QStringLiteral("color: #b00000"));
    m_keptNotice->hide();
    m_reportsNotice->setWordWrap(true);
    m_reportsNotice->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_keptNotice);
    layout->addWidget(m_reportsNotice);
    layout->addWidget(m_list);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_notice, 1);
    statusRow->addWidget(m_reportReason, 1);
    layout->addLayout(statusRow);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &History::showNoReportReason);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &History::onHeaderClicked);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &History::onScrolled);
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &History::onScrolled);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { ShowTaskProperties(); });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &History::showMenu);
    // Runs held while the disk was full are written once it may have room again.
    auto* retry = new QTimer(this);
    retry->setInterval(std::chrono::minutes(1));
    connect(retry, &QTimer::timeout, this, &History::writeHeldRuns);
    retry->start();
}

KeptRuns& History::keptRuns() {
    if (KeptRuns* kept = m_host.GetKeptRuns()) return *kept;
    if (!m_ownKeptRuns) m_ownKeptRuns = std::make_unique<KeptRuns>();
    return *m_ownKeptRuns;
}

void History::showKeptRunsNotice() {
    const QString notice = keptRuns().TakeNotice();
    if (notice.isEmpty()) return;
    m_keptNotice->setText(notice);
    m_keptNotice->show();
    postPrompt(notice, QString(), MB_OK | MB_ICONEXCLAMATION, hwnd());
}

void History::writeHeldRuns() {
    if (keptRuns().HeldCount() > 0) keptRuns().WriteHeldRuns();
    showKeptRunsNotice();
    RetryPendingReports();
}

void History::RetryPendingReports() {
    PendingReports* pending = m_host.GetPendingReports();
    if (!pending) return;
    pending->Retry([](const AutomaticReportRequest& request) { return MakeAutomaticReport(request); });
    const QString notice = pending->TakeNotice();
    if (notice.isEmpty()) return;
    m_reportsNotice->setText(notice);
    m_reportsNotice->show();
}

History::~History() {
    qDeleteAll(m_heldLeadingRows);
    m_handle.unregister();
    m_host.SetHistoryPageWindow(0);
}

LRESULT History::windowProc(UINT msg, WPARAM, std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case WM_SHOW_TASK_PROPERTIES:
            ShowTaskProperties();
            break;
        case WM_QZ_COMPLETED_UPDATE_HISTORY: {
            std::unique_ptr<HistoryItem> item(dynamic_cast<HistoryItem*>(payload.get()));
            if (item) payload.release();
            OnQzCompletedUpdateHistory(std::move(item));
            break;
        }
        case WM_GENERATE_REPORT:
            OnGenerateReport();
            break;
        case WM_SHOW_COLLECTING_NOTICE:
            OnShowCollectingNotice();
            break;
        case WM_BROWSE_REPORTS:
            OnBrowseReports();
            break;
        case WM_SAVE_HISTORY_COLUMNS:
            OnSaveColumnWidths();
            break;
        default:
            break;
    }
    return 0;
}

void History::OnInitDialog() {
    m_host.SetHistoryPageWindow(hwnd());
    FillList();
    LoadColumnWidths();
    m_notice->hide();
    // Reports an earlier run of the scheduler could not save are made now, where the disk has room again.
    RetryPendingReports();
}

bool History::openDatabase() {
    CFcfvDBIF* db = m_host.GetDatabase();
    if (!db) return false;
    // A file moved, removed or replaced since it was opened is not read nor written on: what the path names now is.
    if (db->IsOpen()) {
        if (db->PrepareToWrite(false)) return true;
        WriteLog(GetAppLog(), LOG_ERROR, "History: the results database cannot be opened again: %s",
                 db->GetLastErrorText());
        return false;
    }
    if (db->Open(QLatin1String(kSchedulerDataSource), m_host.GetLanguageId()) == S_OK) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "History: the results database cannot be opened: %s", db->GetLastErrorText());
    return false;
}

void History::resetPages() {
    m_list->clear();
    m_lastListed.reset();
    m_pages.clear();
    m_firstPage = m_endPage = 0;
    m_leadingRows = 0;
    qDeleteAll(m_heldLeadingRows);
    m_heldLeadingRows.clear();
}

int History::FillList() {
    resetPages();
    m_moreRuns = false;
    m_order = HistoryOrder();
    m_largestFirst = false;
    // The same few texts for every row, shared rather than loaded again.
    m_taskTypeText = LoadString(IDS_QUAZLE);
    m_copiedTaskTypeText = CopiedRunTaskTypeText();
    for (int kind = 0; kind < kHistoryRunKinds; ++kind) m_statusTexts[kind] = HistoryResultText(kind);
    if (!openDatabase()) return listUnstoredRuns();
    const std::vector<UnstoredRuns::Run> left = storeUnstoredRuns();
    m_moreRuns = true;
    const int listed = ListMoreRuns(kRunsListedAtOnce);
    // Runs the database still refuses are listed all the same, on top as runs that finished meanwhile are.
    return listed + listRuns(left);
}

bool History::readPage(const std::optional<HistoryRun>& after, int count, QList<QTreeWidgetItem*>* rows,
                       std::vector<HistoryRun>* runs, bool* more) {
    // One more than asked for tells whether more follow.
    if (!m_host.GetDatabase()->ReadHistoryRuns(m_order, after ? &*after : nullptr, count + 1, runs)) {
        WriteLog(GetAppLog(), LOG_ERROR, "History: the stored runs cannot be read: %s",
                 m_host.GetDatabase()->GetLastErrorText());
        return false;
    }
    *more = int(runs->size()) > count;
    if (*more) runs->pop_back();
    rows->reserve(qsizetype(runs->size()));
    QString lastTag, lastGroup;
    for (HistoryRun& run : *runs) {
        // Runs of one group or tag often follow each other: their texts are shared.
        if (run.tag == lastTag) run.tag = lastTag;
        lastTag = run.tag;
        if (run.group == lastGroup) run.group = lastGroup;
        lastGroup = run.group;
        const int kind = run.kind >= 0 && run.kind < kHistoryRunKinds ? run.kind : 0;
        auto* row =
            static_cast<ListRow*>(makeRow(run.tag, run.group, m_taskTypeText, m_statusTexts[kind], QDateTime()));
        row->setStoredTime(run.storedTime);
        markReport(row, NoReportText(run.kind));
        *rows << row;
    }
    markCopiedRuns(*runs, *rows);
    return true;
}

int History::ListMoreRuns(int count) {
    if (!m_moreRuns || count == 0 || !openDatabase()) return 0;
    int listed = 0;
    while (m_moreRuns && (count < 0 || listed < count)) {
        const int page = count < 0 ? kRunsListedAtOnce : std::min(kRunsListedAtOnce, count - listed);
        std::vector<HistoryRun> runs;
        QList<QTreeWidgetItem*> rows;
        const std::optional<HistoryRun> after = m_lastListed;
        if (!readPage(after, page, &rows, &runs, &m_moreRuns)) {
            m_moreRuns = false;
            break;
        }
        if (rows.isEmpty()) break;
        m_lastListed = std::move(runs.back());
        listed += int(rows.size());
        // Rows that finished while the scheduler runs stay on top; the stored runs follow in their order.
        m_list->addTopLevelItems(rows);
        // A page read again after it was dropped from the end replaces what was known of it and what followed.
        m_pages.resize(std::size_t(m_endPage));
        m_pages.push_back({after, int(rows.size())});
        ++m_endPage;
        if (m_endPage - m_firstPage > kPagesKept) dropFirstPage();
    }
    return listed;
}

int History::ListEarlierRuns() {
    if (m_firstPage == 0 || !openDatabase()) return 0;
    const int index = m_firstPage - 1;
    Page& page = m_pages[std::size_t(index)];
    // The page ends where the first one listed follows on. Runs stored since it was read (a run that finished
    // meanwhile) may have come into it: a few more are read, and the page is cut at that run.
    const std::optional<HistoryRun> boundary = m_pages[std::size_t(m_firstPage)].after;
    const int slack = kRunsListedAtOnce / 10 + (index == 0 ? m_leadingRows : 0);
    std::vector<HistoryRun> runs;
    QList<QTreeWidgetItem*> rows;
    bool more = false;
    if (!readPage(page.after, page.rows + slack, &rows, &runs, &more)) return 0;
    for (std::size_t i = 0; boundary && i < runs.size(); ++i)
        if (runs[i].source == boundary->source && runs[i].id == boundary->id) {
            qDeleteAll(rows.begin() + qsizetype(i) + 1, rows.end());
            rows.resize(qsizetype(i) + 1);
            break;
        }
    QTreeWidgetItem* anchor = m_list->itemAt(QPoint(0, 0));
    m_list->insertTopLevelItems(0, rows);
    page.rows = int(rows.size());
    --m_firstPage;
    if (m_firstPage == 0) {
        // The rows above the stored runs are made again as a fresh list makes them: a run that finished meanwhile
        // was stored, or kept aside, and comes back from there, once.
        qDeleteAll(m_heldLeadingRows);
        m_heldLeadingRows.clear();
        m_leadingRows = 0;
        listUnstoredRuns();
    }
    if (m_endPage - m_firstPage > kPagesKept) dropLastPage();
    // The rows in view stay in view.
    if (anchor) m_list->scrollToItem(anchor, QAbstractItemView::PositionAtTop);
    return int(rows.size());
}

void History::dropFirstPage() {
    const int dropped = m_pages[std::size_t(m_firstPage)].rows + (m_firstPage == 0 ? m_leadingRows : 0);
    QTreeWidgetItem* anchor = m_list->itemAt(QPoint(0, 0));
    if (anchor && m_list->indexOfTopLevelItem(anchor) < dropped) anchor = nullptr;
    if (m_firstPage == 0)
        for (int i = 0; i < m_leadingRows; ++i) m_heldLeadingRows << m_list->takeTopLevelItem(0);
    for (int i = 0; i < m_pages[std::size_t(m_firstPage)].rows; ++i) delete m_list->takeTopLevelItem(0);
    ++m_firstPage;
    if (anchor) m_list->scrollToItem(anchor, QAbstractItemView::PositionAtTop);
}

void History::dropLastPage() {
    const Page& page = m_pages[std::size_t(m_endPage - 1)];
    for (int i = 0; i < page.rows; ++i) delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
    // Read again from where it followed on when the list is scrolled down to it.
    m_lastListed = page.after;
    m_moreRuns = true;
    --m_endPage;
}

void History::addLeadingRow(QTreeWidgetItem* row) {
    ++m_leadingRows;
    if (m_firstPage > 0)
        m_heldLeadingRows.insert(0, row);
    else
        m_list->insertTopLevelItem(0, row);
}

void History::markCopiedRuns(const std::vector<HistoryRun>& runs, const QList<QTreeWidgetItem*>& rows) {
    std::vector<qint64> ids;
    for (const HistoryRun& run : runs)
        if (run.source == 0) ids.push_back(run.id);
    std::vector<qint64> copied;
    if (ids.empty()) return;
    if (!m_host.GetDatabase()->FindCopiedRuns(ids, &copied)) {
        WriteLog(GetAppLog(), LOG_ERROR, "History: the runs copied from result logs cannot be told: %s",
                 m_host.GetDatabase()->GetLastErrorText());
        return;
    }
    if (copied.empty()) return;
    std::sort(copied.begin(), copied.end());
    // A run copied from the device's own result log was no task of this program: its task type says so, as the test
    // program's list of earlier tests does.
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i].source == 0 && std::binary_search(copied.begin(), copied.end(), runs[i].id)) {
            rows[qsizetype(i)]->setText(2, m_copiedTaskTypeText);
            markReport(rows[qsizetype(i)], CopiedRunNoReportText());
        }
}

void History::onScrolled() {
    // Rows taken out or put in while a page comes or goes move the bar too.
    if (m_paging) return;
    m_paging = true;
    const QScrollBar* bar = m_list->verticalScrollBar();
    // Near the end of what is listed: the next runs; near its start, the runs dropped before it.
    if (m_moreRuns && bar->value() >= bar->maximum() - bar->pageStep())
        ListMoreRuns(kRunsListedAtOnce);
    else if (m_firstPage > 0 && bar->value() <= bar->minimum() + bar->pageStep())
        ListEarlierRuns();
    m_paging = false;
}

std::vector<UnstoredRuns::Run> History::storeUnstoredRuns() {
    KeptRuns& kept = keptRuns();
    std::vector<UnstoredRuns::Run> runs = kept.Runs();
    showKeptRunsNotice();
    if (runs.empty()) return {};
    CFcfvDBIF* db = m_host.GetDatabase();
    // A finished run's result goes only into a file judged sound now, as a run's own store does.
    const bool results = std::any_of(runs.begin(), runs.end(), [](const auto& run) { return !run.record.isEmpty(); });
    if (!db || !db->PrepareToWrite(results)) return runs;
    std::vector<UnstoredRuns::Run> storedResults;
    // Each store recognises a run stored already (same device, sensor, run number and time; a run without result by
    // its tag, group, kind and time): a pass the process did not live to finish is run again without doubling any.
    const std::vector<UnstoredRuns::Run> left = kept.StoreRuns([&](const UnstoredRuns::Run& run) {
        if (run.record.isEmpty()) return db->StoreRunWithoutResult(run.tag, run.group, run.kind, run.time);
        RunRecord record;
        if (!RunRecord::fromJson(run.record, &record)) {
            // Kept as it is for whoever looks into the file; it cannot be stored as it stands.
            WriteLog(GetAppLog(), LOG_ERROR, "History: the kept result of %s at %s cannot be read as a record", run.tag,
                     run.time.toString(Qt::ISODate));
            return false;
        }
        if (db->StoreRunRecord_SI(record) == CFcfvDBIF::StoreOutcome::Failed) return false;
        WriteLog(GetAppLog(), LOG_INFO, "History: the kept result of %s at %s is stored in the database", run.tag,
                 run.time.toString(Qt::ISODate));
        storedResults.push_back(run);
        return true;
    });
    showKeptRunsNotice();
    if (!left.empty())
        WriteLog(GetAppLog(), LOG_ERROR, "History: %d kept runs cannot be stored in the database: %s", int(left.size()),
                 db->GetLastErrorText());
    for (const UnstoredRuns::Run& run : storedResults) onKeptResultStored(run);
    return left;
}

void History::onKeptResultStored(const UnstoredRuns::Run& run) {
    // Its row, listed while it was kept, now reads as the stored run it is.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (!row->data(0, kKeptRole).toBool() || row->text(0) != run.tag || timeOf(row) != run.time) continue;
        row->setData(0, kKeptRole, false);
        row->setText(3, HistoryResultText(run.kind));
        for (int column : {2, 3}) row->setToolTip(column, QString());
        markReport(row, NoReportText(run.kind));
    }
    showNoReportReason();
    // The automatic report its task asks for could not be made while the result was kept: it is made now, unless
    // an earlier store of the same run made it already.
    TaskInfo task;
    if (!kindHasReport(run.kind) || !m_host.GetTaskByTag(task, run.tag) || task.autoGenerateReport == 0) return;
    if (!SchedulerReport::SavedReportFolder(run.tag, run.time).isEmpty()) return;
    AutomaticReportRequest request;
    request.tag = run.tag;
    request.groupName = run.group;
    request.testTime = run.time;
    if (!GenerateAutomaticReport(request))
        WriteLog(GetAppLog(), LOG_ERROR, "History: no automatic report for the stored result of %s at %s", run.tag,
                 run.time.toString(Qt::ISODate));
}

int History::listUnstoredRuns() {
    const int listed = listRuns(keptRuns().Runs());
    showKeptRunsNotice();
    return listed;
}

int History::listRuns(const std::vector<UnstoredRuns::Run>& runs) {
    for (const UnstoredRuns::Run& run : runs) {
        const int kind = run.kind >= 0 && run.kind < kHistoryRunKinds ? run.kind : 0;
        QTreeWidgetItem* row = makeRow(run.tag, run.group, m_taskTypeText, m_statusTexts[kind], run.time);
        if (run.record.isEmpty())
            markReport(row, NoReportText(kind));
        else
            markKept(row, kind);
        addLeadingRow(row);
    }
    return int(runs.size());
}

void History::OnQzCompletedUpdateHistory(std::unique_ptr<HistoryItem> item) {
    if (!item) return;
    m_notice->hide();
    // A run that stored no result still happened: it is kept, so the list shows it after a restart too. Where the
    // database cannot take it, a file keeps it until the database can.
    const bool kept = !item->keptRecord.isEmpty();
    // What the disk could not take earlier may fit now.
    keptRuns().WriteHeldRuns();
    if (kept && !item->keptByRun) {
        // A finished run whose result the database could not take: kept whole until it can.
        if (const KeptRuns::Kept k =
                keptRuns().Keep({item->tag, item->groupName, item->kind, item->testTime, item->keptRecord});
            !k.onDisk)
            WriteLog(GetAppLog(), LOG_ERROR, "History: the result of the run of %s is held by the scheduler only: %s",
                     item->tag, k.why);
    } else if (item->IsRunWithoutResult()) {
        const bool opened = openDatabase();
        if (!opened ||
            !m_host.GetDatabase()->StoreRunWithoutResult(item->tag, item->groupName, item->kind, item->testTime)) {
            WriteLog(GetAppLog(), LOG_ERROR, "History: the run of %s without result cannot be stored: %s", item->tag,
                     opened ? m_host.GetDatabase()->GetLastErrorText() : QStringLiteral("no database"));
            if (const KeptRuns::Kept k = keptRuns().Keep({item->tag, item->groupName, item->kind, item->testTime, {}});
                !k.onDisk)
                WriteLog(GetAppLog(), LOG_ERROR,
                         "History: the run of %s without result is held by the scheduler only: %s", item->tag, k.why);
        }
    }
    showKeptRunsNotice();
    QTreeWidgetItem* row =
        makeRow(item->tag, item->groupName, LoadString(IDS_QUAZLE), HistoryResultText(item->kind), item->testTime);
    // A kept result has no record to report on until it is stored.
    if (kept)
        markKept(row, item->kind);
    else
        markReport(row, NoReportText(item->kind));
    addLeadingRow(row);
    // A run whose result the database just took: results kept earlier follow it in.
    if (!kept && item->kind <= HistoryItem::ABORTED) storeUnstoredRuns();
    // The disk may have room again for the reports that could not be saved.
    RetryPendingReports();
}

void History::OnShowCollectingNotice() { m_notice->show(); }

QTreeWidgetItem* History::firstSelected(unsigned severalTextId) {
    QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        ZltMessageBox(hwnd(), LoadString(IDS_SELECT_TAG), QString(), MB_ICONINFORMATION);
        return nullptr;
    }
    if (selected.size() > 1) ZltMessageBox(hwnd(), LoadString(severalTextId), QString(), MB_OK);
    // The first in the list's order, as the list reports its selection.
    std::sort(selected.begin(), selected.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return m_list->indexOfTopLevelItem(a) < m_list->indexOfTopLevelItem(b);
    });
    return selected.first();
}

bool History::HasReport(const QTreeWidgetItem* row) { return row && row->data(0, kHasReportRole).toBool(); }

QTreeWidgetItem* History::firstSelectedRow() const {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return nullptr;
    // The report opened is that of the first selected row in the list's order.
    return *std::min_element(selected.begin(), selected.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return m_list->indexOfTopLevelItem(a) < m_list->indexOfTopLevelItem(b);
    });
}

bool History::CanGenerateReport() const { return HasReport(firstSelectedRow()); }

QString History::NoReportReason() const {
    const QTreeWidgetItem* row = firstSelectedRow();
    return row && !HasReport(row) ? row->data(0, kNoReportReasonRole).toString() : QString();
}

void History::showNoReportReason() {
    const QString reason = NoReportReason();
    m_reportReason->setText(reason);
    m_reportReason->setVisible(!reason.isEmpty());
}

void History::OnGenerateReport() {
    QTreeWidgetItem* row = firstSelected(IDS_FIRST_TAG_REPORT);
    if (!row) return;
    // A blank report would pass for a run's report: a run without one says so instead.
    if (!HasReport(row)) {
        QString reason = row->data(0, kNoReportReasonRole).toString();
        if (reason.isEmpty()) reason = QStringLiteral("The selected run has no report.");
        ZltMessageBox(hwnd(), reason, QString(), MB_ICONINFORMATION);
        return;
    }
    m_host.GenerateReport(row->text(0), timeOf(row), this);
}

void History::ShowTaskProperties() {
    QTreeWidgetItem* row = firstSelected(IDS_FIRST_TAG_PROPERTIES);
    if (!row || !openDatabase()) return;
    const QDateTime time = timeOf(row);
    CompletedTaskValues values;
    values.krvTag = row->text(0);
    values.completedTime = time;
    // A run that did not start, or whose end was not seen, completed nothing: its time is only when it ran.
    const QString status = row->text(3);
    values.completed = std::none_of(std::begin(kRunsWithoutEnd), std::end(kRunsWithoutEnd),
                                    [&](int kind) { return status == HistoryResultText(kind); });
    if (CqlkpTestResultsSI* rs = m_host.GetDatabase()->GetTestResultsByTagAndDate_SI(row->text(0), time);
        rs && !rs->IsEOF()) {
        const TestInfoSIRecord& r = rs->record();
        values.krvTag = r.txtKrvTag;
        // A run copied from the device's own log stored no output behaviour: nothing is shown for it.
        values.outputBehavior = rs->IsFieldNull(QStringLiteral("idDeviceOutput")) ? -1 : r.idDeviceOutput;
        values.manufacturer = r.txtManufacturer;
        values.deviceType = r.txtTransModel;
        // The scheduler stores the host's device revision in this column, the test program the transmitter's
        // software revision: each is shown under its own label.
        (r.idSource == SOURCE_SCHEDULER ? values.deviceRev : values.softwareRev) = r.txtTransRev;
        values.deviceId = r.txtCPHartDeviceID;
        values.uncertaintyLimit = static_cast<float>(r.dfpUncertaintyLimit);
        values.note = r.txtTestNote;
        values.testName = r.txtTestName;
        values.protocol = r.txtProtocol;
    }
    // The stored text of a number as the number ("5.3", not "5.300000").
    bool number = false;
    if (const double rev = values.softwareRev.toDouble(&number); number)
        values.softwareRev = QString::number(rev, 'g', 8);
    // A run that stored no result keeps nothing of its task: the task's own definition is shown, where it still
    // has one.
    TaskInfo task;
    if (!values.completed && m_host.GetTaskByTag(task, values.krvTag)) {
        if (values.outputBehavior < 0) values.outputBehavior = task.deviceOutput;
        if (values.testName.isEmpty()) values.testName = task.testName;
        if (values.note.isEmpty()) values.note = task.note;
    }
    m_host.ShowCompletedTaskProperties(values, this);
}

QString History::ReportsFolder() { return SchedulerReport::ReportsFolder(); }

void History::OnBrowseReports() {
    QString folder = ReportsFolder();
    if (QList<QTreeWidgetItem*> selected = m_list->selectedItems(); !selected.isEmpty()) {
        // The reports of a run are kept in its device's folder, in a folder named by its time.
        const QString runFolder =
            SchedulerReport::SavedReportFolder(selected.first()->text(0), timeOf(selected.first()));
        if (!runFolder.isEmpty()) folder = runFolder;
    }
    QDir().mkpath(folder);
    const QString chosen = m_host.ChooseReport(folder, this);
    if (!chosen.isEmpty()) m_host.OpenReport(chosen);
}

void History::LoadColumnWidths() { loadColumnWidths(m_list, m_profile, kWidthSection, kColumns); }

void History::OnSaveColumnWidths() { saveColumnWidths(m_list, m_profile, kWidthSection, kColumns); }

void History::onHeaderClicked(int column) {
    SetSortColumn(LIST_HISTORY, column);
    m_largestFirst = !m_largestFirst;
    HistoryOrder order;
    order.descending = m_largestFirst;
    switch (column) {
        case 0:
            order.column = HistoryOrder::Tag;
            break;
        case 1:
            order.column = HistoryOrder::Group;
            break;
        case kStatusColumn: {
            order.column = HistoryOrder::Status;
            // The status texts' own order, as the list sorted its texts.
            for (int kind = 0; kind < kHistoryRunKinds; ++kind) {
                int rank = 0;
                for (int other = 0; other < kHistoryRunKinds; ++other)
                    rank += m_statusTexts[other] < m_statusTexts[kind] ? 1 : 0;
                order.statusRank[std::size_t(kind)] = rank;
            }
            break;
        }
        case kTimestampColumn:
            order.column = HistoryOrder::Time;
            break;
        default:
            // Every run has the same task type: the order stays as it is.
            return;
    }
    // The database orders every run; the first of them are listed, the rest as the list scrolls. Runs that finished
    // while the scheduler runs are among them (they were stored).
    m_order = order;
    resetPages();
    m_moreRuns = openDatabase();
    if (!m_moreRuns) {
        listUnstoredRuns();
        return;
    }
    ListMoreRuns(kRunsListedAtOnce);
    listUnstoredRuns();
}

void History::showMenu(const QPoint& pos) {
    if (m_list->selectedItems().isEmpty()) return;
    QMenu menu(this);
    QAction* properties = menu.addAction(QStringLiteral("Properties..."));
    if (menu.exec(m_list->viewport()->mapToGlobal(pos)) == properties) ShowTaskProperties();
}

}  // namespace qzsched
