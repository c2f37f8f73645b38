// Page 5 of the wizard: the report of the device's newest usable stored test as a printable sheet, its print, the
// HTML report (also written by Finish, before the program's exit event), and the list of the device's earlier
// tests, from which another test's report can be shown.
#pragma once

#include <QString>

#include "procedure/GroupBase.h"
#include "procedure/ZltGroupFcfvP5DataCollect.h"
#include "reports/ReportGrid.h"
#include "reports/ReportValues.h"
#include "reports/TrendData.h"
#include "wizard/ConfigPage.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zlt {
class CqlkpTestResultsSI;
}

namespace quazle {

class CRuruZidAVPropertySheet;

class CRuruZidAVPropertyPage5 : public ConfigPage {
    Q_OBJECT
public:
    enum : int {
        kTemplateId = 358,
        IDC_PRINT_REPORT = 1031,
        IDC_SAVE_REPORT = 1032,
        IDC_PREVIOUS_TESTS = 1012,
        IDC_PREVIOUS_LIST = 1013,
        IDC_GRID_PLACEHOLDER = 2538,
        IDC_PRINT_NOTE = 1014,
        // The list's own buttons and the line that tells what Save and Print did.
        IDC_PREVIOUS_OPEN = 1015,
        IDC_PREVIOUS_CLOSE = 1016,
        IDC_REPORT_STATUS = 1017,
        // Shown instead of the report when there is none to show.
        IDC_NO_REPORT_DATA = 1018,
    };
    // The list's Test Name of a run copied from the device's result log (the list's data role holds the flag).
    static const char* const kCopiedRunName;
    static constexpr int kCopiedRunRole = Qt::UserRole + 1;

    CRuruZidAVPropertyPage5();
    ~CRuruZidAVPropertyPage5() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardBack() override;
    bool OnWizardFinish() override;

    // "Print Report": the print dialog (the system's printers and a PDF file), then the print; the line below the
    // buttons tells where it went.
    void OnBnClickedBtnGenerateReport();
    // "Save Report" and Finish: the HTML report of the test shown; true when it was written. Finish saves it only
    // when it was not saved yet.
    bool SaveHtmlReport();
    // The "Save Report" button: the save, and the line below the buttons tells the outcome.
    void OnBnClickedBtnSaveReport();
    // Whether a test is shown whose report Finish would save and a cancel would lose.
    bool HasUnsavedReport() const;
    // "View Previous Test Reports": shows the list of earlier tests above the report, creating it on first use.
    void OnBnClickedBtnPreviousTests();
    // A row of the list became the selected one: its test is shown.
    void OnPreviousTestChanged(QTreeWidgetItem* item);
    // A double-click (or Enter) on a row, or the list's Open button: that test is shown and the list closes.
    void OnPreviousTestOpen(QTreeWidgetItem* item);
    // The list's Close button (or Esc): the list closes; the test shown stays.
    void HideList();
    bool IsListShown() const;
    // "No report data available." shows instead of the report.
    bool IsNoReportShown() const;
    // The line below the buttons.
    QString StatusText() const;

    bool InitTestInfoRecordsets();
    // Chooses the test shown: the newest usable stored test of the device; false (and empty values) when none.
    bool RefreshMemberVariables();
    bool InitMembersFromDB(zlt::CqlkpTestResultsSI* record);
    bool SS_CreateObject();
    bool SS_BuildReport();
    bool SS_UpdateReport();

    const ReportValues& Values() const { return m_values; }
    ReportGrid& Grid() { return m_grid; }
    QTreeWidget* PreviousList() const { return m_list; }
    // Whether the sheet's drawing is available to the page (false: no grid, no print; save and Finish still work).
    static void SetSheetLibraryAvailable(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page's own group on the server.
    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP5DataCollect> m_pGroup;

    CRuruZidAVPropertySheet* Sheet() const;
    ReportContext Context() const;
    void FillPreviousList();
    void EnablePrint();
    void SetStatus(const QString& text);
    // The report's place shows the grid, or the notice that there is no report to show.
    void ShowReportArea(bool report);

    ReportGrid m_grid;
    ReportValues m_values;
    // This test's report as the page opened with it; an earlier test shown from the list does not replace it.
    ReportValues m_testValues;
    // The test whose report was saved last (tag, serial number, counter: its folder); Finish does not save the same
    // report again.
    QString m_savedReport;
    TrendData m_trendData;  // the tests already listed
    QWidget* m_placeholder;
    QPushButton* m_print;
    QPushButton* m_save;
    QPushButton* m_previous;
    QLabel* m_status;
    QLabel* m_noReport;
    QWidget* m_listPanel = nullptr;
    QTreeWidget* m_list = nullptr;
    bool m_listCreated = false;
    QString m_savedFolder;
    bool m_hSpreadLib = false;
    int m_recordCount = 0;
};

}  // namespace quazle
