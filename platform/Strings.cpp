/*
 * Looks up texts by number in two tab-separated tables held in the program's resources. The first
 * lookup loads both tables through parseStringTable, and they stay unchanged from then on. A table
 * that is missing or malformed is reported on stderr and left empty, so its lookups give empty
 * strings. The selected table is a process-wide atomic, read afresh by each LoadString call that
 * names no table.
 */
#include "platform/Strings.h"

#include <QFile>
#include <atomic>
#include <cstdio>

namespace zlt {

namespace {

std::atomic<StringTableId> g_selected{StringTableId::Quazle};

// A table entry is one line, so line breaks and tabs in its text are written as escapes. Pairs are
// consumed left to right: two backslashes followed by n give one backslash and the letter n, not a
// line break.
QString unescape(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A lone backslash at the very end has no partner and is kept.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar e = text[++i];
        if (e == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (e == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (e == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (e == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += c, out += e;  // not an escape: kept as written
    }
    return out;
}

std::map<unsigned, QString> loadTable(const char* resource) {
    QFile file(QString::fromLatin1(resource));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "String table %s is missing\n", resource);
        return {};
    }
    QString error;
    auto table = parseStringTable(file.readAll(), &error);
    if (!table) {
        std::fprintf(stderr, "String table %s: %s\n", resource, error.toLocal8Bit().constData());
        return {};
    }
    return std::move(*table);
}

const std::map<unsigned, QString>& table(StringTableId id) {
    // Loaded once on first use; read-only afterwards, so any thread may read them.
    static const std::map<unsigned, QString> quazle = loadTable(":/strings/quazle.tsv");
    static const std::map<unsigned, QString> scheduler = loadTable(":/strings/scheduler.tsv");
    return id == StringTableId::Scheduler ? scheduler : quazle;
}

}  // namespace

// One bad line rejects the whole table, and the error gives its number counted from 1. Blank lines
// are skipped, as are lines with # in the first column; a # after leading blanks is read as an id
// and fails.
std::optional<std::map<unsigned, QString>> parseStringTable(const QByteArray& tsv, QString* error) {
    std::map<unsigned, QString> result;
    const QString text = QString::fromUtf8(tsv);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView line = lines[n];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        bool ok = false;
        const QStringView idText = tab < 0 ? line : line.left(tab).trimmed();
        // Hexadecimal and decimal ids share one key space, so 0x10 and 16 in the same table count
        // as a repeated id.
        const unsigned id = idText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? idText.mid(2).toUInt(&ok, 16)
                                                                                        : idText.toUInt(&ok, 10);
        // The order matters: the entry is inserted only once the tab and the number have proved
        // good, so a failure past those two checks means a duplicate. The text keeps its outer
        // blanks and any further tabs.
        if (tab < 0 || !ok || !result.emplace(id, unescape(line.mid(tab + 1))).second) {
            if (error)
                *error =
                    QStringLiteral("line %1: %2")
                        .arg(n + 1)
                        .arg(tab < 0 || !ok ? QStringLiteral("expected <id>TAB<text>") : QStringLiteral("repeated id"));
            return std::nullopt;
        }
    }
    return result;
}

void selectStringTable(StringTableId table) { g_selected.store(table); }

StringTableId selectedStringTable() { return g_selected.load(); }

QString LoadString(unsigned id) { return LoadString(g_selected.load(), id); }

QString LoadString(StringTableId which, unsigned id) {
    const auto& t = table(which);
    const auto it = t.find(id);
    // An unknown id gives a null string without any message.
    return it == t.end() ? QString() : it->second;
}

QString JoinSentences(const QString& first, const QString& second) {
    // Trailing blanks go first so that the last character is the one tested for a closing mark:
    // "Saved " and "Restart now" give "Saved. Restart now", while "Done!" gains only the space.
    // When one side is blank, the other comes back with no full stop added.
    QString head = first;
    while (!head.isEmpty() && head.back().isSpace()) head.chop(1);
    const QString tail = second.trimmed();
    if (head.isEmpty()) return tail;
    if (tail.isEmpty()) return head;
    static const QString closingMarks = QStringLiteral(".!?:;");
    if (!closingMarks.contains(head.back())) head += QLatin1Char('.');
    return head + QLatin1Char(' ') + tail;
}

}  // namespace zlt
