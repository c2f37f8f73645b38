// Page 2 of the wizard: the customer information and test definition stored with the test record, the sensor's
// operating conditions from the page group, and the hand-over of the test to the scheduler.
#pragma once

#include <QString>

#include "procedure/GroupBase.h"
#include "procedure/ZltGroupFcfvP2TestDefSI.h"
#include "wizard/ConfigPage.h"

class QLineEdit;
class QPushButton;

namespace quazle {

// The six texts of the test definition.
struct TestDefinitionTexts {
    QString instrumentOwner;
    QString companyName;
    QString contactName;
    QString telephone;
    QString testNote;
    QString testName;
    friend bool operator==(const TestDefinitionTexts&, const TestDefinitionTexts&) = default;
};

// The scheduler's launcher on the session bus.
inline constexpr const char* kSchedulerLauncherService = "ZltQzScheduler.SchedulerLauncher";
inline constexpr const char* kSchedulerLauncherPath = "/SchedulerLauncher";
inline constexpr const char* kSchedulerLauncherInterface = "ZltQzScheduler.ISchedulerLaunchInterface";

// The AddTask XML: the eight elements in order, each value with "&", "<" and ">" escaped.
QString BuildAddTaskXml(const QString& userName, const TestDefinitionTexts& texts);

class CRuruZidAVPropertyPage2 : public ConfigPage {
    Q_OBJECT
public:
    enum : int {
        kTemplateId = 357,
        IDC_INSTRUMENT_OWNER = 1017,
        IDC_COMPANY = 1028,
        IDC_CONTACT = 1018,
        IDC_TELEPHONE = 1029,
        IDC_TEST_NAME = 1025,
        IDC_TEST_NOTE = 1027,
        IDC_MASS_FLOW = 1030,
        IDC_VOLUME_FLOW = 1019,
        IDC_DENSITY = 2540,
        IDC_TEMPERATURE = 2541,
        IDC_PRESSURE = 2543,
        IDC_MASS_FLOW_UNIT = 2539,
        IDC_VOLUME_FLOW_UNIT = 1024,
        IDC_DENSITY_UNIT = 1023,
        IDC_TEMPERATURE_UNIT = 1031,
        IDC_PRESSURE_UNIT = 1032,
        IDC_ADD_TO_SCHEDULE = 1005,
        IDC_LIMIT_NOTE = 1033,
    };
    // Where the stiffness limit comes from: the transmitter, not a field of this page.
    static constexpr const char* kLimitNote =
        "NOTE: The Specification Uncertainty Limit is set in the transmitter; see Help for advice on setting it.";
    static constexpr int kTextLimit = 20;
    static constexpr int kNoteLimit = 50;
    static constexpr int kRefreshMs = 6000;
    static constexpr int kAfterAddTaskMs = 2500;

    CRuruZidAVPropertyPage2();
    ~CRuruZidAVPropertyPage2() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;

    TestDefinitionTexts GetTexts() const { return m_texts; }
    bool IsPrefilled() const { return m_bPrefilled; }
    // The bus name the hand-over calls (kSchedulerLauncherService unless set otherwise, as tests that share one
    // bus do); an empty name restores the default.
    static QString SchedulerService();
    static void SetSchedulerService(const QString& name);

    // Hands the test to the scheduler (button 1005). Returns whether the scheduler took it.
    bool AddToSchedule();
    bool IsAddingTask() const { return m_addingTask; }

protected:
    void DoDataExchange(bool save, bool& ok) override;
    LRESULT OnGroupDataChanged(WPARAM wParam, LPARAM lParam) override;

private:
    void OnTextEdited();
    // The controls into the members with each text's length checked (message 228 and false for one too long).
    bool CheckedUpdate();
    // Waits the given time of the program's clock while the window keeps answering.
    static void WaitResponsive(int ms);

    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP2TestDefSI> m_pGroup;
    TestDefinitionTexts m_texts;
    bool m_bPrefilled = false;
    bool m_addingTask = false;
    QLineEdit* m_edits[6] = {};
    int m_limits[6] = {};
    bool m_checkLengths = false;
};

}  // namespace quazle
