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

// Creates the indexes the record queries search, for those whose columns exist; does nothing when they exist.
bool EnsureResultsIndexes(CDatabase& db, DbError* error);

// Adds the names of the algorithm's end states (15 and 16) where a file lacks them; rows present are kept. Writes
// nothing when they are all there.
bool EnsureAlgorithmStateNames(CDatabase& db, DbError* error);

// CREATE TABLE of tblTestInfo_SI in its base form (the first 179 columns).
QString testInfoSIBaseDdl();
// CREATE TABLE of the Known Density store, tblTestInfo_KD (49 columns).
QString testInfoKDDdl();

}  // namespace zlt
