#include "database/SchedulerDatabaseSync.h"

#include <QDir>
#include <memory>
#include <vector>

#include "common/AppLog.h"
#include "database/ADODatabase.h"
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

// The fields by which a row's test is found in the destination; -1 where the source has none.
struct KeyFields {
    int device = -1, sensor = -1, run = -1, timeInitiated = -1, date = -1, count = -1;
};

// Finds whether the destination already holds the test of a staged row: the same device, sensor and run, or for
// rows without a run number the same device, sensor, date and counter. Null keys match null. The two queries are
// commands of the wrapper whose parameters take each row's keys; their recordset keeps them prepared.
class PresenceCheck {
public:
    PresenceCheck(CADODatabase& destination, const QString& table, const CADORecordset& destRows, const KeyFields& keys)
        : m_keys(keys), m_found(&destination) {
        auto has = [&](const char* name) { return destRows.GetFieldIndex(QLatin1String(name)) >= 0; };
        m_enabled = has("txtCPHartDeviceID") && has("txtSensorSerial");
        m_destHasRun = has("idRunNumber") && has("idTimeInitiated");
        m_destHasDateCount = has("dtsTestDate") && has("idQZCount");
        const QString base =
            QStringLiteral("SELECT 1 FROM \"%1\" WHERE txtCPHartDeviceID IS ? AND txtSensorSerial IS ? ").arg(table);
        m_byRun = std::make_unique<CADOCommand>(
            &destination, base + QStringLiteral("AND idRunNumber IS ? AND idTimeInitiated IS ? LIMIT 1"));
        m_byDate = std::make_unique<CADOCommand>(
            &destination,
            base +
                QStringLiteral("AND dtsTestDate IS ? AND idQZCount IS ?%1 LIMIT 1")
                    .arg(m_destHasRun ? QStringLiteral(" AND (idRunNumber IS NULL OR idRunNumber <= 0)") : QString()));
        for (CADOParameter& p : m_params) {
            p = CADOParameter(adVariant);
            m_byRun->AddParameter(&p);
            m_byDate->AddParameter(&p);
        }
    }

    bool present(const std::vector<CADOFieldValue>& row) {
        if (!m_enabled) return false;
        const QVariant run = at(row, m_keys.run);
        const bool byRun = !run.isNull() && run.toLongLong() > 0;
        if (byRun ? !m_destHasRun : !m_destHasDateCount) return false;
        m_params[0].SetValue(at(row, m_keys.device));
        m_params[1].SetValue(at(row, m_keys.sensor));
        m_params[2].SetValue(byRun ? run : at(row, m_keys.date));
        m_params[3].SetValue(at(row, byRun ? m_keys.timeInitiated : m_keys.count));
        m_found.Execute(byRun ? m_byRun.get() : m_byDate.get());
        return !m_found.IsEof();
    }

private:
    static QVariant at(const std::vector<CADOFieldValue>& row, int index) {
        return index < 0 ? QVariant() : row[std::size_t(index)].toVariant();
    }

    KeyFields m_keys;
    // Shared by both commands: a parameter's value reaches every command it was added to.
    CADOParameter m_params[4];
    std::unique_ptr<CADOCommand> m_byRun;
    std::unique_ptr<CADOCommand> m_byDate;
    CADORecordset m_found;
    bool m_enabled = false;
    bool m_destHasRun = false;
    bool m_destHasDateCount = false;
};

// The wrapper's error, told with the file it concerns.
[[noreturn]] void failOn(const char* role, const QString& path, const CADOException& e) {
    throw MergeFailure{QStringLiteral("The %1 file of the merge, %2: %3")
                           .arg(QLatin1String(role), QDir::toNativeSeparators(path), e.GetErrorMessage())};
}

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
    // The wrapper's objects close (recordsets first) on every way out.
    CADODatabase source;
    CADODatabase destination;
    try {
        if (!isPlainIdentifier(m_sourceTable) || !isPlainIdentifier(m_destinationTable))
            throw MergeFailure{QStringLiteral("bad table name %1 or %2").arg(m_sourceTable, m_destinationTable)};
        // The source is only read, and opened so that nothing is written beside it (it may sit on read-only media).
        if (!source.Open(readOnlyConnect(m_sourceConnection))) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open source database"));
            logLine(LOG_ERROR, QStringLiteral("The source file of the merge, %1: %2")
                                   .arg(QDir::toNativeSeparators(sourcePath), source.GetErrorDescription()));
            return 0;
        }
        const QString sourceFinding = quickCheckFinding(source.database().connection());
        if (!sourceFinding.isEmpty()) failOn("source", sourcePath, DbError::make(DbErrorKind::Corrupt, sourceFinding));

        CADORecordset sourceRows(&source);
        try {
            if (!sourceRows.Open(m_sourceTable, CADORecordset::openTable) || sourceRows.GetFieldCount() == 0)
                throw CADOException(E_FAIL, QStringLiteral("the table %1 has no fields").arg(m_sourceTable));
        } catch (const CADOException& e) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open source table"));
            logLine(LOG_ERROR, e.GetErrorMessage());
            return 0;
        }
        // Columns are matched by name; the destination numbers the rows itself.
        QStringList names;
        KeyFields keys;
        std::vector<int> taken;
        const int fieldCount = int(sourceRows.GetFieldCount());
        for (int i = 0; i < fieldCount; ++i) {
            CADOFieldInfo info;
            sourceRows.GetFieldInfo(i, &info);
            const QString name = info.name();
            if (name.compare(QLatin1String("idTestInfoRec"), Qt::CaseInsensitive) == 0) continue;
            const int index = int(names.size());
            const QString lower = name.toLower();
            if (lower == QLatin1String("txtcphartdeviceid")) keys.device = index;
            if (lower == QLatin1String("txtsensorserial")) keys.sensor = index;
            if (lower == QLatin1String("idrunnumber")) keys.run = index;
            if (lower == QLatin1String("idtimeinitiated")) keys.timeInitiated = index;
            if (lower == QLatin1String("dtstestdate")) keys.date = index;
            if (lower == QLatin1String("idqzcount")) keys.count = index;
            names << name;
            taken.push_back(i);
        }

        if (!destination.Open(m_destinationConnection)) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open destination database"));
            logLine(LOG_ERROR, QStringLiteral("The destination file of the merge, %1: %2")
                                   .arg(QDir::toNativeSeparators(destinationPath), destination.GetErrorDescription()));
            return 0;
        }
        if (destination.database().IsDamaged())
            failOn("destination", destinationPath, DbError::make(DbErrorKind::Corrupt, QStringLiteral("found before")));
        if (!destination.database().CanUpdate())
            failOn("destination", destinationPath,
                   DbError::make(DbErrorKind::ReadOnly, destination.database().AccessNotice()));

        // All or nothing: the rows go in in one transaction, which any failure below rolls back.
        int added = 0;
        int skipped = 0;
        try {
            destination.BeginTransaction();
        } catch (const CADOException& e) {
            failOn("destination", destinationPath, e);
        }
        struct RollbackUnlessCommitted {
            CADODatabase& db;
            bool committed = false;
            ~RollbackUnlessCommitted() {
                if (!committed) db.RollbackTransaction();
            }
        } transaction{destination};
        CADORecordset destRows(&destination);
        try {
            if (!destRows.Open(m_destinationTable, CADORecordset::openTable) || destRows.GetFieldCount() == 0)
                throw CADOException(E_FAIL, QStringLiteral("the table %1 has no fields").arg(m_destinationTable));
        } catch (const CADOException& e) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open destination table"));
            logLine(LOG_ERROR, e.GetErrorMessage());
            return 0;
        }
        // Each source field goes to the destination field of its name; one the destination lacks fails the merge
        // before any row is added.
        std::vector<int> target;
        for (const QString& name : std::as_const(names)) {
            const int index = destRows.GetFieldIndex(name);
            if (index < 0)
                failOn("destination", destinationPath,
                       CADOException(
                           E_FAIL,
                           QStringLiteral("the table %1 has no field %2 of the source").arg(m_destinationTable, name)));
            target.push_back(index);
        }
        // The source's rows go over one at a time, each field as the file holds it (no copy of the whole table in
        // memory); the source is read inside the destination's transaction, so a failure of either undoes all.
        {
            PresenceCheck alreadyPresent(destination, m_destinationTable, destRows, keys);
            std::vector<CADOFieldValue> row(taken.size());
            for (bool first = true;; first = false) {
                try {
                    if (!first) sourceRows.MoveNext();
                    if (sourceRows.IsEof()) break;
                    // The keys first: a row already present is read no further.
                    for (int k : {keys.device, keys.sensor, keys.run, keys.timeInitiated, keys.date, keys.count})
                        if (k >= 0) sourceRows.GetFieldValue(taken[std::size_t(k)], row[std::size_t(k)]);
                } catch (const CADOException& e) {
                    failOn("source", sourcePath, e);
                }
                try {
                    if (alreadyPresent.present(row)) {
                        ++skipped;
                        continue;
                    }
                    if (!destRows.AddNew())
                        throw CADOException(E_FAIL,
                                            QStringLiteral("no row can be added to %1").arg(m_destinationTable));
                } catch (const CADOException& e) {
                    failOn("destination", destinationPath, e);
                }
                try {
                    for (std::size_t i = 0; i < taken.size(); ++i) sourceRows.GetFieldValue(taken[i], row[i]);
                } catch (const CADOException& e) {
                    failOn("source", sourcePath, e);
                }
                try {
                    for (std::size_t i = 0; i < taken.size(); ++i) destRows.SetFieldValue(target[i], std::move(row[i]));
                    destRows.Update();
                    ++added;
                } catch (const CADOException& e) {
                    failOn("destination", destinationPath, e);
                }
            }
        }
        sourceRows.Close();
        source.Close();
        try {
            // Nothing reads on while the transaction ends.
            destRows.Close();
            destination.CommitTransaction();
            transaction.committed = true;
        } catch (const CADOException& e) {
            failOn("destination", destinationPath, e);
        }
        destination.Close();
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
