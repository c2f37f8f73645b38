#include "database/SchedulerDatabaseSync.h"

#include <sqlite3.h>

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <vector>

#include "common/AppLog.h"
#include "database/CDatabase.h"
#include "platform/Registry.h"

namespace zlt {

namespace {

void logLine(int level, const QString& text) { WriteLog(GetAppLog(), level, text); }

QString readOnlyConnect(const QString& connect) {
    if (connect.contains(QLatin1String("Mode="), Qt::CaseInsensitive)) return connect;
    // A path alone is wrapped so the read-only mode can be added to it.
    const QString base = connect.contains(u'=') ? connect : QStringLiteral("Data Source=%1;").arg(connect);
    return base + (base.endsWith(u';') ? QString() : QStringLiteral(";")) + QStringLiteral("Mode=Read;");
}

// A failure of the merge, told with the file it concerns and that file's role.
struct MergeFailure {
    QString text;
};

[[noreturn]] void failOn(const char* role, const QString& path, const DbError& e) {
    if (e.kind == DbErrorKind::Corrupt || e.kind == DbErrorKind::NotADatabase)
        throw MergeFailure{QStringLiteral("The %1 file of the merge, %2, is damaged (%3). Nothing was merged; replace "
                                          "the file with a sound copy and merge again.")
                               .arg(QLatin1String(role), QDir::toNativeSeparators(path), e.text)};
    throw MergeFailure{QStringLiteral("The %1 file of the merge, %2: %3")
                           .arg(QLatin1String(role), QDir::toNativeSeparators(path), describeDbError(e))};
}

// The columns by which a row's test is found in the destination; -1 where the source has none.
struct KeyColumns {
    int device = -1, sensor = -1, run = -1, timeInitiated = -1, date = -1, count = -1;
};

// Finds whether the destination already holds the test of a staged row: the same device, sensor and run, or for
// rows without a run number the same device, sensor, date and counter. Null keys match null.
class PresenceCheck {
public:
    PresenceCheck(CDatabase& destination, const QString& table, const QStringList& destColumns, const KeyColumns& keys)
        : m_destination(destination), m_keys(keys) {
        auto has = [&](const char* name) { return destColumns.contains(QLatin1String(name), Qt::CaseInsensitive); };
        m_enabled = has("txtCPHartDeviceID") && has("txtSensorSerial");
        m_destHasRun = has("idRunNumber") && has("idTimeInitiated");
        m_destHasDateCount = has("dtsTestDate") && has("idQZCount");
        const QString base =
            QStringLiteral("SELECT 1 FROM \"%1\" WHERE txtCPHartDeviceID IS ? AND txtSensorSerial IS ? ").arg(table);
        m_byRun = base + QStringLiteral("AND idRunNumber IS ? AND idTimeInitiated IS ? LIMIT 1");
        m_byDate = base + QStringLiteral("AND dtsTestDate IS ? AND idQZCount IS ?%1 LIMIT 1")
                              .arg(m_destHasRun ? QStringLiteral(" AND (idRunNumber IS NULL OR idRunNumber <= 0)")
                                                : QString());
    }

    bool present(const QVariantList& row, const QString& path) {
        if (!m_enabled) return false;
        const QVariant run = at(row, m_keys.run);
        const bool byRun = !run.isNull() && run.toLongLong() > 0;
        if (byRun ? !m_destHasRun : !m_destHasDateCount) return false;
        DbError err;
        sqlite3_stmt* q = m_destination.CachedStatement(byRun ? m_byRun : m_byDate, &err);
        if (!q) failOn("destination", path, err);
        bindValue(q, 0, at(row, m_keys.device));
        bindValue(q, 1, at(row, m_keys.sensor));
        bindValue(q, 2, byRun ? run : at(row, m_keys.date));
        bindValue(q, 3, at(row, byRun ? m_keys.timeInitiated : m_keys.count));
        bool found = false;
        if (!stepStatement(q, &found, &err)) failOn("destination", path, err);
        sqlite3_reset(q);
        return found;
    }

private:
    static QVariant at(const QVariantList& row, int index) { return index < 0 ? QVariant() : row[index]; }

    CDatabase& m_destination;
    KeyColumns m_keys;
    QString m_byRun;
    QString m_byDate;
    bool m_enabled = false;
    bool m_destHasRun = false;
    bool m_destHasDateCount = false;
};

}  // namespace

int CSchedulerDatabaseSync::SyncSchedulerDatabase() {
    m_added = 0;
    m_skipped = 0;
    logLine(LOG_DEBUG, QStringLiteral("SyncSchedulerDatabase: Entry"));
    if (m_sourceConnection.isEmpty() || m_destinationConnection.isEmpty() || m_sourceTable.isEmpty() ||
        m_destinationTable.isEmpty()) {
        logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Connection string empty"));
        return 0;
    }
    const QString sourcePath = DatabaseFileFromConnect(m_sourceConnection);
    const QString destinationPath = DatabaseFileFromConnect(m_destinationConnection);
    // The source is only read, and opened so that nothing is written beside it (it may sit on read-only media).
    CDatabase source;
    if (!source.OpenEx(readOnlyConnect(m_sourceConnection), CDatabase::openReadOnly | CDatabase::openNoSideFiles)) {
        logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open source database"));
        logLine(LOG_ERROR, QStringLiteral("The source file of the merge, %1: %2")
                               .arg(QDir::toNativeSeparators(sourcePath), describeDbError(source.GetLastError())));
        return 0;
    }
    CDatabase destination;
    if (!destination.OpenEx(m_destinationConnection)) {
        logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open destination database"));
        logLine(LOG_ERROR,
                QStringLiteral("The destination file of the merge, %1: %2")
                    .arg(QDir::toNativeSeparators(destinationPath), describeDbError(destination.GetLastError())));
        return 0;
    }
    try {
        if (!isPlainIdentifier(m_sourceTable) || !isPlainIdentifier(m_destinationTable))
            throw MergeFailure{QStringLiteral("bad table name %1 or %2").arg(m_sourceTable, m_destinationTable)};
        const QString sourceFinding = quickCheckFinding(source.connection());
        if (!sourceFinding.isEmpty()) failOn("source", sourcePath, DbError::make(DbErrorKind::Corrupt, sourceFinding));
        if (destination.IsDamaged())
            failOn("destination", destinationPath, DbError::make(DbErrorKind::Corrupt, QStringLiteral("found before")));
        if (!destination.CanUpdate())
            failOn("destination", destinationPath, DbError::make(DbErrorKind::ReadOnly, destination.AccessNotice()));

        const QStringList sourceColumns = tableColumns(source.connection(), m_sourceTable);
        if (sourceColumns.isEmpty()) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open source table"));
            return 0;
        }
        const QStringList destColumns = tableColumns(destination.connection(), m_destinationTable);
        if (destColumns.isEmpty()) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open destination table"));
            return 0;
        }
        // Columns are matched by name; the destination numbers the rows itself.
        QStringList columns;
        KeyColumns keys;
        for (const QString& name : sourceColumns) {
            if (name.compare(QLatin1String("idTestInfoRec"), Qt::CaseInsensitive) == 0) continue;
            if (!destColumns.contains(name, Qt::CaseInsensitive))
                failOn("destination", destinationPath,
                       DbError::make(
                           DbErrorKind::Sql,
                           QStringLiteral("the table %1 has no field %2 of the source").arg(m_destinationTable, name)));
            const int index = int(columns.size());
            const QString lower = name.toLower();
            if (lower == QLatin1String("txtcphartdeviceid")) keys.device = index;
            if (lower == QLatin1String("txtsensorserial")) keys.sensor = index;
            if (lower == QLatin1String("idrunnumber")) keys.run = index;
            if (lower == QLatin1String("idtimeinitiated")) keys.timeInitiated = index;
            if (lower == QLatin1String("dtstestdate")) keys.date = index;
            if (lower == QLatin1String("idqzcount")) keys.count = index;
            columns << QStringLiteral("\"%1\"").arg(name);
        }

        // The rows are staged first, without the destination's lock; the lock is held only for the insert below.
        std::vector<QVariantList> rows;
        {
            DbError err;
            sqlite3_stmt* read = source.CachedStatement(
                QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(columns.join(u','), m_sourceTable), &err);
            if (!read) failOn("source", sourcePath, err);
            const int n = int(columns.size());
            bool row = false;
            while (stepStatement(read, &row, &err) && row) {
                QVariantList values;
                values.reserve(n);
                for (int i = 0; i < n; ++i) values << columnValue(read, i);
                rows.push_back(std::move(values));
            }
            if (err.isError()) failOn("source", sourcePath, err);
            sqlite3_reset(read);
        }
        source.Close();

        // All or nothing: the rows go in in one transaction.
        ScopedTransaction transaction(destination);
        if (!transaction.ok()) failOn("destination", destinationPath, transaction.error());
        PresenceCheck alreadyPresent(destination, m_destinationTable, destColumns, keys);
        DbError err;
        sqlite3_stmt* insert = destination.CachedStatement(
            columns.isEmpty() ? QStringLiteral("INSERT INTO \"%1\" DEFAULT VALUES").arg(m_destinationTable)
                              : QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                                    .arg(m_destinationTable, columns.join(u','),
                                         QStringList(columns.size(), QStringLiteral("?")).join(u',')),
            &err);
        if (!insert) failOn("destination", destinationPath, err);
        int added = 0;
        int skipped = 0;
        for (const QVariantList& row : rows) {
            if (alreadyPresent.present(row, destinationPath)) {
                ++skipped;
                continue;
            }
            sqlite3_reset(insert);
            for (int i = 0; i < row.size(); ++i) bindValue(insert, i, row[i]);
            bool more = false;
            if (!stepStatement(insert, &more, &err)) failOn("destination", destinationPath, err);
            ++added;
        }
        sqlite3_reset(insert);
        if (!transaction.Commit()) failOn("destination", destinationPath, transaction.error());
        m_added = added;
        m_skipped = skipped;
        logLine(LOG_DEBUG, QStringLiteral("SyncSchedulerDatabase: database successfully merged"));
        logLine(LOG_INFO,
                QStringLiteral("SyncSchedulerDatabase: %1 rows added, %2 already present").arg(added).arg(skipped));
        return 1;
    } catch (const MergeFailure& e) {
        logLine(LOG_ERROR, QStringLiteral("Exception in CSchedulerDatabaseSync::SyncSchedulerDatabase"));
        logLine(LOG_ERROR, e.text);
        return 0;
    } catch (const std::exception& e) {
        logLine(LOG_ERROR, QStringLiteral("Exception in CSchedulerDatabaseSync::SyncSchedulerDatabase"));
        logLine(LOG_ERROR, QString::fromLocal8Bit(e.what()));
        return 0;
    }
}

int MergeRequestedResultsFile(const QString& mainDatabasePath) {
    const QString keyPath = QStringLiteral("SOFTWARE\\ZLT\\Quazle");
    const QString valueName = QStringLiteral("PlivonDB");
    RegistryKey key;
    QString file;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath) != ERROR_SUCCESS ||
        key.QueryStringValue(valueName, file) != ERROR_SUCCESS || file.trimmed().isEmpty()) {
        logLine(LOG_INFO, QStringLiteral("SyncSchedulerDatabase: no results file to merge"));
        return 0;
    }
    CSchedulerDatabaseSync sync;
    sync.SetSourceConnection(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(file.trimmed()));
    sync.SetDestinationConnection(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(mainDatabasePath));
    sync.SetSourceTable(QStringLiteral("tblTestInfo_SI"));
    sync.SetDestinationTable(QStringLiteral("tblTestInfo_SI"));
    const int result = sync.SyncSchedulerDatabase();
    // The request is consumed only by a merge that was committed; a failed one is tried again at the next run.
    if (result == 1 && key.DeleteValue(valueName) != ERROR_SUCCESS)
        logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: the merge request could not be removed from the "
                                          "registry"));
    return result;
}

}  // namespace zlt
