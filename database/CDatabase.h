// A connection to a results database file, in the shape the programs use (one object a connection, opened with a
// connect string, shared by recordsets). The object is used from several threads and SQLite connections are tied
// to their thread, so behind one CDatabase stand one QSqlDatabase connection per thread, named after the object and
// the thread, opened on that thread's first use. Each connection is closed on its own thread: the closing thread
// closes its own at once, every other thread its own at its next use of the object or when it ends, so a query
// another thread is still reading is never pulled from under it.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QSqlQuery;
struct sqlite3_stmt;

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
// The error as it is for the file at path: SQLite reports a full disk met while it extends its side files as an I/O
// error, which is a full disk to the user when the file's folder has (almost) no room left.
DbError onDiskOf(const QString& path, DbError e);

// A small number identifying the calling thread for the life of the process (never reused).
int currentThreadSerial();

// Files found damaged in this process, each by a check on a fresh connection (the start-up check, or the one a
// statement's "damaged" error starts): each later open of such a file is read-only, until a later check finds the
// file sound. Process-wide by design, as the file is.
void markFileDamaged(const QString& path);
bool isFileKnownDamaged(const QString& path);

// SQLite's quick check of the file behind a connection: empty when the file is sound, else its first finding.
QString quickCheckFinding(const QSqlDatabase& db);

// The start-up check of a whole file, run on a thread of its own (a large file takes seconds to read through): a
// damaged file is logged and marked damaged. A check already running for the file is not started again.
void startFileCheck(const QString& path);
// Waits for the file's check when one runs; every write of this process to the file waits so, so a damaged file is
// found before anything is stored into it. True when the file is known damaged.
bool awaitFileCheck(const QString& path);
// Checks the file again now, as the start-up check does (a fresh connection's quick check, run once for callers
// that ask at the same time), and takes its verdict either way: a damaged file is marked, a sound one loses its
// mark. True when the file is known damaged afterwards (a file that could not be checked keeps its last verdict).
bool checkFileNow(const QString& path);
// Runs statements that add to the file (indexes) in one transaction on a thread of their own, once the file's check
// (when one runs) has found it sound; awaitFileCheck, and so every write of this process, then waits for them too.
// A damaged file gets none; a failure is logged and rolled back, and the next start tries again.
void runAfterFileCheck(const QString& path, const QStringList& statements);

// What to tell the user about a results file that is damaged or cannot be written: the file and what to do.
QString damagedFileNotice(const QString& path);
QString readOnlyFileNotice(const QString& path);
// What the window says while a store waits for a file another program keeps locked: the file, and how the wait ends.
QString lockedFileWaitNotice(const QString& path);

class CDatabase {
public:
    // Options of OpenEx.
    // openNoSideFiles: read a file that no program has open so that nothing (no "-wal" or "-shm" file) is left
    // beside it; a file in use is read the ordinary way.
    enum : unsigned { openReadOnly = 0x0004, openCreate = 0x0100, openNoSideFiles = 0x0200 };

    CDatabase();
    virtual ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens the file the connect string names and checks on the calling thread that it is an SQLite database. A
    // missing file is refused unless openCreate is given; "Mode=Read" in the string opens it read-only. A file that
    // cannot be written (read-only file, folder or medium) or that is known to be damaged is opened read-only, so
    // its history can still be read; AccessNotice() then says why. A file another program keeps locked past the busy
    // timeout is not opened (a Busy error). Returns false with GetLastError() set on failure.
    bool OpenEx(const QString& connect, unsigned options = 0);
    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
    // Closes every thread's connection. Harmless when closed.
    void Close();

    QString GetConnect() const;
    // The database file.
    QString GetDatabaseName() const;
    // False when opened read-only, when the file cannot be written or when it was found damaged (decided when the
    // file is opened, when a statement finds damage, and by the file's start-up check, which this waits for).
    bool CanUpdate() const;
    // True once the file was found damaged.
    bool IsDamaged() const;
    // Whether the path no longer names the file this object opened (moved away, removed, replaced by another file
    // or a folder): its connections still read and write the file they opened, wherever it went.
    bool NamesAnotherFile() const;
    // Why the file cannot be written, as a sentence for the user naming the file and what to do; empty when it can
    // be written or was opened read-only on request.
    QString AccessNotice() const;
    // Called with every error of a statement on this file: a "damaged" error is checked with SQLite's quick check on
    // a fresh connection, and only a confirmed one turns the object read-only (writes are refused from then on).
    // True when the file is damaged.
    bool NoteError(const DbError& e);

    // The calling thread's connection, opened on its first use; an invalid one when the object is closed or the
    // connection cannot be opened (GetLastError tells why).
    QSqlDatabase connection();

    // Runs one statement with its values bound in order ('?' placeholders); returns false on failure.
    bool ExecuteSQL(const QString& sql, const QVariantList& params = {}, DbError* error = nullptr);

    // The calling thread's prepared statement for sql, prepared once for each thread's connection and kept until it
    // closes; null with *error set when it cannot be prepared. Bind, exec, read, then finish() it.
    QSqlQuery* CachedQuery(const QString& sql, DbError* error = nullptr);
    // The same on SQLite's own interface, for the many-row and many-column paths where a value conversion per
    // column would cost more than the statement: reset and cleared, ready for bindValue and stepStatement.
    sqlite3_stmt* CachedStatement(const QString& sql, DbError* error = nullptr);

    // A write transaction on the calling thread's connection (BEGIN IMMEDIATE: the write lock is taken at once, or
    // the call waits up to the busy timeout). Nested calls on one thread join the outer transaction.
    bool BeginTrans(DbError* error = nullptr);
    bool CommitTrans(DbError* error = nullptr);
    void Rollback();
    bool InTransaction();
    // How many transactions the calling thread has rolled back on this object (a changed number tells a caller that
    // rows it added in between are gone).
    unsigned RollbackCount() const;

    // When set, a write transaction that finds the file locked by another program waits until it is free instead of
    // failing after the busy timeout: the function is called with true after each busy timeout (return false to
    // give up) and with false once the lock was had after waiting. Test records are stored so: never lost to a lock.
    using LockWaitFunction = std::function<bool(bool waiting)>;
    void SetLockWait(LockWaitFunction wait);

    // The last error seen by any operation of this object.
    DbError GetLastError() const;
    void SetLastError(const DbError& e);

    // How long a statement waits for a lock held by another connection (process-wide; 5 s unless changed). A
    // connection takes the value when it opens.
    static void SetBusyTimeout(int milliseconds);
    static int BusyTimeout();

private:
    // One thread's connection; only its own thread touches the fields.
    struct ThreadConnection {
        QString name;
        int transactionDepth = 0;
        bool rollbackOnly = false;
        unsigned rollbacks = 0;
        bool queryOnly = false;
    };
    QSqlDatabase openThreadConnection(std::shared_ptr<ThreadConnection>* state);
    std::shared_ptr<ThreadConnection> threadState() const;
    // Opens the calling thread's connection in the given mode and reads the schema; only then is the mode the
    // object's, for every thread, and the object open. False with *error on failure.
    bool probe(const QString& mode, bool queryOnly, DbError* error, bool* readOnly);
    // Adds and opens a connection of the calling thread; false with *error on failure (the connection removed).
    static bool openSqlite(const QString& name, const QString& path, const QString& mode, bool queryOnly,
                           DbError* error);
    void closeOwnConnection();
    void noteRollback(ThreadConnection& state);

    static std::atomic<int> s_busyTimeoutMs;
    const int m_serial;
    std::atomic<bool> m_open{false};
    // Set on finding damage; also by CanUpdate(), once the file's start-up check found it.
    mutable std::atomic<bool> m_damaged{false};
    // Guards the members below; never held while SQLite waits for the file.
    mutable std::mutex m_connectionsLock;
    std::map<int, std::shared_ptr<ThreadConnection>> m_connections;
    int m_generation = 0;  // counts the closings, so a connection opened across one is not kept
    QString m_connect;
    QString m_path;
    QString m_key;   // m_path's canonical form, as the process-wide damage and check lists know the file
    QString m_mode;  // the SQLite open mode of every thread's connection ("rw", "rwc", "ro", "ro&immutable=1")
    bool m_queryOnly = false;  // a writable mode that only reads: the last reader's close removes the side files
    bool m_openedDamaged = false;
    bool m_readOnly = false;
    bool m_readOnlyAsked = false;
    // The opened file's identity (device and inode), to tell when the path names another one.
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
    DbError m_lastError;
    LockWaitFunction m_lockWait;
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

// Values into and out of a statement of CachedStatement (index from 0, for both).
void bindValue(sqlite3_stmt* stmt, int index, const QVariant& value);
QVariant columnValue(sqlite3_stmt* stmt, int index);
// Steps a statement of CachedStatement: true with *row set (a row to read, or done); false with *error set.
bool stepStatement(sqlite3_stmt* stmt, bool* row, DbError* error);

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
