/*
 * Gives ADO-style access to an SQLite file through a connection, a recordset, typed parameters and
 * a command that carries them. A command turns its text or table name into SQL and its parameters
 * into bindable values. A recordset runs that SQL, or its own text, on SQLite's statement
 * directly, reads the current row column by column, and inserts rows through AddNew, SetFieldValue
 * and Update. Each raise stores an error report in its object and then throws CADOException, so
 * code after it does not run. SQLite counts a connection with unfinalized statements as in use, so
 * a recordset is closed before its database.
 */
#include "database/ADODatabase.h"

#include <sqlite3.h>

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cstdio>
#include <limits>

#include "database/TestInfoSIRecord.h"

namespace zlt {

namespace {

// The error a failed call reports: E_FAIL with the description, as ADO's provider errors have it.
constexpr HRESULT kProviderError = E_FAIL;

// Meaning and description go in through the several-argument form of arg, which fills its places
// in one pass, so a "%1" inside an SQLite message stays plain text. The code is padded to eight
// hex digits: E_FAIL shows as 80004005.
QString errorReport(const char* heading, HRESULT code, const QString& meaning, const QString& description) {
    return QStringLiteral("%1 Error\n\tCode = %2\n\tCode meaning = %3\n\tSource = %4\n\tDescription = %5\n")
        .arg(QLatin1String(heading))
        .arg(static_cast<quint32>(code), 8, 16, QLatin1Char('0'))
        .arg(meaning, QStringLiteral("SQLite"), description);
}

// The first matching part of the declared type decides, so the order of the tests matters:
// LONGTEXT also contains TEXT and has to be tested earlier to become adLongVarWChar. An empty
// declaration, as an expression column has, gives adVariant, and so does a type that no test
// matches.
int adoTypeOfDeclared(const QString& declared) {
    const QString t = declared.toUpper();
    if (t.isEmpty()) return adVariant;
    if (t.contains(QLatin1String("INT")) || t.contains(QLatin1String("COUNTER"))) return adInteger;
    if (t.contains(QLatin1String("DOUB")) || t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")))
        return adDouble;
    if (t.contains(QLatin1String("BIT")) || t.contains(QLatin1String("BOOL")) || t.contains(QLatin1String("YESNO")))
        return adBoolean;
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME"))) return adDate;
    if (t.contains(QLatin1String("MEMO")) || t.contains(QLatin1String("LONGTEXT"))) return adLongVarWChar;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")) || t.contains(QLatin1String("CLOB")))
        return adVarWChar;
    if (t.contains(QLatin1String("CURRENCY")) || t.contains(QLatin1String("MONEY"))) return adCurrency;
    return adVariant;
}

// Bytes for the fixed-size types, characters for text. VARCHAR(50) gives 50, and TEXT without
// brackets gives 255. Memo and variant columns have no fixed size and give 0.
long definedSizeOfDeclared(const QString& declared, int adoType) {
    switch (adoType) {
        case adInteger:
            return 4;
        case adDouble:
        case adDate:
        case adCurrency:
            return 8;
        case adBoolean:
            return 2;
        case adVarWChar: {
            const qsizetype open = declared.indexOf(u'(');
            const qsizetype close = declared.indexOf(u')');
            if (open > 0 && close > open) return declared.mid(open + 1, close - open - 1).trimmed().toLong();
            return 255;
        }
        default:
            return 0;
    }
}

// strftime-style date text for the specifiers the programs use.
QString formatDate(const QDateTime& dt, const QString& format) {
    const QString f = format.isEmpty() ? QStringLiteral("%Y-%m-%d %H:%M:%S") : format;
    QString out;
    for (qsizetype i = 0; i < f.size(); ++i) {
        // A "%" at the very end has no specifier after it and is copied as it stands.
        if (f[i] != u'%' || i + 1 >= f.size()) {
            out += f[i];
            continue;
        }
        const QChar c = f[++i];
        switch (c.unicode()) {
            case 'Y':
                out += QString::number(dt.date().year()).rightJustified(4, u'0');
                break;
            case 'y':
                out += QString::number(dt.date().year() % 100).rightJustified(2, u'0');
                break;
            case 'm':
                out += QString::number(dt.date().month()).rightJustified(2, u'0');
                break;
            case 'd':
                out += QString::number(dt.date().day()).rightJustified(2, u'0');
                break;
            case 'H':
                out += QString::number(dt.time().hour()).rightJustified(2, u'0');
                break;
            case 'M':
                out += QString::number(dt.time().minute()).rightJustified(2, u'0');
                break;
            case 'S':
                out += QString::number(dt.time().second()).rightJustified(2, u'0');
                break;
            case '%':
                out += u'%';
                break;
            // An unknown specifier keeps its percent sign, so "%j" comes out as "%j".
            default:
                out += u'%';
                out += c;
                break;
        }
    }
    return out;
}

// With 20 digits a double shows its binary value and not the short form: 0.1 becomes
// 0.10000000000000000555. Trailing zeros are dropped by %g, so 2.5 stays 2.5.
QString generalNumber(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return QString::fromLatin1(buf);
}

// The errors a value conversion reports, as the automation type conversions have them.
constexpr HRESULT kTypeMismatch = hr(0x80020005);
constexpr HRESULT kOverflow = hr(0x8002000A);

// E_FAIL has no entry and takes the default text. The database and recordset errors do not come
// through here; they pass SQLite's own message as the meaning.
QString codeMeaning(HRESULT code) {
    switch (static_cast<quint32>(code)) {
        case 0x80020005u:
            return QStringLiteral("Type mismatch.");
        case 0x8002000Au:
            return QStringLiteral("Out of present range.");
        case 0x80004001u:
            return QStringLiteral("Not implemented");
        case 0x80070057u:
            return QStringLiteral("The parameter is incorrect.");
        default:
            return QStringLiteral("Unspecified error");
    }
}

bool isIntegerType(int type) {
    return type == adSmallInt || type == adInteger || type == adTinyInt || type == adUnsignedTinyInt ||
           type == adBigInt;
}
bool isRealType(int type) {
    return type == adSingle || type == adDouble || type == adCurrency || type == adDecimal || type == adNumeric;
}
bool isDateType(int type) { return type == adDate || type == adDBDate || type == adDBTimeStamp; }
bool isTextType(int type) {
    return type == adBSTR || type == adChar || type == adWChar || type == adVarChar || type == adLongVarChar ||
           type == adVarWChar || type == adLongVarWChar;
}
// Bool is not counted as integral; convertForType handles it in a branch of its own.
bool isIntegral(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return true;
        default:
            return false;
    }
}

// A value converted to a parameter's data type; false with *code set when it cannot be, or does not fit.
bool convertForType(int type, const QVariant& in, QVariant* out, HRESULT* code) {
    // Null fits every type and is passed on as an invalid QVariant, which the GetValue forms later
    // read as 0, empty text or an invalid date.
    if (in.isNull() || !in.isValid()) {
        *out = QVariant();
        return true;
    }
    if (isIntegerType(type)) {
        qlonglong n = 0;
        bool ok = true;
        if (isIntegral(in)) {
            n = in.toLongLong();
        } else if (in.typeId() == QMetaType::Bool) {
            n = in.toBool() ? 1 : 0;
        } else if (in.typeId() == QMetaType::Double || in.typeId() == QMetaType::Float) {
            const double d = in.toDouble();
            // A real passes only when dropping its fraction changes nothing: 3.0 becomes 3, while
            // 3.5 is a type mismatch.
            ok = d == static_cast<double>(static_cast<qlonglong>(d));
            n = static_cast<qlonglong>(d);
        } else if (in.typeId() == QMetaType::QString) {
            // Blanks around the number are accepted. Text that is no whole number, or is too large
            // for 64 bits, is reported as a mismatch and not as an overflow.
            n = in.toString().trimmed().toLongLong(&ok);
        } else {
            ok = false;
        }
        if (!ok) {
            *code = kTypeMismatch;
            return false;
        }
        // The full 64-bit range stays in force for adBigInt, and the narrower types replace it.
        // For adSmallInt, 40000 lies above 32767 and gives kOverflow.
        qlonglong lo = std::numeric_limits<qlonglong>::min(), hi = std::numeric_limits<qlonglong>::max();
        if (type == adSmallInt) lo = -32768, hi = 32767;
        if (type == adInteger)
            lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
        if (type == adTinyInt) lo = -128, hi = 127;
        if (type == adUnsignedTinyInt) lo = 0, hi = 255;
        if (n < lo || n > hi) {
            *code = kOverflow;
            return false;
        }
        *out = n;
        return true;
    }
    if (isRealType(type)) {
        bool ok = in.typeId() != QMetaType::QDateTime;
        const double d = ok ? in.toDouble(&ok) : 0.0;
        if (!ok) {
            *code = kTypeMismatch;
            return false;
        }
        *out = d;
        return true;
    }
    if (type == adBoolean) {
        if (in.typeId() == QMetaType::Bool || isIntegral(in) || in.typeId() == QMetaType::Double) {
            *out = in.toBool();
            return true;
        }
        // Text is compared without case against a fixed set of spellings, so "T" and " true " are
        // true and "yes" is a mismatch. The "-1" is the automation form of true.
        const QString t = in.toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("t") || t == QLatin1String("1") ||
            t == QLatin1String("-1")) {
            *out = true;
            return true;
        }
        if (t == QLatin1String("false") || t == QLatin1String("f") || t == QLatin1String("0")) {
            *out = false;
            return true;
        }
        *code = kTypeMismatch;
        return false;
    }
    if (isDateType(type)) {
        // Only a date or text in the database's date form can become a date. A number gives an
        // invalid QDateTime here and so ends as a mismatch.
        const QDateTime dt = in.typeId() == QMetaType::QDateTime ? in.toDateTime()
                             : in.typeId() == QMetaType::QString ? dateFromDbText(in.toString().trimmed())
                                                                 : QDateTime();
        if (!dt.isValid()) {
            *code = kTypeMismatch;
            return false;
        }
        *out = dt;
        return true;
    }
    // Any non-null value can become text, so this branch has no failure. The length is not
    // compared with the parameter's size.
    if (isTextType(type)) {
        if (in.typeId() == QMetaType::QDateTime) {
            *out = dateToDbText(in.toDateTime());
        } else if (in.typeId() == QMetaType::Double) {
            *out = generalNumber(in.toDouble(), 20);
        } else {
            *out = in.toString();
        }
        return true;
    }
    *out = in;
    return true;
}

// The driver hands out its handle inside a QVariant. The type name is checked first because the
// cast below is only valid when the variant really holds an sqlite3*; another driver, or no
// driver, gives null, which prepare reports as a connection that is not open.
sqlite3* sqliteHandleOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// A value into a statement; a date goes in the file's date text, as the rest of the system stores it.
void bindAdoValue(sqlite3_stmt* stmt, int index, const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime && !value.isNull())
        bindValue(stmt, index, dateToDbText(value.toDateTime()));
    else
        bindValue(stmt, index, value);
}

// Whether a connect string asks for a read-only connection ("Mode=Read").
bool asksReadOnly(const QString& connect) {
    // Parts without a key before "=" are skipped, and key and value are compared whole and without
    // case, so "mode=read" matches while "Mode=ReadWrite" does not.
    for (const QString& part : connect.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq <= 0 || part.left(eq).trimmed().compare(QLatin1String("Mode"), Qt::CaseInsensitive) != 0) continue;
        QString value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\'')))
            value = value.mid(1, value.size() - 2);
        if (value.compare(QLatin1String("Read"), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

CADODatabase::CADODatabase() = default;

CADODatabase::~CADODatabase() { Close(); }

// An empty connect string opens the last one again. The second and third arguments are ignored. A
// new string is remembered even when the open fails.
bool CADODatabase::Open(const QString& connect, const QString&, const QString&) {
    Close();
    if (!connect.isEmpty()) m_connect = connect;
    // A file opened only to be read gets nothing written beside it: it may be a copy on read-only media.
    if (m_db.OpenEx(m_connect, asksReadOnly(m_connect) ? CDatabase::openNoSideFiles : 0u)) return true;
    // A failed open returns false, where Execute and the transaction calls throw; the stored
    // report has the same form as the one raise makes.
    const DbError e = m_db.GetLastError();
    m_lastErrorDescription = describeDbError(e);
    m_lastErrorCode = kProviderError;
    m_lastErrorText = QStringLiteral("Connection String = %1\n%2")
                          .arg(m_connect, errorReport("CADODataBase", kProviderError, e.text, m_lastErrorDescription));
    return false;
}

void CADODatabase::Close() { m_db.Close(); }

void CADODatabase::raise(const DbError& e) {
    m_lastErrorDescription = describeDbError(e);
    m_lastErrorCode = kProviderError;
    m_lastErrorText = QStringLiteral("Connection String = %1\n%2")
                          .arg(m_connect, errorReport("CADODataBase", kProviderError, e.text, m_lastErrorDescription));
    throw CADOException(kProviderError, m_lastErrorDescription);
}

// Either returns true or throws. The affected-row count is set only after success, so a failed
// statement leaves the count of the one before.
bool CADODatabase::Execute(const QString& sql, const QVariantList& params) {
    QSqlQuery q(m_db.connection());
    DbError err;
    if (!execBound(q, sql, params, &err)) raise(err);
    m_recordsAffected = q.numRowsAffected();
    return true;
}

void CADODatabase::BeginTransaction() {
    DbError err;
    if (!m_db.BeginTrans(&err)) raise(err);
}

void CADODatabase::CommitTransaction() {
    DbError err;
    if (!m_db.CommitTrans(&err)) raise(err);
}

// Unlike begin and commit, a rollback reports nothing to the caller and does not throw from here,
// which suits its use in an error path.
void CADODatabase::RollbackTransaction() { m_db.Rollback(); }

// ---------------------------------------------------------------------------------------------------------------

CADORecordset::CADORecordset(CADODatabase* db) : m_db(db) {}

CADORecordset::~CADORecordset() { Close(); }

// The report quotes m_query, the source last opened. When the INSERT of Update fails, that is the
// table name or its SELECT, not the INSERT text.
void CADORecordset::raise(const DbError& e) {
    const QString description = describeDbError(e);
    m_lastErrorText = QStringLiteral("Query = %1\n%2")
                          .arg(m_query, errorReport("CADORecordset", kProviderError, e.text, description));
    throw CADOException(kProviderError, description);
}

// The earlier result is closed first, so it is gone even when this call returns false. An empty
// source runs the last query again. A missing connection, a bad table name or an unknown mode
// gives false, while an SQL error throws.
bool CADORecordset::Open(const QString& source, int mode) {
    closeResult();
    if (!source.isEmpty()) m_query = source.trimmed();
    if (!m_db || !m_db->IsOpen()) return false;
    const bool statement =
        m_query.left(7).compare(QLatin1String("select "), Qt::CaseInsensitive) == 0 && mode == openUnknown;
    QString sql;
    if (statement || mode == openQuery || mode == openUnknown) {
        sql = m_query;
    } else if (mode == openTable) {
        // The name is placed inside the SQL text, where it cannot be a bound value, so only a
        // plain identifier is let through. A filled m_table is also what allows AddNew later.
        if (!isPlainIdentifier(m_query)) return false;
        m_table = m_query;
        sql = QStringLiteral("SELECT * FROM \"%1\"").arg(m_table);
    } else {
        return false;
    }
    return openStatement(sql, {});
}

// Returns a statement the caller must store and finalize: openStatement keeps it in m_prepared,
// Update in m_inserts. The persistent flag tells SQLite that the statement will be kept for a long
// time.
sqlite3_stmt* CADORecordset::prepare(const QString& sql) {
    sqlite3* handle = sqliteHandleOf(m_db->database().connection());
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = handle ? sqlite3_prepare_v3(handle, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                               &stmt, nullptr)
                          : SQLITE_MISUSE;
    // SQLite answers OK with a null statement for blank text or a lone comment, so both conditions
    // are needed. Finalizing a null statement does nothing.
    if (rc == SQLITE_OK && stmt) return stmt;
    sqlite3_finalize(stmt);
    raise(DbError::make(DbErrorKind::Sql, handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                                 : QStringLiteral("the connection is not open")));
}

// Expects m_db to be set and the old result closed, as Open and Execute see to. It finds or
// prepares the statement, binds the values, and takes the first step at once, so the recordset
// stands on its first row, or at the end, when it returns.
bool CADORecordset::openStatement(const QString& sql, const QVariantList& params) {
    if (!m_db->database().connection().isOpen()) {
        m_table.clear();
        return false;
    }
    // The recordset reads SQLite's statement itself, a value at a time, and keeps every statement it ran prepared
    // until it is closed: a caller that runs one query per row (a presence check) pays for its preparation once.
    sqlite3_stmt*& stmt = m_prepared[sql];
    if (!stmt) {
        sqlite3_stmt* prepared = nullptr;
        try {
            prepared = prepare(sql);
        } catch (...) {
            // The lookup above has already put an empty slot into m_prepared for this SQL; it is
            // removed again so that the map holds only real statements.
            m_prepared.remove(sql);
            m_table.clear();
            clearFields();
            throw;
        }
        stmt = prepared;
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first. Clearing then turns the values of the last run into NULL, which matters when
    // fewer parameters are passed this time.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (int i = 0; i < params.size(); ++i) bindAdoValue(stmt, i, params[i]);
    bool row = false;
    DbError err;
    if (!stepStatement(stmt, &row, &err)) {
        m_table.clear();
        clearFields();
        raise(err);
    }
    // The recordset takes over the statement only after a successful step. After a failure m_stmt
    // stays null and m_open false, as closeResult left them.
    m_stmt = stmt;
    m_params = params;
    // The column count is compared as well because SQLite prepares a statement anew after a schema
    // change, and a "SELECT *" can then return more columns than were described.
    const int columns = sqlite3_column_count(stmt);
    // A statement run again has the fields it had: they are described once.
    if (stmt != m_fieldsOf || columns != m_fieldNames.size()) clearFields();
    m_fieldsOf = stmt;
    // The loop starts at the number of fields already known: 0 after clearFields, or the full
    // count when the description is still good, in which case nothing is added.
    for (int i = int(m_fieldNames.size()); i < columns; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(stmt, i));
        m_fieldNames << name;
        // The first of several columns with the same name keeps the name. With two columns called
        // ID at 0 and 3, "ID" finds 0, and the other can be reached only by index.
        if (!m_fieldIndex.contains(name.toLower())) m_fieldIndex.insert(name.toLower(), i);
        if (!m_fieldIndexExact.contains(name)) m_fieldIndexExact.insert(name, i);
        // The declared type of a table column; an expression has none.
        const char* declared = sqlite3_column_decltype(stmt, i);
        const QString decl = declared ? QString::fromUtf8(declared) : QString();
        const int type = adoTypeOfDeclared(decl);
        m_fieldTypes.push_back(type);
        m_definedSizes.push_back(definedSizeOfDeclared(decl, type));
    }
    m_open = true;
    // An empty result is open and at its end at once.
    m_eof = !row;
    m_atFirst = true;
    return true;
}

// The command's SQL is built after the old result is closed, and an unusable command throws from
// statement(). For a table command m_table is filled, so the result accepts AddNew like one opened
// with openTable.
bool CADORecordset::Execute(CADOCommand* command) {
    closeResult();
    if (!command || !m_db || !m_db->IsOpen()) return false;
    const QString sql = command->statement();
    m_query = command->GetType() == adCmdTable ? command->GetText().trimmed() : sql;
    if (command->GetType() == adCmdTable) m_table = m_query;
    return openStatement(sql, command->boundValues());
}

// Names, both indexes, types and sizes are parallel descriptions of one statement's columns and
// have to be emptied together; a null m_fieldsOf makes the next openStatement describe them again.
void CADORecordset::clearFields() {
    m_fieldsOf = nullptr;
    m_fieldNames.clear();
    m_fieldIndex.clear();
    m_fieldIndexExact.clear();
    m_fieldTypes.clear();
    m_definedSizes.clear();
}

// m_stmt is one of the statements in m_prepared, so closeResult has to reset and drop it before
// the loop finalizes them all. The connection must still be open at this point.
void CADORecordset::Close() {
    closeResult();
    clearFields();
    for (sqlite3_stmt* stmt : std::as_const(m_prepared)) sqlite3_finalize(stmt);
    m_prepared.clear();
}

void CADORecordset::closeResult() {
    // A row begun with AddNew and not yet written by Update is lost here.
    if (m_open && m_editState != dbEditNone) CancelUpdate();
    // Insert statements are kept under a key that tells only which fields are set, not the table.
    // They have to go with the result, or a later table with as many columns would get the inserts
    // of this one.
    for (sqlite3_stmt* stmt : std::as_const(m_inserts)) sqlite3_finalize(stmt);
    m_inserts.clear();
    // The statement is reset, so that it holds no read lock, and stays prepared for its next run.
    if (m_stmt) sqlite3_reset(m_stmt);
    m_stmt = nullptr;
    m_params.clear();
    m_open = false;
    m_eof = true;
    m_table.clear();
    m_pending.clear();
}

// Returns 0 when closed and -1 when the count query fails. The cursor does not move. A table is
// counted by name; a query is wrapped as a subquery and needs the values it was opened with, which
// is why m_params is kept.
long CADORecordset::GetRecordCount() {
    if (!m_open) return 0;
    // The count of a live forward cursor is not known: count with a separate query.
    QSqlQuery q(m_db->database().connection());
    DbError err;
    const QString sql = m_table.isEmpty() ? QStringLiteral("SELECT count(*) FROM (%1)").arg(m_query)
                                          : QStringLiteral("SELECT count(*) FROM \"%1\"").arg(m_table);
    if (!execBound(q, sql, m_table.isEmpty() ? m_params : QVariantList(), &err) || !q.next()) return -1;
    return static_cast<long>(q.value(0).toLongLong());
}

// Steps the statement once: true on a row, false at the end, and an exception on an error.
bool CADORecordset::fetch() {
    if (!m_stmt) return false;
    bool row = false;
    DbError err;
    if (!stepStatement(m_stmt, &row, &err)) raise(err);
    return row;
}

void CADORecordset::MoveFirst() {
    // On the first row there is nothing to do. An empty result is at its first position and at its
    // end together, and it is run again, so rows added since then are found.
    if (!m_open || (m_atFirst && !m_eof)) return;
    // Back to the start with the same values bound.
    sqlite3_reset(m_stmt);
    m_eof = !fetch();
    m_atFirst = true;
}

void CADORecordset::MoveNext() {
    if (!m_open || m_eof) return;
    m_atFirst = false;
    // The end is assumed before the step, so that if fetch throws, the recordset counts as being
    // at its end and fieldValue refuses to read a row that is not there. The check of m_eof above
    // also matters: a further step after the end would start the statement over.
    m_eof = true;
    m_eof = !fetch();
}

// Returns -1 for an unknown name, which fieldValue and SetFieldValue turn into an exception.
int CADORecordset::fieldIndex(const QString& name) const {
    // Names usually come spelled as the table spells them; other spellings find their field without case.
    const auto exact = m_fieldIndexExact.constFind(name);
    if (exact != m_fieldIndexExact.constEnd()) return exact.value();
    return m_fieldIndex.value(name.toLower(), -1);
}

int CADORecordset::declaredType(int index) const {
    return index >= 0 && index < static_cast<int>(m_fieldTypes.size()) ? m_fieldTypes[static_cast<std::size_t>(index)]
                                                                       : adEmpty;
}

// The typed GetFieldValue forms, IsFieldNull and IsFieldEmpty read through this check, so a closed
// recordset, a position past the end and the -1 of an unknown name all throw the same error.
QVariant CADORecordset::fieldValue(int index) {
    if (!m_open || m_eof || index < 0 || index >= m_fieldNames.size())
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("Item cannot be found in the collection")));
    return columnValue(m_stmt, index);
}

// Works without a current row too, because the field description outlives the result; the actual
// size then stays at its default.
bool CADORecordset::GetFieldInfo(int index, CADOFieldInfo* info) {
    if (!info || index < 0 || index >= m_fieldNames.size()) return false;
    *info = CADOFieldInfo{};
    const QString name = m_fieldNames[index].left(29);
    // toWCharArray writes no terminator, so it is added on the next line; at most 29 characters
    // and the terminator are written.
    name.toWCharArray(info->m_strName);
    info->m_strName[name.size()] = 0;
    info->m_nType = static_cast<short>(declaredType(index));
    info->m_lDefinedSize = m_definedSizes[static_cast<std::size_t>(index)];
    if (!m_eof) {
        const QVariant v = columnValue(m_stmt, index);
        // The actual size is the text length for adVarWChar, 0 for null, and the defined size for
        // other types: "abc" in a VARCHAR(50) gives 3, an integer gives 4.
        info->m_lSize =
            v.isNull() ? 0 : (declaredType(index) == adVarWChar ? v.toString().size() : info->m_lDefinedSize);
    }
    info->m_nOrdinalPosition = static_cast<short>(index);
    return true;
}

bool CADORecordset::GetFieldInfo(const QString& name, CADOFieldInfo* info) {
    return GetFieldInfo(fieldIndex(name), info);
}

bool CADORecordset::GetFieldValue(int index, QVariant& value) {
    value = fieldValue(index);
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, QVariant& value) {
    return GetFieldValue(fieldIndex(name), value);
}

// Null reads as 0.0, and so does text that is no number; a caller that must tell them apart asks
// IsFieldNull first.
bool CADORecordset::GetFieldValue(int index, double& value) {
    const QVariant v = fieldValue(index);
    value = v.isNull() ? 0.0 : v.toDouble();
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, double& value) { return GetFieldValue(fieldIndex(name), value); }

bool CADORecordset::GetFieldValue(int index, long& value) {
    const QVariant v = fieldValue(index);
    // Going through 32 bits gives the same result where long has 64 bits: a stored 4294967295
    // reads as -1.
    value = v.isNull() ? 0 : static_cast<long>(static_cast<std::int32_t>(v.toLongLong()));
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, long& value) { return GetFieldValue(fieldIndex(name), value); }

bool CADORecordset::GetFieldValue(int index, unsigned long& value) {
    const QVariant v = fieldValue(index);
    // The unsigned counterpart: a stored -1 reads as 4294967295 on every platform.
    value = v.isNull() ? 0 : static_cast<unsigned long>(static_cast<std::uint32_t>(v.toLongLong()));
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, unsigned long& value) {
    return GetFieldValue(fieldIndex(name), value);
}

bool CADORecordset::GetFieldValue(int index, int& value) {
    const QVariant v = fieldValue(index);
    value = v.isNull() ? 0 : static_cast<int>(v.toLongLong());
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, int& value) { return GetFieldValue(fieldIndex(name), value); }

// The declared type is looked at before the stored one, since SQLite keeps flags as numbers and
// dates as text. Null gives empty text and true; a value with no text form, such as a blob, gives
// empty text and false.
bool CADORecordset::GetFieldValue(int index, QString& value, const QString& dateFormat) {
    const QVariant v = fieldValue(index);
    value.clear();
    if (v.isNull()) return true;
    switch (declaredType(index)) {
        case adBoolean:
            value = v.toLongLong() != 0 ? QStringLiteral("T") : QStringLiteral("F");
            return true;
        case adDate: {
            const QDateTime dt = dateFromDbText(v.toString());
            // Text that cannot be read as a date is shown as it is stored, so the user still sees
            // the content.
            value = dt.isValid() ? formatDate(dt, dateFormat) : v.toString();
            return true;
        }
        default:
            break;
    }
    switch (v.typeId()) {
        case QMetaType::Double:
            value = generalNumber(v.toDouble(), 20);
            return true;
        case QMetaType::Float:
            value = generalNumber(v.toDouble(), 10);
            return true;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            value = QString::number(v.toLongLong());
            return true;
        case QMetaType::QString:
            value = v.toString();
            return true;
        default:
            return false;
    }
}
bool CADORecordset::GetFieldValue(const QString& name, QString& value, const QString& dateFormat) {
    return GetFieldValue(fieldIndex(name), value, dateFormat);
}

bool CADORecordset::GetFieldValue(int index, QDateTime& value) {
    const QVariant v = fieldValue(index);
    if (v.isNull()) {
        value = QDateTime();
        return true;
    }
    const QDateTime dt = dateFromDbText(v.toString());
    // Stored text that is no date leaves the caller's value as it was, and the call still returns
    // true. Null, by contrast, sets an invalid date.
    if (dt.isValid()) value = dt;
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, QDateTime& value) {
    return GetFieldValue(fieldIndex(name), value);
}

bool CADORecordset::GetFieldValue(int index, bool& value) {
    const QVariant v = fieldValue(index);
    // Any nonzero number is true, so both 1 and -1 are accepted; null is false.
    value = !v.isNull() && v.toLongLong() != 0;
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, bool& value) { return GetFieldValue(fieldIndex(name), value); }

// m_kind decides which member is valid. Text is decoded from UTF-8 here, not when the field is
// read, so a value that is only copied onward skips that work.
QVariant CADOFieldValue::toVariant() const {
    switch (m_kind) {
        case Kind::Integer:
            return QVariant(m_integer);
        case Kind::Real:
            return QVariant(m_real);
        case Kind::Text:
            return QVariant(QString::fromUtf8(m_bytes));
        case Kind::Blob:
            return QVariant(m_bytes);
        case Kind::Null:
            break;
    }
    return {};
}

// Reads the value as SQLite holds it, without regard to the declared type, for handing it to the
// SetFieldValue overload that moves it. Only the member for the kind is filled; an Integer or Real
// may leave old bytes in m_bytes.
bool CADORecordset::GetFieldValue(int index, CADOFieldValue& value) {
    if (!m_open || m_eof || index < 0 || index >= m_fieldNames.size())
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("Item cannot be found in the collection")));
    switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_INTEGER:
            value.m_kind = CADOFieldValue::Kind::Integer;
            value.m_integer = sqlite3_column_int64(m_stmt, index);
            break;
        case SQLITE_FLOAT:
            value.m_kind = CADOFieldValue::Kind::Real;
            value.m_real = sqlite3_column_double(m_stmt, index);
            break;
        case SQLITE_TEXT:
            value.m_kind = CADOFieldValue::Kind::Text;
            // SQLite's pointer is valid only until the statement is stepped or reset, so the bytes
            // are copied, with their length, which keeps embedded zeros.
            value.m_bytes = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index)),
                                       sqlite3_column_bytes(m_stmt, index));
            break;
        case SQLITE_BLOB:
            value.m_kind = CADOFieldValue::Kind::Blob;
            value.m_bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, index)),
                                       sqlite3_column_bytes(m_stmt, index));
            break;
        default:
            value.m_kind = CADOFieldValue::Kind::Null;
            value.m_bytes.clear();
            break;
    }
    return true;
}

void CADORecordset::bindStored(sqlite3_stmt* stmt, int index, const CADOFieldValue& value) {
    // Indexes count from 0 in this class, while SQLite numbers its parameters from 1.
    const int i = index + 1;
    switch (value.m_kind) {
        case CADOFieldValue::Kind::Integer:
            sqlite3_bind_int64(stmt, i, value.m_integer);
            break;
        case CADOFieldValue::Kind::Real:
            sqlite3_bind_double(stmt, i, value.m_real);
            break;
        case CADOFieldValue::Kind::Text:
            // SQLITE_STATIC makes SQLite use these bytes in place. They must stay alive and
            // unchanged until the bindings are cleared, which Update ensures by keeping the row
            // until then.
            sqlite3_bind_text(stmt, i, value.m_bytes.constData(), int(value.m_bytes.size()), SQLITE_STATIC);
            break;
        case CADOFieldValue::Kind::Blob:
            sqlite3_bind_blob(stmt, i, value.m_bytes.constData(), int(value.m_bytes.size()), SQLITE_STATIC);
            break;
        case CADOFieldValue::Kind::Null:
            sqlite3_bind_null(stmt, i);
            break;
    }
}

bool CADORecordset::IsFieldNull(int index) { return fieldValue(index).isNull(); }
bool CADORecordset::IsFieldNull(const QString& name) { return IsFieldNull(fieldIndex(name)); }
bool CADORecordset::IsFieldEmpty(int index) {
    const QVariant v = fieldValue(index);
    return v.isNull() || !v.isValid();
}
bool CADORecordset::IsFieldEmpty(const QString& name) { return IsFieldEmpty(fieldIndex(name)); }

// Only a result opened on a table can take new rows. An earlier row not yet written is dropped,
// and a refused call leaves no edit in progress.
bool CADORecordset::AddNew() {
    m_editState = dbEditNone;
    if (!m_open || m_table.isEmpty()) return false;
    m_pending.clear();
    // One slot for each column, at the same index as the field names and none of them set.
    m_pending.resize(std::size_t(m_fieldNames.size()));
    m_editState = dbEditNew;
    return true;
}

// Returns false without a preceding successful AddNew, and throws for an unknown field. Setting a
// field twice keeps the last value; asStored tells Update which of the two value members to bind.
bool CADORecordset::SetFieldValue(const QString& name, const QVariant& value) {
    if (m_editState == dbEditNone) return false;
    const int index = fieldIndex(name);
    if (index < 0)
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("The table %1 has no field %2").arg(m_table, name)));
    PendingField& field = m_pending[std::size_t(index)];
    field.value = value;
    field.set = true;
    field.asStored = false;
    return true;
}

bool CADORecordset::SetFieldValue(int index, const QVariant& value) {
    if (m_editState == dbEditNone) return false;
    if (index < 0 || index >= m_fieldNames.size())
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("Item cannot be found in the collection")));
    PendingField& field = m_pending[std::size_t(index)];
    field.value = value;
    field.set = true;
    field.asStored = false;
    return true;
}

// Takes over the bytes of the value instead of copying them, which saves a copy of long texts and
// blobs. The caller's object should not be read afterwards.
bool CADORecordset::SetFieldValue(int index, CADOFieldValue&& value) {
    if (m_editState == dbEditNone) return false;
    if (index < 0 || index >= m_fieldNames.size())
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("Item cannot be found in the collection")));
    PendingField& field = m_pending[std::size_t(index)];
    field.stored = std::move(value);
    field.set = true;
    field.asStored = true;
    return true;
}

// Empty text is stored as NULL, not as an empty string.
bool CADORecordset::SetFieldText(const QString& name, const QString& value) {
    return SetFieldValue(name, value.isEmpty() ? QVariant() : QVariant(value));
}

// Names the column in the INSERT with NULL, which differs from not setting it: a field left unset
// is omitted, and the column's default applies.
bool CADORecordset::SetFieldEmpty(const QString& name) { return SetFieldValue(name, QVariant()); }

// Without an edit in progress there is nothing to write and the call succeeds. The edit ends
// before the INSERT runs, so after an exception the row has to be built again from AddNew.
bool CADORecordset::Update() {
    if (m_editState == dbEditNone) return true;
    // The row's values stay here until the statement has run: stored texts are bound without a copy.
    std::vector<PendingField> row;
    row.swap(m_pending);
    m_editState = dbEditNone;
    // Rows that set the same fields share one prepared statement.
    QByteArray key(static_cast<qsizetype>(row.size()), '0');
    // The key has one character for each column. With four columns of which 0 and 2 are set it is
    // "1010", and the statement names those two columns with two question marks.
    for (std::size_t i = 0; i < row.size(); ++i)
        if (row[i].set) key[static_cast<qsizetype>(i)] = '1';
    sqlite3_stmt* insert = m_inserts.value(key);
    if (!insert) {
        QStringList names;
        for (qsizetype i = 0; i < key.size(); ++i)
            if (key[i] == '1') names << QStringLiteral("\"%1\"").arg(m_fieldNames[int(i)]);
        // A row with no field set needs the DEFAULT VALUES form, because SQL has no INSERT with
        // empty lists.
        const QString sql = names.isEmpty() ? QStringLiteral("INSERT INTO \"%1\" DEFAULT VALUES").arg(m_table)
                                            : QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                                                  .arg(m_table, names.join(u','),
                                                       QStringList(names.size(), QStringLiteral("?")).join(u','));
        insert = prepare(sql);
        m_inserts.insert(key, insert);
    }
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    int bound = 0;
    // Fields are bound in ascending column order, the order in which the names were listed from
    // the key, so each value meets its own question mark.
    for (const PendingField& field : row) {
        if (!field.set) continue;
        if (field.asStored)
            bindStored(insert, bound++, field.stored);
        else
            bindAdoValue(insert, bound++, field.value);
    }
    bool stepped = false;
    DbError err;
    const bool ok = stepStatement(insert, &stepped, &err);
    // The reset comes before the error is raised, so a failed insert holds no lock and its
    // statement can be used again. Clearing the bindings drops the pointers into row before row is
    // destroyed. The error text is already in err.
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (!ok) raise(err);
    return true;
}

void CADORecordset::CancelUpdate() {
    m_pending.clear();
    m_editState = dbEditNone;
}

// ---------------------------------------------------------------------------------------------------------------

CADOParameter::CADOParameter(int dataType, long size, int direction, const QString& name)
    : m_data(std::make_shared<Data>()) {
    m_data->type = dataType;
    m_data->size = size;
    m_data->direction = direction;
    m_data->name = name;
}

// The code and report are kept in the parameter's shared data before the exception leaves.
void CADOParameter::raise(HRESULT code, const QString& description) {
    m_data->lastErrorCode = code;
    m_data->lastErrorText = errorReport("CADOParameter", code, codeMeaning(code), description);
    throw CADOException(code, description);
}

// The conversion runs before anything is changed, so a value that does not fit throws and leaves
// the old value and size in place.
bool CADOParameter::store(const QVariant& value, long sizeWhenUnset) {
    QVariant converted;
    HRESULT code = S_OK;
    if (!convertForType(m_data->type, value, &converted, &code))
        raise(code, QStringLiteral("The value %1 does not fit the parameter %2 (type %3)")
                        .arg(value.toString(), m_data->name)
                        .arg(m_data->type));
    // Only an unset size is filled in: after "abc" the size is 3 and stays 3 for a longer text. A
    // given size is kept, and values are not cut to it.
    if (m_data->size == 0) m_data->size = sizeWhenUnset;
    m_data->value = converted;
    return true;
}

bool CADOParameter::SetValue(int value) { return store(value, 4); }
bool CADOParameter::SetValue(long value) { return store(static_cast<qlonglong>(value), 4); }
bool CADOParameter::SetValue(double value) { return store(value, 8); }
// Empty text becomes null. Its length of 0 leaves an unset size unset, so the next text that is
// not empty provides it.
bool CADOParameter::SetValue(const QString& value) {
    return store(value.isEmpty() ? QVariant() : QVariant(value), static_cast<long>(value.size()));
}
bool CADOParameter::SetValue(const QDateTime& value) {
    return store(value.isValid() ? QVariant(value) : QVariant(), 8);
}
// The size of a bare variant is not worked out, and 0 leaves it as it is.
bool CADOParameter::SetValue(const QVariant& value) { return store(value, 0); }

// The stored value is converted again to 32 bits, so 5000000000 in an adBigInt parameter throws an
// overflow here but can be read through a 64-bit long. Null reads as 0.
bool CADOParameter::GetValue(int& value) {
    QVariant n;
    HRESULT code = S_OK;
    if (!convertForType(adInteger, m_data->value, &n, &code))
        raise(code, QStringLiteral("The parameter %1 is no integer").arg(m_data->name));
    value = n.isNull() ? 0 : static_cast<int>(n.toLongLong());
    return true;
}

bool CADOParameter::GetValue(long& value) {
    QVariant n;
    HRESULT code = S_OK;
    if (!convertForType(adBigInt, m_data->value, &n, &code))
        raise(code, QStringLiteral("The parameter %1 is no integer").arg(m_data->name));
    value = n.isNull() ? 0 : static_cast<long>(n.toLongLong());
    return true;
}

bool CADOParameter::GetValue(double& value) {
    QVariant d;
    HRESULT code = S_OK;
    if (!convertForType(adDouble, m_data->value, &d, &code))
        raise(code, QStringLiteral("The parameter %1 is no number").arg(m_data->name));
    value = d.isNull() ? 0.0 : d.toDouble();
    return true;
}

// Text forms match those of the recordset: T or F for a flag, up to 20 digits for a real, and
// dateFormat, or the default form when it is empty, for a date.
bool CADOParameter::GetValue(QString& value, const QString& dateFormat) {
    const QVariant& v = m_data->value;
    value.clear();
    if (v.isNull()) return true;
    switch (v.typeId()) {
        case QMetaType::QDateTime:
            value = formatDate(v.toDateTime(), dateFormat);
            break;
        case QMetaType::Bool:
            value = v.toBool() ? QStringLiteral("T") : QStringLiteral("F");
            break;
        case QMetaType::Double:
            value = generalNumber(v.toDouble(), 20);
            break;
        default:
            value = v.toString();
            break;
    }
    return true;
}

// Text is accepted when it is in the database's date form; other content throws. Null gives an
// invalid date.
bool CADOParameter::GetValue(QDateTime& value) {
    QVariant dt;
    HRESULT code = S_OK;
    if (!convertForType(adDate, m_data->value, &dt, &code))
        raise(code, QStringLiteral("The parameter %1 is no date").arg(m_data->name));
    value = dt.isNull() ? QDateTime() : dt.toDateTime();
    return true;
}

bool CADOParameter::GetValue(QVariant& value) {
    value = m_data->value;
    return true;
}

// Puts the value in the form the file stores: SQLite has no type for dates or flags, so a date
// goes as text and a flag as 1 or 0.
QVariant CADOParameter::boundValue() const {
    const QVariant& v = m_data->value;
    if (v.isNull()) return {};
    if (v.typeId() == QMetaType::QDateTime) return dateToDbText(v.toDateTime());
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    return v;
}

// ---------------------------------------------------------------------------------------------------------------

CADOCommand::CADOCommand(CADODatabase* db, const QString& commandText, int commandType)
    : m_db(db), m_type(commandType), m_text(commandText) {}

void CADOCommand::raise(HRESULT code, const QString& description) {
    m_lastErrorCode = code;
    m_lastErrorText = errorReport("CADOCommand", code, codeMeaning(code), description);
    throw CADOException(code, description);
}

// The list holds its own copy, so the passed object may go out of scope, as the local p of the
// overloads below does.
bool CADOCommand::AddParameter(CADOParameter* parameter) {
    if (!parameter) return false;
    m_parameters.push_back(*parameter);
    return true;
}

// SetValue converts to the given type and throws on a misfit, so a bad value shows up when it is
// added, and the command gets no half-made parameter. The other overloads work the same way.
bool CADOCommand::AddParameter(const QString& name, int type, int direction, long size, int value) {
    CADOParameter p(type, size, direction, name);
    p.SetValue(value);
    return AddParameter(&p);
}

bool CADOCommand::AddParameter(const QString& name, int type, int direction, long size, long value) {
    CADOParameter p(type, size, direction, name);
    p.SetValue(value);
    return AddParameter(&p);
}

bool CADOCommand::AddParameter(const QString& name, int type, int direction, long size, double value) {
    CADOParameter p(type, size, direction, name);
    p.SetValue(value);
    return AddParameter(&p);
}

bool CADOCommand::AddParameter(const QString& name, int type, int direction, long size, const QString& value) {
    CADOParameter p(type, size, direction, name);
    p.SetValue(value);
    return AddParameter(&p);
}

bool CADOCommand::AddParameter(const QString& name, int type, int direction, long size, const QDateTime& value) {
    CADOParameter p(type, size, direction, name);
    p.SetValue(value);
    return AddParameter(&p);
}

bool CADOCommand::AddParameter(const QString& name, int type, int direction, long size, const QVariant& value) {
    CADOParameter p(type, size, direction, name);
    p.SetValue(value);
    return AddParameter(&p);
}

// Once built, the text is returned without another look at m_text or m_type, so a change to either
// takes effect only when m_statement has been emptied. Every path that does not return raises an
// exception.
QString CADOCommand::statement() {
    // A command run once per row makes its statement once.
    if (!m_statement.isEmpty()) return m_statement;
    const QString text = m_text.trimmed();
    switch (m_type) {
        case adCmdText:
        case adCmdUnknown:
        case adCmdUnspecified:
            if (text.isEmpty()) raise(E_INVALIDARG, QStringLiteral("The command has no text"));
            m_statement = text;
            return m_statement;
        case adCmdTable:
            // The name becomes part of the SQL, so it has to pass the same identifier check as in
            // CADORecordset::Open.
            if (!isPlainIdentifier(text)) raise(E_INVALIDARG, QStringLiteral("%1 is no table name").arg(text));
            m_statement = QStringLiteral("SELECT * FROM \"%1\"").arg(text);
            return m_statement;
        case adCmdStoredProc:
            raise(E_NOTIMPL, QStringLiteral("The database has no stored procedures (%1)").arg(text));
        default:
            raise(E_INVALIDARG, QStringLiteral("Unknown command type %1").arg(m_type));
    }
}

// Values are matched to the statement's placeholders by position, in the order the parameters were
// added. Names and directions play no part.
QVariantList CADOCommand::boundValues() const {
    QVariantList values;
    for (const CADOParameter& p : m_parameters) values << p.boundValue();
    return values;
}

// For statements whose rows are not needed: the query object ends with this call, so a SELECT is
// read through CADORecordset::Execute instead. An unusable command text is reported before a
// closed connection, because the SQL is built first.
bool CADOCommand::Execute() {
    const QString sql = statement();
    if (!m_db || !m_db->IsOpen()) raise(kProviderError, QStringLiteral("The connection is not open"));
    QSqlQuery q(m_db->database().connection());
    DbError err;
    if (!execBound(q, sql, boundValues(), &err)) raise(kProviderError, describeDbError(err));
    m_recordsAffected = q.numRowsAffected();
    return true;
}

}  // namespace zlt
