// Page 1 of the wizard: who the device is, its flow and density calibration and its zeros, read off the GUI thread
// by the page-1 reading thread; the launch's audit event; the copy of the device's result log (progress and end);
// and the way to the results of earlier tests.
#pragma once

#include <QString>
#include <memory>

#include "procedure/CFcfvPage1DataCollectThread.h"
#include "procedure/GroupBase.h"
#include "procedure/ZltGroupFcfvP1DeviceConfig.h"
#include "wizard/ConfigPage.h"

class QLineEdit;
class QLabel;
class QPushButton;

namespace quazle {

class CRuruZidAVPropertySheet;

class CRuruZidAVPropertyPage1 : public ConfigPage {
    Q_OBJECT
public:
    enum : int {
        kTemplateId = 359,
        IDC_SENSOR_MODEL = 1018,
        IDC_SENSOR_SERIAL = 1019,
        IDC_TRANSMITTER_MODEL = 1020,
        IDC_TRANSMITTER_SERIAL = 1021,
        IDC_TRANSMITTER_TAG = 1022,
        IDC_HART_DEVICE_ID = 1621,
        IDC_FLOW_DAMPING = 1049,
        IDC_FLOW_CAL = 1052,
        IDC_MASS_FACTOR = 1037,
        IDC_DENSITY_FACTOR = 1026,
        IDC_VOLUME_FACTOR = 1025,
        IDC_DENSITY_DAMPING = 1028,
        IDC_K1 = 1055,
        IDC_K2 = 1057,
        IDC_D1 = 1077,
        IDC_D2 = 1078,
        IDC_CURRENT_ZERO = 1027,
        IDC_FACTORY_ZERO = 1029,
        IDC_PREVIOUS_ZERO = 1030,
        IDC_VIEW_PREVIOUS = 2537,
        IDC_SYNC_TEXT = 1004,
        IDC_WAIT_TEXT = IDC_PAGE_NOTICE,
        IDC_D1_UNIT = 1001,
        IDC_D2_UNIT = 1002,
        IDC_FACTORY_ZERO_LABEL = 2550,
        IDC_FACTORY_ZERO_UNIT = 2552,
        IDC_PREVIOUS_ZERO_LABEL = 2599,
        IDC_PREVIOUS_ZERO_UNIT = 2553,
    };

    CRuruZidAVPropertyPage1();
    ~CRuruZidAVPropertyPage1() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;

    // The tag the page shows. A Fieldbus device gives no tag: there it is the newest stored test's, else string 64075.
    QString GetTransmitterTag() const { return m_strTransmitterTag; }
    QString GetTransmitterModel() const { return m_strTransmitterModel; }
    bool IsReaderStarted() const { return m_bReaderStarted; }
    bool HasDataArrived() const { return m_bDataArrived; }
    bool IsViewPreviousResults() const { return m_bViewPreviousResults; }
    // The reading failed: the page says so and only Cancel is left.
    bool HasReadFailed() const { return m_bReadFailed; }
    // Asks the reader to stop and waits for it (bounded), so nothing writes into the sheet after it.
    void StopReader();

protected:
    void DoDataExchange(bool save, bool& ok) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload) override;

private:
    CRuruZidAVPropertySheet* Sheet() const;
    LRESULT OnDeviceData(WPARAM wParam);
    // lockedFile: the results file another program keeps locked, with SYNCDB_STOREWAIT.
    LRESULT OnSyncProgress(WPARAM wParam, LPARAM lParam, const QString* lockedFile = nullptr);
    void RefreshPreviousTest();
    void OnViewPreviousResults();
    // This device's stored tests (query kind by the test generation): the number of rows; the current zero and
    // counter of the newest that holds a configuration (counter 0 when none does).
    int QueryStoredTests(double* newestZero = nullptr, int* newestCount = nullptr);

    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP1DeviceConfig> m_pGroup;

    QString m_syncProgressText;  // the copy's last progress, shown again once a locked file is free
    QString m_strSensorModel;
    QString m_strSensorSerial;
    QString m_strTransmitterModel;
    QString m_strTransmitterSerial = QStringLiteral(" ");
    QString m_strTransmitterTag;
    QString m_strHartDeviceId;
    QString m_strFlowDamping;
    QString m_strFlowCal;
    QString m_strMassFactor;
    QString m_strDensityFactor;
    QString m_strVolumeFactor;
    QString m_strDensityDamping;
    QString m_strK1;
    QString m_strK2;
    QString m_strD1;
    QString m_strD2;
    QString m_strCurrentZero;
    QString m_strFactoryZero;
    float m_fFD = 0.0f;
    float m_fDCoef = 0.0f;
    float m_fFlowPressureFactor = 0.0f;
    float m_fDensityPressureFactor = 0.0f;

    bool m_bReaderStarted = false;
    bool m_bDataArrived = false;
    bool m_bViewPreviousResults = false;
    bool m_bReadFailed = false;
    // The reader is kept (not self-deleting) so the page can wait for it before the sheet's values go.
    std::unique_ptr<CFcfvPage1DataCollectThread> m_reader;
};

}  // namespace quazle
