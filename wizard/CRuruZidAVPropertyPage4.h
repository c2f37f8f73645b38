// Page 4 of the wizard: the outcome of the device's newest stored test as a picture and a sentence, the trend of
// the device's stiffness over its stored tests, whether a report can be made, and the export of all its stored tests
// to a tab-separated UTF-16 text file.
#pragma once

#include <QPointer>
#include <QString>

#include "procedure/GroupBase.h"
#include "procedure/ZltGroupFcfvP4DataCollect.h"
#include "reports/TrendPlot.h"
#include "wizard/ConfigPage.h"

class QFrame;
class QLabel;

namespace quazle {

class CRuruZidAVPropertySheet;

class CRuruZidAVPropertyPage4 : public ConfigPage {
    Q_OBJECT
public:
    enum : int {
        kTemplateId = 353,
        IDC_RESULT_PICTURE = 2618,
        IDC_RESULT_TEXT = 1443,
        IDC_GRAPH_FRAME = 2611,
        IDC_GRAPH = 1002,
        IDC_REPORT_TEXT = 1007,
        IDC_EXPORT_CSV = 1006,
    };
    // The pictures of SetResultPicture.
    enum : int { kPicturePassed = 1, kPictureFailed = 0, kPictureAborted = -1 };

    CRuruZidAVPropertyPage4();
    ~CRuruZidAVPropertyPage4() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardBack() override;

    // Kind 1 passed, 0 failed, anything else aborted.
    void SetResultPicture(int kind);
    int GetResultPicture() const { return m_resultPicture; }
    // Shows the newest stored test and loads the trend; false (the page as it was) when the device has none.
    bool ShowResult();
    // (Re)creates the graph inside its frame; false without the frame.
    bool CreateGraph();
    TrendPlotWidget* GetGraph() const { return m_graph; }
    // Asks for a file and writes every stored test of the device into it.
    void ExportCsv();
    // Writes the export to a path; false (and a message) when the file could not be written.
    bool WriteCsv(const QString& path);

    // The default file of the export: "QZData.csv" in the data folder.
    static QString DefaultCsvPath();

private:
    // The page's own group on the server.
    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP4DataCollect> m_pGroup;

    CRuruZidAVPropertySheet* Sheet() const;

    QLabel* m_picture;
    QLabel* m_resultText;
    QFrame* m_graphFrame;
    QPointer<TrendPlotWidget> m_graph;
    int m_resultPicture = kPictureAborted;
    QString m_strHartDeviceId;
    QString m_strSensorSerial;
};

}  // namespace quazle
