/*
 * Creates new results databases and adds to existing ones the tables, indexes and state names they
 * lack. A new file is built under a temporary name, filled from the constant tables here in one
 * transaction, and renamed into place only when complete. The Ensure functions work on a database
 * that is already open and can be called again, since they add only what is absent. New files and
 * existing ones draw on the same state and index tables, so an edit to those affects both paths.
 */
#include "database/ResultsSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <vector>

#include "common/AppLog.h"
#include "common/ItemCatalogue.h"
#include "database/TestInfoKDRecord.h"
#include "database/TestInfoSIRecord.h"

namespace zlt {

namespace {

// The single placeholder takes the GUID. DatabaseGUID is declared UNIQUE below, so the query
// yields at most one row.
const QString kVersionQuery = QStringLiteral(
    "SELECT t.DatabaseGUID, t.MajorVerNumber, t.MinorVerNumber, t.DatabaseVer, t.Description FROM tblDBVersions AS "
    "t WHERE t.DatabaseGUID=?;");

// Key texts are compared without regard to case, as the files' first engine did.
QString columnDdl(const char* columnName, ColumnType type, int textSize) {
    const QString name = QLatin1String(columnName);
    // SQLite makes a column an alias of the row id only when its type is exactly INTEGER, so the
    // key must return before the switch could give it "Long Integer".
    if (name == QLatin1String(kTestInfoSIKeyColumn)) return name + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
    // SQLite derives a column's affinity from words within the type name: "Long Integer" contains
    // INT and stores integers, "Double" stores reals, and BIT and DATETIME become numeric.
    switch (type) {
        case ColumnType::Long:
            return name + QStringLiteral(" Long Integer");
        case ColumnType::Double:
            return name + QStringLiteral(" Double");
        case ColumnType::Bool:
            return name + QStringLiteral(" BIT");
        case ColumnType::DateTime:
            return name + QStringLiteral(" DATETIME");
        case ColumnType::Text: {
            // A size of 0 or less falls back to 255. SQLite keeps the length in the schema but
            // does not enforce it.
            QString ddl = name + QStringLiteral(" TEXT(%1)").arg(textSize > 0 ? textSize : 255);
            // The collation belongs to the column, so plain comparisons and the indexes on these
            // two columns follow it too. NOCASE folds ASCII letters only.
            if (name == QLatin1String("txtCPHartDeviceID") || name == QLatin1String("txtSensorSerial"))
                ddl += QStringLiteral(" COLLATE NOCASE");
            return ddl;
        }
    }
    // Reached only by a value outside the cases above; SQLite accepts a column without a type.
    return name;
}

// One row of a code table. The name is UTF-8 and must be read with fromUtf8(), as some units hold
// a degree sign.
struct NamedCode {
    int code;
    const char* name;
};

// Unit names by HART unit code; the same text is stored for both languages.
const NamedCode kMassFlowUnits[] = {
    {70, "g/s"},      {71, "g/min"},  {72, "g/h"},    {73, "kg/s"},   {74, "kg/min"}, {75, "kg/h"}, {76, "kg/d"},
    {77, "t/min"},    {78, "t/h"},    {79, "t/d"},    {80, "lb/s"},   {81, "lb/min"}, {82, "lb/h"}, {83, "lb/d"},
    {84, "STon/min"}, {85, "STon/h"}, {86, "STon/d"}, {87, "LTon/h"}, {88, "LTon/d"},
};
const NamedCode kVolFlowUnits[] = {
    {15, "ft3/min"}, {16, "gal/min"}, {17, "l/min"},     {18, "ImpGal/min"}, {19, "m3/h"},
    {22, "gal/s"},   {23, "MMgal/d"}, {24, "l/s"},       {25, "Ml/d"},       {26, "ft3/s"},
    {27, "ft3/d"},   {28, "m3/s"},    {29, "m3/d"},      {30, "ImpGal/h"},   {31, "ImpGal/d"},
    {130, "ft3/h"},  {131, "m3/min"}, {132, "bbl/s"},    {133, "bbl/min"},   {134, "bbl/h"},
    {135, "bbl/d"},  {136, "gal/h"},  {137, "ImpGal/s"}, {138, "l/h"},       {235, "gal/d"},
};
const NamedCode kDensityUnits[] = {
    {90, "SGU"},  {91, "g/cm3"}, {92, "kg/m3"},  {93, "lb/gal"},   {94, "lb/ft3"},  {95, "g/ml"},
    {96, "kg/l"}, {97, "g/l"},   {98, "lb/in3"}, {99, "STon/yd3"}, {104, "degAPI"},
};
// C2 B0 is the degree sign in UTF-8. The literals are split after it because C and F are hex
// digits and would otherwise be read as part of the \xB0 escape.
const NamedCode kTempUnits[] = {
    {32,
     "\xC2\xB0"
     "C"},
    {33,
     "\xC2\xB0"
     "F"},
    {34,
     "\xC2\xB0"
     "R"},
    {35, "K"},
};
// The reference temperature is part of the name: codes 1, 145 and 238 are all inches of water, at
// 68 degF, 60 degF and 4 degC.
const NamedCode kPressureUnits[] = {
    {1,
     "inH2O @68\xC2\xB0"
     "F"},
    {2, "inHg"},
    {3, "ftH2O"},
    {4,
     "mmH2O @68\xC2\xB0"
     "F"},
    {5, "mmHg"},
    {6, "psi"},
    {7, "bar"},
    {8, "mbar"},
    {9, "g/cm2"},
    {10, "kg/cm2"},
    {11, "Pa"},
    {12, "kPa"},
    {13, "torr"},
    {14, "atm"},
    {145,
     "inH2O @60\xC2\xB0"
     "F"},
    {237, "MPa"},
    {238,
     "inH2O @4\xC2\xB0"
     "C"},
    {239,
     "mmH2O @4\xC2\xB0"
     "C"},
};
// States of the on-device test algorithm.
const NamedCode kAlgorithmStates[] = {
    {0, "Idle"},
    {1, "Starting"},
    {2, "Settling the drive"},
    {3, "Applying test tones"},
    {4, "Collecting data"},
    {5, "Calculating results"},
    {6, "Completed"},
    {7, "Aborted"},
    // The two states a run ends in with its results: the devices report these when a test completed.
    {15, "Completed, results available"},
    {16, "Completed"},
};

// An abort code with two texts, what happened and what to do about it, stored in separate columns
// of FCFVAbortCode.
struct AbortText {
    int code;
    const char* message;
    const char* correction;
};
const AbortText kAbortCodes[] = {
    {1, "The test was stopped by the user.", "Start the test again when the process allows it."},
    {2, "The drive gain was too high to run the test.", "Check the process for gas in the fluid and retry."},
    {3, "The flow rate was too high or unstable during the test.", "Reduce or steady the flow and retry."},
    {4, "The temperature changed too much during the test.", "Wait for a steady process temperature and retry."},
    {5, "The density changed too much during the test.", "Wait for a steady process density and retry."},
    {6, "The drive frequency drifted beyond its limit.", "Check the installation for vibration and retry."},
    {7, "The pick-off signals were too low.", "Check the sensor wiring and the drive settings."},
    {8, "The sensor current exceeded its limit.", "Check the sensor and its wiring."},
    {9, "The transmitter lost the test data.", "Power-cycle the transmitter and retry."},
    {10, "The transmitter is in a fault state.", "Clear the active alarms and retry."},
    {11, "The test timed out.", "Retry; contact service when it happens again."},
    {12, "The measured values were outside the expected range.", "Check the configuration and retry."},
};

// The order decides the ids, because tlkpTestFluid numbers its rows as they are inserted. English
// goes in first, so Air, Water and Process fluid get 1 to 3 and the Japanese rows 4 to 6.
// Reordering would give new files other ids than existing ones.
const char* const kTestFluids[] = {"Air", "Water", "Process fluid"};
// Ids follow the order here as well: "0.5" becomes 1 and "5.0" becomes 6. Append new limits at the
// end to keep the ids of the others.
const char* const kUncertaintyLimits[] = {"0.5", "1.0", "2.0", "3.0", "4.0", "5.0"};

// Tables that share the LangID, Code, Name layout. Each name here also needs an entry in the units
// array of seed(), or its table is created without rows.
const char* const kCodeTables[] = {"tlkpMassFlowUnits", "tlkpVolFlowUnits",  "tlkpDensityUnits",
                                   "tlkpTempUnits",     "tlkpPressureUnits", "FCFVAlgorithmState"};

// The statements use plain CREATE TABLE, so they fail on a file that already has these tables and
// suit only an empty one. Indexes and the table of runs without a result are not among them; the
// Ensure functions add those.
QStringList baseSchemaStatements() {
    QStringList ddl;
    ddl << testInfoSIBaseDdl();
    ddl << testInfoKDDdl();
    // The table starts without rows, as seed() inserts none into it.
    ddl << QStringLiteral(
        "CREATE TABLE tblDBVersions (DatabaseGUID TEXT(255) COLLATE NOCASE UNIQUE, MajorVerNumber Long Integer, "
        "MinorVerNumber Long Integer, DatabaseVer Long Integer, Description TEXT(255))");
    // The id is supplied by the item catalogue, not numbered by SQLite. Two item names that differ
    // only in case count as duplicates and are refused, while HART and FF names may repeat.
    ddl << QStringLiteral(
        "CREATE TABLE DataItems (id INTEGER PRIMARY KEY, itemName TEXT(255) COLLATE NOCASE UNIQUE, itemHARTName "
        "TEXT(255) COLLATE NOCASE, itemFFName TEXT(255) COLLATE NOCASE)");
    // The key of language and code allows one name per pair; the INSERT OR IGNORE in
    // EnsureAlgorithmStateNames() depends on it.
    for (const char* t : kCodeTables)
        ddl << QStringLiteral(
                   "CREATE TABLE %1 (LangID Long Integer, Code Long Integer, Name TEXT(255), "
                   "PRIMARY KEY (LangID, Code))")
                   .arg(QLatin1String(t));
    ddl << QStringLiteral(
        "CREATE TABLE FCFVAbortCode (LangID Long Integer, Code Long Integer, AbortMessage TEXT(255), "
        "CorrectionMessage TEXT(255), PRIMARY KEY (LangID, Code))");
    ddl << QStringLiteral(
        "CREATE TABLE tlkpTestFluid (idLanguage Long Integer, idTestFluid INTEGER PRIMARY KEY AUTOINCREMENT, "
        "txtFluidName TEXT(255) COLLATE NOCASE)");
    ddl << QStringLiteral(
        "CREATE TABLE tlkpUncertaintyLimit (idUncertaintyLimit INTEGER PRIMARY KEY AUTOINCREMENT, "
        "txtUncertaintyLimitVal TEXT(255) COLLATE NOCASE)");
    return ddl;
}

// Stops at the first failing statement and leaves the earlier ones in place. The caller must
// therefore hold the transaction and discard the file on failure.
bool seed(CDatabase& db, QString* error) {
    DbError err;
    // Puts the failing SQL before the database's message. Both texts go through one arg() call, so
    // a percent sign in the SQL is not taken for a placeholder.
    auto exec = [&](const QString& sql, const QVariantList& params) {
        if (db.ExecuteSQL(sql, params, &err)) return true;
        if (error) *error = QStringLiteral("%1: %2").arg(sql, err.text);
        return false;
    };
    for (const QString& statement : baseSchemaStatements())
        if (!exec(statement, {})) return false;

    struct UnitTable {
        const char* table;
        const NamedCode* rows;
        std::size_t count;
    };
    const UnitTable units[] = {
        {"tlkpMassFlowUnits", kMassFlowUnits, std::size(kMassFlowUnits)},
        {"tlkpVolFlowUnits", kVolFlowUnits, std::size(kVolFlowUnits)},
        {"tlkpDensityUnits", kDensityUnits, std::size(kDensityUnits)},
        {"tlkpTempUnits", kTempUnits, std::size(kTempUnits)},
        {"tlkpPressureUnits", kPressureUnits, std::size(kPressureUnits)},
        {"FCFVAlgorithmState", kAlgorithmStates, std::size(kAlgorithmStates)},
    };
    // Each row is written once per language with the same text: the 19 mass flow units give 38
    // rows. The order of the languages also sets the fluid ids.
    for (const int lang : {kLangEnglish, kLangJapanese}) {
        for (const auto& t : units) {
            const QString sql =
                QStringLiteral("INSERT INTO %1 (LangID, Code, Name) VALUES (?, ?, ?)").arg(QLatin1String(t.table));
            for (std::size_t i = 0; i < t.count; ++i)
                if (!exec(sql, {lang, t.rows[i].code, QString::fromUtf8(t.rows[i].name)})) return false;
        }
        for (const auto& a : kAbortCodes)
            if (!exec(QStringLiteral("INSERT INTO FCFVAbortCode (LangID, Code, AbortMessage, CorrectionMessage) "
                                     "VALUES (?, ?, ?, ?)"),
                      {lang, a.code, QString::fromUtf8(a.message), QString::fromUtf8(a.correction)}))
                return false;
        for (const char* fluid : kTestFluids)
            if (!exec(QStringLiteral("INSERT INTO tlkpTestFluid (idLanguage, txtFluidName) VALUES (?, ?)"),
                      {lang, QString::fromUtf8(fluid)}))
                return false;
    }
    // Outside the language loop because this table has no language column; inside it every limit
    // would appear twice.
    for (const char* limit : kUncertaintyLimits)
        if (!exec(QStringLiteral("INSERT INTO tlkpUncertaintyLimit (txtUncertaintyLimitVal) VALUES (?)"),
                  {QString::fromLatin1(limit)}))
            return false;
    for (const CatalogueItem& item : ItemCatalogue::builtIn().items()) {
        // Only items with version 0 belong to the base layout that a new file starts with.
        if (item.sinceVersion != 0) continue;
        if (!exec(QStringLiteral("INSERT INTO DataItems (id, itemName, itemHARTName, itemFFName) VALUES (?, ?, ?, ?)"),
                  {item.id, item.itemName, item.itemHARTName, item.itemFFName}))
            return false;
    }
    return true;
}

}  // namespace

// The records share one query and differ in the GUID bound to it. The first number rises from 2 to
// 6 down the list, while the other two stay 2 and 5. The array is built on the first call and
// lives until the program ends, so callers may keep the reference. Adding a record means changing
// the size in the type as well.
const std::array<VersionRecord, 5>& knownDatabaseVersions() {
    static const std::array<VersionRecord, 5> versions{{
        {kVersionQuery, QStringLiteral("Quazle - Structural Integrity Online Support"),
         QStringLiteral("{F5B676D9-0E75-43f1-80C3-0DCCF8EE2833}"), 2, 2, 5},
        {kVersionQuery,
         QStringLiteral("Quazle - idFCFStatus in tblTestInfo_SI, GSV related items in dataitems, and GSV units  "
                        "added in tlkpVolFlowUnits table"),
         QStringLiteral("{C495CE74-DDBE-422a-8454-E3CFF305319B}"), 3, 2, 5},
        {kVersionQuery,
         QStringLiteral("Quazle - Added Online Quazle Fieldbus Variables, ENABLE_FRF_QZ and changed all process "
                        "variables from Trans var to Dev var in Dataitems table"),
         QStringLiteral("{0808C6E7-D844-4724-892B-D56EE1CA862E}"), 4, 2, 5},
        {kVersionQuery,
         QStringLiteral("Quazle - Added QZResponseCodes table, added FF name for FRF_TONELEVEL, FRF_TONERAMPTIME, "
                        "FRF_BLCOEFF, FRF_DRIVETARGET, FRF_DRIVEPCOEFF, FRF_QZ_FIRSTRUN_TIME, FRF_QZ_RECUR_TIME, "
                        "TIME_UNTIL_NEXT_RUN, changed HART_DEVICE_ID name in Dataitems"),
         QStringLiteral("{5D369335-35BA-4078-B579-39EC99284778}"), 5, 2, 5},
        {kVersionQuery, QStringLiteral("Quazle - Added TernikFF ITK Dataitems"),
         QStringLiteral("{5F844667-0ED1-457e-8433-A2F606D6825D}"), 6, 2, 5},
    }};
    return versions;
}

// Takes only the first kTestInfoSIBaseColumnCount entries of testInfoSIColumns(). The base columns
// must therefore stay at the front of that list, and a column inserted among them would push the
// last one out of new files.
QString testInfoSIBaseDdl() {
    QStringList cols;
    const auto& columns = testInfoSIColumns();
    for (int i = 0; i < kTestInfoSIBaseColumnCount; ++i)
        cols << columnDdl(columns[i].name, columns[i].type, columns[i].textSize);
    return QStringLiteral("CREATE TABLE tblTestInfo_SI (%1)").arg(cols.join(QStringLiteral(", ")));
}

// Uses every column of its list, unlike the SI table, but the same columnDdl() rules for types and
// collation.
QString testInfoKDDdl() {
    QStringList cols;
    for (const TestInfoKDColumn& c : testInfoKDColumns()) cols << columnDdl(c.name, c.type, c.textSize);
    return QStringLiteral("CREATE TABLE tblTestInfo_KD (%1)").arg(cols.join(QStringLiteral(", ")));
}

namespace {

// One index and what it requires of the file. A null columns entry means that indexDdl() supplies
// the run kind expression. The names in needs must be parted by exactly one space: a double space
// would split into an empty name, which matches no column, and the index would be skipped.
struct IndexDef {
    const char* table;
    const char* name;
    const char* columns;  // the index's columns or expressions
    const char* needs;    // the table's columns it reads, one space between
};

// A device's list (newest first), a run's identity, the report's lookup, and one index for each order of the History
// list (date, tag, group and status, each then by date and the row's id, which every index ends with).
const IndexDef kIndexes[] = {
    {"tblTestInfo_SI", "ixTestInfoSI_Device", "txtCPHartDeviceID, txtSensorSerial, idTestInfoRec",
     "txtCPHartDeviceID txtSensorSerial"},
    {"tblTestInfo_SI", "ixTestInfoSI_Run", "txtCPHartDeviceID, txtSensorSerial, idRunNumber, idTimeInitiated",
     "txtCPHartDeviceID txtSensorSerial idRunNumber idTimeInitiated"},
    {"tblTestInfo_SI", "ixTestInfoSI_Date", "dtsTestDate, idTestInfoRec", "dtsTestDate"},
    {"tblTestInfo_SI", "ixTestInfoSI_Tag", "txtKrvTag, dtsTestDate", "txtKrvTag dtsTestDate"},
    {"tblTestInfo_SI", "ixTestInfoSI_Group", "txtGroupName, dtsTestDate", "txtGroupName dtsTestDate"},
    {"tblTestInfo_SI", "ixTestInfoSI_Status", nullptr, "idRunNumber idAbortCode bQZState dtsTestDate"},
    {kRunsWithoutResultTable, "ixRunsWithoutResult_Date", "dtsRunTime, idRun", "dtsRunTime"},
    {kRunsWithoutResultTable, "ixRunsWithoutResult_Tag", "txtKrvTag, dtsRunTime", "txtKrvTag dtsRunTime"},
    {kRunsWithoutResultTable, "ixRunsWithoutResult_Group", "txtGroupName, dtsRunTime", "txtGroupName dtsRunTime"},
    {kRunsWithoutResultTable, "ixRunsWithoutResult_Status", "nKind, dtsRunTime", "nKind dtsRunTime"},
};

QString indexDdl(const IndexDef& ix) {
    // SQLite uses an index on an expression only for queries that contain the same expression, so
    // the text comes from the shared constant and is not written out here.
    const QString columns = ix.columns ? QLatin1String(ix.columns)
                                       : QStringLiteral("%1, dtsTestDate").arg(QLatin1String(kTestRunKindExpression));
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
        .arg(QLatin1String(ix.name), QLatin1String(ix.table), columns);
}

// The indexes a file lacks whose columns it has.
bool missingIndexes(QSqlDatabase& conn, QStringList* ddl, DbError* error) {
    // Collects each table name once, so that the columns are read from the file once per table and
    // not once per index.
    QStringList tables;
    for (const IndexDef& ix : kIndexes)
        if (!tables.contains(QLatin1String(ix.table))) tables << QLatin1String(ix.table);
    for (const QString& table : std::as_const(tables)) {
        const QStringList existing = tableColumns(conn, table);
        for (const IndexDef& ix : kIndexes) {
            // An empty column list means the file has no such table. Its indexes are then passed
            // over without an error.
            if (table != QLatin1String(ix.table) || existing.isEmpty()) continue;
            bool columnsPresent = true;
            for (const QString& c : QString::fromLatin1(ix.needs).split(u' '))
                columnsPresent = columnsPresent && existing.contains(c, Qt::CaseInsensitive);
            // CREATE INDEX would fail on an absent column. Skipping it lets the other indexes be
            // built, and a later call picks this one up once the column exists.
            if (!columnsPresent) continue;
            QSqlQuery q(conn);
            // The lookup goes by name alone. An index whose columns change needs a new name,
            // otherwise existing files keep the old definition.
            if (!execBound(q, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?"),
                           {QLatin1String(ix.name)}, error))
                return false;
            if (!q.next()) *ddl << indexDdl(ix);
        }
    }
    return true;
}

}  // namespace

// Opens no transaction of its own. When a statement fails, the ones before it may remain, and a
// repeated call completes the rest because each uses IF NOT EXISTS. A table that already exists
// keeps its columns as they are.
bool EnsureRunsWithoutResultTable(CDatabase& db, DbError* error) {
    QStringList ddl{QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (idRun INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "txtKrvTag TEXT(255), txtGroupName TEXT(255), nKind INTEGER, dtsRunTime DATETIME)")
                        .arg(QLatin1String(kRunsWithoutResultTable))};
    // Compares the text, since equal names need not share one address. The table's statement is
    // already first in the list, as its four indexes need it.
    for (const IndexDef& ix : kIndexes)
        if (qstrcmp(ix.table, kRunsWithoutResultTable) == 0) ddl << indexDdl(ix);
    for (const QString& sql : std::as_const(ddl))
        if (!db.ExecuteSQL(sql, {}, error)) return false;
    return true;
}

// True does not prove that the indexes exist: they may be present, just built, or handed over for
// later because the file is large. Callers can rely on them for speed only.
bool EnsureResultsIndexes(CDatabase& db, DbError* error, qint64 buildAtOnceUpTo) {
    QSqlDatabase conn = db.connection();
    if (!conn.isOpen()) {
        if (error) *error = db.GetLastError();
        return false;
    }
    DbError err;
    QStringList missing;
    if (!missingIndexes(conn, &missing, &err)) {
        if (error) *error = err;
        return false;
    }
    if (missing.isEmpty()) return true;
    // The size of the tests table from its newest row id: found at once, where counting would read the table.
    qint64 tests = 0;
    {
        // An empty table gives one row with null, which reads as 0, and a failed query leaves 0
        // too, so both lead to building at once. After deletions the newest id is above the real
        // row count, which can only move the work to the background sooner. The block ends the
        // query before any index is built.
        QSqlQuery q(conn);
        if (execBound(q, QStringLiteral("SELECT max(idTestInfoRec) FROM tblTestInfo_SI"), {}, &err) && q.next())
            tests = q.value(0).toLongLong();
    }
    // The limit itself still builds here: with a limit of 1000, a newest id of 1000 is handled at
    // once and 1001 is handed over.
    if (tests > buildAtOnceUpTo) {
        WriteLog(GetAppLog(), LOG_INFO,
                 QStringLiteral("Creating %1 indexes of the results database %2 in the background")
                     .arg(missing.size())
                     .arg(db.GetDatabaseName()));
        // The statements carry IF NOT EXISTS, so an index that appears before they run does no
        // harm.
        runAfterFileCheck(db.GetDatabaseName(), missing);
        return true;
    }
    // One transaction covers all the indexes, so a failure on the third does not commit the first
    // two.
    ScopedTransaction tx(db);
    if (!tx.ok()) {
        if (error) *error = tx.error();
        return false;
    }
    for (const QString& sql : std::as_const(missing)) {
        if (!db.ExecuteSQL(sql, {}, &err)) {
            if (error) *error = err;
            return false;
        }
    }
    if (!tx.Commit()) {
        if (error) *error = tx.error();
        return false;
    }
    return true;
}

// Adds at most four rows, codes 15 and 16 in two languages. It reads first and writes only when
// something is absent.
bool EnsureAlgorithmStateNames(CDatabase& db, DbError* error) {
    QSqlDatabase conn = db.connection();
    if (!conn.isOpen()) {
        if (error) *error = db.GetLastError();
        return false;
    }
    // No columns means no such table, which counts as success: there is nothing to complete.
    if (tableColumns(conn, QStringLiteral("FCFVAlgorithmState")).isEmpty()) return true;
    // Files created before the end states had names lack just those rows; a row present (renamed, say) is kept.
    struct Missing {
        // The pointer refers into the constant state table, so it stays valid after the loop that
        // collects it.
        int lang;
        const NamedCode* state;
    };
    std::vector<Missing> missing;
    for (const int lang : {kLangEnglish, kLangJapanese}) {
        for (const NamedCode& state : kAlgorithmStates) {
            // Codes 0 to 7 are not checked, so a row deleted from among them is not put back.
            if (state.code < 15) continue;
            QSqlQuery q(conn);
            DbError err;
            if (!execBound(q, QStringLiteral("SELECT 1 FROM FCFVAlgorithmState WHERE LangID=? AND Code=?"),
                           {lang, state.code}, &err)) {
                if (error) *error = err;
                return false;
            }
            if (!q.next()) missing.push_back({lang, &state});
        }
    }
    // Returning here spares a complete file the write transaction.
    if (missing.empty()) return true;
    ScopedTransaction tx(db);
    if (!tx.ok()) {
        if (error) *error = tx.error();
        return false;
    }
    for (const Missing& m : missing) {
        DbError err;
        // Another process may add the same row between the check above and this insert. The
        // primary key then makes SQLite skip the row instead of failing.
        if (!db.ExecuteSQL(
                QStringLiteral("INSERT OR IGNORE INTO FCFVAlgorithmState (LangID, Code, Name) VALUES (?, ?, ?)"),
                {m.lang, m.state->code, QString::fromUtf8(m.state->name)}, &err)) {
            if (error) *error = err;
            return false;
        }
    }
    if (!tx.Commit()) {
        if (error) *error = tx.error();
        return false;
    }
    return true;
}

// Also returns true when the file already exists at the end, whoever made it; that file is left
// untouched and the new one is discarded. The error pointer may be null.
bool CreateResultsDatabase(const QString& path, QString* error) {
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath())) {
        if (error) *error = QStringLiteral("cannot create the folder %1").arg(target.absolutePath());
        return false;
    }
    // The temporary file sits in the target's folder, so the final rename stays on one file
    // system. Process id and random number keep two creators apart: results.db becomes, for
    // example, results.db.new-4120-0a1b2c3d, the last part padded to eight hex digits.
    const QString temp = QStringLiteral("%1.new-%2-%3")
                             .arg(target.absoluteFilePath())
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // SQLite may leave side files next to the database, named after it, so they are removed with
    // it. Names that do not exist are simply not removed.
    auto removeTemp = [&] {
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
        QFile::remove(temp + QStringLiteral("-wal"));
        QFile::remove(temp + QStringLiteral("-shm"));
    };
    {
        // The block ends the connection before the rename. Windows does not rename an open file,
        // and closing the last connection moves the contents of the WAL into the main file.
        CDatabase db;
        if (!db.OpenEx(temp, CDatabase::openCreate)) {
            if (error) *error = describeDbError(db.GetLastError());
            removeTemp();
            return false;
        }
        ScopedTransaction tx(db);
        if (!tx.ok() || !seed(db, error) || !tx.Commit()) {
            // seed() has already stored its own text, so the transaction's error is used only when
            // the string is empty. It must therefore come in empty for a begin or commit failure
            // to be reported.
            if (error && error->isEmpty()) *error = describeDbError(tx.error());
            db.Close();
            removeTemp();
            return false;
        }
        DbError err;
        // The test program and the scheduler write the file at once; readers then never block the writer.
        if (!db.ExecuteSQL(QStringLiteral("PRAGMA journal_mode=WAL"), {}, &err)) {
            if (error) *error = describeDbError(err);
            db.Close();
            removeTemp();
            return false;
        }
        db.Close();
    }
    // QFile::rename() does not overwrite, so a database that appeared in the meantime survives and
    // the call fails instead.
    if (!QFile::rename(temp, target.absoluteFilePath())) {
        removeTemp();
        if (QFileInfo::exists(target.absoluteFilePath())) return true;  // another process was first
        if (error) *error = QStringLiteral("cannot move the new database to %1").arg(target.absoluteFilePath());
        return false;
    }
    return true;
}

}  // namespace zlt
