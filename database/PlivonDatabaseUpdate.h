// The in-place schema upgrade of the results database, and the start-up version check that runs it. Both
// programs use them: each checks the five version rows at start and upgrades the file when one is missing.
//
// The upgrade and the version rows it stands for are written in one transaction, and a row is written only when
// its step went through, so a step that failed (a locked or read-only file, a full disk) is tried again at the next
// start. Statements that fail on their own (a column or row that already exists) are logged and passed over.
#pragma once

#include <QString>
#include <QVariantList>
#include <functional>
#include <vector>

#include "database/CDatabase.h"
#include "database/ResultsSchema.h"

namespace zlt {

// One new column of tblTestInfo_SI.
struct DBFields {
    QString name;
    QString description;
    QString sqlType;
    int adoType = 0;      // 3 integer, 5 double, 202 variable-length text
    int definedSize = 0;  // 0 for numbers

    DBFields() = default;
    DBFields(QString name, int adoType, QString sqlType, QString description, int size)
        : name(std::move(name)),
          description(std::move(description)),
          sqlType(std::move(sqlType)),
          adoType(adoType),
          definedSize(size) {}
    bool operator==(const DBFields&) const = default;
};

// One row of DataItems.
struct DataItemsFields {
    QString itemName;
    QString itemHARTName;
    QString itemFFName;
    int id = 0;

    DataItemsFields() = default;
    DataItemsFields(int id, QString itemName, QString itemHARTName, QString itemFFName)
        : itemName(std::move(itemName)),
          itemHARTName(std::move(itemHARTName)),
          itemFFName(std::move(itemFFName)),
          id(id) {}
    bool operator==(const DataItemsFields&) const = default;
};

// One gas standard volume unit of tlkpVolFlowUnits.
struct GSVUnitItems {
    int code = 0;
    QString name;
};

// One row of QZResponseCodes.
struct QZResponseCodeItems {
    int code = 0;
    QString name;
};

class CPlivonDatabaseUpdate {
public:
    // The statement the item step runs for one row.
    enum class ItemStatement { None, Rename, HartName, FFNameByItem, FFNameByHart, Insert };
    // The parts of the upgrade, as the log names them.
    enum class Step { Columns, Units, CreateResponseCodes, ResponseCodes, Items, VersionRow, Description };

    CPlivonDatabaseUpdate();
    virtual ~CPlivonDatabaseUpdate();

    // The connect string of the file whose column descriptions are written ("...Data Source=<path>;").
    void SetJetConnectString(const QString& connect) { m_jetConnect = connect; }
    // The connect string the steps run on; "DSN=DuvaVezOdozodSIDB" when empty.
    void SetDsnConnectString(const QString& connect) { m_dsnConnect = connect; }

    // Applies the steps whose flag is set (true: that version row is missing), in the order DatabaseVer 2 to 6,
    // then writes the new columns' descriptions. 0 when no Jet connect string was set (no descriptions), else 1.
    int UpdateDatabase(bool ver2, bool ver3, bool ver4, bool ver5, bool ver6);
    // The SQL steps and the version rows, in one transaction. A flag whose version row another program wrote in
    // the meantime is dropped. 1 when the steps ran and were committed, 0 when nothing was written.
    int ApplyMigrations(bool ver2, bool ver3, bool ver4, bool ver5, bool ver6);

    const std::vector<DBFields>& NewColumns() const { return m_newColumns; }
    const std::vector<DataItemsFields>& DataItemRows() const { return m_dataItems; }
    const std::vector<GSVUnitItems>& GSVUnits() const { return m_gsvUnits; }
    const std::vector<QZResponseCodeItems>& ResponseCodes() const { return m_responseCodes; }

    // The rule of the item step: the statement for an item when the first set flag is that of version
    // firstSetVersion (2 to 6).
    static ItemStatement ItemRule(int firstSetVersion, const QString& itemName);

protected:
    // Every statement of the upgrade runs here (tests override it to watch the statements).
    virtual bool ExecuteStep(CDatabase& db, Step step, const QString& sql, const QVariantList& params, DbError* error);

private:
    void writeDescriptions();

    std::vector<DBFields> m_newColumns;
    std::vector<DataItemsFields> m_dataItems;
    std::vector<GSVUnitItems> m_gsvUnits;
    std::vector<QZResponseCodeItems> m_responseCodes;
    QString m_jetConnect;
    QString m_dsnConnect;
};

// Why a file without a version table is not used: it is no results database (an empty file, another program's
// file), and it is left as it is.
QString notAResultsDatabaseNotice(const QString& path);

// The row test of one version step on a connection of its own: 1 when the row is missing, 0 when it is present or
// the file could not be read (then the step counts as present and nothing is upgraded).
int CheckVersionRecordOn(const QString& dsnConnect, const VersionRecord& record);

// The start-up check: creates the file when it is missing, leaves alone a file that is not a results database or is
// newer than this program, asks checkRecord for each of the five steps whether its row is missing, and upgrades the
// file for the missing ones. Returns 1 when the check ran to its end, 0 when an error stopped it.
int RunDatabaseVersionCheck(const QString& dsnConnect, const QString& jetConnect,
                            const std::function<int(const VersionRecord&)>& checkRecord);

}  // namespace zlt
