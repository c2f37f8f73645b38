/*
 * Turns one stored test into the values and texts a report shows. Data flows one way:
 * IsUsableTestRecord judges a row, LoadRecord copies its columns into ReportValues, and the
 * ReportText functions make labels and numbers from that copy without going back to the database.
 * TrendPointOfRecord works beside this path and makes a single trend point straight from a record.
 * Two choices run through the texts: which program the report is for, and whether the test has a
 * run number. LoadRecord does not check for the end of the recordset, so the row has to be judged
 * first.
 */
#include "reports/ReportValues.h"

#include <cmath>

#include "common/ZltUtility.h"
#include "database/Recordsets.h"
#include "device/IDataItemLookup.h"
#include "platform/Locale.h"
#include "platform/Strings.h"

namespace quazle {

namespace {

constexpr unsigned IDS_NAN = 104;
constexpr unsigned IDS_MICRO_SECONDS = 143;
constexpr unsigned IDS_TITLE = 181;
constexpr unsigned IDS_UNITS = 64114;
// Used for both programs, as is IDS_QUAZLE below: these are the texts for a test without a run
// number, and no scheduler id stands beside them.
constexpr unsigned IDS_QUAZLE_COUNTER = 64164;
constexpr unsigned IDS_QUAZLE = 64170;
constexpr unsigned IDS_QUAZLEMARK = 64171;
constexpr unsigned IDS_QUAZLE_RUN_COUNTER = 64201;

// The scheduler's table numbers the same texts differently.
constexpr unsigned IDS_SCHED_NAN = 108;
constexpr unsigned IDS_SCHED_UNITS = 200;
constexpr unsigned IDS_SCHED_RUN_COUNTER = 255;
constexpr unsigned IDS_SCHED_TITLE = 64169;
constexpr unsigned IDS_SCHED_QUAZLEMARK = 64193;

bool isScheduler(ReportProgram program) { return program == ReportProgram::Scheduler; }

// Reads the column as a number instead of through a typed member, so states other than 0 and 1
// stay distinct. QVariant's toInt gives 0 for a value it cannot convert, which IsUsableTestRecord
// then treats as no result on the earlier generation.
int rawInt(const zlt::CqlkpTestResultsSI& record, const char* column) {
    return record.GetFieldVariant(QLatin1String(column)).toInt();
}

}  // namespace

// Leaves program and the sensor and transmitter fields alone, since they do not come from the test
// record; the caller fills those separately.
void ReportValues::LoadRecord(const zlt::CqlkpTestResultsSI& r) {
    testDate = r.dtsTestDate;
    qzCount = r.idQZCount;
    runNumber = r.idRunNumber;
    // Run number 0 means the test has none. This flag then selects brand, counter label and
    // counter value together.
    hasRunNumber = r.idRunNumber != 0;
    transTag = r.txtTransTag;
    flowCal = r.txtFlowCal;
    flowDamping = static_cast<float>(r.dfpMassFlowDamping);
    massFactor = static_cast<float>(r.dfpMassFactor);
    densityFactor = static_cast<float>(r.dfpDensityFactor);
    volFactor = static_cast<float>(r.dfpVolFactor);
    densityDamping = static_cast<float>(r.dfpDensityDamping);
    k1 = static_cast<float>(r.dfpK1);
    k2 = static_cast<float>(r.dfpK2);
    d1 = static_cast<float>(r.dfpD1);
    d2 = static_cast<float>(r.dfpD2);
    currentZero = r.dfpCurrentZero;
    factoryZero = r.dfpFactoryZero;
    instrOwner = r.txtInstrOwner;
    company = r.txtCompany;
    contact = r.txtContact;
    phone = r.txtPhone;
    testName = r.txtTestName;
    testNote = r.txtTestNote;
    uncertaintyLimit = static_cast<float>(r.dfpUncertaintyLimit);
    // A stored 0.04 becomes 4 percent, while a stored 4 stays 4. Exactly 1 is taken as 1 percent,
    // so a fraction of 1.0 cannot be expressed, and a limit under one percent has to be stored as
    // a fraction: 0.005 gives 0.5.
    if (uncertaintyLimit < 1.0f) uncertaintyLimit *= 100.0f;
    massFlow = static_cast<float>(r.dfpMassFlow);
    volFlow = static_cast<float>(r.dfpVolFlow);
    density = static_cast<float>(r.dfpDensity);
    temperature = static_cast<float>(r.dfpTemp);
    staticPress = static_cast<float>(r.dfpStaticPress);
    massFlowUnits = r.idMassFlowUnits;
    volFlowUnits = r.idVolFlowUnits;
    densityUnits = r.idDensityUnits;
    tempUnits = r.idTempUnits;
    pressUnits = r.idStaticPressUnits;
    configChanged = r.bConfigChanged;
    zeroChanged = r.bZeroChanged;
    // The stored number itself: only 1 is a pass.
    qzState = rawInt(r, "bQZState");
    loaded = true;
}

// The end-of-data test comes first, so no column is read when there is no row. A unit code of -1
// counts as not set. On the earlier generation any nonzero state is usable: a state of 2 is listed
// here, yet PassFail shows it as FAIL.
bool IsUsableTestRecord(const zlt::CqlkpTestResultsSI& record, bool laterGeneration) {
    if (record.IsEOF() || record.idMassFlowUnits == -1) return false;
    return laterGeneration ? record.idAbortStatus == 0 : rawInt(record, "bQZState") != 0;
}

TrendInfo TrendPointOfRecord(const zlt::TestInfoSIRecord& record, bool laterGeneration) {
    TrendInfo point;
    if (laterGeneration) {
        point.id = record.idRunNumber;
        point.lpoChange = static_cast<float>(record.dfpLPONormalizedData);
        point.rpoChange = static_cast<float>(record.dfpRPONormalizedData);
    } else {
        point.id = record.idQZCount;
        // The change is worked out from the stored stiffness values 0, 2 and 3 of each pickoff,
        // whereas the later generation already stores a normalized figure. Keep the argument order
        // the same for LPO and RPO, or the two curves stop being comparable.
        point.lpoChange =
            StiffnessChangePercent(record.dfpStiffnessLPO_0, record.dfpStiffnessLPO_2, record.dfpStiffnessLPO_3);
        point.rpoChange =
            StiffnessChangePercent(record.dfpStiffnessRPO_0, record.dfpStiffnessRPO_2, record.dfpStiffnessRPO_3);
    }
    // A missing date becomes 0, the same number as the start of 1970 UTC, so a reader of the point
    // cannot tell the two apart.
    point.date = record.dtsTestDate.isValid() ? record.dtsTestDate.toSecsSinceEpoch() : 0;
    point.byDevice = zlt::IsCopiedFromDeviceLog(record) ? 1 : 0;
    return point;
}

namespace ReportText {

QString Brand(const ReportValues& values) {
    const unsigned mark = isScheduler(values.program) ? IDS_SCHED_QUAZLEMARK : IDS_QUAZLEMARK;
    return zlt::LoadString(values.hasRunNumber ? mark : IDS_QUAZLE);
}

// The brand goes in before the line ends are changed, so a CR LF from either text ends up as a
// single LF.
QString Title(const ReportValues& values) {
    QString title = Paragraph(isScheduler(values.program) ? IDS_SCHED_TITLE : IDS_TITLE, Brand(values));
    return title.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString LongDate(const QDateTime& date) {
    return date.isValid() ? zlt::userLocale().toString(date.date(), QLocale::LongFormat) : QString();
}

// Fixed 24-hour form, unlike LongDate, which follows the user's locale. An invalid date gives an
// empty text in both.
QString Time(const QDateTime& date) {
    return date.isValid() ? date.time().toString(QStringLiteral("HH:mm:ss")) : QString();
}

QString Number(double value) { return zlt::DoubleToString(value, 5, true); }

QString UnitName(const char* unitTable, int unitCode, const ReportContext& context, ReportProgram program) {
    QString name;
    // The name is returned only if there is a lookup, the lookup succeeds and the name is not
    // empty. An empty name in the table therefore shows the generic text too, instead of a number
    // with nothing after it.
    if (context.lookup &&
        context.lookup->LookupCodeText(QLatin1String(unitTable), QStringLiteral("Name"), unitCode, &name) &&
        !name.isEmpty()) {
        return name;
    }
    return zlt::LoadString(isScheduler(program) ? IDS_SCHED_UNITS : IDS_UNITS);
}

QString ProcessNumber(double value, ReportProgram program) {
    // Tested before formatting so that the program's own text appears for NaN. Infinite values are
    // not caught here and go on to Number.
    if (!std::isnan(value)) return Number(value);
    return zlt::LoadString(isScheduler(program) ? IDS_SCHED_NAN : IDS_NAN);
}

QString DensityUnit(const ReportContext& context, ReportProgram program) {
    // The protocol matters just for the test program, because the scheduler check alone already
    // decides for the first spelling.
    return context.protocol == 2 || isScheduler(program) ? QStringLiteral("g/cm3") : QStringLiteral("g/Cucm");
}

QString MicroSeconds(ReportProgram program) {
    return isScheduler(program) ? QStringLiteral("\u00B5Sec") : zlt::LoadString(IDS_MICRO_SECONDS);
}

QString Seconds(ReportProgram program) { return isScheduler(program) ? QStringLiteral("Sec") : QStringLiteral("s"); }

QString PassFail(const ReportValues& values) {
    // Everything except 1 is a fail, including the 0 of a ReportValues that was never loaded.
    return values.qzState == 1 ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

QString YesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

// Chooses on the same flag as ReportValues::Counter, so the label and the number beside it
// describe the same counter. Change both together.
QString CounterLabel(const ReportValues& values) {
    const unsigned run = isScheduler(values.program) ? IDS_SCHED_RUN_COUNTER : IDS_QUAZLE_RUN_COUNTER;
    return zlt::LoadString(values.hasRunNumber ? run : IDS_QUAZLE_COUNTER);
}

QString CounterValue(const ReportValues& values) { return QString::number(values.Counter()); }

QString UncertaintyLimit(const ReportValues& values) {
    // The limit is already in percent after LoadRecord, so the sign is added without another
    // factor of 100.
    return zlt::DoubleToString(values.uncertaintyLimit, 2, true) + QLatin1Char('%');
}

// Replaces each "%s" as plain text, not as a printf format, so other percent signs in the string
// stay as they are and a string without "%s" comes back unchanged.
QString Paragraph(unsigned stringId, const QString& brand) {
    QString text = zlt::LoadString(stringId);
    text.replace(QLatin1String("%s"), brand);
    return text;
}

}  // namespace ReportText

}  // namespace quazle
