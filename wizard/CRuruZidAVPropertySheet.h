// The Structural Integrity wizard: owns the pages, holds the values of the device and of the test that pages and
// worker threads share (each text getter returns a copy; values written by a worker are guarded), starts and stops
// the copy of the device's result log into the database, relays the device-communication notices to the active
// page and shows the connection-retry prompt.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/WinTypes.h"
#include "procedure/RunResults.h"
#include "procedure/SheetValues.h"
#include "reports/TrendData.h"
#include "reports/TrendPlot.h"
#include "wizard/CRuruZidAVPropertyPage1.h"
#include "wizard/CRuruZidAVPropertyPage2.h"
#include "wizard/CRuruZidAVPropertyPage3.h"
#include "wizard/CRuruZidAVPropertyPage4.h"
#include "wizard/CRuruZidAVPropertyPage5.h"
#include "wizard/ConfigPage.h"
#include "wizard/ZltPropertySheet.h"

namespace quazle {

class SyncDBControl;

// The connection-retry prompt as the sheet runs it: modal until answered or closed. Yes stores the retry state 2,
// No the close state 5; a Close (the device answers again) ends it without storing anything.
class IConnRetryPrompt {
public:
    virtual ~IConnRetryPrompt() = default;
    virtual int DoModal() = 0;
    virtual void Close() = 0;
};

// The prompt through the prompt service (string 64259, Yes and No).
class PromptServiceConnRetry : public IConnRetryPrompt {
public:
    explicit PromptServiceConnRetry(zlt::HWND owner) : m_owner(owner) {}
    int DoModal() override;
    void Close() override;

private:
    zlt::HWND m_owner;
    bool m_showing = false;
    bool m_closed = false;
};

class CRuruZidAVPropertySheet : public ZltPropertySheet, public ISheetValues, public IRunQZSheet {
    Q_OBJECT
public:
    using RetryPromptFactory = std::function<std::unique_ptr<IConnRetryPrompt>(zlt::HWND owner)>;

    // The launch passes string 128 ("Quazle -"), no parent and page 0.
    CRuruZidAVPropertySheet(unsigned captionId = 128, QWidget* parent = nullptr, int selectPage = 0);
    ~CRuruZidAVPropertySheet() override;

    // Replaces how the retry prompt is made (the application's own dialog); empty restores the prompt service's.
    static void SetRetryPromptFactory(RetryPromptFactory factory);

    CRuruZidAVPropertyPage1& Page1() { return m_page1; }
    CRuruZidAVPropertyPage2& Page2() { return m_page2; }
    CRuruZidAVPropertyPage3& Page3() { return m_page3; }
    CRuruZidAVPropertyPage4& Page4() { return m_page4; }
    CRuruZidAVPropertyPage5& Page5() { return m_page5; }
    // "<brand> <page text>" for each page.
    QString GetTabTitle(int page) const;

    // --- device values (written once by the page-1 reading thread) ---
    void SetDeviceConfiguration(const SheetDeviceConfig& config) override;
    bool HasDeviceConfiguration() const;
    SheetDeviceConfig GetDeviceConfiguration() const;
    QString GetTransmitterTag();
    // Page 1's tag field of a Fieldbus device (which gives no tag of its own), kept for the workers: a test stores
    // the tag the page showed.
    void SetFieldbusTag(const QString& tag);
    QString GetTransmitterModel() const;
    // Page 1's transmitter model field, kept for the workers.
    void SetTransmitterModel(const QString& model);
    QString GetHartDeviceId() const;
    QString GetTransmitterSerialNumber() const;
    QString GetSensorSerialNumber() const;
    QString GetSensorModel() const;
    QString GetFlowDamping() const;
    QString GetFlowCal() const;
    QString GetMassFactor() const;
    QString GetDensityFactor() const;
    QString GetVolumeFactor() const;
    QString GetDensityDamping() const;
    QString GetK1() const;
    QString GetK2() const;
    QString GetD1() const;
    QString GetD2() const;
    QString GetCurrentZero() const;
    QString GetFactoryZero() const;
    float GetFD() const;
    float GetDensityTempCoeff() const;
    float GetFlowPressureFactor() const;
    float GetDensityPressureFactor() const;
    bool IsFactoryZeroAvailable() const;

    // --- page 2's texts ---
    QString GetInstrumentOwner() const;
    QString GetCompanyName() const;
    QString GetContactName() const;
    QString GetTelephone() const;
    QString GetTestNote() const;
    QString GetTestName() const;
    // Page 2 hands over its texts whenever it read its fields, so a worker can take them without the widgets.
    void SetTestDefinition(const TestDefinitionTexts& texts);

    // --- run results (written by the run thread) ---
    RunQZSheetInputs GetRunInputs() const override;
    void SetTestPassed(int passed) override;
    int IsTestPassed() const;
    void SetAbortCode(int code) override;
    int GetAbortCode() const;
    void SetAbortState(int state) override;
    int GetAbortState() const;
    void SetFCFVCounter(int counter) override;
    int GetFCFVCounter() const;
    void SetRunNumber(int runNumber) override;
    int GetRunNumber() const;
    void SetLeftStartPage(int on) { m_leftStartPage = on; }
    int GetLeftStartPage() const { return m_leftStartPage; }
    void SetViewPreviousResults(bool on) { m_viewPreviousResults = on; }
    bool IsViewPreviousResults() const { return m_viewPreviousResults; }
    // The test just run could not be stored: the newest stored test is another one and is not its report.
    bool IsTestNotStored() const;
    // What the result and report pages say in place of a report of such a test.
    // Why the test just run was stored without the device's log values; empty when it was stored with them, not
    // stored at all, or when earlier results are viewed.
    QString StoredWithoutLogText() const;
    static constexpr const char* kNotStoredText =
        "The result of this test could not be stored, so there is no report of it.";
    TrendData& GetTrendData() { return m_trendData; }

    // --- page 3's choices (safe from the run thread) ---
    int GetOutputBehavior() const { return m_page3.GetOutputBehavior(); }
    int GetOutputStateCode() const { return m_page3.GetOutputStateCode(); }
    bool IsConfigurationChanged() const { return m_page3.IsConfigurationChanged(); }
    bool IsZeroChanged() const { return m_page3.IsZeroChanged(); }
    void SetTestInProgress(int on);

    // --- the trend of the device's stored tests (defined with page 4) ---
    // Loads the stored tests (all, or those up to a date) into the trend data; false when there are none.
    bool LoadTrendData(const std::optional<QDateTime>& upToDate = std::nullopt);
    // Draws the loaded trend in the graph; false without a graph.
    bool PlotTrendGraph();
    // Writes the graph as the report's bitmap (700 x 450) into the sheet's own folder; the path goes to `path`.
    bool WriteChartBitmap(QString& path);
    bool GetChartBitmapFile(QString& path) { return WriteChartBitmap(path); }
    // Writes the graph as the HTML report's picture (650 x 450) to a path.
    bool PEG_SaveChartToFile(const QString& path);
    void SetGraph(TrendPlotWidget* graph) { m_graph = graph; }
    TrendPlotWidget* GetGraph() const { return m_graph; }
    // Destroys the graph window when there is one.
    void DestroyGraph();
    float GetStiffnessLimit() const { return m_stiffnessLimit; }
    int GetRecordCount() const { return m_recordCount; }
    int GetHighestId() const { return m_highestId; }
    int GetLowestId() const { return m_lowestId; }
    bool IsReportAvailable() const { return m_reportAvailable; }
    void SetReportAvailable(bool on) { m_reportAvailable = on; }
    QString GetNewestSensorModel() const { return m_newestSensorModel; }
    QString GetNewestTransmitterModel() const { return m_newestTransmitterModel; }
    QString GetNewestTransmitterSerial() const { return m_newestTransmitterSerial; }

    static int GetCharSetForLanguage(zlt::LANGID language);

    // --- the result-log copy ---
    // False once the copy has ended; true when it already runs; else starts it and returns whether it started.
    bool StartSyncThread();
    bool IsSyncStarted() const { return m_syncStarted; }
    bool IsSyncDone() const { return m_syncDone; }
    // Started and not yet ended (a copy that was stopped ends without a finishing report).
    bool IsSyncRunning() const { return m_syncStarted && !SyncEnded(); }
    // Asks a running copy to stop after the record in hand; true when it was asked.
    bool StopSyncThread();

    // The retry prompt while it is shown (tests).
    bool IsRetryPromptShown() const { return m_retryPromptShown; }
    int RetryPromptCount() const { return m_retryPromptsCreated; }

protected:
    bool OnInitDialog() override;
    // Esc on the report page with a report not saved asks before the report is lost.
    bool ConfirmEscape() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload) override;

private:
    LRESULT OnSyncDBProgress(WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload);
    LRESULT OnReadFailureWarning(WPARAM wParam, LPARAM lParam);
    LRESULT OnConnRetryPrompt(WPARAM wParam);
    bool SyncEnded() const;
    // Waits (pumping, bounded) for the copy to end before the sheet goes.
    void JoinSyncThread();

    CRuruZidAVPropertyPage1 m_page1;
    CRuruZidAVPropertyPage2 m_page2;
    CRuruZidAVPropertyPage3 m_page3;
    CRuruZidAVPropertyPage4 m_page4;
    CRuruZidAVPropertyPage5 m_page5;
    bool m_page2Present = false;
    bool m_page3Present = false;
    int m_page2Index = -1;
    int m_page3Index = -1;

    mutable std::mutex m_valuesLock;  // device values, page 2's texts and run results: written off the GUI thread
    SheetDeviceConfig m_device;
    bool m_haveDevice = false;
    TestDefinitionTexts m_testDefinition;
    QString m_transmitterModel;
    std::optional<QString> m_fieldbusTag;
    int m_testPassed = 0;
    int m_abortCode = 0;
    int m_abortState = 0;
    int m_testCounter = 0;
    int m_runNumber = 0;

    int m_leftStartPage = 0;
    bool m_viewPreviousResults = false;
    TrendData m_trendData;

    QPointer<TrendPlotWidget> m_graph;
    // Page 1's transmitter model as it was when the trend was loaded (the graph's subtitle).
    QString m_trendTransmitterModel;
    float m_stiffnessLimit = 0.0f;
    QString m_newestSensorModel;
    QString m_newestTransmitterModel;
    QString m_newestTransmitterSerial;
    int m_recordCount = 0;
    int m_highestId = 0;
    int m_lowestId = 0;
    bool m_reportAvailable = false;
    // The sheet's own folder for the graph's image files, made on first need and removed with the sheet.
    std::unique_ptr<QTemporaryDir> m_chartFolder;
    QString m_tabTitles[5];

    std::unique_ptr<IConnRetryPrompt> m_retryPrompt;
    bool m_retryPromptShown = false;
    int m_retryPromptsCreated = 0;

    bool m_syncDone = false;
    bool m_syncStarted = false;
    std::shared_ptr<SyncDBControl> m_syncControl;
};

}  // namespace quazle
