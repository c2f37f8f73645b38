// Three small modal dialogs about a task: its properties (a scheduled task from the Current page or a finished run
// from the History page), the host's information on a device tag, and a task's test definition.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include "platform/Messages.h"
#include "scheduler/history/PageMessages.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace qzsched {

class CZltQzSchedulerApp;

inline constexpr int IDD_TASK_PROPERTIES = 141;
inline constexpr int IDD_TAG_INFO = 142;
inline constexpr int IDD_TEST_DEFINITION = 135;

// Output behaviour codes 0, 1, 2 as texts; empty for another code.
QString OutputBehaviorText(int code);

class CTaskProperties : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_KRV_TAG = 1030,
        IDC_TRANSMITTER_TAG_LABEL = 1055,
        IDC_TRANSMITTER_TAG = 1038,
        IDC_MANUFACTURER = 1034,
        IDC_DEVICE_TYPE = 1036,
        IDC_DEVICE_REV = 1037,
        // Our own: a finished run's transmitter software revision, where the run stored that one.
        IDC_SOFTWARE_REV = 1070,
        IDC_SOFTWARE_REV_LABEL = 1071,
        IDC_DEVICE_ID_LABEL = 1062,
        IDC_DEVICE_ID = 1045,
        IDC_OUTPUT_BEHAVIOR = 1029,
        IDC_NOTE = 1024,
        IDC_TEST_NAME = 1026,
        IDC_TIME_LABEL = 1096,
        IDC_TIME = 1094,
        IDC_TIME_ZONE = 1095,
    };

    // A scheduled task of the Current page.
    CTaskProperties(CZltQzSchedulerApp& app, const QString& tag, QWidget* parent = nullptr);
    // A finished run of the History page, filled by the setters.
    CTaskProperties(CZltQzSchedulerApp& app, QWidget* parent);
    ~CTaskProperties() override;

    void SetKrvTag(const QString& v) { m_krvTag = v; }
    void SetProtocol(const QString& v) { m_protocol = v; }
    void SetManufacturer(const QString& v) { m_manufacturer = v; }
    void SetDeviceType(const QString& v) { m_deviceType = v; }
    void SetDeviceRev(const QString& v) { m_deviceRev = v; }
    void SetSoftwareRev(const QString& v) { m_softwareRev = v; }
    void SetDeviceId(const QString& v) { m_deviceId = v; }
    void SetNote(const QString& v) { m_note = v; }
    void SetTestName(const QString& v) { m_testName = v; }
    void SetOutputBehavior(int code);
    void SetNextScheduledTime(const QDateTime& t) { m_time = t; }
    void SetCompletedTime(const QDateTime& t) { m_time = t; }
    void SetValues(const CompletedTaskValues& values);

    // Fills the controls; DoModal calls it.
    void OnInitDialog();
    int DoModal();
    // Stores an edited transmitter tag and closes.
    void OnClose();

    QString controlText(int id) const;
    bool isTransmitterTagShown() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build();
    void storeTransmitterTag();

    CZltQzSchedulerApp& m_app;
    bool m_fromCurrent;
    QString m_krvTag, m_protocol, m_manufacturer, m_deviceType, m_deviceRev, m_softwareRev, m_deviceId, m_note,
        m_testName, m_outputText, m_transmitterTag;
    QDateTime m_time;
    // From History: false for a run that completed nothing (not started, or its end not seen).
    bool m_completed = true;
    bool m_closing = false;
    QLineEdit* m_transmitterTagEdit = nullptr;
    zlt::WindowHandle m_handle;
};

class CTagInfo : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_KRV_TAG = 1030,
        IDC_KRV_ID = 1031,
        IDC_PLANT_SERVER = 1032,
        IDC_MANUFACTURER = 1034,
        IDC_DEVICE_TYPE = 1036,
        IDC_DEVICE_REV = 1037,
        IDC_PROTOCOL = 1039,
        IDC_STATUS2 = 1038,
        IDC_STATUS = 1040,
        IDC_SIS_DEVICE = 1041,
        IDC_MAJOR_CATEGORY = 1042,
        IDC_MINOR_CATEGORY = 1043,
        IDC_DESCRIPTION = 1044,
        IDC_DEVICE_ID_LABEL = 1012,
        IDC_DEVICE_ID = 1046,
    };
    explicit CTagInfo(const QString& tag, QWidget* parent = nullptr);
    ~CTagInfo() override;
    QString controlText(int id) const;

private:
    zlt::WindowHandle m_handle;
};

class CTestDefinitionDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_TEST_NAME = 1030,
        IDC_NOTE = 1024,
        IDC_AUTO_REPORT = 1011,
        IDC_OK = 1034,
        IDC_CANCEL = 1035
    };
    static constexpr int kTestNameLimit = 20;
    static constexpr int kNoteLimit = 50;

    explicit CTestDefinitionDlg(QWidget* parent = nullptr);
    ~CTestDefinitionDlg() override;

    void SetTestName(const QString& v);
    void SetNote(const QString& v);
    void SetAutoGenerateReport(int flag);
    // The values as entered, after OK; the opener's values stay when cancelled.
    QString GetTestName() const { return m_testName; }
    QString GetNote() const { return m_note; }
    int GetAutoGenerateReport() const { return m_report; }

    QLineEdit* testNameEdit() const { return m_nameEdit; }
    QPlainTextEdit* noteEdit() const { return m_noteEdit; }
    QCheckBox* reportBox() const { return m_reportBox; }

    void accept() override;

private:
    QString m_testName, m_note;
    int m_report = 1;
    QLineEdit* m_nameEdit;
    QPlainTextEdit* m_noteEdit;
    QCheckBox* m_reportBox;
    zlt::WindowHandle m_handle;
};

}  // namespace qzsched
