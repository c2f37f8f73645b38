/*
 * Stores, lists and deletes the test records of one results database and reads its lookup tables,
 * turning database errors into a return value, a log entry and a text for the user. OpenConnect
 * comes first, because adding a record needs the recordset it loads. A record is built in steps:
 * addRow inserts a row and remembers its id for the calling thread, and updateOwnRow changes that
 * row, so the steps of one record must run on one thread. Recordsets are shared between threads
 * under lock(), which nested calls take again; returned recordset pointers stay owned by the
 * object.
 */
#include "database/CFcfvDBIF.h"

#include <sqlite3.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>

#include "common/AppLog.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/ResultsSchema.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"

namespace quazle {

using namespace zlt;

namespace {

using Values = std::vector<std::pair<int, QVariant>>;

// Query clauses are appended straight to this text, so it ends in a space, and they rely on its
// alias t.
const QString kTestInfoSelect = QStringLiteral("SELECT * FROM tblTestInfo_SI AS t ");

// Column names here are literals: each is looked up once per thread, by its address.
int col(const char* name) {
    // The key is the pointer, not the text, so a name built at run time must not come here: its
    // address could later hold another text. The statistics updates build their names and
    // therefore ask testInfoSIColumnIndex directly.
    thread_local std::unordered_map<const char*, int> known;
    auto [it, inserted] = known.try_emplace(name, -1);
    // The lookup by name runs at the first sight of an address. The name must be a column of the
    // SI table, because rowStatement uses the index to subscript testInfoSIColumns().
    if (inserted) it->second = testInfoSIColumnIndex(QString::fromLatin1(name));
    Q_ASSERT(it->second >= 0);
    return it->second;
}

// The statement that writes these columns (an insert, or an update of one row by id), built once per thread for
// each set of columns.
const QString& rowStatement(const Values& values, bool insert) {
    // The key holds the columns in the order given, so the same columns in another order make a
    // second statement. That order is also the order of the '?' marks, which is why addRow and
    // updateOwnRow bind from the same Values they pass here.
    thread_local std::map<std::pair<bool, std::vector<int>>, QString> built;
    std::pair<bool, std::vector<int>> key{insert, {}};
    key.second.reserve(values.size());
    for (const auto& [index, value] : values) key.second.push_back(index);
    // A new key gets an empty text, which marks a statement still to be built. The reference stays
    // good after later inserts, since a std::map does not move its elements.
    QString& sql = built[key];
    if (sql.isEmpty()) {
        const auto& columns = testInfoSIColumns();
        QStringList names;
        for (const int index : key.second) names << QLatin1String(columns[static_cast<std::size_t>(index)].name);
        // For dfpK1 and dfpK2 the insert reads "(dfpK1,dfpK2) VALUES (?,?)" and the update "SET
        // dfpK1 = ?,dfpK2 = ? WHERE idTestInfoRec = ?", so an update binds the row id last. The
        // set of columns must not be empty, or neither text would be valid SQL.
        sql = insert ? QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)")
                           .arg(names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u','))
                     : QStringLiteral("UPDATE tblTestInfo_SI SET %1 = ? WHERE idTestInfoRec = ?")
                           .arg(names.join(QStringLiteral(" = ?,")));
    }
    return sql;
}

void put(Values& values, const char* name, const QVariant& v) { values.emplace_back(col(name), v); }

// Floats from the device are stored widened to double.
QVariant widened(float f) { return static_cast<double>(f); }

CAppLog* appLog() { return GetAppLog(); }

}  // namespace

// The start value is a valid date, so FindTestByDate_SI can run its query before any record was
// read or added; an invalid date would make it return at once.
CFcfvDBIF::CFcfvDBIF() { m_newestTestDate = QDateTime(QDate(1970, 1, 3), QTime(0, 0), Clock::instance().timeZone()); }

// Closes while the members still exist, so the recordsets go before the database they point to.
CFcfvDBIF::~CFcfvDBIF() { Close(); }

// ---------------------------------------------------------------------------------------------------------------
// Connection and version check

HRESULT CFcfvDBIF::Open(UINT dataSourceStringId, int languageId) {
    {
        auto guard = lock();
        m_dataSourceStringId = dataSourceStringId;
    }
    // Just the usual data source has a built-in name to fall back on. Another string id without a
    // text leaves the name empty, and the open then fails on "DSN=" with no name behind it.
    QString name = LoadString(dataSourceStringId);
    if (name.isEmpty() && dataSourceStringId == IDS_DATA_SOURCE_NAME) name = QLatin1String(kResultsDataSource);
    return Open(name, languageId);
}

HRESULT CFcfvDBIF::Open(const QString& dataSourceName, int languageId) {
    return OpenConnect(QStringLiteral("DSN=") + dataSourceName, languageId);
}

HRESULT CFcfvDBIF::OpenConnect(const QString& connect, int languageId) {
    auto guard = lock();
    // Whatever was open goes first, and its recordsets with it. The recordsets made below
    // therefore belong to the new file and carry the new language, which OpenTestFluidTable binds
    // when it opens its list.
    Close();
    m_languageId = languageId;
    if (!m_database.OpenEx(connect)) {
        // fail sets m_lastErrorText, so it must run before the path is put in front of that text.
        fail("Open", m_database.GetLastError());
        // The user is told which file: the data source may name another one than the usual.
        const QString path = m_database.GetDatabaseName();
        if (!path.isEmpty() && !m_lastErrorText.contains(path))
            m_lastErrorText = QStringLiteral("%1: %2").arg(path, m_lastErrorText);
        return ZLTPRO_E_DB_OPEN_FAILED;
    }
    WriteLog(appLog(), LOG_DEBUG, QStringLiteral("%1").arg(connect));
    // A notice here does not fail the open: a file that can be read but not written still serves
    // its history. The text is left for GetLastErrorText, and writes are turned down later by
    // refuseReadOnly.
    const QString notice = m_database.AccessNotice();
    if (!notice.isEmpty()) {
        m_lastErrorText = notice;
        WriteLog(appLog(), LOG_WARNING, notice);
    }
    // The wait function is installed before the first statement runs. It captures this, which
    // holds because m_database is a member and ends with the object.
    m_database.SetLockWait([this](bool waiting) {
        std::function<bool(bool)> tell;
        {
            auto guard = lock();
            // The function is copied under the lock and called after this hold has ended, so
            // SetLockWaitNotice may replace it while the copy is still running.
            tell = m_lockWaitNotice;
        }
        if (waiting)
            WriteLog(appLog(), LOG_WARNING,
                     QStringLiteral("The results database %1 is locked by another program; the store waits until it "
                                    "is free.")
                         .arg(m_database.GetDatabaseName()));
        // With no notice set the answer is true, so the store goes on waiting for as long as the
        // file stays locked. A notice ends the wait by returning false.
        return tell ? tell(waiting) : true;
    });
    // This first read decides the open: a file that is a database but lacks the record table fails
    // here, not in OpenEx.
    const HRESULT hr = OpenTestInfo_SI();
    if (hr == S_OK) {
        // The results of these two are not looked at. Without fluids or limits the database still
        // counts as open; fail has then logged the reason and left its text.
        OpenTestFluidTable();
        OpenUncertaintyLimitTable();
    } else if (!tableExists(m_database.connection(), QStringLiteral("tblDBVersions"))) {
        // An empty file (or another program's) opens as a database without tables: the reason, not the statement.
        m_lastErrorText = notAResultsDatabaseNotice(m_database.GetDatabaseName());
        WriteLog(appLog(), LOG_ERROR, m_lastErrorText);
    }
    return hr;
}

void CFcfvDBIF::Close() {
    auto guard = lock();
    // Each recordset was made with a pointer to m_database, so they are released before it closes.
    // Pointers handed out by the lookup and result methods end here too.
    m_prsUncertaintyLimit.reset();
    m_prsTestFluid.reset();
    m_prsTestResults.reset();
    m_prsTestInfoSI.reset();
    m_prsTestInfoKD.reset();
    m_prsTestResultsKD.reset();
    m_prsLookup.reset();
    // The name must go together with the recordset, since OpenLookupTable compares it to decide
    // whether the recordset can be read again.
    m_strLookupTable.clear();
    m_prsDataItems.reset();
    // The remembered ids belong to the file being closed. Kept across a reopen, they could send an
    // update to an unrelated row of the next file.
    m_lastAddedIds.clear();
    m_database.Close();
}

bool CFcfvDBIF::IsOpen() const { return m_database.IsOpen(); }

// Works from connect strings rather than from m_database: the data source as the programs know it,
// and a Jet string with the path from the application context. The callback passes the records it
// is given to CheckVersionRecord.
int CFcfvDBIF::CheckDatabaseVersion() {
    QString name = LoadString(IDS_DATA_SOURCE_NAME);
    if (name.isEmpty()) name = QLatin1String(kResultsDataSource);
    const QString dsn = QStringLiteral("DSN=") + name;
    const QString jet = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;")
                            .arg(IAppContext::instance().GetDatabasePath());
    return RunDatabaseVersionCheck(dsn, jet, [this](const VersionRecord& r) { return CheckVersionRecord(r); });
}

// Builds the data source string afresh instead of using this object's connection, so the record is
// checked against the usual data source even when another file is open here.
int CFcfvDBIF::CheckVersionRecord(const VersionRecord& record) {
    QString name = LoadString(IDS_DATA_SOURCE_NAME);
    if (name.isEmpty()) name = QLatin1String(kResultsDataSource);
    return CheckVersionRecordOn(QStringLiteral("DSN=") + name, record);
}

QString CFcfvDBIF::DescribeError(const DbError& error) const {
    const QString file = m_database.GetDatabaseName();
    // The kind may change here: an I/O error becomes Full when the folder has almost no room left,
    // so the test below has to look at the converted error.
    const DbError e = onDiskOf(file, error);
    // A full disk is the user's to clear: where it has no room is what they need to know.
    if (e.kind == DbErrorKind::Full && !file.isEmpty())
        return QStringLiteral("The disk is full: there is no room left in the folder %1 for the results database (%2).")
            .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()), e.text);
    return describeDbError(e);
}

// The common end of a failed operation: classifies the error, keeps a text for GetLastErrorText
// and logs it under the operation's name. It returns nothing, so the caller still has to return
// its own failure value.
void CFcfvDBIF::fail(const char* operation, const DbError& e) {
    // A damaged file is told as such, with what to do, whatever the statement was.
    const bool damaged = m_database.NoteError(e);
    const QString text = damaged ? m_database.AccessNotice() : DescribeError(e);
    // The damage check and the description are finished before this lock is taken, because
    // checking a file can take long. A caller that already holds the lock keeps it throughout.
    auto guard = lock();
    m_lastErrorText = text;
    WriteLog(appLog(), LOG_ERROR, "Exception in CFcfvDBIF::%s", operation);
    if (!m_lastErrorText.isEmpty()) WriteLog(appLog(), LOG_ERROR, m_lastErrorText);
}

// Returns true when the write must not go on, with the reason logged and kept as the last error
// text. Writers call it before they touch the file.
bool CFcfvDBIF::refuseReadOnly(const char* operation) {
    // CanUpdate waits for a running start-up check of the file, so the first write after an open
    // can pause here until the verdict is known.
    if (m_database.CanUpdate()) return false;
    QString notice = m_database.AccessNotice();
    // AccessNotice is empty when read-only was asked for at the open, so that case needs a
    // sentence of its own.
    if (notice.isEmpty())
        notice = QStringLiteral("The results database %1 is open read-only; nothing is written to it.")
                     .arg(m_database.GetDatabaseName());
    auto guard = lock();
    m_lastErrorText = notice;
    WriteLog(appLog(), LOG_ERROR, "CFcfvDBIF::%s: %s", operation, notice);
    return true;
}

// An empty function is allowed and means waiting without telling anyone. The new function is used
// from the next wait step on.
void CFcfvDBIF::SetLockWaitNotice(std::function<bool(bool waiting)> notice) {
    auto guard = lock();
    m_lockWaitNotice = std::move(notice);
}

QString CFcfvDBIF::GetLastErrorText() const {
    auto guard = lock();
    return m_lastErrorText;
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups

CTableRecordSet* CFcfvDBIF::OpenLookupTable(const QString& table) {
    auto guard = lock();
    // A table name cannot be bound as a value and goes into the statement as text, so anything but
    // letters, digits and '_' is refused before the SQL is built.
    if (!isPlainIdentifier(table)) {
        fail("OpenLookupTable", DbError::make(DbErrorKind::Sql, QStringLiteral("bad table name %1").arg(table)));
        return nullptr;
    }
    bool ok;
    // One recordset serves the lookup tables in turn. Asking for another table destroys the old
    // recordset, so a pointer returned for the previous table must no longer be used; the same
    // table is just read again.
    if (!m_prsLookup || table != m_strLookupTable) {
        m_prsLookup = std::make_unique<CTableRecordSet>(&m_database);
        ok = m_prsLookup->Open(CRecordsetExX::dynaset, QStringLiteral("SELECT * FROM %1 as t").arg(table));
    } else {
        ok = m_prsLookup->IsOpen()
                 ? m_prsLookup->Requery()
                 : m_prsLookup->Open(CRecordsetExX::dynaset, QStringLiteral("SELECT * FROM %1 as t").arg(table));
    }
    m_strLookupTable = table;
    if (!ok) {
        fail("OpenLookupTable", m_prsLookup->GetLastError());
        // A recordset that failed is dropped with its name, so the next call starts from a fresh
        // open instead of a requery.
        m_prsLookup.reset();
        m_strLookupTable.clear();
        return nullptr;
    }
    return m_prsLookup.get();
}

// Returns 1 with the text of the first row that has both the code and the program's language, else
// 0 with *out empty. The table is read again on each call, so changes to it show at once.
int CFcfvDBIF::LookupCodeText(const QString& table, const QString& column, int code, QString* out) {
    auto guard = lock();
    if (out) out->clear();
    CTableRecordSet* rs = OpenLookupTable(table);
    if (!rs) return 0;
    const int lang = IAppContext::instance().GetLangId();
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (rs->m_Code != code || rs->m_LangID != lang) continue;
        QString text;
        // The column is looked up by name in the matching row, so a wrong column name comes to
        // light only when a row matches; without a match the result is a plain 0.
        if (rs->GetFieldValue(column, text) <= 0) {
            fail("LookupCodeText",
                 DbError::make(DbErrorKind::Sql, QStringLiteral("%1 has no column %2").arg(table, column)));
            return 0;
        }
        if (out) *out = text;
        return 1;
    }
    return 0;
}

// The caller must hold the lock and must have set *reportFailure to false, as it is only ever
// raised here. Showing the message is left to the caller, once the lock is released.
CDataItemTableRecordSet* CFcfvDBIF::openDataItemTableLocked(const QString& table, bool* reportFailure) {
    bool ok = false;
    DbError error;
    if (!isPlainIdentifier(table)) {
        error = DbError::make(DbErrorKind::Sql, QStringLiteral("bad table name %1").arg(table));
    } else if (!m_prsDataItems) {
        m_prsDataItems = std::make_unique<CDataItemTableRecordSet>(&m_database);
        ok = m_prsDataItems->Open(CRecordsetExX::dynaset, QStringLiteral("SELECT * FROM %1 as t").arg(table));
    } else {
        // A recordset whose open failed is kept, not dropped, so it may be closed here; the call
        // then tries to open it again.
        ok = m_prsDataItems->IsOpen()
                 ? m_prsDataItems->Requery()
                 : m_prsDataItems->Open(CRecordsetExX::dynaset, QStringLiteral("SELECT * FROM %1 as t").arg(table));
    }
    if (ok) return m_prsDataItems.get();
    if (m_prsDataItems) error = m_prsDataItems->GetLastError();
    m_lastErrorText = describeDbError(error);
    WriteLog(appLog(), LOG_ERROR, QStringLiteral("Error : %1").arg(error.text));
    // Without the item names no device item can be addressed: the user is told once and the program ends.
    if (!m_dataItemsFailureShown) {
        // The flag stays set for the life of the object, so later failures are logged and return
        // null without another message box.
        m_dataItemsFailureShown = true;
        *reportFailure = true;
    }
    return nullptr;
}

// Runs outside the object's lock: the box may wait for the user on the GUI thread, which may itself be waiting
// for this object.
void CFcfvDBIF::reportDataItemsFailure() {
    // The exit is queued to the application object rather than called here, so it runs on that
    // object's thread whichever thread found the failure, and only after the box was answered.
    // Without an application object nothing is ended.
    showPrompt(LoadString(StringTableId::Quazle, IDS_DATAITEMS_FAILED), QString(), MB_ICONEXCLAMATION | MB_OK, 0);
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

CDataItemTableRecordSet* CFcfvDBIF::OpenDataItemTable(const QString& table) {
    bool report = false;
    CDataItemTableRecordSet* rs;
    {
        // The block ends the hold on the lock before the report below. The flag carries the
        // failure across that gap.
        auto guard = lock();
        rs = openDataItemTableLocked(table, &report);
    }
    if (report) reportDataItemsFailure();
    return rs;
}

int CFcfvDBIF::LookupDataItem(const QString& table, const QString& column, const QString& itemName, QString* out) {
    if (out) out->clear();
    bool report = false;
    int found = 0;
    {
        auto guard = lock();
        // The search runs under the same hold as the read, so no other thread can requery or move
        // the shared recordset in between. A table that cannot be read gives 0, like an item that
        // is not found.
        if (CDataItemTableRecordSet* rs = openDataItemTableLocked(table, &report))
            found = rs->FindItemValue(itemName, column, out);
    }
    if (report) reportDataItemsFailure();
    return found;
}

bool CFcfvDBIF::OpenTestFluidTable() {
    auto guard = lock();
    const QString sql = QStringLiteral(
        "SELECT t.idLanguage, t.idTestFluid, t.txtFluidName FROM tlkpTestFluid AS t WHERE t.idLanguage = ? ORDER BY "
        "t.txtFluidName;");
    WriteLog(appLog(), LOG_DEBUG, QStringLiteral("TestFluidRS%1").arg(sql));
    bool ok;
    if (!m_prsTestFluid) {
        m_prsTestFluid = std::make_unique<CqlkpTestFluid>(&m_database);
        ok = m_prsTestFluid->Open(CRecordsetExX::dynaset, sql, {m_languageId});
    } else {
        // Requery takes no values, so the list keeps the language it was opened with. That stays
        // right because OpenConnect closes, and so drops this recordset, before it changes
        // m_languageId.
        ok = m_prsTestFluid->IsOpen() ? m_prsTestFluid->Requery()
                                      : m_prsTestFluid->Open(CRecordsetExX::dynaset, sql, {m_languageId});
    }
    if (!ok) fail("OpenTestFluidTable", m_prsTestFluid->GetLastError());
    return ok;
}

// Loads the list that InitUncertaintyLimitList shows. The order set here matters there, since the
// first row becomes the preselected one.
bool CFcfvDBIF::OpenUncertaintyLimitTable() {
    auto guard = lock();
    const QString sql = QStringLiteral(
        "SELECT t.idUncertaintyLimit, t.txtUncertaintyLimitVal FROM tlkpUncertaintyLimit AS t ORDER BY "
        "t.txtUncertaintyLimitVal;");
    WriteLog(appLog(), LOG_DEBUG, QStringLiteral("UncertaintyLimitRS%1").arg(sql));
    bool ok;
    if (!m_prsUncertaintyLimit) {
        m_prsUncertaintyLimit = std::make_unique<CqlkpUncertaintyLimit>(&m_database);
        ok = m_prsUncertaintyLimit->Open(CRecordsetExX::snapshot, sql);
    } else {
        ok = m_prsUncertaintyLimit->IsOpen() ? m_prsUncertaintyLimit->Requery()
                                             : m_prsUncertaintyLimit->Open(CRecordsetExX::snapshot, sql);
    }
    if (!ok) fail("OpenUncertaintyLimitTable", m_prsUncertaintyLimit->GetLastError());
    return ok;
}

// ---------------------------------------------------------------------------------------------------------------
// Test fluids and uncertainty limits

int CFcfvDBIF::InitTestFluidList(QComboBox* combo) {
    auto guard = lock();
    // The box is left untouched when there is nothing to fill it with. Past this test the list has
    // at least one row, so the first name can be read further down without an end check.
    if (!combo || !m_prsTestFluid || m_prsTestFluid->GetRecordCount() == 0) return 0;
    combo->clear();
    for (m_prsTestFluid->MoveFirst(); !m_prsTestFluid->IsEOF(); m_prsTestFluid->MoveNext())
        if (m_prsTestFluid->m_idLanguage == m_languageId)
            combo->addItem(m_prsTestFluid->m_txtFluidName, m_prsTestFluid->m_idTestFluid);
    m_prsTestFluid->MoveFirst();
    const QString first = m_prsTestFluid->m_txtFluidName;
    WriteLog(appLog(), LOG_DEBUG, QStringLiteral("InitTestFluidList %1").arg(first));
    // The first fluid of the sorted list is preselected. The search runs from the end, so of
    // several entries with the same name the last one is chosen.
    for (int i = combo->count() - 1; i >= 0; --i) {
        if (combo->itemText(i) == first) {
            combo->setCurrentIndex(i);
            break;
        }
    }
    return 1;
}

int CFcfvDBIF::InitUncertaintyLimitList(QComboBox* combo) {
    auto guard = lock();
    if (!combo || !m_prsUncertaintyLimit || m_prsUncertaintyLimit->GetRecordCount() == 0) return 0;
    combo->clear();
    const QLocale locale = userLocale();
    for (m_prsUncertaintyLimit->MoveFirst(); !m_prsUncertaintyLimit->IsEOF(); m_prsUncertaintyLimit->MoveNext()) {
        WriteLog(appLog(), LOG_DEBUG, "GetLocaleFormatedString for uncertainity Limit");
        bool ok = false;
        const double v = m_prsUncertaintyLimit->m_txtUncertaintyLimitVal.toDouble(&ok);
        // A stored text that is not a number is shown as it is. The id travels as the item's data,
        // so the box can show the value in the user's notation without losing the way back to the
        // row.
        const QString text = ok ? locale.toString(v, 'f', 1) : m_prsUncertaintyLimit->m_txtUncertaintyLimitVal;
        combo->addItem(text, m_prsUncertaintyLimit->m_idUncertaintyLimit);
    }
    m_prsUncertaintyLimit->MoveFirst();
    const int index = combo->findText(m_prsUncertaintyLimit->m_txtUncertaintyLimitVal);
    if (index >= 0) combo->setCurrentIndex(index);
    return 1;
}

// Compares the names exactly, upper and lower case included, against the loaded list rather than
// the table. It moves the cursor of the shared list, so a caller in the middle of a walk over that
// list would lose its place.
int CFcfvDBIF::VerifyTestFluidRecord(const QString& fluidName) {
    auto guard = lock();
    WriteLog(appLog(), LOG_DEBUG, QStringLiteral("VerifyTestFluidRecord %1").arg(fluidName));
    if (!m_prsTestFluid) return 0;
    for (m_prsTestFluid->MoveFirst(); !m_prsTestFluid->IsEOF(); m_prsTestFluid->MoveNext())
        if (m_prsTestFluid->m_txtFluidName == fluidName) return 1;
    return 0;
}

int CFcfvDBIF::GetTestFluidName(int fluidId, QString* out) {
    auto guard = lock();
    if (!m_prsTestFluid) return 0;
    // The list is walked from the start for each call. When no fluid has the id the result is 0
    // and *out keeps its old value.
    for (m_prsTestFluid->MoveFirst(); !m_prsTestFluid->IsEOF(); m_prsTestFluid->MoveNext()) {
        if (m_prsTestFluid->m_idTestFluid != fluidId) continue;
        if (out) *out = m_prsTestFluid->m_txtFluidName;
        WriteLog(appLog(), LOG_DEBUG, QStringLiteral("GetTestFluidName%1").arg(m_prsTestFluid->m_txtFluidName));
        return 1;
    }
    return 0;
}

// A name already in the list counts as success and adds nothing. The lock spans check and insert,
// so two threads using this object cannot both find the name missing and add it twice.
bool CFcfvDBIF::AddTestFluid(const QString& fluidName) {
    auto guard = lock();
    if (VerifyTestFluidRecord(fluidName)) return true;
    DbError err;
    if (!m_database.ExecuteSQL(QStringLiteral("INSERT INTO tlkpTestFluid (idLanguage, txtFluidName) VALUES (?, ?)"),
                               {m_languageId, fluidName}, &err)) {
        fail("AddTestFluid", err);
        return false;
    }
    // The list is read again so that the name just added is found by VerifyTestFluidRecord and
    // gets its place in the sort order.
    if (m_prsTestFluid && m_prsTestFluid->IsOpen()) m_prsTestFluid->Requery();
    return true;
}

bool CFcfvDBIF::InsertTestFluid(const QString& fluidName) { return AddTestFluid(fluidName); }

// ---------------------------------------------------------------------------------------------------------------
// Test records

HRESULT CFcfvDBIF::OpenTestInfo_SI() {
    // Serves both the first open and later refreshes. Exceptions are turned into result codes
    // here, so none leaves this method.
    auto guard = lock();
    try {
        bool ok;
        // Only the newest row is kept: updates address their own row by id, so nothing needs the whole table.
        const QString sql = kTestInfoSelect + QStringLiteral("ORDER BY t.idTestInfoRec DESC LIMIT 1;");
        if (!m_prsTestInfoSI) {
            m_prsTestInfoSI = std::make_unique<CqryTestInfoSI>(&m_database);
            ok = m_prsTestInfoSI->Open(CRecordsetExX::dynaset, sql);
        } else {
            ok = m_prsTestInfoSI->IsOpen() ? m_prsTestInfoSI->Requery()
                                           : m_prsTestInfoSI->Open(CRecordsetExX::dynaset, sql);
        }
        if (!ok) {
            fail("OpenTestInfo_SI", m_prsTestInfoSI->GetLastError());
            return ZLTPRO_E_DB_EXCEPTION;
        }
        if (!m_prsTestInfoSI->IsEOF()) {
            // Newest means the highest id, not the latest date: a run with an old date that was
            // stored last counts as the newest. An empty table leaves both values as they were.
            m_newestTestDate = m_prsTestInfoSI->dtsTestDate;
            m_newestTestRecordId = m_prsTestInfoSI->idTestInfoRec;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        return ZLTPRO_E_UNEXPECTED;
    }
}

bool CFcfvDBIF::VerifyTestInfoRecordsExist_SI() {
    auto guard = lock();
    if (!m_prsTestInfoSI || !m_prsTestInfoSI->IsOpen()) return false;
    if (OpenTestInfo_SI() != S_OK) return false;
    // The read keeps one row at most, so the count is 0 or 1 and tells whether records exist, not
    // how many.
    return m_prsTestInfoSI->GetRecordCount() > 0;
}

int CFcfvDBIF::FindTestByDate_SI() {
    // The date is fetched as a copy through the locking getter, and the query then runs on the
    // calling thread's own connection without holding the object's lock.
    const QDateTime newest = GetNewestTestDate();
    if (!m_database.IsOpen() || !newest.isValid()) return 0;
    QSqlQuery q(m_database.connection());
    DbError err;
    // The date is compared in its stored text form, so the match is on what the database holds and
    // not on fractions the text may have dropped.
    if (!execBound(q, QStringLiteral("SELECT 1 FROM tblTestInfo_SI AS t WHERE t.dtsTestDate = ? LIMIT 1"),
                   {dateToDbText(newest)}, &err)) {
        fail("FindTestByDate_SI", err);
        return 0;
    }
    return q.next() ? 1 : 0;
}

// Outside a caller's transaction a write gets one of its own, whose start waits for a file locked by another
// program; the caller's own transactions wait so as well.
int CFcfvDBIF::writeRow(const char* operation, const QString& sql, const QVariantList& params, bool insert,
                        int* idOut) {
    // Gives back through *idOut the new row's id for an insert and the number of changed rows for
    // an update. *idOut is set on success only, so callers must look at the return value first.
    if (refuseReadOnly(operation)) return 0;
    std::optional<ScopedTransaction> own;
    // Inside a caller's transaction none is opened, and the row then stands or falls with that
    // transaction. With an own transaction, each early return below lets its destructor roll the
    // write back.
    if (!m_database.InTransaction()) {
        own.emplace(m_database);
        if (!own->ok()) {
            fail(operation, own->error());
            return 0;
        }
    }
    DbError err;
    sqlite3_stmt* stmt = m_database.CachedStatement(sql, &err);
    if (!stmt) {
        fail(operation, err);
        return 0;
    }
    // Values are bound by position, so params must follow the order of the '?' marks in sql.
    for (int i = 0; i < params.size(); ++i) bindValue(stmt, i, params[i]);
    bool row = false;
    if (!stepStatement(stmt, &row, &err)) {
        fail(operation, err);
        return 0;
    }
    sqlite3* handle = sqlite3_db_handle(stmt);
    // Both numbers belong to the connection, not the statement, so they are read before another
    // statement runs on it. Each thread has its own connection, so a write on another thread
    // cannot change them. SQLite counts a row the WHERE clause hits as changed even if the values
    // were the same.
    const int result = insert ? int(sqlite3_last_insert_rowid(handle)) : sqlite3_changes(handle);
    // Ends the cached statement before the commit, so it is not still active on the connection
    // then and is ready for its next use.
    sqlite3_reset(stmt);
    if (own && !own->Commit()) {
        fail(operation, own->error());
        return 0;
    }
    *idOut = result;
    return 1;
}

// Inserts one row and makes it the calling thread's current record, which the update methods then
// fill. The object's lock is let go during the write, because the write may wait long for the
// file.
int CFcfvDBIF::addRow(const char* operation, const Values& values) {
    const int thread = currentThreadSerial();
    {
        // A failed add leaves no row for the updates that follow it.
        auto guard = lock();
        m_lastAddedIds.erase(thread);
        // Needs the recordset that OpenTestInfo_SI loads, although the insert itself does not use
        // it; without that open no record is added.
        if (!m_database.IsOpen() || !m_prsTestInfoSI || !m_prsTestInfoSI->IsOpen()) return 0;
    }
    QVariantList params;
    params.reserve(qsizetype(values.size()));
    for (const auto& [index, value] : values) params << value;
    int id = 0;
    if (!writeRow(operation, rowStatement(values, true), params, true, &id)) return 0;
    auto guard = lock();
    // The thread's rollback count is kept with the id. If row 57 is added at count 0 and its
    // transaction is rolled back, the count becomes 1 and updateOwnRow no longer accepts 57.
    m_lastAddedIds[thread] = AddedRow{id, m_database.RollbackCount()};
    return 1;
}

// Changes the row this thread added last, never a row named by the caller. It can be called
// repeatedly for one record, and columns not in values keep what they hold.
int CFcfvDBIF::updateOwnRow(const char* operation, const Values& values) {
    const int thread = currentThreadSerial();
    AddedRow row;
    {
        auto guard = lock();
        if (!m_database.IsOpen() || !m_prsTestInfoSI) return 0;
        const auto it = m_lastAddedIds.find(thread);
        if (it != m_lastAddedIds.end()) row = it->second;
    }
    // A row added in a transaction that was rolled back since is gone; its id may be another writer's row by now.
    if (row.id <= 0 || row.rollbacks != m_database.RollbackCount()) {
        WriteLog(appLog(), LOG_ERROR,
                 "Exception in CFcfvDBIF::%s: no record was added on this thread; nothing is updated", operation);
        auto guard = lock();
        m_lastAddedIds.erase(thread);
        m_lastErrorText = QStringLiteral("No test record was added before this update; nothing is updated.");
        return 0;
    }
    QVariantList params;
    params.reserve(qsizetype(values.size()) + 1);
    for (const auto& [index, value] : values) params << value;
    // The id goes last, because the WHERE clause holds the statement's last '?'.
    params << row.id;
    int changed = 0;
    if (!writeRow(operation, rowStatement(values, false), params, false, &changed)) return 0;
    // One id matches one row at most, so anything but 1 means that the row was deleted after it
    // was added.
    if (changed != 1) {
        fail(operation,
             DbError::make(DbErrorKind::Other, QStringLiteral("the record %1 no longer exists").arg(row.id)));
        return 0;
    }
    return 1;
}

std::vector<std::pair<int, QVariant>> CFcfvDBIF::commonTail() const {
    Values values;
    const IAppContext& app = IAppContext::instance();
    put(values, "txtKrvTag", app.GetKrvTag());
    put(values, "txtManufacturer", QString::fromLatin1(kManufacturerName));
    // Without a connected transmitter the revision column is left out rather than set to null, so
    // an update keeps a revision stored earlier in the same row.
    if (const ZltTransmitter* transmitter = app.GetConnectedTransmitter())
        put(values, "txtTransRev", transmitter->GetSoftwareRevisionString());
    return values;
}

int CFcfvDBIF::AddTestInfoRecord_SI(const QDateTime& testDate, int testCounter, int calType, const QString& deviceId,
                                    const QString& transTag, const QString& transModel, const QString& transSerial,
                                    const QString& sensorSerial, const QString& sensorModel, float massFlowDamping,
                                    const QString& flowCal, float massFactor, float densityFactor, float volFactor,
                                    float densityDamping, float densityTempCoef, float k1, float k2, float d1, float d2,
                                    float fd, float densityForFDCal, float currentZero, float factoryZero,
                                    const QString& owner, const QString& company, const QString& contact,
                                    const QString& phone, const QString& testName, const QString& testNote,
                                    float uncertaintyLimit, int massFlowUnits, float massFlow, float massFlowCutoff,
                                    int volFlowUnits, float volFlow, int densityUnits, float density, int tempUnits,
                                    float temp, float tempDamping, int pressUnits, float staticPress,
                                    float pressCompFlowFactor, float pressCompDensityFactor, float pressFlowCal,
                                    bool pressureCompEnabled, bool configChanged, bool zeroChanged, bool testState,
                                    int lpoOutOfLimits, int rpoOutOfLimits, const int* deviceOutput) {
    // Builds the whole record before touching the database, so it is stored by one insert. The
    // statistics, limits and coefficients follow through the update methods, which must be called
    // on the same thread.
    Values v;
    v.reserve(64);
    put(v, "dtsTestDate", toStoredValue(ColumnType::DateTime, testDate));
    put(v, "idQZCount", testCounter);
    put(v, "idQZCalType", calType);
    put(v, "txtCPHartDeviceID", deviceId);
    put(v, "txtTransTag", transTag);
    put(v, "txtTransModel", transModel);
    put(v, "txtTransSerial", transSerial);
    put(v, "txtSensorSerial", sensorSerial);
    put(v, "txtSensorModel", sensorModel);
    put(v, "dfpMassFlowDamping", widened(massFlowDamping));
    put(v, "txtFlowCal", flowCal);
    put(v, "dfpMassFactor", widened(massFactor));
    put(v, "dfpDensityFactor", widened(densityFactor));
    put(v, "dfpVolFactor", widened(volFactor));
    put(v, "dfpDensityDamping", widened(densityDamping));
    put(v, "dfpDensityTempCoef", widened(densityTempCoef));
    put(v, "dfpK1", widened(k1));
    put(v, "dfpK2", widened(k2));
    put(v, "dfpD1", widened(d1));
    put(v, "dfpD2", widened(d2));
    put(v, "dfpFD", widened(fd));
    put(v, "dfpDensityForFDCal", widened(densityForFDCal));
    put(v, "dfpCurrentZero", widened(currentZero));
    put(v, "dfpFactoryZero", widened(factoryZero));
    put(v, "txtInstrOwner", owner);
    put(v, "txtCompany", company);
    put(v, "txtContact", contact);
    put(v, "txtPhone", phone);
    put(v, "txtTestName", testName);
    put(v, "txtOpProcFluid", QString(""));
    put(v, "txtTestNote", testNote);
    put(v, "txtTestFluid", QString(""));
    put(v, "dfpUncertaintyLimit", widened(uncertaintyLimit));
    put(v, "idMassFlowUnits", massFlowUnits);
    put(v, "dfpMassFlow", widened(massFlow));
    put(v, "dfpMassFlowCutoff", widened(massFlowCutoff));
    put(v, "idVolFlowUnits", volFlowUnits);
    put(v, "dfpVolFlow", widened(volFlow));
    put(v, "idDensityUnits", densityUnits);
    put(v, "dfpDensity", widened(density));
    put(v, "idTempUnits", tempUnits);
    put(v, "dfpTemp", widened(temp));
    put(v, "dfpTempDamping", widened(tempDamping));
    put(v, "idStaticPressUnits", pressUnits);
    put(v, "dfpStaticPress", widened(staticPress));
    put(v, "dfpPressCompFlowFactor", widened(pressCompFlowFactor));
    put(v, "dfpPressCompDensityFactor", widened(pressCompDensityFactor));
    put(v, "dfpPressFlowCal", widened(pressFlowCal));
    put(v, "bPressureCompEnabled", pressureCompEnabled ? 1 : 0);
    put(v, "bConfigChanged", configChanged ? 1 : 0);
    put(v, "bZeroChanged", zeroChanged ? 1 : 0);
    put(v, "bQZState", testState ? 1 : 0);
    put(v, "idStiffnessOutOfLimitsLPO", lpoOutOfLimits);
    put(v, "idStiffnessOutOfLimitsRPO", rpoOutOfLimits);
    // A null pointer means that the output is not known; an invalid QVariant is then passed
    // instead of a number such as 0 that would look like a reading.
    put(v, "idDeviceOutput", deviceOutput ? QVariant(*deviceOutput) : QVariant());
    const int protocol = IAppContext::instance().getProtocol();
    // The text stays empty for a protocol other than these two. For the two known ones a missing
    // string resource is replaced by a fixed name, so the column is still filled.
    QString protocolText;
    if (protocol == PROTOCOL_HART) {
        protocolText = LoadString(IDS_PROTOCOL_HART);
        if (protocolText.isEmpty()) protocolText = QStringLiteral("HART");
    } else if (protocol == PROTOCOL_FF) {
        protocolText = LoadString(IDS_PROTOCOL_FF);
        if (protocolText.isEmpty()) protocolText = QStringLiteral("FF");
    }
    put(v, "txtProtocol", protocolText);
    put(v, "idSource", static_cast<int>(SOURCE_TEST_PROGRAM));
    // The tail's columns must not be among those put above, or the insert would name a column
    // twice.
    for (auto& tail : commonTail()) v.push_back(tail);
    return addRow("AddTestInfoRecord_SI", v);
}

int CFcfvDBIF::UpdateStiffnessStatistics_SI(const float* lpoStiffness, const float* rpoStiffness, const float* damping,
                                            const float* lpoMass, const float* rpoMass, int n) {
    auto guard = lock();  // the staging arrays; let go before the write
    // Limits n to the six columns each quantity has, numbered 0 to 5. A negative n becomes 0 and
    // ends further down without a write.
    n = std::clamp(n, 0, 6);
    const float* sources[5] = {lpoStiffness, rpoStiffness, damping, lpoMass, rpoMass};
    float* staging[5] = {m_lpoStiffness, m_rpoStiffness, m_damping, m_lpoMass, m_rpoMass};
    const char* names[5] = {"dfpStiffnessLPO_", "dfpStiffnessRPO_", "dfpDamping_", "dfpMassLPO_", "dfpMassRPO_"};
    Values v;
    for (int a = 0; a < 5; ++a) {
        // One missing source gives up the whole update. Arrays staged before it keep their new
        // values, but nothing reaches the database.
        if (!sources[a]) return 0;
        std::copy(sources[a], sources[a] + n, staging[a]);
    }
    // The names are put together from a prefix and a number, as in "dfpDamping_3". With n = 2 the
    // update sets ten columns, five for 0 and five for 1, and leaves columns 2 to 5 as they are.
    for (int k = 0; k < n; ++k)
        for (int a = 0; a < 5; ++a)
            v.emplace_back(testInfoSIColumnIndex(QStringLiteral("%1%2").arg(QLatin1String(names[a])).arg(k)),
                           widened(staging[a][k]));
    // The values to be written are copies in v by now, so another thread may refill the staging
    // arrays while this one waits for the file.
    guard.unlock();
    if (v.empty()) return 0;
    return updateOwnRow("UpdateStiffnessStatistics_SI", v);
}

int CFcfvDBIF::UpdateProcessStatistics_SI(const float* driveCurrent, const float* deltaT, const float* temperature,
                                          const float* density, const float* driveFrequency, const float* lpoFilter,
                                          const float* rpoFilter, int n) {
    auto guard = lock();  // the staging arrays; let go before the write
    n = std::clamp(n, 0, 6);
    const float* sources[7] = {driveCurrent, deltaT, temperature, density, driveFrequency, lpoFilter, rpoFilter};
    float* staging[7] = {m_driveCurrent,   m_deltaT,    m_temperature, m_density,
                         m_driveFrequency, m_lpoFilter, m_rpoFilter};
    const char* names[7] = {"dfpDriveCurrent_", "dfpDeltaT_",    "dfpTemp_",     "dfpDensity_",
                            "dfpDriveFreq_",    "dfpLPOFilter_", "dfpRPOFilter_"};
    for (int a = 0; a < 7; ++a) {
        if (!sources[a]) return 0;
        std::copy(sources[a], sources[a] + n, staging[a]);
    }
    Values v;
    // Of the staged values only those at 0, 2 and 3 are stored, seven columns each. With n = 3
    // that gives 0 and 2, so 14 columns; with n = 4 or more it is 21.
    for (const int k : {0, 2, 3}) {
        if (k >= n) continue;
        for (int a = 0; a < 7; ++a)
            v.emplace_back(testInfoSIColumnIndex(QStringLiteral("%1%2").arg(QLatin1String(names[a])).arg(k)),
                           widened(staging[a][k]));
    }
    guard.unlock();
    if (v.empty()) return 0;
    return updateOwnRow("UpdateProcessStatistics_SI", v);
}

int CFcfvDBIF::UpdateFRFLimits_SI(float toneSpaceMultiplier, float freqDriftLimit, float maxSensorCurrent,
                                  float kfq2LinearDensity) {
    // The values go to the record this thread added last; without such a record updateOwnRow
    // refuses and the result is 0.
    Values v;
    put(v, "dfpToneSpaceMultiplier", widened(toneSpaceMultiplier));
    put(v, "dfpFreqDriftLimit", widened(freqDriftLimit));
    put(v, "dfpMaxSensorCurrent", widened(maxSensorCurrent));
    put(v, "dfpKFQ2LinearDensity", widened(kfq2LinearDensity));
    return updateOwnRow("UpdateFRFLimits_SI", v);
}

int CFcfvDBIF::UpdateBrelithCoefficients_SI(float ftg, float ffq, float dtg, float dfq1, float dfq2) {
    Values v;
    put(v, "dfpFTG", widened(ftg));
    put(v, "dfpFFQ", widened(ffq));
    put(v, "dfpDTG", widened(dtg));
    put(v, "dfpDFQ1", widened(dfq1));
    put(v, "dfpDFQ2", widened(dfq2));
    return updateOwnRow("UpdateBrelithCoefficients_SI", v);
}

int CFcfvDBIF::UpdateFRFDriveSettings_SI(float toneLevel, float toneRampTime, float blCoef, float driveTarget,
                                         float drivePCoef) {
    Values v;
    put(v, "dfpFRFToneLevel", widened(toneLevel));
    put(v, "dfpToneRampTime", widened(toneRampTime));
    put(v, "dfpBLCoef", widened(blCoef));
    put(v, "dfpFRFDriveTarget", widened(driveTarget));
    put(v, "dfpFRFDrivePCoef", widened(drivePCoef));
    return updateOwnRow("UpdateFRFDriveSettings_SI", v);
}

int CFcfvDBIF::UpdateFRFCoefficients_SI(const std::array<float, 36>& values) {
    Values v;
    // Only the first column is looked up by name. The other 35 must follow it directly in the
    // table's column order, so index 144 gives 144 to 179; a column put in between would shift the
    // values that come after it.
    const int first = col("dfpFRFCoeffT1LPOReal");  // column 144
    for (int i = 0; i < 36; ++i) v.emplace_back(first + i, widened(values[static_cast<std::size_t>(i)]));
    return updateOwnRow("UpdateFRFCoefficients_SI", v);
}

int CFcfvDBIF::UpdateTestResult_SI(const int* timeInitiated, const int* runNumber, const int* abortCode,
                                   const int* abortStatus, const int* testState, int statusWord,
                                   const float* rpoNormalized, const float* lpoNormalized, int recordSource) {
    // A null pointer writes a null into the column, replacing what the record held; it does not
    // mean that the column is left alone.
    auto orNull = [](const int* p) { return p ? QVariant(*p) : QVariant(); };
    Values v;
    put(v, "idTimeInitiated", orNull(timeInitiated));
    put(v, "idRunNumber", orNull(runNumber));
    put(v, "idAbortCode", orNull(abortCode));
    put(v, "idAbortStatus", orNull(abortStatus));
    // Any state other than 0 is stored as 1, so 5 and 1 read back alike.
    put(v, "bQZState", testState ? QVariant(*testState != 0 ? 1 : 0) : QVariant());
    put(v, "idFCFStatus", statusWord);
    put(v, "dfpRPONormalizedData", rpoNormalized ? widened(*rpoNormalized) : QVariant());
    put(v, "dfpLPONormalizedData", lpoNormalized ? widened(*lpoNormalized) : QVariant());
    put(v, "idSource", recordSource);
    for (auto& tail : commonTail()) v.push_back(tail);
    return updateOwnRow("UpdateTestResult_SI", v);
}

int CFcfvDBIF::AddSyncTestRecord_SI(const QDateTime& testDate, const QString& sensorSerial, const QString& deviceId,
                                    const float* uncertaintyLimit) {
    // Stores just what identifies the record and its limit. StoreLoggedRun_SI then fills in the
    // result through UpdateTestResult_SI, which works on the row added here.
    Values v;
    put(v, "dtsTestDate", toStoredValue(ColumnType::DateTime, testDate));
    put(v, "txtCPHartDeviceID", deviceId);
    put(v, "txtSensorSerial", sensorSerial);
    put(v, "dfpUncertaintyLimit", uncertaintyLimit ? widened(*uncertaintyLimit) : QVariant());
    const int ok = addRow("AddSyncTestRecord_SI", v);
    if (ok) {
        auto guard = lock();
        // Moved only after a successful add, so that FindTestByDate_SI looks for the record just
        // stored.
        m_newestTestDate = testDate;
    }
    return ok;
}

CFcfvDBIF::StoreOutcome CFcfvDBIF::StoreLoggedRun_SI(const QString& deviceId, const QString& sensorSerial,
                                                     const LoggedRun& run) {
    // Refused before the transaction starts, so a file that cannot be written is not locked first.
    if (!m_database.IsOpen() || refuseReadOnly("StoreLoggedRun_SI")) return StoreOutcome::Failed;
    // The presence check runs under the write lock, so no other writer can store the run between it and the add.
    ScopedTransaction transaction(m_database);
    if (!transaction.ok()) {
        fail("StoreLoggedRun_SI", transaction.error());
        return StoreOutcome::Failed;
    }
    // A run is known by device, sensor, run number and start time together. Leaving here ends the
    // transaction without a commit; nothing was written, so nothing is lost.
    if (TestRecordExists_SI(&run.runNumber, sensorSerial, deviceId, &run.timeInitiated))
        return StoreOutcome::AlreadyStored;
    const float limit = run.uncertaintyLimit;
    if (!AddSyncTestRecord_SI(run.testDate, sensorSerial, deviceId, &limit)) return StoreOutcome::Failed;
    // The add and this update see the open transaction and start none of their own. If this step
    // fails, the destructor rolls the added row back too, so no record without its result remains.
    if (!UpdateTestResult_SI(&run.timeInitiated, &run.runNumber, &run.testResult, &run.testResultField2, &run.passed,
                             run.statusWord, &run.rpoNormalized, &run.lpoNormalized, 0))
        return StoreOutcome::Failed;
    if (!transaction.Commit()) {
        fail("StoreLoggedRun_SI", transaction.error());
        return StoreOutcome::Failed;
    }
    return StoreOutcome::Stored;
}

// ---------------------------------------------------------------------------------------------------------------
// Queries

HRESULT CFcfvDBIF::queryResults(const QString& sql, const QVariantList& params) {
    auto guard = lock();
    try {
        // The list object is reused: the previous list ends here either way, and its storage serves the next.
        if (!m_prsTestResults) m_prsTestResults = std::make_unique<CqlkpTestResultsSI>(&m_database);
        // Opens again rather than requerying, because the statement and its values change from
        // call to call. A pointer returned for an earlier list is the same object and now shows
        // the new rows.
        if (!m_prsTestResults->Open(CRecordsetExX::dynaset, sql, params)) {
            fail("QueryTestResults_SI", m_prsTestResults->GetLastError());
            return ZLTPRO_E_DB_EXCEPTION;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        // After an exception the recordset may be half filled, so it is dropped; openResults then
        // returns null and the next query makes a new one.
        m_prsTestResults.reset();
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        m_prsTestResults.reset();
        return ZLTPRO_E_UNEXPECTED;
    }
}

CqlkpTestResultsSI* CFcfvDBIF::openResults() const {
    // The pointer stays owned by this object, and a failed query shows as null. The caller must be
    // done with the list before anything on this object runs the next query or closes it.
    return m_prsTestResults && m_prsTestResults->IsOpen() ? m_prsTestResults.get() : nullptr;
}

namespace {
QString resultKindCondition(int kind) {
    // The text is added inside the brackets of the WHERE clause, hence the leading " AND". Kind 0
    // takes rows with a counter above 0 and a run number of 0 or null, kind 1 rows with a run
    // number above 0, and other values add no condition.
    switch (kind) {
        case 0:
            return QStringLiteral(" AND idQZCount > 0 AND ( idRunNumber=0 OR idRunNumber is null )");
        case 1:
            return QStringLiteral(" AND idRunNumber > 0");
        default:
            return {};
    }
}
}  // namespace

HRESULT CFcfvDBIF::QueryTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind) {
    // The ids are bound as values, while the condition is one of the fixed texts above and can be
    // inserted into the statement. Newest records come first.
    return queryResults(kTestInfoSelect + QStringLiteral("WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=?%1 )"
                                                         "ORDER BY t.idTestInfoRec DESC;")
                                              .arg(resultKindCondition(kind)),
                        {deviceId, sensorSerial});
}

CqlkpTestResultsSI* CFcfvDBIF::GetPreviousTest_SI(const QString& deviceId, const QString& sensorSerial, int kind) {
    // The lock is held from the query to the return, so the pointer belongs to this query and not
    // to one another thread ran in between. The newest matching row is taken, so a record already
    // added for the present test would be found itself if it holds a configuration.
    auto guard = lock();
    queryResults(kTestInfoSelect + QStringLiteral("WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=?%1 AND %2 )"
                                                  "ORDER BY t.idTestInfoRec DESC LIMIT 1;")
                                       .arg(resultKindCondition(kind), QLatin1String(kHoldsConfigurationSql)),
                 {deviceId, sensorSerial});
    return openResults();
}

CqlkpTestResultsSI* CFcfvDBIF::GetTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind) {
    auto guard = lock();
    // The result code is not needed here: a failed query leaves no open list, and openResults
    // turns that into null.
    QueryTestResults_SI(deviceId, sensorSerial, kind);
    return openResults();
}

HRESULT CFcfvDBIF::QueryTestResultsByDate_SI(const QString& deviceId, const QString& sensorSerial,
                                             const QDateTime& testDate) {
    // The date goes through the same conversion as when a record is stored, so equal dates have
    // equal stored forms.
    return queryResults(kTestInfoSelect + QStringLiteral("WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=? AND "
                                                         "t.dtsTestDate=? )"),
                        {deviceId, sensorSerial, toStoredValue(ColumnType::DateTime, testDate)});
}

CqlkpTestResultsSI* CFcfvDBIF::GetTestResultsByDate_SI(const QString& deviceId, const QString& sensorSerial,
                                                       const QDateTime& testDate) {
    auto guard = lock();
    QueryTestResultsByDate_SI(deviceId, sensorSerial, testDate);
    return openResults();
}

HRESULT CFcfvDBIF::QueryTestResultsUpToDate_SI(const QString& deviceId, const QString& sensorSerial,
                                               const QDateTime& date) {
    // The given date itself is included. The comparison works on stored forms, so it depends on
    // them sorting in date order. The list is ordered by id, so its first row is the one stored
    // last, not necessarily the one with the latest date.
    return queryResults(kTestInfoSelect + QStringLiteral("WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=? AND "
                                                         "t.dtsTestDate<=? ) ORDER BY t.idTestInfoRec DESC"),
                        {deviceId, sensorSerial, toStoredValue(ColumnType::DateTime, date)});
}

CqlkpTestResultsSI* CFcfvDBIF::GetTestResultsUpToDate_SI(const QString& deviceId, const QString& sensorSerial,
                                                         const QDateTime& date) {
    auto guard = lock();
    QueryTestResultsUpToDate_SI(deviceId, sensorSerial, date);
    return openResults();
}

int CFcfvDBIF::RequeryTestResults_SI() {
    auto guard = lock();
    // There must be a list from an earlier query; without one the result is 0 and no error is
    // logged.
    if (!m_prsTestResults || !m_prsTestResults->IsOpen()) return 0;
    if (m_prsTestInfoSI && !m_prsTestInfoSI->IsEOF()) {
        m_prsTestResults->m_strSensorSerialParam = m_prsTestInfoSI->txtSensorSerial;
    }
    return m_prsTestResults->Requery() ? 1 : 0;
}

int CFcfvDBIF::CountTestRecords_SI(const QString& deviceId, const QString& sensorSerial) {
    if (!m_database.IsOpen()) return 0;
    // A recordset of its own keeps the shared result list untouched, so counting does not disturb
    // a caller that is still reading it. A failed count returns 0, as for a device without
    // records, but leaves an error text.
    CqlkpCountTestResultsSI rs(&m_database);
    if (!rs.Open(CRecordsetExX::snapshot,
                 QStringLiteral("SELECT Count(*) AS nlCount FROM tblTestInfo_SI AS t WHERE "
                                "((t.txtCPHartDeviceID=?) AND (t.txtSensorSerial=?));"),
                 {deviceId, sensorSerial})) {
        fail("CountTestRecords_SI", rs.GetLastError());
        return 0;
    }
    return rs.IsEOF() ? 0 : rs.m_nlCount;
}

int CFcfvDBIF::GetMaxMinCount_SI(const QString& deviceId, const QString& sensorSerial, bool max, bool runNumber) {
    if (!m_database.IsOpen()) return 0;
    CqlkpCountTestResultsSI rs(&m_database);
    // The function and column names cannot be bound, so they are chosen from fixed texts. Nulls
    // are passed over: run numbers 3, null and 7 give a maximum of 7 and a minimum of 3. With no
    // rows SQL still returns one row, holding a null.
    const QString sql = QStringLiteral(
                            "SELECT %1(%2) AS nlCount FROM tblTestInfo_SI AS t WHERE "
                            "((t.txtCPHartDeviceID=?) AND (t.txtSensorSerial=?));")
                            .arg(max ? QStringLiteral("MAX") : QStringLiteral("MIN"),
                                 runNumber ? QStringLiteral("idRunNumber") : QStringLiteral("idQZCount"));
    if (!rs.Open(CRecordsetExX::snapshot, sql, {deviceId, sensorSerial})) {
        fail("GetMaxMinCount_SI", rs.GetLastError());
        return 0;
    }
    // A device without tests has no maximum: 0, like an empty table.
    return rs.IsEOF() || rs.m_nlCountNull ? 0 : rs.m_nlCount;
}

bool CFcfvDBIF::TestRecordExists_SI(const int* runNumber, const QString& sensorSerial, const QString& deviceId,
                                    const int* timeInitiated) {
    if (!m_database.IsOpen() || !runNumber || !timeInitiated) return false;
    CqlkpCountTestResultsSI rs(&m_database);
    if (!rs.Open(CRecordsetExX::snapshot,
                 QStringLiteral("SELECT t.idTestInfoRec FROM tblTestInfo_SI AS t WHERE ((t.idRunNumber=?) AND "
                                "(t.txtCPHartDeviceID=?) AND (t.txtSensorSerial=?) AND (t.idTimeInitiated=?) ) "
                                "LIMIT 1;"),
                 {*runNumber, deviceId, sensorSerial, *timeInitiated})) {
        fail("TestRecordExists_SI", rs.GetLastError());
        return false;
    }
    // The counting recordset is borrowed for its single number, which here is the id of the row
    // found and not a count. The LIMIT stops the search at the first match.
    return !rs.IsEOF() && rs.m_nlCount > 0;
}

int CFcfvDBIF::IsTestRecordStored_SI(const QString& deviceId, const QString& sensorSerial, const float* rpoNormalized,
                                     const float* lpoNormalized, int timeInitiated, int runNumber, bool query) {
    // With query false the answer is 0 without a look at the database, and the same holds when a
    // value to compare is missing.
    if (!query || !rpoNormalized || !lpoNormalized) return 0;
    if (!m_database.IsOpen()) return 0;
    DbError err;
    QSqlQuery* q = m_database.CachedQuery(
        QStringLiteral("SELECT t.dfpRPONormalizedData, t.dfpLPONormalizedData FROM tblTestInfo_SI AS t "
                       "WHERE ((t.txtCPHartDeviceID=?) AND (t.txtSensorSerial=?) AND (t.idRunNumber=?) "
                       "AND (t.idTimeInitiated=?)) ORDER BY t.idTestInfoRec LIMIT 1;"),
        &err);
    if (q) {
        q->bindValue(0, deviceId);
        q->bindValue(1, sensorSerial);
        q->bindValue(2, runNumber);
        q->bindValue(3, timeInitiated);
        if (!q->exec()) err = DbError::fromSql(q->lastError());
    }
    if (!q || err.isError()) {
        // The statement is cached and outlives this call, so it is finished on both paths; left
        // open, it would keep its read of the file going.
        if (q) q->finish();
        fail("IsTestRecordStored_SI", err);
        return 0;
    }
    const bool found = q->next();
    const double storedR = found ? q->value(0).toDouble() : 0.0;
    const double storedL = found ? q->value(1).toDouble() : 0.0;
    q->finish();
    if (!found) return 0;
    const double r = *rpoNormalized;
    const double l = *lpoNormalized;
    // The bounds are exclusive. For 1.0 a stored 1.000004 counts as the same and 1.00002 does not.
    // Both values have to match, and only the oldest row of the run is compared.
    const bool sameR = r - 0.00001 < storedR && storedR < r + 0.00001;
    const bool sameL = l - 0.00001 < storedL && storedL < l + 0.00001;
    return sameR && sameL ? 1 : 0;
}

int CFcfvDBIF::DeleteCopiedRun_SI(const QString& deviceId, const QString& sensorSerial, int runNumber,
                                  int timeInitiated) {
    // Returns -1 on failure, so that 0 can mean that no bare copy of the run was there. Rows of
    // the same run that hold a configuration are kept.
    if (!m_database.IsOpen()) return -1;
    DbError err;
    QSqlQuery q(m_database.connection());
    if (!execBound(q,
                   QStringLiteral("DELETE FROM tblTestInfo_SI WHERE idTestInfoRec IN (SELECT t.idTestInfoRec FROM "
                                  "tblTestInfo_SI AS t WHERE t.txtCPHartDeviceID = ? AND t.txtSensorSerial = ? AND "
                                  "t.idRunNumber = ? AND t.idTimeInitiated = ? AND NOT (%1))")
                       .arg(QLatin1String(kHoldsConfigurationSql)),
                   {deviceId, sensorSerial, runNumber, timeInitiated}, &err)) {
        fail("DeleteCopiedRun_SI", err);
        return -1;
    }
    return q.numRowsAffected();
}

bool CFcfvDBIF::IsCopiedRunOnly_SI(const QString& deviceId, const QString& sensorSerial, int runNumber,
                                   int timeInitiated) {
    if (!m_database.IsOpen()) return false;
    DbError err;
    QSqlQuery q(m_database.connection());
    // Counts the run's rows that hold a configuration (whole records) and those that do not (bare copies).
    if (!execBound(q,
                   QStringLiteral("SELECT COALESCE(SUM(CASE WHEN %1 THEN 1 ELSE 0 END), 0), COUNT(*) FROM "
                                  "tblTestInfo_SI AS t WHERE t.txtCPHartDeviceID = ? AND t.txtSensorSerial = ? AND "
                                  "t.idRunNumber = ? AND t.idTimeInitiated = ?")
                       .arg(QLatin1String(kHoldsConfigurationSql)),
                   {deviceId, sensorSerial, runNumber, timeInitiated}, &err)) {
        fail("IsCopiedRunOnly_SI", err);
        return false;
    }
    // Two bare copies give 0 and 2, so true; one whole record and one copy give 1 and 2, so false.
    // Without rows the sum would be null, which COALESCE turns into 0, and the count of 0 makes
    // the answer false.
    return q.next() && q.value(0).toLongLong() == 0 && q.value(1).toLongLong() > 0;
}

// Removes the records of one sensor on one device. The result 1 says that the statement ran, also
// when no row matched.
int CFcfvDBIF::DeleteTestRecords_SI(const QString& deviceId, const QString& sensorSerial) {
    if (!m_database.IsOpen()) return 0;
    DbError err;
    if (!m_database.ExecuteSQL(QStringLiteral("DELETE FROM tblTestInfo_SI WHERE ((txtCPHartDeviceID=?) AND "
                                              "(txtSensorSerial=?));"),
                               {deviceId, sensorSerial}, &err)) {
        fail("DeleteTestRecords_SI", err);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------------------------
// The Known Density store

HRESULT CFcfvDBIF::readTestInfoKD(const char* operation) {
    // Reads the whole table, newest first, for the methods below. The operation name is the
    // caller's, so the log shows which of them failed. The newest date is deliberately left to the
    // callers.
    auto guard = lock();
    try {
        const QString sql = QStringLiteral("SELECT * FROM tblTestInfo_KD AS t ORDER BY t.idTestInfoRec DESC;");
        if (!m_prsTestInfoKD) m_prsTestInfoKD = std::make_unique<CqryTestInfoKD>(&m_database);
        const bool ok =
            m_prsTestInfoKD->IsOpen() ? m_prsTestInfoKD->Requery() : m_prsTestInfoKD->Open(CRecordsetExX::dynaset, sql);
        if (!ok) {
            fail(operation, m_prsTestInfoKD->GetLastError());
            return ZLTPRO_E_DB_EXCEPTION;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        m_prsTestInfoKD.reset();
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        m_prsTestInfoKD.reset();
        return ZLTPRO_E_UNEXPECTED;
    }
}

HRESULT CFcfvDBIF::OpenTestInfo_KD() {
    auto guard = lock();
    const HRESULT hr = readTestInfoKD("OpenTestInfo_KD");
    // Only this method takes the date from the table. FindTestByDate reads the table too but keeps
    // the date it is looking for.
    if (hr == S_OK && !m_prsTestInfoKD->IsEOF()) m_newestTestDateKD = m_prsTestInfoKD->dtsTestDate;
    return hr;
}

HRESULT CFcfvDBIF::OpenTestResults_KD(const QString& sensorSerial) {
    auto guard = lock();
    try {
        if (!m_prsTestResultsKD) m_prsTestResultsKD = std::make_unique<CqlkpTestResultsKD>(&m_database);
        m_prsTestResultsKD->m_strSensorSerialParam = sensorSerial;
        // Rows with -1 as density unit are left out, and so are rows with a null there, since a
        // comparison with null is not true in SQL. The order is oldest first, which
        // KeepLastTests_KD needs to find the last tests at the end.
        if (!m_prsTestResultsKD->Open(CRecordsetExX::dynaset,
                                      QStringLiteral("SELECT * FROM tblTestInfo_KD AS t WHERE ((t.txtSensorSerial=?) "
                                                     "AND (t.idDensityUnits<> -1)) ORDER BY t.idTestInfoRec;"),
                                      {sensorSerial})) {
            fail("OpenTestResults_KD", m_prsTestResultsKD->GetLastError());
            return ZLTPRO_E_DB_EXCEPTION;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        m_prsTestResultsKD.reset();
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        m_prsTestResultsKD.reset();
        return ZLTPRO_E_UNEXPECTED;
    }
}

CqlkpTestResultsKD* CFcfvDBIF::GetTestResults_KD(const QString& sensorSerial) {
    auto guard = lock();
    // The list stays the object's current one: RequeryTestResults_KD and KeepLastTests_KD work on
    // it, so it must be opened for the right sensor before they are called.
    if (OpenTestResults_KD(sensorSerial) != S_OK) return nullptr;
    return m_prsTestResultsKD.get();
}

int CFcfvDBIF::RequeryTestResults_KD() {
    auto guard = lock();
    if (!m_prsTestResultsKD || !m_prsTestResultsKD->IsOpen()) return 0;
    if (!m_prsTestResultsKD->Requery()) {
        fail("RequeryTestResults_KD", m_prsTestResultsKD->GetLastError());
        return 0;
    }
    return 1;
}

int CFcfvDBIF::CountTestRecords_KD(const QString& sensorSerial) {
    auto guard = lock();
    if (!m_database.IsOpen()) return 0;
    CqlkpCountTestResultsKD rs(&m_database);
    // Uses the same conditions as OpenTestResults_KD, so the number agrees with the length of that
    // list.
    if (!rs.Open(CRecordsetExX::snapshot,
                 QStringLiteral("SELECT Count(*) AS nlCount FROM tblTestInfo_KD AS t WHERE ( ((t.txtSensorSerial)=?) "
                                "AND ((t.idDensityUnits)<> -1));"),
                 {sensorSerial})) {
        fail("CountTestRecords_KD", rs.GetLastError());
        return 0;
    }
    return rs.IsEOF() ? 0 : rs.m_nlCount;
}

int CFcfvDBIF::DeleteTestRecords_KD(const QString& sensorSerial) {
    auto guard = lock();
    if (!m_database.IsOpen()) return 0;
    DbError err;
    // Has no condition on the density unit, so it also removes the sensor's rows that the list and
    // the count leave out.
    if (!m_database.ExecuteSQL(QStringLiteral("DELETE FROM tblTestInfo_KD WHERE (txtSensorSerial=?);"), {sensorSerial},
                               &err)) {
        fail("DeleteTestRecords_KD", err);
        return 0;
    }
    return 1;
}

int CFcfvDBIF::AddTestInfoRecord_KD(const TestInfoKDRecord& record) {
    auto guard = lock();
    if (!m_database.IsOpen()) return 0;
    if (refuseReadOnly("AddTestInfoRecord_KD")) return 0;
    // The statement is built from the column table, so names and values come from the same index
    // and stay in step when a column is added there.
    const auto& columns = testInfoKDColumns();
    QStringList names;
    QVariantList params;
    // The first column is the id, which the database numbers.
    for (int i = 1; i < kTestInfoKDColumnCount; ++i) {
        names << QLatin1String(columns[static_cast<std::size_t>(i)].name);
        params << record.value(i);
    }
    const QString sql = QStringLiteral("INSERT INTO tblTestInfo_KD (%1) VALUES (%2)")
                            .arg(names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u','));
    DbError err;
    if (!m_database.ExecuteSQL(sql, params, &err)) {
        fail("AddTestInfoRecord_KD", err);
        return 0;
    }
    // Set after the insert succeeded, so FindTestByDate looks for a record that was really stored.
    m_newestTestDateKD = record.dtsTestDate;
    return 1;
}

// Sets a mark on the last count tests of the open list, or on the first ones when first is true.
// Other rows are neither deleted nor unmarked.
int CFcfvDBIF::KeepLastTests_KD(int count, bool first) {
    auto guard = lock();
    CqlkpTestResultsKD* rs = m_prsTestResultsKD.get();
    if (count < 1 || !rs || !rs->IsOpen()) return 0;
    const long rows = rs->GetRecordCount();
    // With 5 rows and a count of 3 the marks start at row 2 and cover 2, 3 and 4; with first set
    // they cover 0, 1 and 2. A count of 9 is cut to 5. An empty list marks nothing and still
    // succeeds.
    const long marked = std::min<long>(count, rows);
    const long from = first ? 0 : rows - marked;
    bool ok = true;
    {
        // One transaction holds all the marks, so either the whole group is marked or none of it.
        // The block ends it, with a rollback if there was no commit, before the list is read
        // again.
        ScopedTransaction tx(m_database);
        if (!tx.ok()) {
            fail("KeepLastTests_KD", tx.error());
            return 0;
        }
        rs->MoveFirst();
        for (long i = 0; i < from; ++i) rs->MoveNext();
        // The first row that cannot be edited or saved stops the loop, and the error is taken from
        // the recordset before the rollback.
        for (long i = 0; ok && i < marked; ++i, rs->MoveNext()) {
            ok = rs->EditSafe() == S_OK;
            if (ok) {
                rs->bSPCRef = true;
                ok = rs->UpdateSafe() == S_OK;
            }
        }
        if (!ok) {
            fail("KeepLastTests_KD", rs->GetLastError());
        } else if (!tx.Commit()) {
            fail("KeepLastTests_KD", tx.error());
            ok = false;
        }
    }
    // After a rollback the list would show marks that were not kept.
    if (!ok) rs->Requery();
    // Leaves the shared list at its first row in both cases, so the caller does not depend on
    // where the marking stopped.
    rs->MoveFirst();
    return ok ? 1 : 0;
}

int CFcfvDBIF::FindTestByDate() {
    auto guard = lock();
    // The table is read again, so a record deleted since it was added is not reported as found.
    if (!m_newestTestDateKD.isValid() || readTestInfoKD("FindTestByDate") != S_OK) return 0;
    // Dates are stored to the second.
    const QString wanted = dateToDbText(m_newestTestDateKD);
    for (m_prsTestInfoKD->MoveFirst(); !m_prsTestInfoKD->IsEOF(); m_prsTestInfoKD->MoveNext())
        if (dateToDbText(m_prsTestInfoKD->dtsTestDate) == wanted) return 1;
    return 0;
}

bool CFcfvDBIF::HasTestRecords() {
    auto guard = lock();
    // Reads the whole table for a yes or no. A failed read also gives false, with its error text
    // kept.
    if (!m_database.IsOpen() || readTestInfoKD("HasTestRecords") != S_OK) return false;
    return m_prsTestInfoKD->GetRecordCount() > 0;
}

// ---------------------------------------------------------------------------------------------------------------

QDateTime CFcfvDBIF::GetNewestTestDate() const {
    auto guard = lock();
    return m_newestTestDate;
}

int CFcfvDBIF::GetNewestTestRecordId() const {
    auto guard = lock();
    return m_newestTestRecordId;
}

int CFcfvDBIF::LastAddedRecordId() const {
    auto guard = lock();
    const auto it = m_lastAddedIds.find(currentThreadSerial());
    // Uses the same test as updateOwnRow: an id from before a rollback on this thread is reported
    // as 0, as when this thread added nothing. The entry itself is left in place.
    return it == m_lastAddedIds.end() || it->second.rollbacks != m_database.RollbackCount() ? 0 : it->second.id;
}

}  // namespace quazle
