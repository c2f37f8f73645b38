// The results database's tables and seed rows. A new file is built with every table in the form an old file has
// before the five version steps, with our lookup rows and the base item rows of the item catalogue; the version
// check then brings it to the current version by the same upgrade an old file goes through.
#pragma once

#include <QString>
#include <array>

#include "database/CDatabase.h"

namespace zlt {

// One version step of the schema, as its row in tblDBVersions.
struct VersionRecord {
    QString query;  // selects the step's row by its GUID (bound as the one parameter)
    QString description;
    QString guid;
    int databaseVer = 0;
    int majorVer = 0;
    int minorVer = 0;
};

// The five steps this program knows, DatabaseVer 2 to 6 in order.
const std::array<VersionRecord, 5>& knownDatabaseVersions();
inline constexpr int kCurrentDatabaseVersion = 6;

// The language ids of the code tables' rows.
inline constexpr int kLangEnglish = 1033;
inline constexpr int kLangJapanese = 1041;

// Creates a new results database at path: the base tables, seed rows and WAL journalling. The file is built
// beside its place under a temporary name and renamed into place, so no half-built file is ever seen; when another
// process created the file meanwhile, that one is kept. Returns false with *error set on failure.
bool CreateResultsDatabase(const QString& path, QString* error);

// A stored test's status as the History list sorts it (0 failed, 1 passed, 2 aborted). Its index is built on this
// very text: a query must spell the expression the same way (columns unqualified) for the index to serve it.
inline constexpr const char* kTestRunKindExpression =
    "(CASE WHEN idRunNumber > 0 AND idAbortCode <> 0 THEN 2 WHEN bQZState = 1 THEN 1 ELSE 0 END)";

// The table of runs that ended without a result (kept for the History list).
inline constexpr const char* kRunsWithoutResultTable = "tblRunsWithoutResult";
// Creates that table and its indexes where they are missing; the caller's transaction holds the change.
bool EnsureRunsWithoutResultTable(CDatabase& db, DbError* error);

// Up to this many stored tests, missing indexes are built at once by EnsureResultsIndexes (well under a second); a
// larger file gets them on a thread of its own (seconds at a million tests), so that a program's start does not wait.
inline constexpr qint64 kIndexesBuiltAtOnceUpTo = 10000;

// Creates the indexes the record queries and the History list's orders search, for those whose columns exist, in
// one transaction; writes nothing when they all exist. On a file of more than buildAtOnceUpTo tests they are left to
// runAfterFileCheck (every later write of this process waits for them). False with *error set when they could not
// be created or handed on.
bool EnsureResultsIndexes(CDatabase& db, DbError* error, qint64 buildAtOnceUpTo = kIndexesBuiltAtOnceUpTo);

// Adds the names of the algorithm's end states (15 and 16) where a file lacks them; rows present are kept. Writes
// nothing when they are all there.
bool EnsureAlgorithmStateNames(CDatabase& db, DbError* error);

// CREATE TABLE of tblTestInfo_SI in its base form (the first 179 columns).
QString testInfoSIBaseDdl();
// CREATE TABLE of the Known Density store, tblTestInfo_KD (49 columns).
QString testInfoKDDdl();

}  // namespace zlt
