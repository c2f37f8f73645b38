/*
 * Builds the nine text fields of a stored test by looking up each column by name in the current
 * row.
 */
#include "database/ResultsExport.h"

#include <QVariant>

#include "database/Recordsets.h"

namespace zlt {

namespace {

QString wholeNumber(const CRecordsetExX& row, const char* column) {
    const QVariant value = row.GetFieldVariant(QLatin1String(column));
    // The null test comes first because toLongLong() would turn a null into 0.
    return value.isNull() ? QString() : QString::number(value.toLongLong());
}

// The exports have always written these as printf's "%2f" (six decimals).
QString fraction(const CRecordsetExX& row, const char* column) {
    // The 2 is a minimum width, not a precision, so 0.5 becomes "0.500000" and 12.25 becomes
    // "12.250000".
    const QVariant value = row.GetFieldVariant(QLatin1String(column));
    return value.isNull() ? QString() : QString::asprintf("%2f", value.toDouble());
}

}  // namespace

QStringList TestResultExportFields(const CRecordsetExX& row) {
    return {wholeNumber(row, "idRunNumber"),
            wholeNumber(row, "idTimeInitiated"),
            fraction(row, "dfpLPONormalizedData"),
            fraction(row, "dfpRPONormalizedData"),
            wholeNumber(row, "idAbortCode"),
            wholeNumber(row, "idAbortStatus"),
            wholeNumber(row, "idStiffnessOutOfLimitsLPO"),
            wholeNumber(row, "idStiffnessOutOfLimitsRPO"),
            wholeNumber(row, "idQZCount")};
}

}  // namespace zlt
