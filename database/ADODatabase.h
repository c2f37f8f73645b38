// A small database layer in the shape of the programs' ADO wrapper: a connection (CADODatabase), a recordset on it
// (CADORecordset) that is walked and read field by field, and rows added field by field and saved with Update; a
// command (CADOCommand) whose parameters (CADOParameter) are bound to its '?' placeholders in the order added.
// Built on the same SQLite connections as the rest of the results database; values are QVariants at this edge.
// Failures of the file or of a statement raise CADOException, as the callers expect; the boolean results report
// the ordinary outcomes (no pending edit, a file that cannot be opened).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

#include "database/CDatabase.h"
#include "platform/HResult.h"

namespace zlt {

// ADO data type numbers of the fields and parameters.
enum : int {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBSTR = 8,
    adBoolean = 11,
    adVariant = 12,
    adDecimal = 14,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adBigInt = 20,
    adChar = 129,
    adWChar = 130,
    adNumeric = 131,
    adDBDate = 133,
    adDBTimeStamp = 135,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
};

// ADO command types.
enum : int { adCmdUnspecified = -1, adCmdText = 1, adCmdTable = 2, adCmdStoredProc = 4, adCmdUnknown = 8 };

// ADO parameter directions.
enum : int {
    adParamUnknown = 0,
    adParamInput = 1,
    adParamOutput = 2,
    adParamInputOutput = 3,
    adParamReturnValue = 4,
};

class CADOCommand;

class CADOException {
public:
    CADOException(HRESULT code, QString description) : m_code(code), m_description(std::move(description)) {}
    virtual ~CADOException() = default;
    HRESULT GetError() const { return m_code; }
    const QString& GetErrorMessage() const { return m_description; }

private:
    HRESULT m_code;
    QString m_description;
};

// What GetFieldInfo fills.
struct CADOFieldInfo {
    wchar_t m_strName[30] = {};  // at most 29 characters and the terminator
    short m_nType = 0;
    long m_lSize = 0;
    long m_lDefinedSize = 0;
    long m_lAttributes = 0;
    short m_nOrdinalPosition = 0;
    bool m_bRequired = false;
    bool m_bAllowZeroLength = false;
    long m_lCollatingOrder = 0;

    QString name() const { return QString::fromWCharArray(m_strName); }
};

class CADODatabase {
public:
    CADODatabase();
    virtual ~CADODatabase();
    CADODatabase(const CADODatabase&) = delete;
    CADODatabase& operator=(const CADODatabase&) = delete;

    // Opens the file the connect string names ("...Data Source=<path>;", "DSN=<name>", or a path); "Mode=Read" in
    // the string opens it read-only. A non-empty string replaces the stored one. False when the file cannot be
    // opened (missing, not a database, damaged), with the reason in GetErrorDescription().
    bool Open(const QString& connect = {}, const QString& user = {}, const QString& password = {});
    bool IsOpen() const { return m_db.IsOpen(); }
    void Close();

    // Runs a statement (values bound in order); raises CADOException on failure.
    bool Execute(const QString& sql, const QVariantList& params = {});
    int GetRecordsAffected() const { return m_recordsAffected; }

    // A write transaction over the following changes; raises CADOException when the lock is not had.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();

    QString GetConnectionString() const { return m_connect; }
    void SetConnectionString(const QString& connect) { m_connect = connect; }
    void SetConnectionTimeout(int seconds) { m_timeout = seconds; }
    int GetConnectionTimeout() const { return m_timeout; }
    QString GetLastErrorString() const { return m_lastErrorText; }
    QString GetErrorDescription() const { return m_lastErrorDescription; }
    HRESULT GetLastError() const { return m_lastErrorCode; }

    CDatabase& database() { return m_db; }

    // Records an error and raises it.
    [[noreturn]] void raise(const DbError& e);

private:
    CDatabase m_db;
    QString m_connect;
    QString m_lastErrorText;
    QString m_lastErrorDescription;
    HRESULT m_lastErrorCode = S_OK;
    int m_recordsAffected = 0;
    int m_timeout = 0;
};

// A field's value as the file holds it: null, an integer, a real, UTF-8 text or bytes. A row copied from one file to
// another passes its fields so, without a conversion to QVariant and back (a merge copies millions of them).
class CADOFieldValue {
public:
    bool isNull() const { return m_kind == Kind::Null; }
    // The value as GetFieldValue(int, QVariant&) reads it.
    QVariant toVariant() const;

private:
    friend class CADORecordset;
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind m_kind = Kind::Null;
    qint64 m_integer = 0;
    double m_real = 0;
    QByteArray m_bytes;  // text (UTF-8) or blob
};

class CADORecordset {
public:
    enum cadoOpenEnum { openUnknown = 0, openQuery = 1, openTable = 2, openStoredProc = 3 };
    enum cadoEditEnum { dbEditNone = 0, dbEditNew = 1, dbEdit = 2 };

    explicit CADORecordset(CADODatabase* db);
    virtual ~CADORecordset();
    CADORecordset(const CADORecordset&) = delete;
    CADORecordset& operator=(const CADORecordset&) = delete;

    // Opens a table (openTable), or a statement (a text beginning "select "). False when the recordset did not open.
    bool Open(const QString& source, int mode = openUnknown);
    // Runs a command on this recordset's connection; its result rows become the recordset. False when there is no
    // open connection; raises CADOException when the command fails. A statement run again (the same text, new
    // parameter values) reuses its prepared form until the recordset is closed.
    bool Execute(CADOCommand* command);
    bool IsOpen() const { return m_open; }
    // Closes the recordset and drops its prepared statements.
    void Close();

    long GetRecordCount();
    long GetFieldCount() const { return static_cast<long>(m_fieldNames.size()); }
    void MoveFirst();
    void MoveNext();
    bool IsEof() const { return m_eof; }
    bool IsEOF() const { return m_eof; }

    // The index of the named field (as the table spells it, else without regard to case); -1 when there is none.
    int GetFieldIndex(const QString& name) const { return fieldIndex(name); }
    bool GetFieldInfo(int index, CADOFieldInfo* info);
    bool GetFieldInfo(const QString& name, CADOFieldInfo* info);

    // Field getters by index or name; each raises CADOException when the field cannot be read.
    bool GetFieldValue(int index, QVariant& value);
    bool GetFieldValue(const QString& name, QVariant& value);
    bool GetFieldValue(int index, double& value);
    bool GetFieldValue(const QString& name, double& value);
    bool GetFieldValue(int index, long& value);
    bool GetFieldValue(const QString& name, long& value);
    bool GetFieldValue(int index, unsigned long& value);
    bool GetFieldValue(const QString& name, unsigned long& value);
    bool GetFieldValue(int index, int& value);
    bool GetFieldValue(const QString& name, int& value);
    // Text of any field: "T"/"F" for flags, dates in dateFormat (strftime style, "%Y-%m-%d %H:%M:%S" when empty).
    bool GetFieldValue(int index, QString& value, const QString& dateFormat = {});
    bool GetFieldValue(const QString& name, QString& value, const QString& dateFormat = {});
    bool GetFieldValue(int index, QDateTime& value);
    bool GetFieldValue(const QString& name, QDateTime& value);
    bool GetFieldValue(int index, bool& value);
    bool GetFieldValue(const QString& name, bool& value);
    // The field's value as stored, to be set into another recordset's new row.
    bool GetFieldValue(int index, CADOFieldValue& value);
    bool IsFieldNull(int index);
    bool IsFieldNull(const QString& name);
    bool IsFieldEmpty(int index);
    bool IsFieldEmpty(const QString& name);

    // Begins a new row; SetFieldValue then fills it and Update saves it.
    bool AddNew();
    // False without touching anything when no row is pending; raises CADOException for a field the table lacks.
    bool SetFieldValue(const QString& name, const QVariant& value);
    bool SetFieldValue(int index, const QVariant& value);
    // A value read from a recordset, stored as it was read; the pending row takes it over.
    bool SetFieldValue(int index, CADOFieldValue&& value);
    // Typed setters: an empty text is stored as null.
    bool SetFieldText(const QString& name, const QString& value);
    bool SetFieldEmpty(const QString& name);
    // Saves the pending row; true at once when none is pending. Raises CADOException when the row is refused.
    bool Update();
    void CancelUpdate();
    int GetEditMode() const { return m_editState; }
    QString GetQuery() const { return m_query; }
    QString GetLastErrorString() const { return m_lastErrorText; }

private:
    // Runs a statement with its values and takes its result as the recordset.
    bool openStatement(const QString& sql, const QVariantList& params);
    // Ends the current result, keeping the prepared statements (and the description of the last one's fields) for
    // the next Open or Execute.
    void closeResult();
    void clearFields();
    // A statement prepared on the connection, owned by the caller; raises CADOException when it cannot be.
    sqlite3_stmt* prepare(const QString& sql);
    int fieldIndex(const QString& name) const;
    QVariant fieldValue(int index);
    int declaredType(int index) const;
    bool fetch();
    [[noreturn]] void raise(const DbError& e);
    // Binds a stored value without copying its bytes: it must outlive the statement's run.
    static void bindStored(sqlite3_stmt* stmt, int index, const CADOFieldValue& value);

    CADODatabase* m_db;
    sqlite3_stmt* m_stmt = nullptr;            // the open result's statement (one of m_prepared)
    sqlite3_stmt* m_fieldsOf = nullptr;        // the statement whose fields m_fieldNames and the rest describe
    QHash<QString, sqlite3_stmt*> m_prepared;  // statements run by this recordset, by their text
    QString m_query;
    QVariantList m_params;  // the values of the open statement's placeholders
    QString m_table;        // set when opened as a table
    bool m_open = false;
    bool m_eof = true;
    bool m_atFirst = false;
    QStringList m_fieldNames;
    std::vector<int> m_fieldTypes;
    std::vector<long> m_definedSizes;
    int m_editState = dbEditNone;
    QHash<QString, int> m_fieldIndex;       // lower-case name -> index
    QHash<QString, int> m_fieldIndexExact;  // name as the table spells it -> index
    // The pending row's values by field index: each set as a QVariant or as a value read from a recordset.
    struct PendingField {
        QVariant value;
        CADOFieldValue stored;
        bool set = false;
        bool asStored = false;
    };
    std::vector<PendingField> m_pending;
    QHash<QByteArray, sqlite3_stmt*> m_inserts;  // prepared inserts by the fields they set
    QString m_lastErrorText;
};

// One parameter of a command. Copies share one parameter, as the wrapper's references to one ADO object do: a
// parameter added to a command and then given a new value passes that value at the command's next Execute.
// Values are kept converted to the parameter's data type; one that does not fit it is refused (CADOException)
// rather than cut, and an integer parameter keeps the full value it is given.
class CADOParameter {
public:
    explicit CADOParameter(int dataType = adInteger, long size = 0, int direction = adParamInput,
                           const QString& name = {});
    virtual ~CADOParameter() = default;
    CADOParameter(const CADOParameter&) = default;
    CADOParameter& operator=(const CADOParameter&) = default;

    // Each sets the size first when the parameter has none (4 for an integer, 8 for a double or date, the length
    // of a text) and raises CADOException when the value does not fit the data type.
    bool SetValue(int value);
    bool SetValue(long value);
    bool SetValue(double value);
    // An empty text is stored as null.
    bool SetValue(const QString& value);
    bool SetValue(const QDateTime& value);
    bool SetValue(const QVariant& value);

    // A null value reads as 0, the empty text or a null date; a value that cannot be read so raises CADOException.
    bool GetValue(int& value);
    bool GetValue(long& value);
    bool GetValue(double& value);
    // Dates in dateFormat (strftime style, "%Y-%m-%d %H:%M:%S" when empty), flags as "T"/"F".
    bool GetValue(QString& value, const QString& dateFormat = {});
    bool GetValue(QDateTime& value);
    bool GetValue(QVariant& value);

    void SetPrecision(int precision) { m_data->precision = precision; }
    void SetScale(int scale) { m_data->scale = scale; }
    void SetName(const QString& name) { m_data->name = name; }
    QString GetName() const { return m_data->name; }
    int GetType() const { return m_data->type; }
    long GetSize() const { return m_data->size; }
    int GetDirection() const { return m_data->direction; }
    int GetPrecision() const { return m_data->precision; }
    int GetScale() const { return m_data->scale; }

    // The value as the statement binds it (dates as stored text, flags as 0/1).
    QVariant boundValue() const;

    QString GetLastErrorString() const { return m_data->lastErrorText; }
    HRESULT GetLastError() const { return m_data->lastErrorCode; }

private:
    struct Data {
        QString name;
        int type = adInteger;
        long size = 0;
        int direction = adParamInput;
        int precision = 0;
        int scale = 0;
        QVariant value;
        QString lastErrorText;
        HRESULT lastErrorCode = S_OK;
    };
    bool store(const QVariant& value, long sizeWhenUnset);
    [[noreturn]] void raise(HRESULT code, const QString& description);

    std::shared_ptr<Data> m_data;
};

// A statement (adCmdText, '?' placeholders) or a table (adCmdTable) run on a connection with its parameters.
class CADOCommand {
public:
    CADOCommand(CADODatabase* db, const QString& commandText = {}, int commandType = adCmdText);
    virtual ~CADOCommand() = default;
    CADOCommand(const CADOCommand&) = delete;
    CADOCommand& operator=(const CADOCommand&) = delete;

    // Appends a parameter (shared with the caller's object); false for a null one.
    bool AddParameter(CADOParameter* parameter);
    // Create a parameter with this value and append it; raise CADOException when the value does not fit the type.
    bool AddParameter(const QString& name, int type, int direction, long size, int value);
    bool AddParameter(const QString& name, int type, int direction, long size, long value);
    bool AddParameter(const QString& name, int type, int direction, long size, double value);
    bool AddParameter(const QString& name, int type, int direction, long size, const QString& value);
    bool AddParameter(const QString& name, int type, int direction, long size, const QDateTime& value);
    bool AddParameter(const QString& name, int type, int direction, long size, const QVariant& value);
    int GetParameterCount() const { return static_cast<int>(m_parameters.size()); }

    void SetText(const QString& text) {
        m_text = text;
        m_statement.clear();
    }
    void SetType(int type) {
        m_type = type;
        m_statement.clear();
    }
    QString GetText() const { return m_text; }
    int GetType() const { return m_type; }

    // Runs the command on the connection; true, with the rows it changed in GetRecordsAffected(). Raises
    // CADOException when it fails (stored procedures do not exist here and always fail).
    bool Execute();
    int GetRecordsAffected() const { return m_recordsAffected; }

    // The statement this command runs and its placeholders' values in order; raises CADOException when the
    // command cannot be a statement.
    QString statement();
    QVariantList boundValues() const;

    CADODatabase* GetConnection() const { return m_db; }
    QString GetLastErrorString() const { return m_lastErrorText; }
    HRESULT GetLastError() const { return m_lastErrorCode; }

    // Records an error and raises it.
    [[noreturn]] void raise(HRESULT code, const QString& description);

private:
    CADODatabase* m_db;
    int m_type;
    int m_recordsAffected = 0;
    QString m_text;
    QString m_statement;  // what statement() made of the text and type, until either changes
    std::vector<CADOParameter> m_parameters;
    QString m_lastErrorText;
    HRESULT m_lastErrorCode = S_OK;
};

}  // namespace zlt
