/*
 * Runs a statement through SQLite, copies the whole result into memory, and moves a cursor over
 * those rows. Open and Requery both go through run, which fills the cells, lets CheckBinding
 * accept or refuse the columns, then stands on the first row. Each move onto a row calls
 * DoFieldExchange, which loads that row into the members of the derived class. Edit and Update
 * work the other way: members that differ from the stored cells go into an UPDATE found by key,
 * and the cells then take the new values. The Safe calls wrap this in result codes.
 */
#include "database/Recordsets.h"

#include <sqlite3.h>

#include <QSqlQuery>
#include <QSqlRecord>
#include <new>

#include "platform/AppContext.h"

namespace zlt {

namespace {
QString variantText(const QVariant& v) {
    if (v.isNull()) return {};
    if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// The bound columns whose members differ from the row as read; both sides are compared in their stored form, so a
// flag read as -1 and kept true is no change.
template <typename Record, std::size_t N>
std::vector<std::pair<int, QVariant>> changedColumns(const Record& record, const auto& columns,
                                                     const std::array<int, N>& fieldIndex, const CRecordsetExX& rs) {
    // The position i counts the record's columns, while fieldIndex[i] is the place of the same
    // column in the result. The pairs carry the result index, because Update uses it for both the
    // column name and the cell.
    std::vector<std::pair<int, QVariant>> changes;
    for (std::size_t i = 0; i < N; ++i) {
        const QVariant now = record.value(static_cast<int>(i));
        const QVariant was =
            toStoredValue(columns[i].type, toColumnValue(columns[i].type, rs.GetFieldVariant(fieldIndex[i])));
        // The separate null test catches a change between a null and a value that the comparison
        // would take as equal to it.
        if (now != was || now.isNull() != was.isNull()) changes.emplace_back(fieldIndex[i], now);
    }
    return changes;
}
}  // namespace

CRecordsetExX::CRecordsetExX(CDatabase* db) : m_db(db) {}

// A connection the recordset opened itself is closed here too; one passed in by the caller is left
// open.
CRecordsetExX::~CRecordsetExX() { Close(); }

QString CRecordsetExX::GetDefaultConnect() const { return QStringLiteral("DSN=DuvaVezOdozodSIDB"); }

QString CRecordsetExX::GetDefaultSQL() const { return {}; }

// Closing first drops the rows and a connection opened by an earlier call, so each Open without a
// caller's connection connects anew. The statement and its values are kept in members because
// Requery runs them again.
bool CRecordsetExX::Open(int openType, const QString& sql, const QVariantList& params) {
    Close();
    m_openType = openType == useDefault ? DefaultOpenType() : openType;
    m_sql = sql.trimmed();
    if (m_sql.isEmpty()) {
        // A bracketed default source names a table or saved query.
        QString source = GetDefaultSQL();
        if (source.isEmpty()) {
            m_error = DbError::make(DbErrorKind::Sql, QStringLiteral("no statement to open"));
            m_errorCode = 0;
            return false;
        }
        // The source brings its own brackets, so [tblTestInfo_SI] becomes SELECT * FROM
        // [tblTestInfo_SI].
        m_sql = QStringLiteral("SELECT * FROM %1").arg(source);
    }
    m_params = params;
    if (!m_db) {
        m_ownDatabase = std::make_unique<CDatabase>();
        if (!m_ownDatabase->OpenEx(GetDefaultConnect())) {
            // The error is copied before the reset, which destroys the connection that holds it.
            m_error = m_ownDatabase->GetLastError();
            m_errorCode = m_error.nativeCode;
            m_ownDatabase.reset();
            return false;
        }
        m_db = m_ownDatabase.get();
    }
    // When run fails, m_open stays false, and Requery then refuses until a new Open succeeds.
    m_open = run();
    return m_open;
}

// Shared by Open and Requery. The old rows, columns and error are dropped before anything can
// fail, so a failed run leaves no rows from the previous one to be read.
bool CRecordsetExX::run() {
    m_editMode = noMode;
    clearRows();
    m_columns.clear();
    m_columnIndex.clear();
    m_pos = -1;
    m_error = {};
    m_errorCode = 0;
    QSqlDatabase db = m_db ? m_db->connection() : QSqlDatabase();
    if (!db.isValid() || !db.isOpen()) {
        m_error = m_db ? m_db->GetLastError() : DbError{};
        // The connection's own error is preferred since it tells why opening failed; the general
        // text stands in when it has none.
        if (!m_error.isError())
            m_error = DbError::make(DbErrorKind::CantOpen, QStringLiteral("the database is not open"));
        m_errorCode = m_error.nativeCode;
        return false;
    }
    {
        // Rows are read straight from SQLite into the cells; the statement stays prepared for the next requery.
        sqlite3_stmt* q = m_db->CachedStatement(m_sql, &m_error);
        if (!q) {
            m_errorCode = m_error.nativeCode;
            return false;
        }
        for (int i = 0; i < m_params.size(); ++i) bindValue(q, i, m_params[i]);
        const int n = sqlite3_column_count(q);
        // Names are taken over when the statement text and the column count both match the last
        // naming. A statement that delivers no columns does not count as the same, even when run
        // twice.
        m_sameColumns = n > 0 && m_namedColumns.size() == n && m_namedSql == m_sql;
        if (!m_sameColumns) {
            m_namedColumns.clear();
            m_namedIndex.clear();
            m_namedSql = m_sql;
            for (int i = 0; i < n; ++i) {
                const QString name = QString::fromUtf8(sqlite3_column_name(q, i));
                m_namedColumns << name;
                // With two columns whose names differ at most in case, such as id and ID, a lookup
                // by name finds the first; the second can be reached by index.
                if (!m_namedIndex.contains(name.toLower())) m_namedIndex.insert(name.toLower(), i);
            }
        }
        m_columns = m_namedColumns;
        m_columnIndex = m_namedIndex;
        // Room for 64 rows is set aside once: with 202 columns that is 12,928 cells. Clearing a
        // vector keeps its capacity, so later runs reuse the storage.
        if (m_cells.capacity() == 0) m_cells.reserve(static_cast<std::size_t>(n) * 64);
        bool row = false;
        DbError err;
        while (stepStatement(q, &row, &err) && row) {
            for (int i = 0; i < n; ++i) {
                Cell& c = m_cells.emplace_back();
                switch (sqlite3_column_type(q, i)) {
                    case SQLITE_INTEGER:
                        c.kind = Cell::Integer;
                        c.integer = sqlite3_column_int64(q, i);
                        break;
                    case SQLITE_FLOAT:
                        c.kind = Cell::Float;
                        c.real = sqlite3_column_double(q, i);
                        break;
                    case SQLITE_TEXT:
                    case SQLITE_BLOB: {
                        const bool text = sqlite3_column_type(q, i) == SQLITE_TEXT;
                        const void* data =
                            text ? static_cast<const void*>(sqlite3_column_text(q, i)) : sqlite3_column_blob(q, i);
                        // The length is asked for after the pointer, because fetching the text may
                        // convert it to UTF-8 and the length must be that of the converted bytes.
                        const int bytes = sqlite3_column_bytes(q, i);
                        c.kind = text ? Cell::Text : Cell::Blob;
                        c.size = static_cast<std::uint32_t>(bytes);
                        // SQLite's pointer is good only until the next step, so the bytes are
                        // copied. An offset is kept instead of a pointer because m_bytes moves as
                        // it grows. The texts abc and de, read first, get offsets 0 and 3 with
                        // sizes 3 and 2.
                        c.offset = m_bytes.size();
                        if (bytes > 0) {
                            const char* from = static_cast<const char*>(data);
                            m_bytes.insert(m_bytes.end(), from, from + bytes);
                        }
                        break;
                    }
                    // A null needs no work, as a new cell starts out as Null.
                    default:
                        break;
                }
            }
            ++m_rowCount;
        }
        // The reset comes before the error check, so the cached statement is released for its next
        // use after a failed read as well.
        sqlite3_reset(q);
        if (err.isError()) {
            // A read that ends early (a damaged page, say) fails whole rather than showing part of the rows.
            m_error = err;
            m_errorCode = m_error.nativeCode;
            m_db->SetLastError(m_error);
            clearRows();
            return false;
        }
    }
    // The binding is checked even when no row came back, so a missing column is reported for an
    // empty result too.
    if (!CheckBinding()) {
        clearRows();
        return false;
    }
    // With no rows the position stays -1 and DoFieldExchange is not called, so the bound members
    // keep whatever they held before.
    if (m_rowCount > 0) {
        m_pos = 0;
        moved();
    }
    return true;
}

// The names kept for the last statement are left alone, so opening the same statement again can
// reuse them.
void CRecordsetExX::Close() {
    m_open = false;
    m_editMode = noMode;
    clearRows();
    m_columns.clear();
    m_columnIndex.clear();
    m_pos = -1;
    if (m_ownDatabase) {
        m_ownDatabase->Close();
        m_ownDatabase.reset();
        // The pointer referred to the connection just destroyed. Null makes the next Open create
        // its own again.
        m_db = nullptr;
    }
}

bool CRecordsetExX::Requery() {
    if (!m_open) return false;
    m_open = run();
    return m_open;
}

// An empty result is at both ends at once, whatever the position is.
bool CRecordsetExX::IsEOF() const { return m_rowCount == 0 || m_pos >= m_rowCount; }

bool CRecordsetExX::IsBOF() const { return m_rowCount == 0 || m_pos < 0; }

// Every move ends a pending edit, and changes made to the members are overwritten when the move
// lands on a row. Off either end the members keep the values of the last row read, so callers must
// test IsEOF before using them.
void CRecordsetExX::moved() {
    m_editMode = noMode;
    if (m_pos >= 0 && m_pos < m_rowCount) DoFieldExchange();
}

void CRecordsetExX::MoveFirst() {
    m_pos = m_rowCount == 0 ? -1 : 0;
    moved();
}

void CRecordsetExX::MoveNext() {
    // The position stops at the row count. With 3 rows it goes 0, 1, 2, 3 and stays at 3, from
    // where MovePrev returns to row 2.
    if (m_pos < m_rowCount) ++m_pos;
    moved();
}

void CRecordsetExX::MovePrev() {
    if (m_pos >= 0) --m_pos;
    moved();
}

void CRecordsetExX::MoveLast() {
    m_pos = m_rowCount - 1;
    moved();
}

// The result points into m_bytes or m_edited and owns nothing. Use it before the next run, Close
// or Update, which can clear or move that storage. The row and column must be in range, as they
// are not checked here.
StoredCell CRecordsetExX::cellView(long row, int column) const {
    const Cell& c = rawCell(row, column);
    StoredCell v;
    switch (c.kind) {
        case Cell::Null:
            break;
        case Cell::Integer:
            v.kind = StoredCell::Integer;
            v.integer = c.integer;
            break;
        case Cell::Float:
            v.kind = StoredCell::Float;
            v.real = c.real;
            break;
        case Cell::Text:
        case Cell::Blob:
            v.kind = c.kind == Cell::Text ? StoredCell::Text : StoredCell::Blob;
            // An empty text is an empty (not a null) text, as SQLite hands it over.
            v.bytes = c.size > 0 ? m_bytes.data() + c.offset : "";
            v.size = static_cast<qsizetype>(c.size);
            break;
        case Cell::Edited:
            v.kind = StoredCell::Value;
            v.value = &m_edited[c.offset];
            break;
    }
    return v;
}

QVariant CRecordsetExX::cell(long row, int column) const { return cellView(row, column).toVariant(); }

int CRecordsetExX::GetFieldIndexByName(const QString& name) const { return m_columnIndex.value(name.toLower(), -1); }

QVariant CRecordsetExX::GetFieldVariant(int index) const {
    if (IsEOF() || IsBOF() || index < 0 || index >= m_columns.size()) return {};
    return cell(m_pos, index);
}

QVariant CRecordsetExX::GetFieldVariant(const QString& name) const {
    return GetFieldVariant(GetFieldIndexByName(name));
}

// A missing column or the lack of a current row also counts as null.
bool CRecordsetExX::IsFieldNull(const QString& name) const { return GetFieldVariant(name).isNull(); }

bool CRecordsetExX::CanUpdate() const { return m_open && m_db && m_db->CanUpdate(); }

// For failures found by the recordset itself, which have no SQLite code; the code is set to 0 so
// that none is left over from an earlier failure.
void CRecordsetExX::setError(DbErrorKind kind, const QString& text) {
    m_error = DbError::make(kind, text);
    m_errorCode = 0;
}

// No copy of the row is taken: Update later compares the members with the cells. A member changed
// before Edit is therefore written as well.
bool CRecordsetExX::Edit() {
    m_editMode = noMode;
    if (!m_open || IsEOF() || IsBOF()) {
        setError(DbErrorKind::Sql, QStringLiteral("no current row to edit"));
        return false;
    }
    const QString table = UpdatableTable();
    // The table name goes into the statement as text, where a placeholder cannot stand, so it must
    // be a plain identifier. The key must be among the result's columns because Update reads it
    // from the row.
    if (table.isEmpty() || !isPlainIdentifier(table) || GetFieldIndexByName(KeyColumn()) < 0) {
        setError(DbErrorKind::Sql, QStringLiteral("the recordset cannot be updated"));
        return false;
    }
    if (!m_db || !m_db->CanUpdate()) {
        setError(DbErrorKind::ReadOnly, QStringLiteral("the database cannot be written"));
        return false;
    }
    m_editMode = edit;
    return true;
}

bool CRecordsetExX::Update() {
    if (m_editMode == noMode) {
        setError(DbErrorKind::Sql, QStringLiteral("no edit is pending"));
        return false;
    }
    // The edit ends before any check, so each way out below leaves none pending and a retry needs
    // a new Edit.
    m_editMode = noMode;
    if (IsEOF() || IsBOF()) {
        setError(DbErrorKind::Sql, QStringLiteral("no current row to update"));
        return false;
    }
    const std::vector<std::pair<int, QVariant>> changes = ChangedFields();
    if (changes.empty()) return true;
    QStringList sets;
    QVariantList params;
    for (const auto& [index, value] : changes) {
        if (!isPlainIdentifier(m_columns[index])) {
            setError(DbErrorKind::Sql, QStringLiteral("the column %1 cannot be updated").arg(m_columns[index]));
            return false;
        }
        // Names and values are gathered in the same order and the key is added last, to match the
        // placeholders. Changes to a and b give SET a = ?,b = ? WHERE key = ? with the values a,
        // b, key.
        sets << QStringLiteral("%1 = ?").arg(m_columns[index]);
        params << value;
    }
    const int keyIndex = GetFieldIndexByName(KeyColumn());
    // The key is taken from the row as read, not from the bound member, so the right row is found
    // even when the key member itself was changed.
    const QVariant key = keyIndex >= 0 ? cell(m_pos, keyIndex) : QVariant();
    if (key.isNull()) {
        setError(DbErrorKind::Sql, QStringLiteral("the row has no key"));
        return false;
    }
    params << key;
    QSqlQuery q(m_db->connection());
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(UpdatableTable(), sets.join(u','), KeyColumn());
    if (!execBound(q, sql, params, &m_error)) {
        m_errorCode = m_error.nativeCode;
        m_db->SetLastError(m_error);
        return false;
    }
    // SQLite counts each row the WHERE clause matches, even if its values stay the same, so 0
    // means that no row has this key any more.
    if (q.numRowsAffected() != 1) {
        setError(DbErrorKind::Other, QStringLiteral("the row %1 no longer exists").arg(key.toString()));
        return false;
    }
    // The row now reads as written.
    const std::size_t rowStart = static_cast<std::size_t>(m_pos) * static_cast<std::size_t>(m_columns.size());
    for (const auto& [index, value] : changes) {
        // Cells lie row after row: with 202 columns, column 5 of row 2 is cell 2 * 202 + 5 = 409.
        Cell& c = m_cells[rowStart + static_cast<std::size_t>(index)];
        c.kind = Cell::Edited;
        c.size = 0;
        // The size before the push is the index the new value gets. An index stays valid when
        // m_edited grows, where a pointer would not.
        c.offset = m_edited.size();
        m_edited.push_back(value);
    }
    // Loads the members from the new cells, so they hold the values in the form they were stored.
    DoFieldExchange();
    return true;
}

void CRecordsetExX::CancelUpdate() { moved(); }

void CRecordsetExX::setBindingError(const QString& text) {
    m_error = DbError::make(DbErrorKind::Sql, text);
    m_errorCode = AFX_SQL_ERROR_FIELD_NOT_FOUND;
}

int CRecordsetExX::GetFieldValue(const QString& name, QString& out) {
    // This test comes before the name lookup, which would otherwise turn a result without columns
    // into a missing column and give -1 instead of 0.
    if (m_columns.isEmpty()) return 0;
    return GetFieldValue(GetFieldIndexByName(name), out);
}

int CRecordsetExX::GetFieldValue(int index, QString& out) {
    if (m_columns.isEmpty()) return 0;
    if (index < 0 || index >= m_columns.size()) {
        setBindingError(QStringLiteral("the result has no such column"));
        return -1;
    }
    if (IsEOF() || IsBOF()) {
        m_error = DbError::make(DbErrorKind::Sql, QStringLiteral("no current row"));
        m_errorCode = 0;
        return -1;
    }
    // A null column counts as read: it gives an empty text and 1. The failing returns above leave
    // out unchanged.
    out = variantText(cell(m_pos, index));
    return 1;
}

// The first switch sizes the text and the second adds room for numbers. A precision of 50 gives
// 101 for SQL_WVARCHAR and 51 for SQL_VARCHAR; 10 gives 12 for SQL_INTEGER; 15 gives 18 for
// SQL_DOUBLE. The long types ignore the precision.
int CRecordsetExX::GetTextLen(int sqlType, int precision) {
    int len;
    switch (sqlType) {
        case SQL_LONGVARCHAR:
        case SQL_LONGVARBINARY:
            len = 1;
            break;
        case SQL_WLONGVARCHAR:
            len = 2;
            break;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
            len = 2 * precision + 1;
            break;
        default:
            len = precision + 1;
            break;
    }
    switch (sqlType) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
            len += 2;
            break;
        case SQL_INTEGER:
        case SQL_SMALLINT:
            len += 1;
            break;
        default:
            break;
    }
    return len;
}

// An exception from the run leaves the recordset not open, since Close has cleared m_open and the
// assignment after run is not reached.
HRESULT CRecordsetExX::OpenSafe(int openType, const QString& sql, const QVariantList& params) {
    try {
        return Open(openType, sql, params) ? S_OK : ZLTPRO_E_DB_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        return ZLTPRO_E_UNEXPECTED;
    }
}

HRESULT CRecordsetExX::MoveNextSafe() {
    // Moving past the last row is also S_OK, so a loop must test IsEOF to stop.
    MoveNext();
    return S_OK;
}

HRESULT CRecordsetExX::EditSafe() {
    try {
        // Standing before the first row of a result that has rows is not the end; Edit refuses
        // that case, which gives ZLTPRO_E_DB_EXCEPTION.
        if (IsEOF()) return ZLTPRO_E_EOF;
        return Edit() ? S_OK : ZLTPRO_E_DB_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        return ZLTPRO_E_UNEXPECTED;
    }
}

HRESULT CRecordsetExX::UpdateSafe() {
    try {
        if (IsEOF()) return ZLTPRO_E_EOF;
        return Update() ? S_OK : ZLTPRO_E_DB_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        return ZLTPRO_E_UNEXPECTED;
    }
}

HRESULT CRecordsetExX::GetFieldValueSafe(const QString& name, QString& out) {
    // A result without columns gives 0, which passes as S_OK with out unchanged; GetFieldText
    // treats the same case as a failure.
    return GetFieldValue(name, out) >= 0 ? S_OK : ZLTPRO_E_DB_EXCEPTION;
}

HRESULT CRecordsetExX::GetFieldValueSafe(int index, QString& out) {
    return GetFieldValue(index, out) >= 0 ? S_OK : ZLTPRO_E_DB_EXCEPTION;
}

HRESULT CRecordsetExX::GetFieldVariantSafe(const QString& name, QVariant& out) {
    return GetFieldVariantSafe(GetFieldIndexByName(name), out);
}

HRESULT CRecordsetExX::GetFieldVariantSafe(int index, QVariant& out) {
    // Both causes set AFX_SQL_ERROR_FIELD_NOT_FOUND here, while GetFieldValue sets code 0 when
    // there is just no current row.
    if (index < 0 || index >= m_columns.size() || IsEOF() || IsBOF()) {
        setBindingError(QStringLiteral("the result has no such column or no current row"));
        return ZLTPRO_E_DB_EXCEPTION;
    }
    out = cell(m_pos, index);
    return S_OK;
}

HRESULT CRecordsetExX::GetFieldText(int index, QString& out) {
    if (index < 0) {
        out.clear();
        return ZLTPRO_E_DB_EXCEPTION;
    }
    return GetFieldValue(index, out) > 0 ? S_OK : ZLTPRO_E_DB_EXCEPTION;
}

// ---------------------------------------------------------------------------------------------------------------

template <typename Record, std::size_t N, const std::array<RecordColumn<Record>, N>& (*Columns)()>
bool CqryRecordColumns<Record, N, Columns>::CheckBinding() {
    if (m_bound && ColumnsUnchanged()) return true;
    // Cleared before the search, so one that stops at a missing column is not taken as a found
    // binding by the next run.
    m_bound = false;
    const auto& columns = Columns();
    for (std::size_t i = 0; i < N; ++i) {
        // The lookup ignores case and position, so the statement may deliver the columns in any
        // order and with others among them.
        m_fieldIndex[i] = GetFieldIndexByName(QLatin1String(columns[i].name));
        if (m_fieldIndex[i] < 0) {
            setBindingError(QStringLiteral("the result has no column %1").arg(QLatin1String(columns[i].name)));
            return false;
        }
    }
    m_bound = true;
    return true;
}

template <typename Record, std::size_t N, const std::array<RecordColumn<Record>, N>& (*Columns)()>
void CqryRecordColumns<Record, N, Columns>::DoFieldExchange() {
    const auto& columns = Columns();
    Record& record = *this;
    // Cells are read as views, so a wide row loads without a QVariant for each of the usual kinds.
    // A null resets its member to the type's empty value, leaving nothing from the previous row.
    for (std::size_t i = 0; i < N; ++i) assignColumn(record, columns[i], boundCell(m_fieldIndex[i]));
}

template <typename Record, std::size_t N, const std::array<RecordColumn<Record>, N>& (*Columns)()>
std::vector<std::pair<int, QVariant>> CqryRecordColumns<Record, N, Columns>::ChangedFields() const {
    return changedColumns(record(), Columns(), m_fieldIndex, *this);
}

// The member definitions above are visible in this file alone, so each record type needs its
// instantiation here, after them, to match the extern declaration in the header.
template class CqryRecordColumns<TestInfoSIRecord, kTestInfoSIColumnCount, &testInfoSIColumns>;
template class CqryRecordColumns<TestInfoKDRecord, kTestInfoKDColumnCount, &testInfoKDColumns>;

// An inherited member cannot be named in the initializer list, so idSource is set in the body.
CqryTestInfoSI::CqryTestInfoSI(CDatabase* db) : CqryTestInfoSIColumns(db) { idSource = SOURCE_TEST_PROGRAM; }

QString ZltRS::GetDefaultConnect() const {
    return m_bHart ? QStringLiteral("ODBC;DSN=HartOpcServerDB") : QStringLiteral("ODBC;DSN=ModbusOpcServerDB");
}

bool CqlkpCountTestResultsSI::CheckBinding() {
    if (GetODBCFieldCount() >= 1) return true;
    setBindingError(QStringLiteral("the result has no column"));
    return false;
}

void CqlkpCountTestResultsSI::DoFieldExchange() {
    const QVariant v = boundValue(0);
    // SQL gives a null for a maximum or minimum over no rows, and the flag tells that apart from a
    // real 0.
    m_nlCountNull = v.isNull();
    m_nlCount = m_nlCountNull ? 0 : static_cast<qint32>(v.toLongLong());
}

bool CTableRecordSet::CheckBinding() {
    if (GetODBCFieldCount() >= 3) return true;
    setBindingError(QStringLiteral("a code table needs a language, a code and a text column"));
    return false;
}

void CTableRecordSet::DoFieldExchange() {
    // Columns are taken by position, so the statement must deliver them in this order; nulls
    // become 0 or an empty text.
    m_LangID = static_cast<qint32>(boundValue(0).toLongLong());
    m_Code = static_cast<qint32>(boundValue(1).toLongLong());
    m_Name = boundValue(2).toString();
}

int CDataItemTableRecordSet::FindItemValue(const QString& itemName, const QString& column, QString* out) {
    // Each move refills m_itemName, which is what the loop compares, with exact case. The search
    // moves the cursor: it ends on the matching row, or past the last row when there is none, and
    // drops a pending edit.
    for (MoveFirst(); !IsEOF(); MoveNext()) {
        if (m_itemName != itemName) continue;
        QString text;
        // The first matching row decides: an unknown column gives 0 without trying later rows.
        if (GetFieldValue(column, text) <= 0) return 0;
        if (out) *out = text;
        return 1;
    }
    return 0;
}

bool CDataItemTableRecordSet::CheckBinding() {
    if (GetODBCFieldCount() >= 4) return true;
    setBindingError(QStringLiteral("the item table needs ID, itemName, itemHARTName and itemFFName"));
    return false;
}

void CDataItemTableRecordSet::DoFieldExchange() {
    m_ID = static_cast<qint32>(boundValue(0).toLongLong());
    m_itemName = boundValue(1).toString();
    m_itemHARTName = boundValue(2).toString();
    m_itemFFName = boundValue(3).toString();
}

// The language starts as the application's and is replaced by the row's own value once a row is
// read.
CqlkpTestFluid::CqlkpTestFluid(CDatabase* db) : CRecordsetExX(db), m_idLanguage(IAppContext::instance().GetLangId()) {}

bool CqlkpTestFluid::CheckBinding() {
    if (GetODBCFieldCount() >= 3) return true;
    setBindingError(QStringLiteral("the test-fluid list needs three columns"));
    return false;
}

void CqlkpTestFluid::DoFieldExchange() {
    m_idLanguage = static_cast<qint32>(boundValue(0).toLongLong());
    m_idTestFluid = static_cast<qint32>(boundValue(1).toLongLong());
    m_txtFluidName = boundValue(2).toString();
}

bool CqlkpUncertaintyLimit::CheckBinding() {
    if (GetODBCFieldCount() >= 2) return true;
    setBindingError(QStringLiteral("the uncertainty-limit list needs two columns"));
    return false;
}

void CqlkpUncertaintyLimit::DoFieldExchange() {
    m_idUncertaintyLimit = static_cast<qint32>(boundValue(0).toLongLong());
    m_txtUncertaintyLimitVal = boundValue(1).toString();
}

bool CqlkpVersion::CheckBinding() {
    // Only the number of columns is checked, so a statement with five others would pass and fill
    // the members wrongly; their order is up to the statement.
    if (GetODBCFieldCount() >= 5) return true;
    setBindingError(QStringLiteral("the version rows need five columns"));
    return false;
}

void CqlkpVersion::DoFieldExchange() {
    m_DatabaseGUID = boundValue(0).toString();
    m_MajorVerNumber = static_cast<qint32>(boundValue(1).toLongLong());
    m_MinorVerNumber = static_cast<qint32>(boundValue(2).toLongLong());
    m_DatabaseVer = static_cast<qint32>(boundValue(3).toLongLong());
    m_Description = boundValue(4).toString();
}

}  // namespace zlt
