// The values of the test a report shows, as the report page loads them from a stored test and the wizard sheet,
// and the texts both the report sheet and the HTML report make of them: labels, numbers with their units, the
// brand, the counter.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

#include "reports/TrendInfo.h"

namespace zlt {
class CqlkpTestResultsSI;
struct TestInfoSIRecord;
class IDataItemLookup;
}  // namespace zlt

namespace quazle {

// The program a report is made for: each keeps its own string table, layout widths and unit spellings.
enum class ReportProgram { Quazle, Scheduler };

struct ReportValues {
    ReportProgram program = ReportProgram::Quazle;

    // Copies of the wizard sheet's device values.
    QString sensorModel;
    QString sensorSerial;
    QString transmitterModel;
    QString transmitterSerial;
    QString hartDeviceId;

    // The stored test.
    QDateTime testDate;
    int qzCount = 0;
    int runNumber = 0;
    bool hasRunNumber = false;
    QString transTag;
    QString flowCal;
    float flowDamping = 0, massFactor = 0, densityFactor = 0, volFactor = 0, densityDamping = 0;
    float k1 = 0, k2 = 0, d1 = 0, d2 = 0;
    double currentZero = 0, factoryZero = 0;
    QString instrOwner, company, contact, phone, testName, testNote;
    float uncertaintyLimit = 0;  // percent
    float massFlow = 0, volFlow = 0, density = 0, temperature = 0, staticPress = 0;
    int massFlowUnits = 0, volFlowUnits = 0, densityUnits = 0, tempUnits = 0, pressUnits = 0;
    bool configChanged = false;
    bool zeroChanged = false;
    int qzState = 0;

    // False until a stored test was loaded: such values are never saved as a report.
    bool loaded = false;

    // Copies the current row's columns (a stored limit below 1 is a fraction and becomes percent).
    void LoadRecord(const zlt::CqlkpTestResultsSI& record);
    // Run number when the test has one, else its test counter.
    int Counter() const { return hasRunNumber ? runNumber : qzCount; }
};

// What a report shows besides the test's own values.
struct ReportContext {
    bool factoryZeroAvailable = false;
    int protocol = 1;  // 1 HART, 2 FOUNDATION Fieldbus
    // Unit names; none (or a missing row) gives "Units".
    zlt::IDataItemLookup* lookup = nullptr;
};

// A stored test the report page shows and lists: its unit code is set, and it ran to its end (no abort on devices
// of the later test generation, a result state on the others).
bool IsUsableTestRecord(const zlt::CqlkpTestResultsSI& record, bool laterGeneration);
// The trend point of a stored test (run number and normalized data on the later generation, counter and the
// stiffness changes on the earlier), marked when the record is a run copied from the device's result log.
TrendInfo TrendPointOfRecord(const zlt::TestInfoSIRecord& record, bool laterGeneration);

namespace ReportText {

// "Quazle", or "Quazlemark" for a test with a run number.
QString Brand(const ReportValues& values);
// The title string with the brand: "<brand>\nStructural Integrity Method" (one LF, whatever the table holds).
QString Title(const ReportValues& values);
// The test date in the user's long date format, and its time "%H:%M:%S".
QString LongDate(const QDateTime& date);
QString Time(const QDateTime& date);
// A value with precision 5 in the user's number format.
QString Number(double value);
// A process value's number; "NAN" for a value that is not a number.
QString ProcessNumber(double value, ReportProgram program = ReportProgram::Quazle);
// The unit name of a code in a lookup table, "Units" when there is none.
QString UnitName(const char* unitTable, int unitCode, const ReportContext& context,
                 ReportProgram program = ReportProgram::Quazle);
// "g/cm3" on FOUNDATION Fieldbus, "g/Cucm" on HART; the scheduler writes "g/cm3" for both.
QString DensityUnit(const ReportContext& context, ReportProgram program = ReportProgram::Quazle);
// The test program's string 143; the scheduler's "µSec".
QString MicroSeconds(ReportProgram program = ReportProgram::Quazle);
// "s"; the scheduler's "Sec".
QString Seconds(ReportProgram program = ReportProgram::Quazle);
QString PassFail(const ReportValues& values);
QString YesNo(bool value);
QString CounterLabel(const ReportValues& values);
QString CounterValue(const ReportValues& values);
QString UncertaintyLimit(const ReportValues& values);
// A note paragraph of the string table with the brand in each of its "%s".
QString Paragraph(unsigned stringId, const QString& brand);

// Labels (without their colons).
inline constexpr const char* kInstrumentOwner = "Instrument Owner";
inline constexpr const char* kCompany = "Company";
inline constexpr const char* kContactName = "Contact Name/Tested By";
inline constexpr const char* kTelephone = "Telephone";
inline constexpr const char* kTransmitterIdentification = "Transmitter Identification";
inline constexpr const char* kTransTag = "Transmitter Tag";
inline constexpr const char* kTransModel = "Transmitter Model";
inline constexpr const char* kTranSerialNum = "Transmitter Serial Number";
inline constexpr const char* kTransmitterId = "Electronics Unique ID";
inline constexpr const char* kSensorIdentification = "Sensor Identification";
inline constexpr const char* kSensorModel = "Sensor Model";
inline constexpr const char* kSensorSerialNum = "Sensor Serial Number";
inline constexpr const char* kFlowConfiguration = "Flow Configuration";
inline constexpr const char* kFlowDamping = "Flow Damping";
inline constexpr const char* kFlowCaliFactor = "Flow Calibration Factor";
inline constexpr const char* kMassFactor = "Mass Factor";
inline constexpr const char* kDensityFactor = "Density Factor";
inline constexpr const char* kVolumeFactor = "Volume Factor";
inline constexpr const char* kFactoryZero = "Factory Zero";
inline constexpr const char* kDensityConfiguration = "Density Configuration";
inline constexpr const char* kDensityDamp = "Density Damping";
inline constexpr const char* kTestDefinition = "Test Definition";
inline constexpr const char* kTestName = "Test Name";
inline constexpr const char* kNote = "Note";
inline constexpr const char* kSpecUncertLimit = "Specification Uncertainty Limit";
inline constexpr const char* kSensorOperatingConditions = "Sensor Operating Conditions";
inline constexpr const char* kMassFlow = "Mass Flow";
inline constexpr const char* kVolumeFlow = "Volume Flow";
inline constexpr const char* kDensity = "Density";
inline constexpr const char* kTemperature = "Temperature";
inline constexpr const char* kExternalPressure = "External Pressure";
inline constexpr const char* kCurrentZero = "Current Zero";
inline constexpr const char* kTestCondition = "Test Condition";
inline constexpr const char* kConfigurationChanged = "Configuration Changed";
inline constexpr const char* kZeroChanged = "Zero Changed";
inline constexpr const char* kQuazleTestResults = "Quazle Test Results";
inline constexpr const char* kQuazle = "Quazle";
inline constexpr const char* kCustomerSignature = "Customer Signature";
inline constexpr const char* kNotes = "NOTES";
inline constexpr const char* kMethodology = "Methodology";
inline constexpr const char* kProceduralKeys = "Procedural Keys";
inline constexpr const char* kOutcome = "Outcome";
inline constexpr const char* kUnableToSave = "Unable to save the reports.";

// The lookup tables of the five process values' units.
inline constexpr const char* kMassFlowUnits = "tlkpMassFlowUnits";
inline constexpr const char* kVolFlowUnits = "tlkpVolFlowUnits";
inline constexpr const char* kDensityUnits = "tlkpDensityUnits";
inline constexpr const char* kTempUnits = "tlkpTempUnits";
inline constexpr const char* kPressureUnits = "tlkpPressureUnits";

}  // namespace ReportText

}  // namespace quazle
