// The second page of the main dialog: every run stored in the results database, newest first, read with one query
// walked once; a row at the top for each run that finishes while the scheduler runs; the "collecting" notice; and
// the report, properties and browse commands for the selected run. The page reads the application's database on
// the GUI thread. The runs read are kept compactly and listed a few hundred at a time, as the list is scrolled
// towards its end: a database of a hundred thousand runs neither delays the dialog nor fills memory with rows
// nobody looks at.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Messages.h"
#include "platform/Registry.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace qzsched {

class ISchedulerPagesHost;
struct HistoryItem;

inline constexpr int IDD_HISTORY = 132;
inline constexpr int IDC_HISTORY_LIST = 1028;
inline constexpr int IDC_COLLECTING_NOTICE = 1103;

class History : public QWidget {
    Q_OBJECT
public:
    History(ISchedulerPagesHost& host, zlt::AppProfile& profile, QWidget* parent = nullptr);
    ~History() override;

    zlt::HWND hwnd() const { return m_handle.hwnd(); }
    QTreeWidget* list() const { return m_list; }
    QLabel* notice() const { return m_notice; }

    void OnInitDialog();
    // Reads every stored run and lists the newest; returns how many were read. The list stays empty when the
    // database cannot be opened.
    int FillList();
    // Runs read but not listed yet (they are listed as the list scrolls to its end).
    int UnlistedRunCount() const { return static_cast<int>(m_unlisted.size() - m_nextUnlisted); }
    // Lists up to count more of the runs read (all of them for -1).
    void ListMoreRuns(int count);
    static constexpr int kRunsListedAtOnce = 500;
    void OnQzCompletedUpdateHistory(std::unique_ptr<HistoryItem> item);
    void OnShowCollectingNotice();
    void OnGenerateReport();
    void ShowTaskProperties();
    void OnBrowseReports();
    void LoadColumnWidths();
    void OnSaveColumnWidths();

    // The folder of saved reports ("Reports/SI" in the data folder).
    static QString ReportsFolder();

private:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, std::unique_ptr<zlt::MessagePayload> payload);
    bool openDatabase();
    // The first selected row after the messages for none or several; null when none.
    QTreeWidgetItem* firstSelected(unsigned severalTextId);
    void onHeaderClicked(int column);
    void showMenu(const QPoint& pos);
    void onScrolled();

    // A stored run as read, before it has a row.
    struct StoredRun {
        QString tag;
        QString group;
        QString storedTime;
        std::uint8_t status = 0;  // index into m_statusTexts
    };

    ISchedulerPagesHost& m_host;
    zlt::AppProfile& m_profile;
    QTreeWidget* m_list;
    QLabel* m_notice;
    bool m_largestFirst = false;
    std::vector<StoredRun> m_unlisted;
    std::size_t m_nextUnlisted = 0;
    QString m_statusTexts[3];
    QString m_taskTypeText;
    zlt::WindowHandle m_handle;
};

// The status text of a run: PASSED when state is 1, else FAILED; ABORTED for a logged run (run number above 0)
// with an abort code.
QString RunStatusText(bool passed, int runNumber, int abortCode);
// The status text of a finished run's HistoryItem::Kind.
QString HistoryResultText(int kind);

}  // namespace qzsched
