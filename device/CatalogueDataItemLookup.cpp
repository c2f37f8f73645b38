/*
 * Answers item-name and code-text lookups from two in-memory hashes, returning 1 with the text or
 * 0 with an empty one. One mutex covers the open flag and both hashes, so the setters may run
 * while other threads look things up. Closing only makes the lookups return 0; the stored rows
 * stay and answer again after reopening.
 */
#include "device/CatalogueDataItemLookup.h"

namespace zlt {

namespace {
// The line feed keeps the parts apart: without it, table "AB" with column "C" would share a key
// with table "A" and column "BC".
QString codeKey(const QString& table, const QString& column, int code) {
    return table + u'\n' + column + u'\n' + QString::number(code);
}
}  // namespace

CatalogueDataItemLookup::CatalogueDataItemLookup() : CatalogueDataItemLookup(ItemCatalogue::builtIn()) {}

CatalogueDataItemLookup::CatalogueDataItemLookup(const ItemCatalogue& catalogue) {
    // When the catalogue lists a name twice, the first entry wins. No lock is needed, as no other
    // thread can know the object yet.
    for (const CatalogueItem& item : catalogue.items())
        if (!m_rows.contains(item.itemName)) m_rows.insert(item.itemName, Names{item.itemHARTName, item.itemFFName});
}

bool CatalogueDataItemLookup::IsOpen() const {
    std::lock_guard lock(m_rowsLock);
    return m_open;
}

int CatalogueDataItemLookup::LookupDataItem(const QString& table, const QString& column, const QString& itemName,
                                            QString* out) {
    // Cleared before any test, so a miss cannot leave the caller with the text of an earlier
    // lookup.
    out->clear();
    std::lock_guard lock(m_rowsLock);
    if (!m_open || table != QLatin1String("DataItems")) return 0;
    auto it = m_rows.constFind(itemName);
    if (it == m_rows.constEnd()) return 0;
    if (column == QLatin1String("itemHARTName")) {
        *out = it->hart;
        return 1;
    }
    if (column == QLatin1String("itemFFName")) {
        *out = it->ff;
        return 1;
    }
    return 0;
}

int CatalogueDataItemLookup::LookupCodeText(const QString& table, const QString& column, int code, QString* out) {
    out->clear();
    std::lock_guard lock(m_rowsLock);
    if (!m_open) return 0;
    auto it = m_codeTexts.constFind(codeKey(table, column, code));
    if (it == m_codeTexts.constEnd()) return 0;
    *out = *it;
    return 1;
}

void CatalogueDataItemLookup::setOpen(bool open) {
    std::lock_guard lock(m_rowsLock);
    m_open = open;
}

void CatalogueDataItemLookup::setItem(const QString& itemName, const QString& hartName, const QString& ffName) {
    std::lock_guard lock(m_rowsLock);
    // An existing row is replaced whole, both names at once.
    m_rows.insert(itemName, Names{hartName, ffName});
}

void CatalogueDataItemLookup::removeItem(const QString& itemName) {
    std::lock_guard lock(m_rowsLock);
    m_rows.remove(itemName);
}

void CatalogueDataItemLookup::setCodeText(const QString& table, const QString& column, int code, const QString& text) {
    std::lock_guard lock(m_rowsLock);
    m_codeTexts.insert(codeKey(table, column, code), text);
}

}  // namespace zlt
