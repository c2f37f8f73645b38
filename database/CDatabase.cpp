#include "database/CDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include "platform/Folders.h"
#include "platform/Registry.h"

namespace zlt {

std::atomic<int> CDatabase::s_busyTimeoutMs{5000};

namespace {
std::atomic<int> g_nextDatabaseSerial{1};
std::atomic<int> g_nextThreadSerial{1};

QString unquoted(QString v) {
    v = v.trimmed();
    if (v.size() >= 2 && (v.front() == u'\'' || v.front() == u'"') && v.back() == v.front()) v = v.mid(1, v.size() - 2);
    return v;
}

QString sqliteUri(const QString& path, const char* mode) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=") + QLatin1String(mode);
}
}  // namespace

int currentThreadSerial() {
    thread_local const int serial = g_nextThreadSerial.fetch_add(1);
    return serial;
}

QString DataSourceFile(const QString& dataSourceName) {
    if (dataSourceName.trimmed().isEmpty()) return {};
    const QString configured = GetOdbcDatabaseFile(dataSourceName);
    if (!configured.isEmpty()) return configured;
    // Only the results data source has a default file; any other name is unknown.
    if (dataSourceName.trimmed().compare(QLatin1String(kResultsDataSource), Qt::CaseInsensitive) == 0)
        return resolveDataSource(dataSourceName.trimmed());
    return {};
}

QString DatabaseFileFromConnect(const QString& connect) {
    const QString text = connect.trimmed();
    if (text.isEmpty()) return {};
    if (!text.contains(u'=') || QFileInfo::exists(text)) return text;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = part.left(eq).trimmed();
        const QString value = unquoted(part.mid(eq + 1));
        if (key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0) return DataSourceFile(value);
        if (key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("DBQ"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

DbError DbError::fromSql(const QSqlError& e) {
    if (e.type() == QSqlError::NoError) return {};
    DbError out;
    bool ok = false;
    const int native = e.nativeErrorCode().toInt(&ok);
    out.nativeCode = ok ? (native & 0xFF) : 0;
    out.text = e.text().trimmed();
    switch (out.nativeCode) {
        case 5:  // SQLITE_BUSY
        case 6:  // SQLITE_LOCKED
            out.kind = DbErrorKind::Busy;
            break;
        case 8:  // SQLITE_READONLY
            out.kind = DbErrorKind::ReadOnly;
            break;
        case 26:  // SQLITE_NOTADB
            out.kind = DbErrorKind::NotADatabase;
            break;
        case 11:  // SQLITE_CORRUPT
            out.kind = DbErrorKind::Corrupt;
            break;
        case 14:  // SQLITE_CANTOPEN
        case 23:  // SQLITE_AUTH
        case 3:   // SQLITE_PERM
            out.kind = DbErrorKind::CantOpen;
            break;
        case 13:  // SQLITE_FULL
            out.kind = DbErrorKind::Full;
            break;
        case 10:  // SQLITE_IOERR
            out.kind = DbErrorKind::IoError;
            break;
        case 19:  // SQLITE_CONSTRAINT
            out.kind = DbErrorKind::Constraint;
            break;
        case 1:   // SQLITE_ERROR
        case 0:   // an error of Qt's own (bad statement, parameter count)
        case 25:  // SQLITE_RANGE
            out.kind = DbErrorKind::Sql;
            break;
        default:
            out.kind = DbErrorKind::Other;
            break;
    }
    // A file that is not a database is sometimes reported only by its message.
    if (out.text.contains(QLatin1String("not a database"), Qt::CaseInsensitive)) out.kind = DbErrorKind::NotADatabase;
    if (out.text.contains(QLatin1String("malformed"), Qt::CaseInsensitive)) out.kind = DbErrorKind::Corrupt;
    return out;
}

QString describeDbError(const DbError& e) {
    switch (e.kind) {
        case DbErrorKind::None:
            return {};
        case DbErrorKind::Busy:
            return QStringLiteral(
                       "The results database is locked by another program and did not become free within "
                       "%1 ms (%2).")
                .arg(CDatabase::BusyTimeout())
                .arg(e.text);
        case DbErrorKind::ReadOnly:
            return QStringLiteral("The results database cannot be written; the file or its folder is read-only (%1).")
                .arg(e.text);
        case DbErrorKind::NotADatabase:
            return QStringLiteral("The file is not a results database (%1).").arg(e.text);
        case DbErrorKind::Corrupt:
            return QStringLiteral("The results database is damaged (%1).").arg(e.text);
        case DbErrorKind::CantOpen:
            return QStringLiteral("The results database cannot be opened (%1).").arg(e.text);
        case DbErrorKind::Full:
            return QStringLiteral("The disk holding the results database is full (%1).").arg(e.text);
        case DbErrorKind::IoError:
            return QStringLiteral("The results database could not be read or written (%1).").arg(e.text);
        case DbErrorKind::Constraint:
        case DbErrorKind::Sql:
        case DbErrorKind::Other:
            return e.text;
    }
    return e.text;
}

bool execBound(QSqlQuery& query, const QString& sql, const QVariantList& params, DbError* error) {
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        if (error) *error = DbError::fromSql(query.lastError());
        return false;
    }
    for (const QVariant& p : params) query.addBindValue(p);
    if (!query.exec()) {
        if (error) *error = DbError::fromSql(query.lastError());
        return false;
    }
    return true;
}

bool isPlainIdentifier(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

QStringList tableColumns(const QSqlDatabase& db, const QString& table) {
    QStringList names;
    if (!isPlainIdentifier(table)) return names;
    QSqlQuery q(db);
    DbError err;
    if (!execBound(q, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table), {}, &err)) return names;
    while (q.next()) names << q.value(1).toString();
    return names;
}

bool tableExists(const QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    DbError err;
    if (!execBound(q, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE"),
                   {table}, &err))
        return false;
    return q.next();
}

bool columnExists(const QSqlDatabase& db, const QString& table, const QString& column) {
    for (const QString& c : tableColumns(db, table))
        if (c.compare(column, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------------

CDatabase::CDatabase() : m_serial(g_nextDatabaseSerial.fetch_add(1)) {}

CDatabase::~CDatabase() { Close(); }

void CDatabase::SetBusyTimeout(int milliseconds) { s_busyTimeoutMs.store(std::max(0, milliseconds)); }
int CDatabase::BusyTimeout() { return s_busyTimeoutMs.load(); }

bool CDatabase::OpenEx(const QString& connect, unsigned options) {
    Close();
    // "Mode=Read" in a connect string asks for a read-only connection, as it does for the other engines.
    for (const QString& part : connect.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq > 0 && part.left(eq).trimmed().compare(QLatin1String("Mode"), Qt::CaseInsensitive) == 0 &&
            unquoted(part.mid(eq + 1)).compare(QLatin1String("Read"), Qt::CaseInsensitive) == 0)
            options |= openReadOnly;
    }
    const QString path = DatabaseFileFromConnect(connect);
    if (path.isEmpty()) {
        SetLastError(DbError::make(DbErrorKind::CantOpen,
                                   QStringLiteral("the data source of \"%1\" is not defined").arg(connect)));
        return false;
    }
    if (!QFileInfo::exists(path) && !(options & openCreate)) {
        SetLastError(DbError::make(DbErrorKind::CantOpen, QStringLiteral("the file %1 does not exist").arg(path)));
        return false;
    }
    {
        std::lock_guard lock(m_connectionsLock);
        m_connect = connect;
        m_path = path;
        m_readOnly = (options & openReadOnly) != 0;
        m_createAllowed = (options & openCreate) != 0;
        m_lastError = {};
    }
    m_open.store(true, std::memory_order_release);

    // Reading the schema is the first thing that fails on a file that is not a database or is damaged.
    QSqlDatabase db = connection();
    DbError err = GetLastError();
    if (db.isValid() && db.isOpen()) {
        QSqlQuery q(db);
        if (execBound(q, QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &err) && q.next()) {
            return true;
        }
    }
    if (!err.isError()) err = DbError::make(DbErrorKind::CantOpen, QStringLiteral("cannot open %1").arg(path));
    db = QSqlDatabase();
    Close();
    SetLastError(err);
    return false;
}

void CDatabase::Close() {
    m_open.store(false, std::memory_order_release);
    removeAll();
}

void CDatabase::removeAll() {
    std::map<int, ThreadConnection> connections;
    {
        std::lock_guard lock(m_connectionsLock);
        connections.swap(m_connections);
    }
    for (const auto& [thread, state] : connections) QSqlDatabase::removeDatabase(state.name);
}

QString CDatabase::GetConnect() const {
    std::lock_guard lock(m_connectionsLock);
    return m_connect;
}

QString CDatabase::GetDatabaseName() const {
    std::lock_guard lock(m_connectionsLock);
    return m_path;
}

bool CDatabase::CanUpdate() const {
    std::lock_guard lock(m_connectionsLock);
    if (!IsOpen() || m_readOnly) return false;
    const QFileInfo fi(m_path);
    return fi.isWritable() && QFileInfo(fi.absolutePath()).isWritable();
}

CDatabase::ThreadConnection* CDatabase::threadState() {
    std::lock_guard lock(m_connectionsLock);
    auto it = m_connections.find(currentThreadSerial());
    return it == m_connections.end() ? nullptr : &it->second;
}

QSqlDatabase CDatabase::connection() {
    ThreadConnection* state = nullptr;
    return openThreadConnection(&state);
}

QSqlDatabase CDatabase::openThreadConnection(ThreadConnection** stateOut) {
    if (!IsOpen()) return {};
    const int thread = currentThreadSerial();
    QString name;
    QString path;
    bool readOnly = false;
    bool create = false;
    {
        std::lock_guard lock(m_connectionsLock);
        auto it = m_connections.find(thread);
        if (it != m_connections.end()) {
            *stateOut = &it->second;
            return QSqlDatabase::database(it->second.name, false);
        }
        name = QStringLiteral("zlt-db-%1-t%2").arg(m_serial).arg(thread);
        path = m_path;
        readOnly = m_readOnly;
        create = m_createAllowed;
    }

    DbError err;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteUri(path, readOnly ? "ro" : (create ? "rwc" : "rw")));
        QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeout());
        if (readOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (db.open()) {
            std::lock_guard lock(m_connectionsLock);
            auto [it, inserted] = m_connections.emplace(thread, ThreadConnection{name, 0, false});
            *stateOut = &it->second;
            return db;
        }
        err = DbError::fromSql(db.lastError());
        if (!err.isError()) err = DbError::make(DbErrorKind::CantOpen, QStringLiteral("cannot open %1").arg(path));
    }
    QSqlDatabase::removeDatabase(name);
    SetLastError(err);
    return {};
}

bool CDatabase::ExecuteSQL(const QString& sql, const QVariantList& params, DbError* error) {
    QSqlDatabase db = connection();
    DbError err;
    bool ok = false;
    if (db.isValid() && db.isOpen()) {
        QSqlQuery q(db);
        ok = execBound(q, sql, params, &err);
    } else {
        err = GetLastError();
        if (!err.isError()) err = DbError::make(DbErrorKind::CantOpen, QStringLiteral("the database is not open"));
    }
    if (!ok) SetLastError(err);
    if (error) *error = ok ? DbError{} : err;
    return ok;
}

bool CDatabase::BeginTrans(DbError* error) {
    ThreadConnection* state = nullptr;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || !db.isOpen()) {
        if (error) *error = GetLastError();
        return false;
    }
    if (state->transactionDepth > 0) {
        ++state->transactionDepth;
        return true;
    }
    QSqlQuery q(db);
    DbError err;
    if (!execBound(q, QStringLiteral("BEGIN IMMEDIATE"), {}, &err)) {
        SetLastError(err);
        if (error) *error = err;
        return false;
    }
    state->transactionDepth = 1;
    state->rollbackOnly = false;
    return true;
}

bool CDatabase::CommitTrans(DbError* error) {
    ThreadConnection* state = nullptr;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || state->transactionDepth == 0) return false;
    if (state->transactionDepth > 1) {
        --state->transactionDepth;
        return true;
    }
    state->transactionDepth = 0;
    QSqlQuery q(db);
    DbError err;
    if (state->rollbackOnly) {
        execBound(q, QStringLiteral("ROLLBACK"), {}, &err);
        if (error) *error = DbError::make(DbErrorKind::Other, QStringLiteral("a part of the transaction failed"));
        return false;
    }
    if (!execBound(q, QStringLiteral("COMMIT"), {}, &err)) {
        SetLastError(err);
        if (error) *error = err;
        DbError ignored;
        QSqlQuery rollback(db);
        execBound(rollback, QStringLiteral("ROLLBACK"), {}, &ignored);
        return false;
    }
    return true;
}

void CDatabase::Rollback() {
    ThreadConnection* state = nullptr;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || state->transactionDepth == 0) return;
    if (state->transactionDepth > 1) {
        --state->transactionDepth;
        state->rollbackOnly = true;
        return;
    }
    state->transactionDepth = 0;
    QSqlQuery q(db);
    DbError ignored;
    execBound(q, QStringLiteral("ROLLBACK"), {}, &ignored);
}

bool CDatabase::InTransaction() {
    ThreadConnection* state = threadState();
    return state && state->transactionDepth > 0;
}

DbError CDatabase::GetLastError() const {
    std::lock_guard lock(m_connectionsLock);
    return m_lastError;
}

void CDatabase::SetLastError(const DbError& e) {
    std::lock_guard lock(m_connectionsLock);
    m_lastError = e;
}

// ---------------------------------------------------------------------------------------------------------------

ScopedTransaction::ScopedTransaction(CDatabase& db) : m_db(db) { m_began = m_db.BeginTrans(&m_error); }

ScopedTransaction::~ScopedTransaction() {
    if (m_began && !m_done) m_db.Rollback();
}

bool ScopedTransaction::Commit() {
    if (!m_began || m_done) return false;
    m_done = true;
    return m_db.CommitTrans(&m_error);
}

}  // namespace zlt
