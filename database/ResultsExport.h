// The columns of a stored test that both programs' CSV exports write, as text. A column the row does not hold (a
// run copied from a device's result log has no counter and no out-of-limit flags) is written empty: a 0 there would
// read as "within limits".
#pragma once

#include <QStringList>

namespace zlt {

class CRecordsetExX;

// Run number, time initiated, LPO and RPO normalized data, abort code, state at abort, the LPO and RPO
// out-of-limit flags and the test counter of the recordset's current row, in that order.
QStringList TestResultExportFields(const CRecordsetExX& row);

}  // namespace zlt
