#include "database/SchedulerDatabaseSync.h"

#include <QSqlQuery>
#include <map>
#include <memory>

#include "common/AppLog.h"
#include "database/ADODatabase.h"
#include "platform/Registry.h"

namespace zlt {

namespace {

void logLine(int level, const QString& text) { WriteLog(GetAppLog(), level, text); }

// Finds whether the destination already holds the test of the source's current row.
class PresenceCheck {
public:
    PresenceCheck(CADODatabase& destination, const QString& table, CADORecordset& source)
        : m_destination(destination), m_table(table), m_source(source) {
        const QStringList destColumns = tableColumns(destination.database().connection(), table);
        auto has = [&](const char* name) { return destColumns.contains(QLatin1String(name), Qt::CaseInsensitive); };
        m_enabled = has("txtCPHartDeviceID") && has("txtSensorSerial");
        m_destHasRun = has("idRunNumber") && has("idTimeInitiated");
        m_destHasDateCount = has("dtsTestDate") && has("idQZCount");
    }

    bool present() {
        if (!m_enabled) return false;
        std::vector<std::pair<QString, QVariant>> keys;
        keys.emplace_back(QStringLiteral("txtCPHartDeviceID"), source("txtCPHartDeviceID"));
        keys.emplace_back(QStringLiteral("txtSensorSerial"), source("txtSensorSerial"));
        const QVariant run = source("idRunNumber");
        QString extra;
        const bool byRun = !run.isNull() && run.toLongLong() > 0;
        if (byRun) {
            if (!m_destHasRun) return false;
            keys.emplace_back(QStringLiteral("idRunNumber"), run);
            keys.emplace_back(QStringLiteral("idTimeInitiated"), source("idTimeInitiated"));
        } else {
            if (!m_destHasDateCount) return false;
            keys.emplace_back(QStringLiteral("dtsTestDate"), source("dtsTestDate"));
            keys.emplace_back(QStringLiteral("idQZCount"), source("idQZCount"));
            if (m_destHasRun) extra = QStringLiteral(" AND (idRunNumber IS NULL OR idRunNumber <= 0)");
        }
        // One prepared statement for each pattern of null keys.
        QByteArray pattern;
        QVariantList params;
        for (const auto& [name, value] : keys) {
            pattern += value.isNull() ? '0' : '1';
            if (!value.isNull()) params << value;
        }
        pattern += byRun ? 'R' : 'D';
        std::unique_ptr<QSqlQuery>& q = m_queries[pattern];
        if (!q) {
            QStringList where;
            for (const auto& [name, value] : keys)
                where << (value.isNull() ? QStringLiteral("%1 IS NULL").arg(name) : QStringLiteral("%1 = ?").arg(name));
            const QString sql = QStringLiteral("SELECT 1 FROM \"%1\" WHERE %2%3 LIMIT 1")
                                    .arg(m_table, where.join(QStringLiteral(" AND ")), extra);
            q = std::make_unique<QSqlQuery>(m_destination.database().connection());
            q->setForwardOnly(true);
            if (!q->prepare(sql)) {
                const DbError err = DbError::fromSql(q->lastError());
                q.reset();
                m_destination.raise(err);
            }
        }
        for (int i = 0; i < params.size(); ++i) q->bindValue(i, params[i]);
        if (!q->exec()) m_destination.raise(DbError::fromSql(q->lastError()));
        const bool found = q->next();
        q->finish();
        return found;
    }

private:
    QVariant source(const char* name) {
        auto it = m_sourceIndex.find(name);
        if (it == m_sourceIndex.end()) {
            CADOFieldInfo info;
            int index = -1;
            for (long i = 0; i < m_source.GetFieldCount(); ++i)
                if (m_source.GetFieldInfo(int(i), &info) &&
                    info.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    index = int(i);
            it = m_sourceIndex.emplace(name, index).first;
        }
        QVariant v;
        if (it->second >= 0) m_source.GetFieldValue(it->second, v);
        return v;
    }

    CADODatabase& m_destination;
    QString m_table;
    CADORecordset& m_source;
    std::map<QByteArray, std::unique_ptr<QSqlQuery>> m_queries;  // prepared by pattern of null keys
    std::map<std::string, int> m_sourceIndex;                    // source field of a key column, -1 when none
    bool m_enabled = false;
    bool m_destHasRun = false;
    bool m_destHasDateCount = false;
};

QString readOnlyConnect(const QString& connect) {
    if (connect.contains(QLatin1String("Mode="), Qt::CaseInsensitive)) return connect;
    // A path alone is wrapped so the read-only mode can be added to it.
    const QString base = connect.contains(u'=') ? connect : QStringLiteral("Data Source=%1;").arg(connect);
    return base + (base.endsWith(u';') ? QString() : QStringLiteral(";")) + QStringLiteral("Mode=Read;");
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
    try {
        CADODatabase source;
        if (!source.Open(readOnlyConnect(m_sourceConnection), QString(), QString())) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open source database"));
            logLine(LOG_ERROR, source.GetErrorDescription());
            return 0;
        }
        CADORecordset sourceRows(&source);
        if (!sourceRows.Open(m_sourceTable, CADORecordset::openTable)) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open source table"));
            return 0;
        }
        CADODatabase destination;
        if (!destination.Open(m_destinationConnection, QString(), QString())) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open destination database"));
            logLine(LOG_ERROR, destination.GetErrorDescription());
            return 0;
        }
        // One transaction: the merge lands whole or not at all, and the other program never sees half of it.
        destination.BeginTransaction();
        CADORecordset destinationRows(&destination);
        if (!destinationRows.Open(m_destinationTable, CADORecordset::openTable)) {
            logLine(LOG_ERROR, QStringLiteral("SyncSchedulerDatabase: Unable to open destination table"));
            destination.RollbackTransaction();
            return 0;
        }
        PresenceCheck alreadyPresent(destination, m_destinationTable, sourceRows);
        const long fieldCount = sourceRows.GetFieldCount();
        // Columns are matched by name; the names are the same on every row, so they are read once.
        std::vector<QString> names;
        for (long i = 0; i < fieldCount; ++i) {
            CADOFieldInfo info;
            sourceRows.GetFieldInfo(static_cast<int>(i), &info);
            names.push_back(info.name());
        }
        if (sourceRows.GetRecordCount() > 0) sourceRows.MoveFirst();
        int added = 0;
        int skipped = 0;
        while (!sourceRows.IsEof()) {
            if (alreadyPresent.present()) {
                ++skipped;
                sourceRows.MoveNext();
                continue;
            }
            destinationRows.AddNew();
            for (long i = 0; i < fieldCount; ++i) {
                QVariant value;
                sourceRows.GetFieldValue(static_cast<int>(i), value);
                const QString& name = names[std::size_t(i)];
                if (name != QLatin1String("idTestInfoRec")) destinationRows.SetFieldValue(name, value);
            }
            destinationRows.Update();
            ++added;
            sourceRows.MoveNext();
        }
        destinationRows.Close();
        destination.CommitTransaction();
        m_added = added;
        m_skipped = skipped;
        logLine(LOG_DEBUG, QStringLiteral("SyncSchedulerDatabase: database successfully merged"));
        logLine(LOG_INFO,
                QStringLiteral("SyncSchedulerDatabase: %1 rows added, %2 already present").arg(added).arg(skipped));
        destination.Close();
        sourceRows.Close();
        source.Close();
        return 1;
    } catch (const CADOException& e) {
        logLine(LOG_ERROR, QStringLiteral("Exception in CSchedulerDatabaseSync::SyncSchedulerDatabase"));
        if (!e.GetErrorMessage().isEmpty()) logLine(LOG_ERROR, e.GetErrorMessage());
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
