// The results-database lookups the device groups need: the protocol item name of an item (table "DataItems") and
// the text of a code in a lookup table (units, algorithm states). The results database object implements it and
// the application installs it once the database is open; tests install a lookup built from the item catalogue
// (device/CatalogueDataItemLookup.h).
#pragma once

#include <QString>

namespace zlt {

class IDataItemLookup {
public:
    virtual ~IDataItemLookup() = default;

    // True when lookups can be answered (the database is open); groups create no items while it is false.
    virtual bool IsOpen() const = 0;

    // The value of `column` in the first row of `table` whose itemName equals itemName (exact, case-sensitive).
    // Returns 1 when a row matched, else 0 with *out empty.
    virtual int LookupDataItem(const QString& table, const QString& column, const QString& itemName, QString* out) = 0;

    // The value of `column` in the first row of `table` whose Code equals code, in the application's language.
    // Returns 1 when a row matched, else 0 with *out empty.
    virtual int LookupCodeText(const QString& table, const QString& column, int code, QString* out) = 0;

    // The installed lookup, or nullptr when none is (the database is not open). Set and read from any thread.
    static IDataItemLookup* instance();
    // Installs a lookup; nullptr removes it. The caller keeps it alive while installed.
    static void install(IDataItemLookup* lookup);
};

// Installs a lookup for the lifetime of a scope (tests).
class ScopedDataItemLookup {
public:
    explicit ScopedDataItemLookup(IDataItemLookup* lookup) { IDataItemLookup::install(lookup); }
    ~ScopedDataItemLookup() { IDataItemLookup::install(nullptr); }
    ScopedDataItemLookup(const ScopedDataItemLookup&) = delete;
    ScopedDataItemLookup& operator=(const ScopedDataItemLookup&) = delete;
};

}  // namespace zlt
