// The second page of the main dialog: the runs of the results database (stored tests, and runs whose start the
// device refused), newest first; a row at the top for each run that finishes while the scheduler runs; the
// "collecting" notice; and the report, properties and browse commands for the selected run. The page reads the
// application's database on the GUI thread, a few hundred runs at a time: the newest at the start, more as the list
// is scrolled towards its end, and a sort by a header asks the database for the first runs in that order. A
// database of a million runs neither delays the dialog nor fills memory with rows nobody looks at.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Messages.h"
#include "platform/Registry.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/history/UnstoredRuns.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace qzsched {

class ISchedulerPagesHost;
struct HistoryItem;

inline constexpr int IDD_HISTORY = 132;
inline constexpr int IDC_HISTORY_LIST = 1028;
inline constexpr int IDC_COLLECTING_NOTICE = 1103;
// Our own: why the selected run has no report.
inline constexpr int IDC_NO_REPORT_REASON = 1104;

class History : public QWidget {
    Q_OBJECT
public:
    History(ISchedulerPagesHost& host, zlt::AppProfile& profile, QWidget* parent = nullptr);
    ~History() override;

    zlt::HWND hwnd() const { return m_handle.hwnd(); }
    QTreeWidget* list() const { return m_list; }
    QLabel* notice() const { return m_notice; }
    QLabel* noReportReason() const { return m_reportReason; }
    // What the user is told of the file of kept runs (damaged and set aside, or unreadable); hidden when nothing.
    QLabel* keptRunsNotice() const { return m_keptNotice; }
    // What the user is told of automatic reports that could not be saved, and of their later saves.
    QLabel* reportsNotice() const { return m_reportsNotice; }
    // Makes the automatic reports that could not be saved again (each minute, after each run, at the start).
    void RetryPendingReports();

    void OnInitDialog();
    // Lists the newest runs again, newest first; returns how many were listed. The list stays empty when the
    // database cannot be opened.
    int FillList();
    // Whether the database holds runs after the last one listed (they are listed as the list scrolls to its end).
    bool HasUnlistedRuns() const { return m_moreRuns; }
    // Lists up to count more runs in the list's order (all the rest for -1); returns how many were listed.
    int ListMoreRuns(int count);
    static constexpr int kRunsListedAtOnce = 500;
    // The pages of runs the list holds at most: scrolled on past them, the first ones are dropped (and read again
    // when the list is scrolled back to them), so a list scrolled through a million runs holds a few thousand.
    static constexpr int kPagesKept = 6;
    // Whether runs before the first one listed were dropped (they are listed again as the list scrolls back up).
    bool HasDroppedRuns() const { return m_firstPage > 0; }
    // Lists again the page of runs before the first one listed, dropping the last page when the list holds
    // kPagesKept; returns how many were listed.
    int ListEarlierRuns();
    void OnQzCompletedUpdateHistory(std::unique_ptr<HistoryItem> item);
    void OnShowCollectingNotice();
    void OnGenerateReport();
    // Whether the first selected run has a report to open (a stored test of this program that passed or failed).
    bool CanGenerateReport() const;
    static bool HasReport(const QTreeWidgetItem* row);
    // Why the first selected run has no report; empty when it has one or nothing is selected.
    QString NoReportReason() const;
    void ShowTaskProperties();
    void OnBrowseReports();
    void LoadColumnWidths();
    void OnSaveColumnWidths();

    // The folder of saved reports ("Reports/SI" in the data folder).
    static QString ReportsFolder();

private:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, std::unique_ptr<zlt::MessagePayload> payload);
    bool openDatabase();
    // Moves the runs kept while the database could not take them into it; those it still refuses stay kept and
    // are returned.
    std::vector<UnstoredRuns::Run> storeUnstoredRuns();
    // A kept result the database took: its row and the automatic report its task asks for.
    void onKeptResultStored(const UnstoredRuns::Run& run);
    // Lists the kept runs, newest first, on top of the list; returns how many.
    int listUnstoredRuns();
    int listRuns(const std::vector<UnstoredRuns::Run>& runs);
    KeptRuns& keptRuns();
    // Shows what the keeper has to tell of its file, in the page and in a box.
    void showKeptRunsNotice();
    // Writes the runs the keeper holds only (a full disk) once the file can take them.
    void writeHeldRuns();
    // The first selected row after the messages for none or several; null when none.
    QTreeWidgetItem* firstSelected(unsigned severalTextId);
    QTreeWidgetItem* firstSelectedRow() const;
    void showNoReportReason();
    void onHeaderClicked(int column);
    void showMenu(const QPoint& pos);
    void onScrolled();
    // Gives the rows of runs copied from a device's result log their own task type text.
    void markCopiedRuns(const std::vector<HistoryRun>& runs, const QList<QTreeWidgetItem*>& rows);

    ISchedulerPagesHost& m_host;
    zlt::AppProfile& m_profile;
    QTreeWidget* m_list;
    QLabel* m_notice;
    QLabel* m_reportReason;
    QLabel* m_keptNotice;
    QLabel* m_reportsNotice;
    std::unique_ptr<KeptRuns> m_ownKeptRuns;  // where the application has no keeper
    bool m_largestFirst = false;
    HistoryOrder m_order;
    std::optional<HistoryRun> m_lastListed;  // where the next runs follow on
    bool m_moreRuns = false;
    // The pages read in the list's order: where each follows on (none for the first) and how many rows it gave.
    // Pages m_firstPage up to m_endPage (not included) are listed.
    struct Page {
        std::optional<HistoryRun> after;
        int rows = 0;
    };
    std::vector<Page> m_pages;
    int m_firstPage = 0;
    int m_endPage = 0;
    // Rows on top of the stored runs (runs kept aside, runs finished while the scheduler runs): in the list while
    // the first page is, held here while it is dropped.
    int m_leadingRows = 0;
    bool m_paging = false;  // a page comes or goes
    QList<QTreeWidgetItem*> m_heldLeadingRows;
    // Reads the rows of one page (up to count; *more: whether more follow); false when the database could not be
    // read.
    bool readPage(const std::optional<HistoryRun>& after, int count, QList<QTreeWidgetItem*>* rows,
                  std::vector<HistoryRun>* runs, bool* more);
    void resetPages();
    // Drops the first listed page (and the rows above it), keeping the rows in view where they are.
    void dropFirstPage();
    void dropLastPage();
    void addLeadingRow(QTreeWidgetItem* row);
    QString m_statusTexts[kHistoryRunKinds];  // by HistoryItem::Kind
    QString m_taskTypeText;
    QString m_copiedTaskTypeText;
    zlt::WindowHandle m_handle;
};

// The status text of a run: PASSED when state is 1, else FAILED; ABORTED for a logged run (run number above 0)
// with an abort code.
QString RunStatusText(bool passed, int runNumber, int abortCode);
// The task type shown for a run copied from a device's own result log.
QString CopiedRunTaskTypeText();
// Why a run copied from a device's own result log, and a finished run of a HistoryItem::Kind, has no report; empty
// for a kind that has one.
QString CopiedRunNoReportText();
QString NoReportText(int kind);
// Why a finished run whose result is kept until the results database can take it has no report yet.
QString KeptRunNoReportText();
// The status text of a finished run's HistoryItem::Kind.
QString HistoryResultText(int kind);
// The same for a finished run whose result is kept until the results database can take it.
QString KeptRunStatusText(int kind);

}  // namespace qzsched
