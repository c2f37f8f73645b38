/*
 * Completes a stored row in one UPDATE whose WHERE clause both finds the row and requires that it
 * still lacks a record, so no prior read is needed; the count of changed rows then decides the
 * outcome.
 */
#include "database/RunCompletion.h"

#include <QSqlQuery>

#include "database/CDatabase.h"

namespace zlt {

CompletionOutcome completeRunWithoutLog(CDatabase& db, const QString& hartDeviceId, const QString& sensorSerial,
                                        const QString& rowDate, const LogRecordValues& v, QString* error) {
    if (!db.IsOpen()) {
        if (error) *error = QStringLiteral("the results database is not open");
        return CompletionOutcome::Failed;
    }
    // The values are bound by position, so their order must follow the question marks. bQZState
    // comes from bit 0x80 of the status word: 0x81 stores 0, 0x01 stores 1.
    QSqlQuery q(db.connection());
    DbError err;
    // Only a row still without its record is written: one completed meanwhile (or another run's) is left alone.
    const bool ok = execBound(
        q,
        QStringLiteral("UPDATE tblTestInfo_SI SET idRunNumber = ?, idTimeInitiated = ?, idAbortCode = ?, "
                       "idAbortStatus = ?, idFCFStatus = ?, bQZState = ?, dfpLPONormalizedData = ?, "
                       "dfpRPONormalizedData = ? WHERE txtCPHartDeviceID = ? AND txtSensorSerial = ? AND "
                       "dtsTestDate = ? AND COALESCE(idRunNumber, 0) = 0 AND COALESCE(idTimeInitiated, 0) = 0"),
        {v.runNumber, v.timeInitiated, v.testResult, v.testResultField2, v.statusWord,
         (v.statusWord & 0x80) == 0 ? 1 : 0, double(v.lpoNormalized), double(v.rpoNormalized), hartDeviceId,
         sensorSerial, rowDate},
        &err);
    if (!ok) {
        if (error) *error = describeDbError(err);
        return CompletionOutcome::Failed;
    }
    // Matching no row is no error: repeating a call that stored run number 12 gives NoRow.
    return q.numRowsAffected() > 0 ? CompletionOutcome::Completed : CompletionOutcome::NoRow;
}

}  // namespace zlt
