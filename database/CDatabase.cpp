#include "database/CDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <vector>

#include "common/AppLog.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"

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

QString sqliteUri(const QString& path, const QString& mode) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=") + mode;
}

// Whether a file may be read as it stands, without locks and without its "-wal": only where nobody can change it
// under the reader, that is where its folder or medium cannot be written. Such a connection never notices another
// program's write, and would read a changed file as a damaged one.
bool unchangeableFile(const QString& path) {
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    struct statvfs medium {};
    if (statvfs(dir.constData(), &medium) == 0 && (medium.f_flag & ST_RDONLY)) return true;
    // The caller's effective rights, as the thread has them (a thread may have given up the superuser's).
    return faccessat(AT_FDCWD, dir.constData(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

// SQLite opens the file and its side files by name, and would wait at a named pipe for a writer that never comes:
// what is no regular file in their place is refused before (empty when there is none).
QString specialFileProblem(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString file = path + QLatin1String(suffix);
        if (const QString why = notRegularFileProblem(file); !why.isEmpty())
            return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), why);
    }
    return {};
}

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

bool sqliteHandleReadOnly(const QSqlDatabase& db) {
    sqlite3* raw = sqliteHandle(db);
    return raw && sqlite3_db_readonly(raw, "main") == 1;
}

// An error of SQLite's own interface, sorted as the driver's errors are.
DbError sqliteError(sqlite3* handle, int rc) {
    const QString text = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(rc));
    return DbError::fromSql(QSqlError(QString(), text, QSqlError::StatementError, QString::number(rc)));
}

// The connections the calling thread opened, with their prepared statements. They are closed on this thread: when
// their object is closed here, when this thread next opens that object's connection, or when the thread ends.
class ThreadRegistry {
public:
    ~ThreadRegistry() {
        while (!m_connections.empty()) remove(QString(m_connections.begin()->first));  // a copy: the key goes
    }
    void add(const QString& name) { m_connections[name]; }
    void remove(const QString& name) {
        auto it = m_connections.find(name);
        if (it == m_connections.end()) return;
        m_connections.erase(it);  // the statements go before their connection
        auto raw = m_raw.find(name);
        if (raw != m_raw.end()) {
            for (auto& [sql, stmt] : raw->second) sqlite3_finalize(stmt);
            m_raw.erase(raw);
        }
        QSqlDatabase::removeDatabase(name);
    }
    sqlite3_stmt* rawStatement(const QString& name, const QString& sql, const QSqlDatabase& db, DbError* error) {
        sqlite3_stmt*& stmt = m_raw[name][sql];
        if (stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            return stmt;
        }
        sqlite3* handle = sqliteHandle(db);
        const QByteArray utf8 = sql.toUtf8();
        const int rc = handle ? sqlite3_prepare_v3(handle, utf8.constData(), int(utf8.size()),
                                                   SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
                              : SQLITE_MISUSE;
        if (rc != SQLITE_OK) {
            if (error) *error = sqliteError(handle, rc);
            sqlite3_finalize(stmt);
            m_raw[name].erase(sql);
            return nullptr;
        }
        return stmt;
    }
    QSqlQuery* statement(const QString& name, const QString& sql, const QSqlDatabase& db, DbError* error) {
        std::unique_ptr<QSqlQuery>& q = m_connections[name][sql];
        if (!q) {
            auto prepared = std::make_unique<QSqlQuery>(db);
            prepared->setForwardOnly(true);
            if (!prepared->prepare(sql)) {
                if (error) *error = DbError::fromSql(prepared->lastError());
                m_connections[name].erase(sql);
                return nullptr;
            }
            q = std::move(prepared);
        }
        return q.get();
    }

private:
    std::map<QString, std::map<QString, std::unique_ptr<QSqlQuery>>> m_connections;
    std::map<QString, std::unordered_map<QString, sqlite3_stmt*>> m_raw;
};

ThreadRegistry& threadRegistry() {
    thread_local ThreadRegistry registry;
    return registry;
}

std::mutex g_damagedLock;
QStringList g_damagedFiles;  // canonical paths

QString canonicalDbPath(const QString& path) {
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? fi.absoluteFilePath() : canonical;
}
}  // namespace

void markFileDamaged(const QString& path) {
    const QString key = canonicalDbPath(path);
    std::lock_guard lock(g_damagedLock);
    if (!g_damagedFiles.contains(key)) g_damagedFiles << key;
}

namespace {
void unmarkKeyDamaged(const QString& key) {
    std::lock_guard lock(g_damagedLock);
    g_damagedFiles.removeAll(key);
}

bool isKeyKnownDamaged(const QString& key) {
    std::lock_guard lock(g_damagedLock);
    return g_damagedFiles.contains(key);
}
}  // namespace

bool isFileKnownDamaged(const QString& path) { return isKeyKnownDamaged(canonicalDbPath(path)); }

QString quickCheckFinding(const QSqlDatabase& db) {
    if (!db.isValid() || !db.isOpen()) return QStringLiteral("the file cannot be read");
    QSqlQuery q(db);
    DbError err;
    if (!execBound(q, QStringLiteral("PRAGMA quick_check(1)"), {}, &err)) return err.text;
    if (!q.next()) return q.lastError().isValid() ? q.lastError().text() : QStringLiteral("no answer");
    const QString first = q.value(0).toString();
    return first.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0 ? QString() : first;
}

namespace {

// What a whole-file check found: known once the file was read through (or found to be no database at all).
struct FileVerdict {
    bool known = false;
    QString finding;  // empty when sound
};

// SQLite's quick check of a file on a connection of its own, locked as every program locks it, so that it reads the
// file as it now is: nothing here is tied to a Qt thread or object. attach is given the handle while the check
// reads and null after it (false: stop). A file another program keeps locked past the busy timeout is not known.
FileVerdict verifyFile(const QString& path, const std::function<bool(sqlite3*)>& attach) {
    FileVerdict verdict;
    if (!specialFileProblem(path).isEmpty()) return verdict;
    const QByteArray name = QFile::encodeName(path);
    // As the programs open it: written beside (its "-shm" file) when it can be, else read-only, else, where nobody
    // can write the file's folder or medium, as it stands.
    const QByteArray asItStands = sqliteUri(path, QStringLiteral("ro&immutable=1")).toUtf8();
    std::vector<std::pair<const char*, int>> opens = {{name.constData(), SQLITE_OPEN_READWRITE},
                                                      {name.constData(), SQLITE_OPEN_READONLY}};
    if (!QFileInfo::exists(path + QStringLiteral("-wal")) && unchangeableFile(path))
        opens.emplace_back(asItStands.constData(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    for (const auto& [file, flags] : opens) {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(file, &handle, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(handle);
            continue;
        }
        sqlite3_exec(handle, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(handle, CDatabase::BusyTimeout());
        if (!attach(handle)) {
            sqlite3_close(handle);
            break;
        }
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(handle, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const QString first = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            verdict.known = true;
            if (first.compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0) verdict.finding = first;
        } else if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) {
            verdict.known = true;
            verdict.finding = QString::fromUtf8(sqlite3_errmsg(handle));
        }
        sqlite3_finalize(stmt);
        attach(nullptr);
        sqlite3_close(handle);
        // Only a file that could not be opened so is tried the next way.
        if ((rc & 0xFF) != SQLITE_CANTOPEN && (rc & 0xFF) != SQLITE_READONLY) break;
    }
    return verdict;
}

// A check's verdict becomes the process's knowledge of the file: a damaged file is marked, and a sound one loses an
// earlier mark (the file was replaced, or the earlier finding was a reader's mistake).
void noteVerdict(const QString& path, const FileVerdict& verdict) {
    if (!verdict.known) return;
    const QString key = canonicalDbPath(path);
    if (!verdict.finding.isEmpty()) {
        markFileDamaged(key);
        WriteLog(GetAppLog(), LOG_ERROR, damagedFileNotice(path));
        WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("%1: %2").arg(path, verdict.finding));
    } else if (isKeyKnownDamaged(key)) {
        unmarkKeyDamaged(key);
        WriteLog(GetAppLog(), LOG_INFO,
                 QStringLiteral("The results database %1 was checked again and is sound; it is written again.")
                     .arg(QDir::toNativeSeparators(path)));
    }
}

// The running and finished whole-file checks, one a file. At exit a running check is interrupted and waited for.
class FileChecks {
public:
    static FileChecks& instance() {
        static FileChecks checks;
        return checks;
    }
    ~FileChecks() {
        std::map<QString, std::shared_ptr<Check>> checks;
        {
            std::lock_guard lock(m_lock);
            checks.swap(m_checks);
        }
        for (auto& [path, check] : checks) {
            {
                std::lock_guard lock(check->lock);
                check->stopping = true;
                if (check->handle) sqlite3_interrupt(check->handle);
            }
            // Work that waits for an earlier check stops that one too.
            if (std::shared_ptr<Check> previous = check->previousOf()) {
                std::lock_guard lock(previous->lock);
                previous->stopping = true;
                if (previous->handle) sqlite3_interrupt(previous->handle);
            }
            if (check->thread.joinable()) check->thread.join();
        }
    }

    void start(const QString& path) {
        const QString key = canonicalDbPath(path);
        std::lock_guard lock(m_lock);
        std::shared_ptr<Check>& check = m_checks[key];
        if (check) {
            std::lock_guard checkLock(check->lock);
            if (!check->done) return;
        }
        if (check && check->thread.joinable()) check->thread.join();
        check = std::make_shared<Check>();
        check->thread = std::thread([check, key] { run(*check, key); });
    }

    // Writing work takes the running check's place, so that awaiting the file waits for both; it begins when the
    // check (or earlier work) has ended.
    void follow(const QString& path, std::vector<QByteArray> statements) {
        const QString key = canonicalDbPath(path);
        std::lock_guard lock(m_lock);
        std::shared_ptr<Check>& slot = m_checks[key];
        auto job = std::make_shared<Check>();
        job->previous = slot;
        job->thread = std::thread([job, key, statements = std::move(statements)] { write(*job, key, statements); });
        slot = job;
    }

    // key: the file's canonical path.
    void await(const QString& key) {
        std::shared_ptr<Check> check;
        {
            std::lock_guard lock(m_lock);
            const auto it = m_checks.find(key);
            if (it == m_checks.end()) return;
            check = it->second;
        }
        std::unique_lock lock(check->lock);
        check->finished.wait(lock, [&] { return check->done; });
    }

private:
    struct Check {
        std::thread thread;
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        bool stopping = false;
        sqlite3* handle = nullptr;        // while the check reads
        std::shared_ptr<Check> previous;  // the check this work waits for, until it has ended

        std::shared_ptr<Check> previousOf() {
            std::lock_guard guard(lock);
            return previous;
        }
    };

    static void write(Check& job, const QString& path, const std::vector<QByteArray>& statements) {
        if (std::shared_ptr<Check> previous = job.previousOf()) {
            {
                std::unique_lock lock(previous->lock);
                previous->finished.wait(lock, [&] { return previous->done; });
            }
            // Only this work joins the thread it took the place of.
            if (previous->thread.joinable()) previous->thread.join();
            std::lock_guard lock(job.lock);
            job.previous.reset();
        }
        bool stopping = false;
        {
            std::lock_guard lock(job.lock);
            stopping = job.stopping;
        }
        if (!stopping && !isFileKnownDamaged(path) && specialFileProblem(path).isEmpty()) {
            sqlite3* handle = nullptr;
            const QByteArray name = QFile::encodeName(path);
            int rc = sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READWRITE, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_busy_timeout(handle, CDatabase::BusyTimeout());
                std::lock_guard lock(job.lock);
                if (job.stopping)
                    rc = SQLITE_INTERRUPT;
                else
                    job.handle = handle;
            }
            if (rc == SQLITE_OK) rc = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const QByteArray& sql : statements) {
                if (rc != SQLITE_OK) break;
                // The program's end stops the work between statements too (an interrupt reaches only a running one).
                {
                    std::lock_guard lock(job.lock);
                    if (job.stopping) rc = SQLITE_INTERRUPT;
                }
                if (rc == SQLITE_OK) rc = sqlite3_exec(handle, sql.constData(), nullptr, nullptr, nullptr);
            }
            if (rc == SQLITE_OK) rc = sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
            bool interrupted = false;
            {
                std::lock_guard lock(job.lock);
                interrupted = job.stopping;
            }
            // At the program's end the work is interrupted without a word; the next start does it.
            if (rc != SQLITE_OK && !interrupted) {
                WriteLog(GetAppLog(), LOG_WARNING,
                         QStringLiteral("%1: changes of the file's schema not made (they are tried again at the next "
                                        "start): %2")
                             .arg(path, handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString()));
            }
            if (rc != SQLITE_OK && handle) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            {
                std::lock_guard lock(job.lock);
                job.handle = nullptr;
            }
            sqlite3_close(handle);
        }
        std::lock_guard lock(job.lock);
        job.done = true;
        job.finished.notify_all();
    }

    static void run(Check& check, const QString& path) {
        const FileVerdict verdict = verifyFile(path, [&check](sqlite3* handle) {
            std::lock_guard lock(check.lock);
            if (handle && check.stopping) return false;
            check.handle = handle;
            return true;
        });
        noteVerdict(path, verdict);
        std::lock_guard lock(check.lock);
        check.done = true;
        check.finished.notify_all();
    }

    std::mutex m_lock;
    std::map<QString, std::shared_ptr<Check>> m_checks;
};

}  // namespace

void startFileCheck(const QString& path) { FileChecks::instance().start(path); }

void runAfterFileCheck(const QString& path, const QStringList& statements) {
    std::vector<QByteArray> utf8;
    for (const QString& sql : statements) utf8.push_back(sql.toUtf8());
    FileChecks::instance().follow(path, std::move(utf8));
}

namespace {
bool awaitCheckOfKey(const QString& key) {
    FileChecks::instance().await(key);
    return isKeyKnownDamaged(key);
}
}  // namespace

bool awaitFileCheck(const QString& path) { return awaitCheckOfKey(canonicalDbPath(path)); }

bool checkFileNow(const QString& path) {
    startFileCheck(path);
    return awaitFileCheck(path);
}

QString damagedFileNotice(const QString& path) {
    return QStringLiteral(
               "The results database %1 is damaged. Earlier tests can still be viewed, but no new results are stored "
               "in it. Close both programs and replace the file with a backup copy (or move it away so that a new "
               "one is created), then start the program again.")
        .arg(QDir::toNativeSeparators(path));
}

QString readOnlyFileNotice(const QString& path) {
    return QStringLiteral(
               "The results database %1 cannot be written: the file, its folder or the medium is read-only. Earlier "
               "tests can still be viewed, but no new results are stored. Make the file and its folder writable (or "
               "set the data folder to a writable one), then start the program again.")
        .arg(QDir::toNativeSeparators(path));
}

QString lockedFileWaitNotice(const QString& path) {
    return QStringLiteral(
               "The results database %1 is locked by another program; the result is stored as soon as the file is "
               "free. To end the wait, end the other program's open transaction or close that program.")
        .arg(QDir::toNativeSeparators(path));
}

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

DbError onDiskOf(const QString& path, DbError e) {
    if (e.kind != DbErrorKind::IoError || path.isEmpty()) return e;
    // Less than a few pages' room: SQLite could not have extended its "-shm" or written a page.
    constexpr unsigned long long kRoomNeeded = 1024 * 1024;
    struct statvfs disk {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::statvfs(folder.constData(), &disk) != 0) return e;
    const unsigned long long room =
        (::geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * static_cast<unsigned long long>(disk.f_frsize);
    if (room < kRoomNeeded) e.kind = DbErrorKind::Full;
    return e;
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

bool CDatabase::openSqlite(const QString& name, const QString& path, const QString& mode, bool queryOnly,
                           DbError* error) {
    if (const QString problem = specialFileProblem(path); !problem.isEmpty()) {
        *error = DbError::make(DbErrorKind::CantOpen, problem);
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteUri(path, mode));
        QString connectOptions = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeout());
        if (!mode.startsWith(QLatin1String("rw"))) connectOptions += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(connectOptions);
        if (db.open()) {
            if (queryOnly) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("PRAGMA query_only=ON"));
            }
            return true;
        }
        *error = DbError::fromSql(db.lastError());
        if (!error->isError())
            *error = DbError::make(DbErrorKind::CantOpen, QStringLiteral("cannot open %1").arg(path));
    }
    QSqlDatabase::removeDatabase(name);
    return false;
}

bool CDatabase::probe(const QString& mode, bool queryOnly, DbError* error, bool* readOnly) {
    const int thread = currentThreadSerial();
    QString name;
    QString path;
    {
        std::lock_guard lock(m_connectionsLock);
        name = QStringLiteral("zlt-db-%1-t%2").arg(m_serial).arg(thread);
        path = m_path;
    }
    ThreadRegistry& registry = threadRegistry();
    registry.remove(name);
    DbError err;
    bool ok = false;
    const bool damaged = m_damaged.load();
    if (openSqlite(name, path, mode, queryOnly || damaged, &err)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery q(db);
        ok = execBound(q, QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &err) && q.next();
        // SQLite opens a write-protected file read-only without a word; it says so only when asked.
        if (ok) *readOnly = !mode.startsWith(QLatin1String("rw")) || queryOnly || sqliteHandleReadOnly(db);
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(name);
        if (!err.isError()) err = DbError::make(DbErrorKind::CantOpen, QStringLiteral("cannot open %1").arg(path));
        *error = err;
        return false;
    }
    // The mode worked: from now on every thread opens its connection so.
    registry.add(name);
    auto state = std::make_shared<ThreadConnection>();
    state->name = name;
    state->queryOnly = queryOnly || damaged;
    std::lock_guard lock(m_connectionsLock);
    m_mode = mode;
    m_queryOnly = queryOnly;
    m_lastError = {};
    m_connections[thread] = state;
    m_open.store(true, std::memory_order_release);
    return true;
}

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
    {
        // Named from the start, so a failed open tells this file and not the one of an earlier opening.
        std::lock_guard lock(m_connectionsLock);
        m_connect = connect;
        m_path = path;
    }
    if (path.isEmpty()) {
        SetLastError(DbError::make(DbErrorKind::CantOpen,
                                   QStringLiteral("the data source of \"%1\" is not defined").arg(connect)));
        return false;
    }
    if (!QFileInfo::exists(path) && !(options & openCreate)) {
        SetLastError(DbError::make(DbErrorKind::CantOpen, QStringLiteral("the file %1 does not exist").arg(path)));
        return false;
    }
    const bool askedReadOnly = (options & openReadOnly) != 0;
    const bool damaged = isFileKnownDamaged(path);
    {
        std::lock_guard lock(m_connectionsLock);
        m_readOnlyAsked = askedReadOnly;
        m_openedDamaged = damaged;
    }
    m_damaged.store(damaged);

    // Writable when it can be; else read-only, so the history can still be read. A file only to be read that no
    // program has open is read through a writable connection that writes nothing: the last connection's close
    // removes the side files SQLite makes, which a read-only one leaves behind. A file is read as it stands (no
    // locks, no "-wal") only where nobody can write its folder or medium: such a connection takes another program's
    // changes for damage.
    struct Attempt {
        QString mode;
        bool queryOnly;
    };
    std::vector<Attempt> attempts;
    const bool inUse = QFileInfo::exists(path + QStringLiteral("-wal"));
    if (!askedReadOnly && !damaged)
        attempts.push_back({QLatin1String((options & openCreate) ? "rwc" : "rw"), false});
    else if ((options & openNoSideFiles) && !damaged && !inUse)
        attempts.push_back({QStringLiteral("rw"), true});
    attempts.push_back({QStringLiteral("ro"), false});
    if (!inUse && unchangeableFile(path)) attempts.push_back({QStringLiteral("ro&immutable=1"), false});
    DbError first;
    for (const Attempt& attempt : attempts) {
        DbError err;
        bool readOnly = false;
        if (probe(attempt.mode, attempt.queryOnly, &err, &readOnly)) {
            // Resolved once: every write asks after the file's check and damage by it.
            const QString key = canonicalDbPath(path);
            struct stat info {};
            const bool known = ::stat(QFile::encodeName(path).constData(), &info) == 0;
            std::lock_guard lock(m_connectionsLock);
            m_readOnly = readOnly;
            m_key = key;
            m_fileDevice = known ? quint64(info.st_dev) : 0;
            m_fileInode = known ? quint64(info.st_ino) : 0;
            return true;
        }
        if (!first.isError()) first = err;
        // A file that is not a database or is damaged where the schema lies reads no better read-only, and a file
        // another program keeps locked is locked for every mode: it is told so.
        if (err.kind == DbErrorKind::NotADatabase || err.kind == DbErrorKind::Corrupt) break;
        if (err.kind == DbErrorKind::Busy) {
            first = err;
            break;
        }
    }
    Close();
    SetLastError(onDiskOf(path, first));
    return false;
}

void CDatabase::closeOwnConnection() {
    std::shared_ptr<ThreadConnection> own;
    {
        std::lock_guard lock(m_connectionsLock);
        auto it = m_connections.find(currentThreadSerial());
        if (it == m_connections.end()) return;
        own = it->second;
        m_connections.erase(it);
    }
    threadRegistry().remove(own->name);
}

void CDatabase::Close() {
    m_open.store(false, std::memory_order_release);
    closeOwnConnection();
    // The other threads' connections are closed by those threads (see the header).
    std::lock_guard lock(m_connectionsLock);
    m_connections.clear();
    ++m_generation;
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
    if (!IsOpen()) return false;
    // The file's start-up check may still be reading it.
    QString key, path;
    bool openedDamaged = false;
    {
        std::lock_guard lock(m_connectionsLock);
        key = m_key;
        path = m_path;
        openedDamaged = m_openedDamaged;
    }
    // The process's last verdict on the file stands; a connection opened read-only for damage stays so.
    const bool damaged = awaitCheckOfKey(key.isEmpty() ? canonicalDbPath(path) : key);
    if (damaged || !openedDamaged) m_damaged.store(damaged);
    if (m_damaged.load()) return false;
    std::lock_guard lock(m_connectionsLock);
    return !m_readOnly;
}

bool CDatabase::IsDamaged() const { return m_damaged.load(); }

bool CDatabase::NamesAnotherFile() const {
    if (!IsOpen()) return false;
    QString path;
    quint64 device = 0, inode = 0;
    {
        std::lock_guard lock(m_connectionsLock);
        path = m_path;
        device = m_fileDevice;
        inode = m_fileInode;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return true;
    return !S_ISREG(info.st_mode) || quint64(info.st_dev) != device || quint64(info.st_ino) != inode;
}

QString CDatabase::AccessNotice() const {
    if (!IsOpen()) return {};
    const QString path = GetDatabaseName();
    if (m_damaged.load()) return damagedFileNotice(path);
    std::lock_guard lock(m_connectionsLock);
    return m_readOnly && !m_readOnlyAsked ? readOnlyFileNotice(path) : QString();
}

bool CDatabase::NoteError(const DbError& e) {
    if (!IsOpen() || (e.kind != DbErrorKind::Corrupt && e.kind != DbErrorKind::NotADatabase)) return m_damaged.load();
    if (m_damaged.load()) return true;
    // One connection's word is not enough: a file changed under a reader that missed the change reads as damaged.
    // A fresh connection, locked as every program locks it, decides; a file it finds sound stays writable.
    const QString path = GetDatabaseName();
    const FileVerdict verdict = verifyFile(path, [](sqlite3*) { return true; });
    noteVerdict(path, verdict);
    if (verdict.known && !verdict.finding.isEmpty()) {
        m_damaged.store(true);
        WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("%1 (%2)").arg(damagedFileNotice(path), e.text));
        return true;
    }
    WriteLog(GetAppLog(), LOG_WARNING,
             QStringLiteral("A statement on %1 reported damage (%2), but %3; the file is not taken for damaged.")
                 .arg(QDir::toNativeSeparators(path), e.text,
                      verdict.known ? QStringLiteral("a check of the whole file found it sound")
                                    : QStringLiteral("the file could not be checked now")));
    return false;
}

std::shared_ptr<CDatabase::ThreadConnection> CDatabase::threadState() const {
    std::lock_guard lock(m_connectionsLock);
    auto it = m_connections.find(currentThreadSerial());
    return it == m_connections.end() ? nullptr : it->second;
}

QSqlDatabase CDatabase::connection() {
    std::shared_ptr<ThreadConnection> state;
    return openThreadConnection(&state);
}

QSqlDatabase CDatabase::openThreadConnection(std::shared_ptr<ThreadConnection>* stateOut) {
    if (!IsOpen()) return {};
    const int thread = currentThreadSerial();
    QString name;
    QString path;
    QString mode;
    bool queryOnly = false;
    int generation = 0;
    {
        std::lock_guard lock(m_connectionsLock);
        auto it = m_connections.find(thread);
        if (it != m_connections.end()) *stateOut = it->second;
        name = QStringLiteral("zlt-db-%1-t%2").arg(m_serial).arg(thread);
        path = m_path;
        mode = m_mode;
        queryOnly = m_queryOnly;
        generation = m_generation;
    }
    if (*stateOut) {
        QSqlDatabase db = QSqlDatabase::database((*stateOut)->name, false);
        // A file found damaged is not written by any thread, until a later check finds it sound.
        if (const bool wanted = queryOnly || m_damaged.load(); wanted != (*stateOut)->queryOnly) {
            (*stateOut)->queryOnly = wanted;
            QSqlQuery q(db);
            q.exec(wanted ? QStringLiteral("PRAGMA query_only=ON") : QStringLiteral("PRAGMA query_only=OFF"));
        }
        return db;
    }

    // A connection of an earlier opening of this object, left to this thread to close.
    ThreadRegistry& registry = threadRegistry();
    registry.remove(name);
    DbError err;
    if (openSqlite(name, path, mode, queryOnly || m_damaged.load(), &err)) {
        auto state = std::make_shared<ThreadConnection>();
        state->name = name;
        state->queryOnly = queryOnly || m_damaged.load();
        registry.add(name);
        std::lock_guard lock(m_connectionsLock);
        if (m_open.load() && generation == m_generation) {
            m_connections[thread] = state;
            *stateOut = state;
            return QSqlDatabase::database(name, false);
        }
        err = DbError::make(DbErrorKind::CantOpen, QStringLiteral("the database was closed"));
    }
    registry.remove(name);
    QSqlDatabase::removeDatabase(name);
    SetLastError(err);
    return {};
}

QSqlQuery* CDatabase::CachedQuery(const QString& sql, DbError* error) {
    std::shared_ptr<ThreadConnection> state;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || !db.isOpen()) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    QSqlQuery* q = threadRegistry().statement(state->name, sql, db, error);
    if (!q && error) SetLastError(*error);
    return q;
}

sqlite3_stmt* CDatabase::CachedStatement(const QString& sql, DbError* error) {
    std::shared_ptr<ThreadConnection> state;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || !db.isOpen()) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    DbError err;
    sqlite3_stmt* stmt = threadRegistry().rawStatement(state->name, sql, db, &err);
    if (!stmt) {
        SetLastError(err);
        if (error) *error = err;
    }
    return stmt;
}

void bindValue(sqlite3_stmt* stmt, int index, const QVariant& value) {
    const int i = index + 1;
    // A null text, date or byte array is a null, as the driver binds it.
    bool null = value.isNull();
    switch (value.typeId()) {
        case QMetaType::QString:
            null = static_cast<const QString*>(value.constData())->isNull();
            break;
        case QMetaType::QByteArray:
            null = static_cast<const QByteArray*>(value.constData())->isNull();
            break;
        case QMetaType::QDateTime:
            null = static_cast<const QDateTime*>(value.constData())->isNull();
            break;
        case QMetaType::QDate:
            null = static_cast<const QDate*>(value.constData())->isNull();
            break;
        case QMetaType::QTime:
            null = static_cast<const QTime*>(value.constData())->isNull();
            break;
        default:
            break;
    }
    if (null) {
        sqlite3_bind_null(stmt, i);
        return;
    }
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            sqlite3_bind_int64(stmt, i, value.toLongLong());
            break;
        case QMetaType::Bool:
            sqlite3_bind_int(stmt, i, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            sqlite3_bind_double(stmt, i, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            sqlite3_bind_blob(stmt, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QString: {
            const QString& text = *static_cast<const QString*>(value.constData());
            sqlite3_bind_text16(stmt, i, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString text = value.toString();
            sqlite3_bind_text16(stmt, i, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
            break;
        }
    }
}

QVariant columnValue(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(stmt, index)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(stmt, index));
        case SQLITE_TEXT:
            // The file's UTF-8 as it stands, decoded by Qt (SQLite's own UTF-16 conversion costs more).
            return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, index)),
                                              sqlite3_column_bytes(stmt, index)));
        case SQLITE_BLOB:
            return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, index)),
                                       sqlite3_column_bytes(stmt, index)));
        default:
            return QVariant();
    }
}

bool stepStatement(sqlite3_stmt* stmt, bool* row, DbError* error) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        *row = rc == SQLITE_ROW;
        return true;
    }
    *row = false;
    if (error) *error = sqliteError(sqlite3_db_handle(stmt), rc);
    sqlite3_reset(stmt);
    return false;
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

void CDatabase::SetLockWait(LockWaitFunction wait) {
    std::lock_guard lock(m_connectionsLock);
    m_lockWait = std::move(wait);
}

bool CDatabase::BeginTrans(DbError* error) {
    std::shared_ptr<ThreadConnection> state;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || !db.isOpen()) {
        if (error) *error = GetLastError();
        return false;
    }
    if (state->transactionDepth > 0) {
        ++state->transactionDepth;
        return true;
    }
    if (!CanUpdate()) {
        const QString notice = AccessNotice();
        const DbError err =
            DbError::make(IsDamaged() ? DbErrorKind::Corrupt : DbErrorKind::ReadOnly,
                          notice.isEmpty() ? QStringLiteral("%1 is open read-only").arg(GetDatabaseName()) : notice);
        if (error) *error = err;
        return false;
    }
    LockWaitFunction wait;
    {
        std::lock_guard lock(m_connectionsLock);
        wait = m_lockWait;
    }
    QSqlQuery q(db);
    DbError err;
    bool waited = false;
    while (!execBound(q, QStringLiteral("BEGIN IMMEDIATE"), {}, &err)) {
        // Another program holds the lock past the busy timeout: wait on when asked to, else fail.
        if (err.kind != DbErrorKind::Busy || !wait || !wait(true)) {
            SetLastError(err);
            if (error) *error = err;
            if (waited && wait) wait(false);
            return false;
        }
        waited = true;
    }
    if (waited) wait(false);
    state->transactionDepth = 1;
    state->rollbackOnly = false;
    return true;
}

void CDatabase::noteRollback(ThreadConnection& state) { ++state.rollbacks; }

bool CDatabase::CommitTrans(DbError* error) {
    std::shared_ptr<ThreadConnection> state;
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
        noteRollback(*state);
        if (error) *error = DbError::make(DbErrorKind::Other, QStringLiteral("a part of the transaction failed"));
        return false;
    }
    if (!execBound(q, QStringLiteral("COMMIT"), {}, &err)) {
        SetLastError(err);
        if (error) *error = err;
        DbError ignored;
        QSqlQuery rollback(db);
        execBound(rollback, QStringLiteral("ROLLBACK"), {}, &ignored);
        noteRollback(*state);
        return false;
    }
    return true;
}

void CDatabase::Rollback() {
    std::shared_ptr<ThreadConnection> state;
    QSqlDatabase db = openThreadConnection(&state);
    if (!state || state->transactionDepth == 0) return;
    noteRollback(*state);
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
    const std::shared_ptr<ThreadConnection> state = threadState();
    return state && state->transactionDepth > 0;
}

unsigned CDatabase::RollbackCount() const {
    const std::shared_ptr<ThreadConnection> state = threadState();
    return state ? state->rollbacks : 0;
}

DbError CDatabase::GetLastError() const {
    std::lock_guard lock(m_connectionsLock);
    return m_lastError;
}

void CDatabase::SetLastError(const DbError& e) {
    {
        std::lock_guard lock(m_connectionsLock);
        m_lastError = e;
    }
    NoteError(e);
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
