// A connection to a results database file, in the shape the programs use (one object a connection, opened with a
// connect string, shared by recordsets). The object is used from several threads and SQLite connections are tied
// to their thread, so behind one CDatabase stand one QSqlDatabase connection per thread, named after the object and
// the thread, opened on that thread's first use and removed when the object is closed or destroyed.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <map>
#include <mutex>

class QSqlQuery;

namespace zlt {

// The data source both programs share, and the file it stands for when no data source entry names one.
inline constexpr const char* kResultsDataSource = "DuvaVezOdozodSIDB";
inline constexpr const char* kDefaultResultsFile = "DuvaVezOdozod.db";

// The file behind a data source name (odbc.ini in the configuration folder); empty when the name is unknown.
QString DataSourceFile(const QString& dataSourceName);
// The file a connect string names: "DSN=<name>" through its data source, "Data Source=<path>" or "DBQ=<path>"
// directly; a text without '=' is taken as a path. Empty when nothing names a file.
QString DatabaseFileFromConnect(const QString& connect);

// What went wrong, sorted by how callers must react.
enum class DbErrorKind {
    None,
    Busy,          // locked by another connection past the busy timeout
    ReadOnly,      // the file or its folder cannot be written
    NotADatabase,  // not an SQLite file
    Corrupt,       // damaged
    CantOpen,      // missing or unreachable
    Full,          // disk full
    IoError,
    Constraint,  // a key or check refused the row
    Sql,         // the statement itself failed (unknown column, duplicate column, missing table ...)
    Other,
};

struct DbError {
    DbErrorKind kind = DbErrorKind::None;
    int nativeCode = 0;  // SQLite result code (primary code)
    QString text;

    bool isError() const { return kind != DbErrorKind::None; }
    // Errors of the file or the connection rather than of one statement.
    bool isFatal() const {
        return kind != DbErrorKind::None && kind != DbErrorKind::Constraint && kind != DbErrorKind::Sql;
    }
    static DbError fromSql(const QSqlError& e);
    static DbError make(DbErrorKind kind, const QString& text) { return {kind, 0, text}; }
};

// A short reading of an error for logs and messages ("the results database is locked by another program ...").
QString describeDbError(const DbError& e);

// A small number identifying the calling thread for the life of the process (never reused).
int currentThreadSerial();

class CDatabase {
public:
    // Options of OpenEx.
    enum : unsigned { openReadOnly = 0x0004, openCreate = 0x0100 };

    CDatabase();
    virtual ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens the file the connect string names and checks on the calling thread that it is an SQLite database. A
    // missing file is refused unless openCreate is given; "Mode=Read" in the string opens it read-only. Returns
    // false with GetLastError() set on failure.
    bool OpenEx(const QString& connect, unsigned options = 0);
    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
    // Closes every thread's connection. Harmless when closed.
    void Close();

    QString GetConnect() const;
    // The database file.
    QString GetDatabaseName() const;
    // False when opened read-only or when the file cannot be written.
    bool CanUpdate() const;

    // The calling thread's connection, opened on its first use; an invalid one when the object is closed or the
    // connection cannot be opened (GetLastError tells why).
    QSqlDatabase connection();

    // Runs one statement with its values bound in order ('?' placeholders); returns false on failure.
    bool ExecuteSQL(const QString& sql, const QVariantList& params = {}, DbError* error = nullptr);

    // A write transaction on the calling thread's connection (BEGIN IMMEDIATE: the write lock is taken at once, or
    // the call waits up to the busy timeout). Nested calls on one thread join the outer transaction.
    bool BeginTrans(DbError* error = nullptr);
    bool CommitTrans(DbError* error = nullptr);
    void Rollback();
    bool InTransaction();

    // The last error seen by any operation of this object.
    DbError GetLastError() const;
    void SetLastError(const DbError& e);

    // How long a statement waits for a lock held by another connection (process-wide; 5 s unless changed). A
    // connection takes the value when it opens.
    static void SetBusyTimeout(int milliseconds);
    static int BusyTimeout();

private:
    struct ThreadConnection {
        QString name;
        int transactionDepth = 0;
        bool rollbackOnly = false;
    };
    QSqlDatabase openThreadConnection(ThreadConnection** state);
    ThreadConnection* threadState();
    void removeAll();

    static std::atomic<int> s_busyTimeoutMs;
    const int m_serial;
    std::atomic<bool> m_open{false};
    mutable std::mutex m_connectionsLock;  // guards m_connections, m_connect, m_path, m_readOnly, m_lastError
    std::map<int, ThreadConnection> m_connections;
    QString m_connect;
    QString m_path;
    bool m_readOnly = false;
    bool m_createAllowed = false;
    DbError m_lastError;
};

// A write transaction for a scope: rolled back unless Commit() succeeded.
class ScopedTransaction {
public:
    explicit ScopedTransaction(CDatabase& db);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    bool ok() const { return m_began; }
    const DbError& error() const { return m_error; }
    bool Commit();

private:
    CDatabase& m_db;
    bool m_began = false;
    bool m_done = false;
    DbError m_error;
};

// Prepares and runs sql with the values bound in order on a connection. Returns false with *error set on failure.
bool execBound(QSqlQuery& query, const QString& sql, const QVariantList& params, DbError* error);

// Whether a table (or a column of it) exists on a connection.
bool tableExists(const QSqlDatabase& db, const QString& table);
bool columnExists(const QSqlDatabase& db, const QString& table, const QString& column);
// Names of a table's columns in table order; empty when the table does not exist.
QStringList tableColumns(const QSqlDatabase& db, const QString& table);

// An identifier (table or column name) safe to place in a statement: letters, digits and '_' only.
bool isPlainIdentifier(const QString& name);

}  // namespace zlt
