// Recordsets over the results database, in the shape the programs use: a statement is opened on a connection, the
// rows it delivers are walked with MoveNext, and the columns of the current row are bound to members. Each recordset
// keeps the rows of its last open or requery, so it can be walked on any thread; Open and Requery run on the
// calling thread's connection. Statements carry their values as bound parameters, never pasted into the text.
// A recordset bound to one table can edit its current row: the bound members are the edit buffer.
#pragma once

#include <QHash>
#include <QStringList>
#include <QVariant>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "database/CDatabase.h"
#include "database/TestInfoKDRecord.h"
#include "database/TestInfoSIRecord.h"
#include "platform/HResult.h"

namespace zlt {

// The error code of a column that the open statement does not deliver.
inline constexpr int AFX_SQL_ERROR_FIELD_NOT_FOUND = 1026;

// ODBC SQL type codes (for GetTextLen).
enum : int {
    SQL_WLONGVARCHAR = -10,
    SQL_WVARCHAR = -9,
    SQL_WCHAR = -8,
    SQL_LONGVARBINARY = -4,
    SQL_LONGVARCHAR = -1,
    SQL_CHAR = 1,
    SQL_NUMERIC = 2,
    SQL_DECIMAL = 3,
    SQL_INTEGER = 4,
    SQL_SMALLINT = 5,
    SQL_FLOAT = 6,
    SQL_REAL = 7,
    SQL_DOUBLE = 8,
    SQL_VARCHAR = 12,
};

class CRecordsetExX {
public:
    enum OpenType : int { useDefault = -1, dynaset = 0, snapshot = 1, forwardOnly = 2, dynamic = 3 };
    enum EditMode : int { noMode = 0, edit = 1 };

    // db: the connection to run on; null: the recordset opens its own on its default connect string.
    explicit CRecordsetExX(CDatabase* db = nullptr);
    virtual ~CRecordsetExX();
    CRecordsetExX(const CRecordsetExX&) = delete;
    CRecordsetExX& operator=(const CRecordsetExX&) = delete;

    virtual QString GetDefaultConnect() const;
    virtual QString GetDefaultSQL() const;

    // Runs sql (empty: every row of the default source) with params bound in order to its '?' placeholders and
    // keeps the rows; stands on the first row when there is one. False, with GetLastError() set, on failure.
    virtual bool Open(int openType = useDefault, const QString& sql = {}, const QVariantList& params = {});
    bool IsOpen() const { return m_open; }
    // Releases the rows and the statement; the result then has no columns.
    void Close();
    // Runs the last statement again with the same values; stands on the first row.
    bool Requery();

    bool IsEOF() const;
    bool IsBOF() const;
    void MoveFirst();
    void MoveNext();
    void MovePrev();
    void MoveLast();
    // Rows delivered by the last open or requery.
    long GetRecordCount() const { return m_rowCount; }
    // Index (0-based) of the current row; -1 before the first, the count after the last.
    long GetCurrentIndex() const { return m_pos; }

    short GetODBCFieldCount() const { return static_cast<short>(m_columns.size()); }
    QStringList GetFieldNames() const { return m_columns; }
    // Index of a column by name (without regard to case, as the database compares names), or -1.
    int GetFieldIndexByName(const QString& name) const;
    bool IsFieldNull(const QString& name) const;
    // The current row's value as the database delivered it (null for a missing column or no current row).
    QVariant GetFieldVariant(int index) const;
    QVariant GetFieldVariant(const QString& name) const;

    bool CanUpdate() const;

    // Begins an edit of the current row. False, with GetLastError() set, when there is no current row or the
    // recordset cannot write (not bound to one table, its key not delivered, the file read-only).
    bool Edit();
    // Writes the columns whose bound members changed since the row was read to that row (found by its key) and
    // keeps the new values as the row's. True when written or when nothing changed; false, with GetLastError()
    // set, when no edit is pending or the write failed (the edit ends either way). A move, a requery or Close drops
    // a pending edit.
    bool Update();
    // Drops a pending edit and reads the current row into the members again.
    void CancelUpdate();
    int GetEditMode() const { return m_editMode; }

    CDatabase* GetDatabase() const { return m_db; }
    QString GetSQL() const { return m_sql; }
    const DbError& GetLastError() const { return m_error; }
    // The code of the last failure: AFX_SQL_ERROR_FIELD_NOT_FOUND for a column the result does not deliver, else
    // the SQLite result code; 0 when none.
    int GetLastErrorCode() const { return m_errorCode; }

    // The current row's column as text (numbers in their shortest form, null as empty text). Returns 1 when read;
    // the column count (0) when the result has no columns; -1 with GetLastErrorCode() AFX_SQL_ERROR_FIELD_NOT_FOUND
    // when the column does not exist, or with no current row.
    int GetFieldValue(const QString& name, QString& out);
    int GetFieldValue(int index, QString& out);

    // Buffer length in characters for reading a column of this ODBC type and precision as text.
    static int GetTextLen(int sqlType, int precision);

    // The same calls with result codes: 0, or ZLTPRO_E_DB_EXCEPTION, ZLTPRO_E_ALLOCATION, ZLTPRO_E_UNEXPECTED.
    HRESULT OpenSafe(int openType, const QString& sql, const QVariantList& params = {});
    HRESULT MoveNextSafe();
    // ZLTPRO_E_EOF at the end of the recordset (or with no rows), without touching it.
    HRESULT EditSafe();
    HRESULT UpdateSafe();
    HRESULT GetFieldValueSafe(const QString& name, QString& out);
    HRESULT GetFieldValueSafe(int index, QString& out);
    HRESULT GetFieldVariantSafe(const QString& name, QVariant& out);
    HRESULT GetFieldVariantSafe(int index, QVariant& out);
    // Reads a column by index; a negative index empties the text and gives ZLTPRO_E_DB_EXCEPTION.
    HRESULT GetFieldText(int index, QString& out);

protected:
    virtual int DefaultOpenType() const { return dynaset; }
    // Checks after an open that the result has what the class binds; false refuses the open.
    virtual bool CheckBinding() { return true; }
    // Copies the current row's columns into the class's members (after each move onto a row).
    virtual void DoFieldExchange() {}
    // Binding helpers for DoFieldExchange: the current row's column by position.
    // The current row's column (a null for an index out of range or no current row).
    QVariant boundValue(int index) const {
        if (IsEOF() || IsBOF() || index < 0 || index >= m_columns.size()) return {};
        return cell(m_pos, index);
    }
    // The same column as read, without building a value: what a record binding with many columns reads.
    StoredCell boundCell(int index) const {
        if (IsEOF() || IsBOF() || index < 0 || index >= m_columns.size()) return {};
        return cellView(m_pos, index);
    }
    void setBindingError(const QString& text);
    // True when this run's columns are those of the recordset's previous run (the same statement again), so a
    // binding found then still holds.
    bool ColumnsUnchanged() const { return m_sameColumns; }

    // The table an edit writes to and the column that identifies a row in it (the open statement must deliver
    // it); an empty table: the recordset cannot edit.
    virtual QString UpdatableTable() const { return {}; }
    virtual QString KeyColumn() const { return QStringLiteral("idTestInfoRec"); }
    // The columns, by result index, whose bound members differ from the current row, with their values as stored.
    virtual std::vector<std::pair<int, QVariant>> ChangedFields() const { return {}; }

private:
    bool run();
    void moved();
    void setError(DbErrorKind kind, const QString& text);
    void clearRows() {
        m_cells.clear();
        m_bytes.clear();
        m_edited.clear();
        m_rowCount = 0;
    }

    CDatabase* m_db = nullptr;
    std::unique_ptr<CDatabase> m_ownDatabase;
    QString m_sql;
    QVariantList m_params;
    int m_openType = dynaset;
    bool m_open = false;
    QStringList m_columns;
    QHash<QString, int> m_columnIndex;  // lower-case name -> first column of that name
    // The columns named for the last statement run, kept across opens: a list opened again and again with the
    // same statement (a device's tests, say) does not name its two hundred columns each time.
    QString m_namedSql;
    QStringList m_namedColumns;
    QHash<QString, int> m_namedIndex;
    bool m_sameColumns = false;
    // The rows, one after the other, each of GetODBCFieldCount() cells, kept as SQLite delivered them: a value is
    // built only for the cells a caller reads (a list of tests reads few of its two hundred columns as values).
    struct Cell {
        enum Kind : std::uint8_t { Null, Integer, Float, Text, Blob, Edited };
        Kind kind = Null;
        std::uint32_t size = 0;  // bytes of a text or blob
        union {
            qint64 integer = 0;
            double real;
            std::size_t offset;  // into m_bytes for a text or blob, into m_edited for a value written by Update
        };
    };
    std::vector<Cell> m_cells;
    std::vector<char> m_bytes;       // the texts and blobs of the rows
    std::vector<QVariant> m_edited;  // values written by Update, as written
    long m_rowCount = 0;
    const Cell& rawCell(long row, int column) const {
        return m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns.size()) +
                       static_cast<std::size_t>(column)];
    }
    QVariant cell(long row, int column) const;
    StoredCell cellView(long row, int column) const;
    long m_pos = -1;
    int m_editMode = noMode;
    DbError m_error;
    int m_errorCode = 0;
};

// A recordset whose current row is a Record: every one of the N columns of Columns() binds by name to its member,
// and an edit writes the members that changed. The SI and Known Density test recordsets share it.
template <typename Record, std::size_t N, const std::array<RecordColumn<Record>, N>& (*Columns)()>
class CqryRecordColumns : public CRecordsetExX, public Record {
public:
    explicit CqryRecordColumns(CDatabase* db) : CRecordsetExX(db) {}
    const Record& record() const { return *this; }

protected:
    bool CheckBinding() override;
    void DoFieldExchange() override;
    std::vector<std::pair<int, QVariant>> ChangedFields() const override;

private:
    std::array<int, N> m_fieldIndex{};  // result column of each bound column, found by CheckBinding
    bool m_bound = false;               // m_fieldIndex found for the current columns
};

using CqryTestInfoSIColumns = CqryRecordColumns<TestInfoSIRecord, kTestInfoSIColumnCount, &testInfoSIColumns>;
using CqryTestInfoKDColumns = CqryRecordColumns<TestInfoKDRecord, kTestInfoKDColumnCount, &testInfoKDColumns>;
// Both are built once, in Recordsets.cpp.
extern template class CqryRecordColumns<TestInfoSIRecord, kTestInfoSIColumnCount, &testInfoSIColumns>;
extern template class CqryRecordColumns<TestInfoKDRecord, kTestInfoKDColumnCount, &testInfoKDColumns>;

// Rows of tblTestInfo_SI with all 202 columns bound (by name) to the record members.
class CqryTestInfoSI : public CqryTestInfoSIColumns {
public:
    explicit CqryTestInfoSI(CDatabase* db = nullptr);
    QString GetDefaultSQL() const override { return QStringLiteral("[tblTestInfo_SI]"); }

protected:
    QString UpdatableTable() const override { return QLatin1String(kTestInfoSITable); }
};

// A result list of one device's tests.
class CqlkpTestResultsSI : public CqryTestInfoSI {
public:
    explicit CqlkpTestResultsSI(CDatabase* db = nullptr) : CqryTestInfoSI(db) {}
    // The sensor-serial parameter (the device id parameter is the bound txtCPHartDeviceID).
    QString m_strSensorSerialParam;
};

// A count, maximum or minimum (first column, "nlCount").
class CqlkpCountTestResultsSI : public CRecordsetExX {
public:
    explicit CqlkpCountTestResultsSI(CDatabase* db = nullptr) : CRecordsetExX(db) {}
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpCountTestResultsSI]"); }
    qint32 m_nlCount = 0;
    bool m_nlCountNull = true;

protected:
    int DefaultOpenType() const override { return snapshot; }
    bool CheckBinding() override;
    void DoFieldExchange() override;
};

// A code table: language id, code and the first text column, by position.
class CTableRecordSet : public CRecordsetExX {
public:
    explicit CTableRecordSet(CDatabase* db = nullptr) : CRecordsetExX(db) {}
    QString GetDefaultConnect() const override { return QStringLiteral("DSN=DuvaVezOdozodSIDB;"); }
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpDensityUnits]"); }
    qint32 m_LangID = 0;
    qint32 m_Code = 0;
    QString m_Name;

protected:
    bool CheckBinding() override;
    void DoFieldExchange() override;
};

// The item-name map, by position: ID, itemName, itemHARTName, itemFFName.
class CDataItemTableRecordSet : public CRecordsetExX {
public:
    explicit CDataItemTableRecordSet(CDatabase* db = nullptr) : CRecordsetExX(db) {}
    QString GetDefaultConnect() const override { return QStringLiteral("DSN=DuvaVezOdozodSIDB;"); }
    QString GetDefaultSQL() const override { return QStringLiteral("[DataItems]"); }
    qint32 m_ID = 0;
    QString m_itemName;
    QString m_itemHARTName;
    QString m_itemFFName;

    // The column's text of the first row named itemName, from the first row on; 1 when found with a value, else 0.
    int FindItemValue(const QString& itemName, const QString& column, QString* out);

protected:
    bool CheckBinding() override;
    void DoFieldExchange() override;
};

class CqlkpTestFluid : public CRecordsetExX {
public:
    explicit CqlkpTestFluid(CDatabase* db = nullptr);
    QString GetDefaultConnect() const override { return QStringLiteral("DSN=DuvaVezOdozodSIDB;"); }
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpTestFluid]"); }
    qint32 m_idLanguage = 0;
    qint32 m_idTestFluid = 0;
    QString m_txtFluidName;

protected:
    bool CheckBinding() override;
    void DoFieldExchange() override;
};

class CqlkpUncertaintyLimit : public CRecordsetExX {
public:
    explicit CqlkpUncertaintyLimit(CDatabase* db = nullptr) : CRecordsetExX(db) {}
    QString GetDefaultConnect() const override { return QStringLiteral("DSN=DuvaVezOdozodSIDB;"); }
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpUncertaintyLimit]"); }
    qint32 m_idUncertaintyLimit = 0;
    QString m_txtUncertaintyLimitVal;

protected:
    int DefaultOpenType() const override { return snapshot; }
    bool CheckBinding() override;
    void DoFieldExchange() override;
};

class CqlkpVersion : public CRecordsetExX {
public:
    explicit CqlkpVersion(CDatabase* db = nullptr) : CRecordsetExX(db) {}
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpFcfvVersion]"); }
    QString m_DatabaseGUID;
    qint32 m_MajorVerNumber = 0;
    qint32 m_MinorVerNumber = 0;
    qint32 m_DatabaseVer = 0;
    QString m_Description;

protected:
    bool CheckBinding() override;
    void DoFieldExchange() override;
};

// Rows of the Known Density store, tblTestInfo_KD, with all 49 columns bound (by name) to the record members.
class CqryTestInfoKD : public CqryTestInfoKDColumns {
public:
    explicit CqryTestInfoKD(CDatabase* db = nullptr) : CqryTestInfoKDColumns(db) {}
    QString GetDefaultConnect() const override { return QStringLiteral("DSN=DuvaVezOdozodSIDB;"); }
    QString GetDefaultSQL() const override { return QStringLiteral("[qryTestInfo]"); }

protected:
    QString UpdatableTable() const override { return QLatin1String(kTestInfoKDTable); }
};

// A Known Density result list: the tests of one sensor.
class CqlkpTestResultsKD : public CqryTestInfoKD {
public:
    explicit CqlkpTestResultsKD(CDatabase* db = nullptr) : CqryTestInfoKD(db) {}
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpTestResults]"); }
    // The list's two parameters (the sensor serial is the one its statement selects by).
    QString m_strTestFluidParam;
    QString m_strSensorSerialParam;
};

// A count of Known Density tests (first column, "nlCount").
class CqlkpCountTestResultsKD : public CqlkpCountTestResultsSI {
public:
    explicit CqlkpCountTestResultsKD(CDatabase* db = nullptr) : CqlkpCountTestResultsSI(db) {}
    QString GetDefaultSQL() const override { return QStringLiteral("[qlkpCountTestResults]"); }
};

// A recordset on the OPC server's own configuration data: the data source "HartOpcServerDB" for a HART server,
// "ModbusOpcServerDB" otherwise, each a file named in odbc.ini (an undefined source does not open). It binds no
// columns, and Close (the base's) releases its statement and leaves it with no columns; the test program opens none.
class ZltRS : public CRecordsetExX {
public:
    explicit ZltRS(CDatabase* db = nullptr, bool hart = true) : CRecordsetExX(db), m_bHart(hart) {}
    QString GetDefaultConnect() const override;

    bool m_bHart;  // the protocol: true for HART
};

}  // namespace zlt
