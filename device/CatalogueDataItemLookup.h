// A DataItems lookup built from the item catalogue, for tests and for running without a results database. Code
// texts (unit and state names) are whatever the owner sets.
#pragma once

#include <QHash>
#include <QString>
#include <mutex>

#include "common/ItemCatalogue.h"
#include "device/IDataItemLookup.h"

namespace zlt {

class CatalogueDataItemLookup : public IDataItemLookup {
public:
    // The built-in catalogue.
    CatalogueDataItemLookup();
    explicit CatalogueDataItemLookup(const ItemCatalogue& catalogue);

    bool IsOpen() const override;
    // Answers table "DataItems", columns "itemHARTName" and "itemFFName" (the value as catalogued, blank included).
    int LookupDataItem(const QString& table, const QString& column, const QString& itemName, QString* out) override;
    int LookupCodeText(const QString& table, const QString& column, int code, QString* out) override;

    // Open (default) or closed, like a database that could not be opened.
    void setOpen(bool open);
    // Overrides or adds one row's protocol item names; removeItem drops the row.
    void setItem(const QString& itemName, const QString& hartName, const QString& ffName);
    void removeItem(const QString& itemName);
    void setCodeText(const QString& table, const QString& column, int code, const QString& text);

private:
    struct Names {
        QString hart;
        QString ff;
    };
    mutable std::mutex m_rowsLock;  // guards everything below
    bool m_open = true;
    QHash<QString, Names> m_rows;
    QHash<QString, QString> m_codeTexts;  // key: table + '\n' + column + '\n' + code
};

}  // namespace zlt
