#include "database/ADODatabase.h"

#include <QSqlRecord>
#include <cstdio>

#include "database/TestInfoSIRecord.h"

namespace zlt {

namespace {

// The error a failed call reports: E_FAIL with the description, as ADO's provider errors have it.
constexpr HRESULT kProviderError = E_FAIL;

QString errorReport(const char* heading, HRESULT code, const QString& meaning, const QString& description) {
    return QStringLiteral("%1 Error\n\tCode = %2\n\tCode meaning = %3\n\tSource = %4\n\tDescription = %5\n")
        .arg(QLatin1String(heading))
        .arg(static_cast<quint32>(code), 8, 16, QLatin1Char('0'))
        .arg(meaning, QStringLiteral("SQLite"), description);
}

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
            default:
                out += u'%';
                out += c;
                break;
        }
    }
    return out;
}

QString generalNumber(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return QString::fromLatin1(buf);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

CADODatabase::CADODatabase() = default;

CADODatabase::~CADODatabase() { Close(); }

bool CADODatabase::Open(const QString& connect, const QString&, const QString&) {
    Close();
    if (!connect.isEmpty()) m_connect = connect;
    if (m_db.OpenEx(m_connect)) return true;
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

void CADODatabase::RollbackTransaction() { m_db.Rollback(); }

// ---------------------------------------------------------------------------------------------------------------

CADORecordset::CADORecordset(CADODatabase* db) : m_db(db) {}

CADORecordset::~CADORecordset() { Close(); }

void CADORecordset::raise(const DbError& e) {
    const QString description = describeDbError(e);
    m_lastErrorText = QStringLiteral("Query = %1\n%2")
                          .arg(m_query, errorReport("CADORecordset", kProviderError, e.text, description));
    throw CADOException(kProviderError, description);
}

bool CADORecordset::Open(const QString& source, int mode) {
    Close();
    if (!source.isEmpty()) m_query = source.trimmed();
    if (!m_db || !m_db->IsOpen()) return false;
    const bool statement =
        m_query.left(7).compare(QLatin1String("select "), Qt::CaseInsensitive) == 0 && mode == openUnknown;
    QString sql;
    if (statement || mode == openQuery || mode == openUnknown) {
        sql = m_query;
    } else if (mode == openTable) {
        if (!isPlainIdentifier(m_query)) return false;
        m_table = m_query;
        sql = QStringLiteral("SELECT * FROM \"%1\"").arg(m_table);
    } else {
        return false;
    }
    QSqlDatabase conn = m_db->database().connection();
    if (!conn.isOpen()) return false;
    m_query_ = std::make_unique<QSqlQuery>(conn);
    DbError err;
    if (!execBound(*m_query_, sql, {}, &err)) {
        m_query_.reset();
        m_table.clear();
        raise(err);
    }
    const QSqlRecord rec = m_query_->record();
    QHash<QString, QString> declared;
    if (!m_table.isEmpty()) {
        QSqlQuery info(conn);
        if (execBound(info, QStringLiteral("PRAGMA table_info(\"%1\")").arg(m_table), {}, &err))
            while (info.next()) declared.insert(info.value(1).toString().toLower(), info.value(2).toString());
    }
    for (int i = 0; i < rec.count(); ++i) {
        m_fieldNames << rec.fieldName(i);
        if (!m_fieldIndex.contains(rec.fieldName(i).toLower())) m_fieldIndex.insert(rec.fieldName(i).toLower(), i);
        if (!m_fieldIndexExact.contains(rec.fieldName(i))) m_fieldIndexExact.insert(rec.fieldName(i), i);
        const QString decl = declared.value(rec.fieldName(i).toLower());
        const int type = adoTypeOfDeclared(decl);
        m_fieldTypes.push_back(type);
        m_definedSizes.push_back(definedSizeOfDeclared(decl, type));
    }
    m_open = true;
    m_eof = !m_query_->next();
    m_atFirst = true;
    return true;
}

void CADORecordset::Close() {
    if (m_open && m_editState != dbEditNone) CancelUpdate();
    m_inserts.clear();
    m_query_.reset();
    m_open = false;
    m_eof = true;
    m_table.clear();
    m_fieldNames.clear();
    m_fieldIndex.clear();
    m_fieldIndexExact.clear();
    m_pending.clear();
    m_pendingSet.clear();
    m_fieldTypes.clear();
    m_definedSizes.clear();
}

long CADORecordset::GetRecordCount() {
    if (!m_open) return 0;
    // The count of a live forward cursor is not known: count with a separate query.
    QSqlQuery q(m_db->database().connection());
    DbError err;
    const QString sql = m_table.isEmpty() ? QStringLiteral("SELECT count(*) FROM (%1)").arg(m_query)
                                          : QStringLiteral("SELECT count(*) FROM \"%1\"").arg(m_table);
    if (!execBound(q, sql, {}, &err) || !q.next()) return -1;
    return static_cast<long>(q.value(0).toLongLong());
}

bool CADORecordset::fetch() { return m_query_ && m_query_->next(); }

void CADORecordset::MoveFirst() {
    if (!m_open || (m_atFirst && !m_eof)) return;
    DbError err;
    if (!m_query_->exec()) raise(DbError::fromSql(m_query_->lastError()));
    m_eof = !fetch();
    m_atFirst = true;
}

void CADORecordset::MoveNext() {
    if (!m_open || m_eof) return;
    m_eof = !fetch();
    m_atFirst = false;
    if (m_eof && m_query_->lastError().isValid()) raise(DbError::fromSql(m_query_->lastError()));
}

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

QVariant CADORecordset::fieldValue(int index) {
    if (!m_open || m_eof || index < 0 || index >= m_fieldNames.size())
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("Item cannot be found in the collection")));
    return m_query_->value(index);
}

bool CADORecordset::GetFieldInfo(int index, CADOFieldInfo* info) {
    if (!info || index < 0 || index >= m_fieldNames.size()) return false;
    *info = CADOFieldInfo{};
    const QString name = m_fieldNames[index].left(29);
    name.toWCharArray(info->m_strName);
    info->m_strName[name.size()] = 0;
    info->m_nType = static_cast<short>(declaredType(index));
    info->m_lDefinedSize = m_definedSizes[static_cast<std::size_t>(index)];
    if (!m_eof) {
        const QVariant v = m_query_->value(index);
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

bool CADORecordset::GetFieldValue(int index, double& value) {
    const QVariant v = fieldValue(index);
    value = v.isNull() ? 0.0 : v.toDouble();
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, double& value) { return GetFieldValue(fieldIndex(name), value); }

bool CADORecordset::GetFieldValue(int index, long& value) {
    const QVariant v = fieldValue(index);
    value = v.isNull() ? 0 : static_cast<long>(static_cast<std::int32_t>(v.toLongLong()));
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, long& value) { return GetFieldValue(fieldIndex(name), value); }

bool CADORecordset::GetFieldValue(int index, unsigned long& value) {
    const QVariant v = fieldValue(index);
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
    if (dt.isValid()) value = dt;
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, QDateTime& value) {
    return GetFieldValue(fieldIndex(name), value);
}

bool CADORecordset::GetFieldValue(int index, bool& value) {
    const QVariant v = fieldValue(index);
    value = !v.isNull() && v.toLongLong() != 0;
    return true;
}
bool CADORecordset::GetFieldValue(const QString& name, bool& value) { return GetFieldValue(fieldIndex(name), value); }

bool CADORecordset::IsFieldNull(int index) { return fieldValue(index).isNull(); }
bool CADORecordset::IsFieldNull(const QString& name) { return IsFieldNull(fieldIndex(name)); }
bool CADORecordset::IsFieldEmpty(int index) {
    const QVariant v = fieldValue(index);
    return v.isNull() || !v.isValid();
}
bool CADORecordset::IsFieldEmpty(const QString& name) { return IsFieldEmpty(fieldIndex(name)); }

bool CADORecordset::AddNew() {
    m_editState = dbEditNone;
    if (!m_open || m_table.isEmpty()) return false;
    m_pending.assign(std::size_t(m_fieldNames.size()), QVariant());
    m_pendingSet.assign(std::size_t(m_fieldNames.size()), false);
    m_editState = dbEditNew;
    return true;
}

bool CADORecordset::SetFieldValue(const QString& name, const QVariant& value) {
    if (m_editState == dbEditNone) return false;
    const int index = fieldIndex(name);
    if (index < 0)
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("The table %1 has no field %2").arg(m_table, name)));
    m_pending[std::size_t(index)] = value;
    m_pendingSet[std::size_t(index)] = true;
    return true;
}

bool CADORecordset::SetFieldValue(int index, const QVariant& value) {
    if (m_editState == dbEditNone) return false;
    if (index < 0 || index >= m_fieldNames.size())
        raise(DbError::make(DbErrorKind::Sql, QStringLiteral("Item cannot be found in the collection")));
    m_pending[std::size_t(index)] = value;
    m_pendingSet[std::size_t(index)] = true;
    return true;
}

bool CADORecordset::SetFieldText(const QString& name, const QString& value) {
    return SetFieldValue(name, value.isEmpty() ? QVariant() : QVariant(value));
}

bool CADORecordset::SetFieldEmpty(const QString& name) { return SetFieldValue(name, QVariant()); }

bool CADORecordset::Update() {
    if (m_editState == dbEditNone) return true;
    // Rows that set the same fields share one prepared statement.
    QByteArray key(static_cast<qsizetype>(m_pendingSet.size()), '0');
    QVariantList values;
    for (std::size_t i = 0; i < m_pendingSet.size(); ++i) {
        if (!m_pendingSet[i]) continue;
        key[static_cast<qsizetype>(i)] = '1';
        values << m_pending[i];
    }
    std::shared_ptr<QSqlQuery>& insert = m_inserts[key];
    if (!insert) {
        QStringList names;
        for (std::size_t i = 0; i < m_pendingSet.size(); ++i)
            if (m_pendingSet[i]) names << QStringLiteral("\"%1\"").arg(m_fieldNames[int(i)]);
        insert = std::make_shared<QSqlQuery>(m_db->database().connection());
        const QString sql = names.isEmpty() ? QStringLiteral("INSERT INTO \"%1\" DEFAULT VALUES").arg(m_table)
                                            : QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                                                  .arg(m_table, names.join(u','),
                                                       QStringList(names.size(), QStringLiteral("?")).join(u','));
        if (!insert->prepare(sql)) {
            const DbError err = DbError::fromSql(insert->lastError());
            m_inserts.remove(key);
            m_pending.clear();
            m_pendingSet.clear();
            m_editState = dbEditNone;
            raise(err);
        }
    }
    m_pending.clear();
    m_pendingSet.clear();
    m_editState = dbEditNone;
    for (int i = 0; i < values.size(); ++i) insert->bindValue(i, values[i]);
    if (!insert->exec()) raise(DbError::fromSql(insert->lastError()));
    return true;
}

void CADORecordset::CancelUpdate() {
    m_pending.clear();
    m_pendingSet.clear();
    m_editState = dbEditNone;
}

}  // namespace zlt
