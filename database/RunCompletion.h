// A run stored without its log record's values (the device logged it late) gets them once the record is found: the
// row keeps its place, its date and everything the program measured, and takes the record's number, time and
// result, so that it reads as any run stored with its record.
#pragma once

#include <QString>

namespace zlt {

class CDatabase;

struct LogRecordValues {
    int runNumber = 0;
    int timeInitiated = 0;
    int testResult = 0;
    int testResultField2 = 0;
    int statusWord = 0;
    float lpoNormalized = 0;
    float rpoNormalized = 0;
};

enum class CompletionOutcome { Completed, NoRow, Failed };

// The row of the meter (HART device id, sensor serial number) stored at `rowDate` (its test date as the file holds
// it) without a run number or time initiated. NoRow where the file holds no such row (removed, or another file).
CompletionOutcome completeRunWithoutLog(CDatabase& db, const QString& hartDeviceId, const QString& sensorSerial,
                                        const QString& rowDate, const LogRecordValues& values, QString* error);

}  // namespace zlt
