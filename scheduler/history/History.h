// The second page of the main dialog: every run stored in the results database, newest first, read with one query
// walked once; a row at the top for each run that finishes while the scheduler runs; the "collecting" notice; and
// the report, properties and browse commands for the selected run. The page reads the application's database on
// the GUI thread.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <memory>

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
    // Lists every stored run; returns how many. The list stays empty when the database cannot be opened.
    int FillList();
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

    ISchedulerPagesHost& m_host;
    zlt::AppProfile& m_profile;
    QTreeWidget* m_list;
    QLabel* m_notice;
    bool m_largestFirst = false;
    zlt::WindowHandle m_handle;
};

// The status text of a run: PASSED when state is 1, else FAILED; ABORTED for a logged run (run number above 0)
// with an abort code.
QString RunStatusText(bool passed, int runNumber, int abortCode);
// The status text of a finished run's HistoryItem::Kind.
QString HistoryResultText(int kind);

}  // namespace qzsched
