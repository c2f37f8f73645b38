/*
 * Reads the item catalogue from tab-separated text and answers lookups by item name. parse()
 * checks a line field by field, left to right, and gives up at the first fault, so a caller gets a
 * complete catalogue or none. builtIn() runs it once on the embedded resource and keeps the result
 * for the life of the process. The items stay in file order in a vector, and a hash maps names to
 * positions in it.
 */
#include "common/ItemCatalogue.h"

#include <QFile>
#include <QSet>
#include <cstdio>
#include <cstdlib>

namespace zlt {

namespace {

struct TypeName {
    VARTYPE vt;
    const char* name;
};
// Both directions of the type lookup use this table. VT_EMPTY must stay out of it, because parse()
// takes that value as "name not found".
constexpr TypeName kTypeNames[] = {
    {VT_I2, "I2"}, {VT_I4, "I4"},     {VT_UI4, "UI4"},   {VT_R4, "R4"},
    {VT_R8, "R8"}, {VT_BOOL, "BOOL"}, {VT_BSTR, "BSTR"}, {VT_UI1, "UI1"},
};

constexpr int kFieldCount = 8;
// In column order: parse() reads the fields by these positions and fail() names them by the same
// index.
const char* const kFieldNames[kFieldCount] = {"id", "itemName", "itemHARTName", "itemFFName",
                                              "vt", "access",   "default",      "sinceVersion"};

bool isHeader(const QList<QByteArray>& fields) { return !fields.isEmpty() && fields.first() == "id"; }

// The default must be readable as the item's own type, or the server would start with a value it cannot hold.
bool defaultFits(VARTYPE vt, const QString& text) {
    if (vt == VT_BSTR) return true;
    // Only the two digits count here; "true" or an empty default is refused.
    if (vt == VT_BOOL) return text == "0" || text == "1";
    Variant out;
    return Variant::fromBstr(text).changeType(vt, &out);
}

}  // namespace

QString ItemCatalogue::typeName(VARTYPE vt) {
    for (const auto& t : kTypeNames)
        if (t.vt == vt) return QString::fromLatin1(t.name);
    return {};
}

VARTYPE ItemCatalogue::typeFromName(const QString& name) {
    for (const auto& t : kTypeNames)
        if (name == QLatin1String(t.name)) return t.vt;
    return VT_EMPTY;
}

std::optional<ItemCatalogue> ItemCatalogue::parse(const QByteArray& tsv, QString* error) {
    ItemCatalogue cat;
    QSet<int> ids;
    int lineNo = 0;
    // lineNo is captured by reference, so the message carries the line being read; field -1 means
    // the fault concerns the line as a whole.
    auto fail = [&](int field, const QString& why) -> std::optional<ItemCatalogue> {
        if (error) {
            *error = field >= 0 ? QStringLiteral("line %1, field %2: %3").arg(lineNo).arg(kFieldNames[field], why)
                                : QStringLiteral("line %1: %2").arg(lineNo).arg(why);
        }
        return std::nullopt;
    };
    for (QByteArray line : tsv.split('\n')) {
        // Counted before the skips below, so the number matches the line in an editor, comments
        // and blank lines included.
        ++lineNo;
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> fields = line.split('\t');
        if (isHeader(fields)) continue;
        if (fields.size() != kFieldCount)
            return fail(-1, QStringLiteral("%1 fields, expected %2").arg(fields.size()).arg(kFieldCount));

        CatalogueItem item;
        bool ok = false;
        item.id = fields[0].toInt(&ok);
        if (!ok || item.id <= 0) return fail(0, QStringLiteral("not a positive number"));
        if (ids.contains(item.id)) return fail(0, QStringLiteral("id %1 used twice").arg(item.id));

        item.itemName = QString::fromUtf8(fields[1]);
        if (item.itemName.isEmpty() || item.itemName.trimmed() != item.itemName)
            return fail(1, QStringLiteral("empty or padded name"));
        if (cat.m_byName.contains(item.itemName))
            return fail(1, QStringLiteral("\"%1\" listed twice").arg(item.itemName));

        // Protocol names are kept byte for byte: the stored rows include one that is a single blank.
        item.itemHARTName = QString::fromUtf8(fields[2]);
        item.itemFFName = QString::fromUtf8(fields[3]);
        // A blank name is stored as it is but counts as none here; one real name is enough.
        if (!item.hasHART() && !item.hasFF()) return fail(2, QStringLiteral("neither a HART nor a Fieldbus name"));

        item.vt = typeFromName(QString::fromLatin1(fields[4]));
        if (item.vt == VT_EMPTY)
            return fail(4, QStringLiteral("unknown type \"%1\"").arg(QString::fromUtf8(fields[4])));

        if (fields[5] == "R") {
            item.writable = false;
        } else if (fields[5] == "RW") {
            item.writable = true;
        } else {
            return fail(5, QStringLiteral("\"%1\" is neither R nor RW").arg(QString::fromUtf8(fields[5])));
        }

        item.defaultValue = QString::fromUtf8(fields[6]);
        if (!defaultFits(item.vt, item.defaultValue))
            return fail(6, QStringLiteral("\"%1\" is not a %2 value").arg(item.defaultValue, typeName(item.vt)));

        item.sinceVersion = fields[7].toInt(&ok);
        if (!ok || !(item.sinceVersion == 0 || (item.sinceVersion >= 2 && item.sinceVersion <= 6)))
            return fail(7, QStringLiteral("must be 0 or 2 to 6"));

        ids.insert(item.id);
        // The index is the size before the push, 0 for the first item. A position stays right when
        // the vector grows or the catalogue is copied, where a pointer would not. The insert comes
        // first because the push moves the item's name away.
        cat.m_byName.insert(item.itemName, cat.m_items.size());
        cat.m_items.push_back(std::move(item));
    }
    if (cat.m_items.empty()) {
        lineNo = 0;
        return fail(-1, QStringLiteral("no items"));
    }
    return cat;
}

const ItemCatalogue& ItemCatalogue::builtIn() {
    static const ItemCatalogue catalogue = [] {
        QFile file(QStringLiteral(":/catalogue/items.tsv"));
        QString error;
        std::optional<ItemCatalogue> parsed;
        if (file.open(QIODevice::ReadOnly)) {
            parsed = parse(file.readAll(), &error);
        } else {
            error = QStringLiteral("cannot open %1").arg(file.fileName());
        }
        if (!parsed) {
            std::fprintf(stderr, "built-in item catalogue: %s\n", qPrintable(error));
            std::abort();
        }
        // Without the move the whole catalogue would be copied out of the optional.
        return std::move(*parsed);
    }();
    return catalogue;
}

const CatalogueItem* ItemCatalogue::find(const QString& itemName) const {
    const auto it = m_byName.constFind(itemName);
    // The pointer leads into m_items, so it is good only as long as this catalogue lives.
    return it == m_byName.constEnd() ? nullptr : &m_items[*it];
}

}  // namespace zlt
