// The merge of a second results file into the main one ("mergedb"): every row of the source table is added to the
// destination table, columns matched by name, the destination numbering the rows itself.
//
// The merge is one transaction: it lands whole or not at all. A row whose test is already in the destination (the
// same device, sensor and run, or for rows without a run number the same device, sensor, date and counter) is not
// added again, so merging a file twice adds nothing the second time. The source file is only read.
#pragma once

#include <QString>

namespace zlt {

class CSchedulerDatabaseSync {
public:
    CSchedulerDatabaseSync() = default;

    void SetSourceConnection(const QString& connect) { m_sourceConnection = connect; }
    void SetDestinationConnection(const QString& connect) { m_destinationConnection = connect; }
    void SetSourceTable(const QString& table) { m_sourceTable = table; }
    void SetDestinationTable(const QString& table) { m_destinationTable = table; }

    // 1 when every row of the source was merged (or was already present), 0 on any failure; the log says why.
    int SyncSchedulerDatabase();

    // Rows added and rows found already present by the last merge.
    int RowsAdded() const { return m_added; }
    int RowsAlreadyPresent() const { return m_skipped; }

private:
    QString m_sourceConnection;
    QString m_destinationConnection;
    QString m_sourceTable;
    QString m_destinationTable;
    int m_added = 0;
    int m_skipped = 0;
};

// The test program's "mergedb" run: merges the file named by the registry value "PlivonDB" under
// HKLM "SOFTWARE\ZLT\Quazle" into the database file at mainDatabasePath, and deletes the value only once the merge
// is committed (a failed merge keeps the request for the next run). Returns the merge's result; 0 when no merge is
// requested.
int MergeRequestedResultsFile(const QString& mainDatabasePath);

}  // namespace zlt
