// The item catalogue: every item name the programs use, with the HART parameter and Fieldbus block path behind
// it, its type, access and default. The simulated plant builds its item space from it and the results database
// its DataItems rows, so the two cannot drift apart. The data lives in resources/catalogue/items.tsv.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>
#include <vector>

#include "platform/Variant.h"

namespace zlt {

struct CatalogueItem {
    int id = 0;             // DataItems.ID
    QString itemName;       // e.g. "SERIAL_NUMBER"
    QString itemHARTName;   // HART parameter name (item id <dev>/Param/<name>/Value); empty when none
    QString itemFFName;     // Fieldbus block path (item id <dev>/BLOCK/<path>); empty (or one blank) when none
    VARTYPE vt = VT_EMPTY;  // canonical type on the server
    bool writable = false;
    QString defaultValue;  // text form of the default value
    int sinceVersion = 0;  // 0: base seed of a new database; 2..6: the schema upgrade step that inserts the row

    bool hasHART() const { return !itemHARTName.trimmed().isEmpty(); }
    bool hasFF() const { return !itemFFName.trimmed().isEmpty(); }
};

class ItemCatalogue {
public:
    // Parsed once from ":/catalogue/items.tsv"; a damaged built-in file is a build fault and aborts.
    static const ItemCatalogue& builtIn();
    // Parses catalogue text. On failure returns nothing and, when error is given, names the line and field.
    static std::optional<ItemCatalogue> parse(const QByteArray& tsv, QString* error);

    const std::vector<CatalogueItem>& items() const { return m_items; }
    // Exact, case-sensitive lookup by item name; null when the name is not catalogued.
    const CatalogueItem* find(const QString& itemName) const;

    // "I2", "R4", "BSTR" ... for a type the catalogue uses; empty for any other.
    static QString typeName(VARTYPE vt);
    // The type of a catalogue type name; VT_EMPTY when unknown.
    static VARTYPE typeFromName(const QString& name);

private:
    std::vector<CatalogueItem> m_items;
    QHash<QString, std::size_t> m_byName;
};

}  // namespace zlt
