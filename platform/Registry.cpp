/*
 * Serves Windows-style registry calls and ODBC data source lookups from two INI files in the
 * configuration folder. A read takes the file's cache under its mutex, copies out a shared,
 * constant IniDocument and searches it after the lock is released. A change goes through
 * modifyRegistry, which holds the mutex and a lock file while it re-reads the file, edits a copy
 * of the document, writes it and hands the result back to the cache. RegistryKey holds no data but
 * a normalized path, so Open or Create must succeed before its values can be read or set.
 * AppProfile opens a fresh key for each call.
 */
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/FileStamp.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace zlt {

namespace {

// ---- A line-preserving INI document ---------------------------------------------------------------------------

struct IniLine {
    // Other covers blank lines, comments and text that parses as neither a section nor a value;
    // such lines take no part in lookups but are written back.
    enum Kind { Other, Section, Value };
    Kind kind = Other;
    QString raw;
    QString section;  // Section: the name as written between the brackets
    QString key;      // Section: the name in one spelling (normalizedKey), kept so lookups need not redo it
    QString name;     // Value: the name, unquoted
    QString value;    // Value: the text after '=', trimmed, still encoded
};

// Indexed by RegRoot's numeric value and by the alias table in normalizedKey, so the order here,
// in the enum and in that table must agree.
const QString kRootNames[] = {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_CURRENT_USER"),
                              QStringLiteral("HKEY_CLASSES_ROOT")};

QString rootName(RegRoot root) { return kRootNames[static_cast<int>(root)]; }

// A key path in one spelling: single backslashes, none at the ends, the root's long name.
QString normalizedKey(const QString& path) {
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    // Only the first part can be a root, so a deeper key that happens to be called HKCU keeps its
    // name.
    if (!parts.isEmpty()) {
        static const std::pair<const char*, int> aliases[] = {{"HKLM", 0}, {"HKCU", 1}, {"HKCR", 2}};
        for (const auto& [alias, index] : aliases)
            if (parts.front().compare(QLatin1String(alias), Qt::CaseInsensitive) == 0)
                parts.front() = kRootNames[index];
    }
    return parts.join(QLatin1Char('\\'));
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Reads a double-quoted text starting at text[pos] == '"'; pos ends after the closing quote.
QString unquote(const QString& text, qsizetype& pos) {
    QString out;
    // Without a closing quote the loop runs to the end of the text and returns what it collected,
    // with pos at text.size().
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return out;
        }
        // A backslash that is the last character has nothing to escape and is kept as itself. An
        // escaped character other than n, t or r stands for itself, which covers \" and \\.
        if (c == QLatin1Char('\\') && pos + 1 < text.size()) {
            const QChar e = text[++pos];
            out += e == QLatin1Char('n')   ? QChar(u'\n')
                   : e == QLatin1Char('t') ? QChar(u'\t')
                   : e == QLatin1Char('r') ? QChar(u'\r')
                                           : e;
        } else {
            out += c;
        }
    }
    return out;
}

// The inverse of unquote. Line breaks must be escaped, because the document is split into lines
// before any quotes are looked at.
QString quote(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\'), out += c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

bool looksLikeDword(const QString& text) { return text.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive); }

// Tells whether a text would come back changed if written bare: outer spaces would be trimmed, a
// leading quote would be decoded, "dword:5" would turn into a number and a line break would split
// the line. An empty text needs no quotes and reads back as an empty string.
bool needsQuotes(const QString& text) {
    return text != text.trimmed() || text.startsWith(QLatin1Char('"')) || looksLikeDword(text) ||
           text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\t'));
}

QString encodeName(const QString& name) {
    // The empty name is the key's default value, written as a bare @. A value really named "@" is
    // quoted below, and parseLine turns only the unquoted form into the empty name.
    if (name.isEmpty()) return QStringLiteral("@");
    // Bare, such names would be misread by parseLine: it cuts at the first '=', takes ';' and '#'
    // as comment starts and may take '[' as a section header.
    if (name == QLatin1String("@") || needsQuotes(name) || name.contains(QLatin1Char('=')) ||
        name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char(';')) || name.startsWith(QLatin1Char('#')))
        return quote(name);
    return name;
}

QString encodeString(const QString& text) { return needsQuotes(text) ? quote(text) : text; }

// Pads to eight hex digits, so 7 becomes "dword:00000007" and 255 becomes "dword:000000ff".
QString encodeDword(DWORD value) { return QStringLiteral("dword:%1").arg(value, 8, 16, QLatin1Char('0')); }

// Turns the text after '=' into a typed value. Quotes are tested first, so a quoted "dword:5"
// stays a string; this is what lets encodeString store such a text.
RegistryValue decodeValue(const QString& encoded) {
    RegistryValue v;
    if (encoded.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        v.type = REG_SZ;
        v.text = unquote(encoded, pos);
        return v;
    }
    if (looksLikeDword(encoded)) {
        const QString digits = encoded.mid(6).trimmed();
        bool ok = false;
        const qulonglong n = digits.toULongLong(&ok, 16);
        // Anything that does not fit 32 bits falls through and is returned as a plain string:
        // "dword:1ffffffff" has nine digits and so keeps its whole text, prefix included.
        if (ok && digits.size() <= 8 && n <= 0xffffffffULL) {
            v.type = REG_DWORD;
            v.dword = static_cast<DWORD>(n);
            return v;
        }
    }
    v.type = REG_SZ;
    v.text = encoded;
    return v;
}

// The parsed file as a list of lines in file order. Keys passed in are expected in normalizedKey
// form, since section lines are compared by their normalized key. Sections that repeat a key act
// as one for reading and removing values.
class IniDocument {
public:
    static IniDocument parse(const QByteArray& bytes) {
        IniDocument doc;
        QString text = QString::fromUtf8(bytes);
        // A byte order mark left in place would stop the first line from being recognised as a
        // section header, and the values below it would belong to no key.
        if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList rawLines = text.split(QLatin1Char('\n'));
        // A final line break leaves an empty last piece. serialize ends each line with a break, so
        // keeping that piece would add a blank line to the file at each rewrite.
        if (!rawLines.isEmpty() && rawLines.back().isEmpty()) rawLines.pop_back();
        for (const QString& raw : rawLines) doc.m_lines.push_back(parseLine(raw));
        return doc;
    }

    QByteArray serialize() const {
        QString out;
        // Written from raw, so lines that were not changed keep their spacing, quoting and
        // comments. Line ends come out as a single \n, as parse has already replaced \r\n.
        for (const IniLine& line : m_lines) out += line.raw + QLatin1Char('\n');
        return out.toUtf8();
    }

    bool hasSection(const QString& key) const { return firstSection(key) >= 0; }

    // The section itself or any section below it (a key exists when one of its subkeys does).
    bool hasKey(const QString& key) const {
        // The backslash in the prefix keeps a sibling from matching: "...\ZLT" must not be found
        // through a section "...\ZLTools".
        const QString prefix = key + QLatin1Char('\\');
        for (const IniLine& line : m_lines) {
            if (line.kind != IniLine::Section) continue;
            const QString name = line.key;
            if (sameName(name, key) || name.startsWith(prefix, Qt::CaseInsensitive)) return true;
        }
        return false;
    }

    // The encoded value; a later line overrides an earlier one, as in most INI readers.
    std::optional<QString> value(const QString& key, const QString& name) const {
        // The callback runs in file order and overwrites found, so the last definition wins even
        // when it stands in a later section of the same key. No value means the name was not seen.
        std::optional<QString> found;
        forEachValueLine(key, name, [&](qsizetype i) { found = m_lines[i].value; });
        return found;
    }

    QStringList valueNames(const QString& key) const {
        QStringList names;
        bool in = false;
        for (const IniLine& line : m_lines) {
            if (line.kind == IniLine::Section)
                in = sameName(line.key, key);
            else if (in && line.kind == IniLine::Value && !names.contains(line.name, Qt::CaseInsensitive))
                names << line.name;
        }
        return names;
    }

    QStringList subKeyNames(const QString& key) const {
        QStringList names;
        const QString prefix = key.isEmpty() ? QString() : key + QLatin1Char('\\');
        for (const IniLine& line : m_lines) {
            if (line.kind != IniLine::Section) continue;
            const QString name = line.key;
            if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size()) continue;
            // Takes just the next path part, so sections "A\B" and "A\B\C" both yield "B" for key
            // "A", listed once. "B" is found even when only the deeper section is in the file.
            const QString child = name.mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
            if (!child.isEmpty() && !names.contains(child, Qt::CaseInsensitive)) names << child;
        }
        return names;
    }

    void addSection(const QString& key) {
        // Tests for the section itself, not hasKey: a key that exists only through its subkeys
        // still needs a section before it can hold values.
        if (hasSection(key)) return;
        IniLine line;
        line.kind = IniLine::Section;
        line.section = key;
        line.key = key;
        line.raw = QLatin1Char('[') + key + QLatin1Char(']');
        m_lines.push_back(line);
    }

    // Replaces the first definition of the value and drops any later one; adds the value at the end of the
    // key's first section when it has none.
    void setValue(const QString& key, const QString& name, const QString& encoded) {
        IniLine line;
        line.kind = IniLine::Value;
        line.name = name;
        line.value = encoded;
        line.raw = encodeName(name) + QLatin1Char('=') + encoded;
        // The line numbers are gathered first and edited afterwards, because inserting or erasing
        // inside forEachValueLine would shift the lines it is walking over.
        std::vector<qsizetype> existing;
        forEachValueLine(key, name, [&](qsizetype i) { existing.push_back(i); });
        if (!existing.empty()) {
            // The value keeps the spelling of its name, as on Windows.
            line.name = m_lines[existing.front()].name;
            line.raw = encodeName(line.name) + QLatin1Char('=') + encoded;
            m_lines[existing.front()] = line;
            for (auto it = existing.rbegin(); it != existing.rend() - 1; ++it) m_lines.erase(m_lines.begin() + *it);
            return;
        }
        addSection(key);
        const qsizetype section = firstSection(key);
        // Goes right after the last value of the section, so blank lines and comments that trail
        // it stay below. With the header at 0, a value at 1, a blank at 2 and the next header at
        // 3, the new line lands at 2; in a section without values it follows the header.
        qsizetype insertAt = section + 1;
        for (qsizetype i = section + 1; i < qsizetype(m_lines.size()) && m_lines[i].kind != IniLine::Section; ++i)
            if (m_lines[i].kind == IniLine::Value) insertAt = i + 1;
        m_lines.insert(m_lines.begin() + insertAt, line);
    }

    bool removeValue(const QString& key, const QString& name) {
        std::vector<qsizetype> existing;
        forEachValueLine(key, name, [&](qsizetype i) { existing.push_back(i); });
        // Removes each definition, from the back so that the remaining indexes stay valid. Leaving
        // an earlier one behind would bring its old value back into force.
        for (auto it = existing.rbegin(); it != existing.rend(); ++it) m_lines.erase(m_lines.begin() + *it);
        return !existing.empty();
    }

private:
    // Tries comment, section, quoted name and plain name in that order. Each early return before a
    // kind is set leaves the line as Other with its raw text, so a line it cannot read survives a
    // rewrite.
    static IniLine parseLine(const QString& raw) {
        IniLine line;
        line.raw = raw;
        const QString t = raw.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) return line;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            line.kind = IniLine::Section;
            line.section = t.mid(1, t.size() - 2).trimmed();
            line.key = normalizedKey(line.section);
            return line;
        }
        qsizetype pos = 0;
        QString name;
        // A quoted name may contain '=' itself, so the separator is looked for only after the
        // closing quote. The plain form cuts at the first '=': "a=b=c" is name "a" with value
        // "b=c".
        if (t.startsWith(QLatin1Char('"'))) {
            name = unquote(t, pos);
            while (pos < t.size() && t[pos].isSpace()) ++pos;
            if (pos >= t.size() || t[pos] != QLatin1Char('=')) return line;
        } else {
            pos = t.indexOf(QLatin1Char('='));
            if (pos < 0) return line;
            name = t.left(pos).trimmed();
            if (name == QLatin1String("@")) name.clear();
        }
        line.kind = IniLine::Value;
        line.name = name;
        line.value = t.mid(pos + 1).trimmed();
        return line;
    }

    qsizetype firstSection(const QString& key) const {
        for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i)
            if (m_lines[i].kind == IniLine::Section && sameName(m_lines[i].key, key)) return i;
        return -1;
    }

    // Calls f with the index of each line that defines the value, in file order and across all
    // sections of the key. Value lines above the first section header are skipped, as in starts
    // out false.
    template <typename F>
    void forEachValueLine(const QString& key, const QString& name, F&& f) const {
        bool in = false;
        for (qsizetype i = 0; i < qsizetype(m_lines.size()); ++i) {
            const IniLine& line = m_lines[i];
            if (line.kind == IniLine::Section)
                in = sameName(line.key, key);
            else if (in && line.kind == IniLine::Value && sameName(line.name, name))
                f(i);
        }
    }

    std::vector<IniLine> m_lines;
};

// Far larger than any registry the programs write (a few kilobytes): such a file is not read at all, since parsing
// it would take minutes and gigabytes before a program could show a window.
constexpr qint64 kMaxRegistryFileBytes = 16 * 1024 * 1024;

// One INI file as last read: every value a program asks for is looked up in the parsed document, and the file is
// read and parsed again only when its stamp changed.
struct ParsedIni {
    // Never null, even when the file is missing or was not read, so callers can use it without a
    // check.
    std::shared_ptr<const IniDocument> doc = std::make_shared<IniDocument>();
    // Why the file's contents are not in doc (too large, unreadable); empty when they are (or there is no file).
    QString problem;
};

// Holds the last parsed state of one file. It does no locking itself; a new state replaces the
// shared document instead of altering it, so a reader that copied the pointer may go on using it
// after the lock is released.
class IniFileCache {
public:
    // what: the file for the user ("settings file"); otherwise: what the programs do while the file is not read.
    IniFileCache(const char* what, const char* otherwise) : m_what(what), m_otherwise(otherwise) {}

    // The document of path, read again only when the file changed. Call with the cache's lock held.
    const ParsedIni& get(const QString& path) {
        // Taken before the read: if the file changes in between, the kept stamp is the older one,
        // and the next call sees a difference and reads again.
        const FileStamp stamp = FileStamp::of(path);
        const bool samePath = m_valid && m_path == path;
        if (samePath && m_stamp.sameFileState(stamp) && m_stamp.settled()) return m_parsed;
        QByteArray bytes;
        QString why;
        const LimitedRead read = readFileLimited(path, kMaxRegistryFileBytes, &bytes, &why, SpecialFiles::Refuse);
        m_path = path;
        m_stamp = stamp;
        m_valid = true;
        // Read again with the same bytes (a stamp too fresh to trust): the parsed document still serves.
        if (samePath && read == LimitedRead::Read && m_parsed.problem.isEmpty() && bytes == m_bytes) return m_parsed;
        // Saved before the reset below, so the warning can be held back while the same problem
        // persists.
        const QString previousProblem = m_parsed.problem;
        m_parsed = ParsedIni();
        m_bytes.clear();
        switch (read) {
            case LimitedRead::Read:
                m_parsed.doc = std::make_shared<IniDocument>(IniDocument::parse(bytes));
                m_bytes = std::move(bytes);
                break;
            // A missing file is the normal empty state: the fresh document has no lines and no
            // problem is reported, so modifyRegistry may go on to create the file.
            case LimitedRead::Missing:
                break;
            case LimitedRead::TooLarge:
            case LimitedRead::NotOfItsKind:  // not asked for: no head is judged here
                m_parsed.problem =
                    QStringLiteral(
                        "The %1 %2 is not read: %3. It is left as it is; %4 until it is repaired or removed.")
                        .arg(QLatin1String(m_what), QDir::toNativeSeparators(path), why, QLatin1String(m_otherwise));
                break;
            case LimitedRead::Unreadable:
                m_parsed.problem =
                    QStringLiteral("The %1 %2 cannot be read (%3); %4 until it can.")
                        .arg(QLatin1String(m_what), QDir::toNativeSeparators(path), why, QLatin1String(m_otherwise));
                break;
        }
        // Said once for each state of the file, not at each value asked for.
        if (!m_parsed.problem.isEmpty() && m_parsed.problem != previousProblem)
            qWarning("%s", qPrintable(m_parsed.problem));
        return m_parsed;
    }

    // After this process wrote bytes (the serialized doc) to path: the next read finds it without parsing again.
    void wrote(const QString& path, IniDocument doc, QByteArray bytes) {
        // Also clears any earlier problem. The bytes are kept so that, while the new stamp is not
        // yet settled, get can read the file, find the same contents and skip parsing.
        m_parsed = ParsedIni();
        m_parsed.doc = std::make_shared<IniDocument>(std::move(doc));
        m_bytes = std::move(bytes);
        m_path = path;
        m_stamp = FileStamp::of(path);
        m_valid = true;
    }

private:
    const char* m_what;
    const char* m_otherwise;
    bool m_valid = false;
    QString m_path;
    FileStamp m_stamp;
    QByteArray m_bytes;  // the file as parsed into m_parsed
    ParsedIni m_parsed;
};

std::mutex g_registryFileLock;  // the registry file is process-wide by nature; guards g_registryCache
IniFileCache g_registryCache("settings file", "the programs use their default settings and keep no change of them");
std::mutex g_odbcFileLock;  // guards g_odbcCache
IniFileCache g_odbcCache("data sources file", "each data source uses its default database file");

// Re-reads the file when it changed, applies the change and writes the result atomically; another process writing
// at the same time is kept out by a lock file beside it.
LONG modifyRegistry(const std::function<LONG(IniDocument&)>& change) {
    std::lock_guard lock(g_registryFileLock);
    const QString path = Registry::filePath();
    // The lock file lies in the same folder, so the folder has to exist before the lock can be
    // taken.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile fileLock(path + QStringLiteral(".lock"));
    // Waits up to two seconds for another process. The lock must be held before the file is read
    // below; otherwise a change written in between would be overwritten with older contents.
    if (!fileLock.tryLock(2000)) return ERROR_ACCESS_DENIED;
    if (QFile::exists(path) && !QFileInfo(path).isReadable()) return ERROR_ACCESS_DENIED;
    const ParsedIni& current = g_registryCache.get(path);
    // A file that was not read is still the user's: writing the defaults over it would lose every setting in it.
    if (!current.problem.isEmpty()) return ERROR_ACCESS_DENIED;
    // A copy, because the cached document is shared with readers that no longer hold the lock, and
    // because a failed change or write must leave the cache matching the file.
    IniDocument doc = *current.doc;
    const LONG result = change(doc);
    if (result != ERROR_SUCCESS) return result;
    QString error;
    QByteArray bytes = doc.serialize();
    if (!writeFileAtomically(path, bytes, &error)) {
        // The previous file is kept; the caller sees the failure as a refused write.
        qWarning("%s", qPrintable(error));
        return ERROR_ACCESS_DENIED;
    }
    g_registryCache.wrote(path, std::move(doc), std::move(bytes));
    return ERROR_SUCCESS;
}

std::shared_ptr<const IniDocument> readRegistry() {
    std::lock_guard lock(g_registryFileLock);
    // Copies the shared pointer while the lock is held, so the caller's document stays alive and
    // unchanged when another thread makes the cache load a newer one.
    return g_registryCache.get(Registry::filePath()).doc;
}

// Accepts decimal, or hex after 0x: "16" and "0x10" both give 16, while "010" is decimal 10. Empty
// text, trailing letters or a number above 0xffffffff, such as 4294967296, give no value.
std::optional<DWORD> parseNumber(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    qulonglong n = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = t.mid(2).toULongLong(&ok, 16);
    else
        n = t.toULongLong(&ok, 10);
    if (!ok || n > 0xffffffffULL) return std::nullopt;
    return static_cast<DWORD>(n);
}

}  // namespace

DWORD RegistryValue::size() const {
    switch (type) {
        case REG_DWORD:
            return 4;
        case REG_SZ:
            // "abc" takes (3 + 1) * 2 = 8 bytes, and an empty string still takes 2 for its
            // terminator.
            return static_cast<DWORD>((text.size() + 1) * 2);
        default:
            return 0;
    }
}

QString Registry::filePath() { return Folders::configFile(QStringLiteral("registry.ini")); }

QString Registry::fileProblem() {
    std::lock_guard lock(g_registryFileLock);
    return g_registryCache.get(filePath()).problem;
}

LONG RegistryKey::Open(RegRoot root, const QString& subKey) {
    // Closed first, so a failed Open leaves the object closed and not on its former key.
    Close();
    const QString key = normalizedKey(rootName(root) + QLatin1Char('\\') + subKey);
    if (!readRegistry()->hasKey(key)) return ERROR_FILE_NOT_FOUND;
    m_path = key;
    m_open = true;
    return ERROR_SUCCESS;
}

LONG RegistryKey::Create(RegRoot root, const QString& subKey) {
    Close();
    const QString key = normalizedKey(rootName(root) + QLatin1Char('\\') + subKey);
    if (!readRegistry()->hasKey(key)) {
        const LONG result = modifyRegistry([&](IniDocument& doc) {
            // Checked again on the freshly read document, since another thread or process may have
            // created the key after the check above. A key that exists through a subkey gets no
            // section here; setValue adds one when a value is stored.
            if (!doc.hasKey(key)) doc.addSection(key);
            return ERROR_SUCCESS;
        });
        if (result != ERROR_SUCCESS) return result;
    }
    m_path = key;
    m_open = true;
    return ERROR_SUCCESS;
}

void RegistryKey::Close() {
    m_open = false;
    m_path.clear();
}

QString RegistryKey::path() const { return m_path; }

LONG RegistryKey::QueryValue(const QString& name, RegistryValue& value) const {
    if (!m_open) return ERROR_INVALID_HANDLE;
    // The encoded text is copied out, so it outlives the temporary document pointer. The document
    // is fetched anew at each query, which lets an open key see changes made to the file since
    // Open.
    const auto encoded = readRegistry()->value(m_path, name);
    if (!encoded) return ERROR_FILE_NOT_FOUND;
    value = decodeValue(*encoded);
    return ERROR_SUCCESS;
}

LONG RegistryKey::QueryDWORDValue(const QString& name, DWORD& value, DWORD* size) const {
    RegistryValue v;
    const LONG result = QueryValue(name, v);
    if (result != ERROR_SUCCESS) return result;
    if (v.type == REG_DWORD) {
        value = v.dword;
        if (size) *size = 4;
        return ERROR_SUCCESS;
    }
    // Hand-edited files write numbers as plain text.
    if (const auto n = parseNumber(v.text)) {
        value = *n;
        if (size) *size = 4;
        return ERROR_SUCCESS;
    }
    if (size) *size = v.size();
    // Follows the size the string would have on Windows: "abc" takes 8 bytes and gives
    // ERROR_MORE_DATA, while "a" takes 4 and gives ERROR_INVALID_DATA. The caller's value is left
    // untouched in both cases.
    return v.size() > 4 ? ERROR_MORE_DATA : ERROR_INVALID_DATA;
}

LONG RegistryKey::QueryStringValue(const QString& name, QString& value, DWORD maxChars, DWORD* size) const {
    RegistryValue v;
    const LONG result = QueryValue(name, v);
    if (result != ERROR_SUCCESS) return result;
    if (v.type != REG_SZ) return ERROR_INVALID_DATA;
    // Set before the length check, so a caller whose buffer is too small learns what it needs. The
    // text "hello" with maxChars 5 needs 6 characters: *size becomes 12 and the result is
    // ERROR_MORE_DATA.
    if (size) *size = v.size();
    if (static_cast<qulonglong>(v.text.size()) + 1 > maxChars) return ERROR_MORE_DATA;
    value = v.text;
    return ERROR_SUCCESS;
}

LONG RegistryKey::SetDWORDValue(const QString& name, DWORD value) {
    if (!m_open) return ERROR_INVALID_HANDLE;
    return modifyRegistry([&](IniDocument& doc) {
        doc.setValue(m_path, name, encodeDword(value));
        return ERROR_SUCCESS;
    });
}

LONG RegistryKey::SetStringValue(const QString& name, const QString& value) {
    if (!m_open) return ERROR_INVALID_HANDLE;
    return modifyRegistry([&](IniDocument& doc) {
        doc.setValue(m_path, name, encodeString(value));
        return ERROR_SUCCESS;
    });
}

LONG RegistryKey::DeleteValue(const QString& name) {
    if (!m_open) return ERROR_INVALID_HANDLE;
    return modifyRegistry(
        [&](IniDocument& doc) { return doc.removeValue(m_path, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
}

QStringList RegistryKey::subKeyNames() const { return m_open ? readRegistry()->subKeyNames(m_path) : QStringList(); }

QStringList RegistryKey::valueNames() const { return m_open ? readRegistry()->valueNames(m_path) : QStringList(); }

AppProfile::AppProfile(QString registryKey, QString application)
    : m_base(QStringLiteral("Software\\") + registryKey + QLatin1Char('\\') + application) {}

QString AppProfile::sectionKey(const QString& section) const { return m_base + QLatin1Char('\\') + section; }

int AppProfile::GetProfileInt(const QString& section, const QString& entry, int defaultValue) const {
    RegistryKey key;
    if (key.Open(HKEY_CURRENT_USER, sectionKey(section)) != ERROR_SUCCESS) return defaultValue;
    DWORD value = 0;
    if (key.QueryDWORDValue(entry, value) != ERROR_SUCCESS) return defaultValue;
    // Undoes the cast in WriteProfileInt: -1 is stored as dword:ffffffff and comes back as -1. A
    // string holding a number, such as "42", is accepted too, through QueryDWORDValue.
    return static_cast<int>(value);
}

bool AppProfile::WriteProfileInt(const QString& section, const QString& entry, int value) {
    RegistryKey key;
    // Create comes first because SetDWORDValue needs an open key. For a new section these are two
    // separate file writes, so if the second fails the empty section remains.
    return key.Create(HKEY_CURRENT_USER, sectionKey(section)) == ERROR_SUCCESS &&
           key.SetDWORDValue(entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

QString AppProfile::GetProfileString(const QString& section, const QString& entry, const QString& defaultValue) const {
    RegistryKey key;
    QString value;
    if (key.Open(HKEY_CURRENT_USER, sectionKey(section)) != ERROR_SUCCESS ||
        key.QueryStringValue(entry, value) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

bool AppProfile::WriteProfileString(const QString& section, const QString& entry, const QString& value) {
    RegistryKey key;
    return key.Create(HKEY_CURRENT_USER, sectionKey(section)) == ERROR_SUCCESS &&
           key.SetStringValue(entry, value) == ERROR_SUCCESS;
}

QString GetOdbcDatabaseFile(const QString& dataSourceName) {
    const QString source = dataSourceName.trimmed();
    if (source.isEmpty()) return {};
    std::shared_ptr<const IniDocument> doc;
    {
        // The lock covers only the cache access; the lookup below works on the copied pointer.
        std::lock_guard lock(g_odbcFileLock);
        doc = g_odbcCache.get(Folders::configFile(QStringLiteral("odbc.ini"))).doc;
    }
    // The source name goes through normalizedKey because parseLine did the same to the section
    // names; without it a name with stray backslashes or spaces around them would not match.
    const auto encoded = doc->value(normalizedKey(source), QStringLiteral("Database"));
    if (!encoded) return {};
    QString path = decodeValue(*encoded).text.trimmed();
    if (path.isEmpty()) return {};
    // "~/db/a.db" becomes the home path plus "/db/a.db". A form like "~name/a.db" is not expanded
    // and counts as a relative path.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    // absoluteFilePath leaves an absolute path as it is and puts the configuration folder in front
    // of a relative one; cleanPath then resolves "." and ".." parts.
    return QDir::cleanPath(QDir(Folders::configDir()).absoluteFilePath(path));
}

QString dataSourcesFileProblem() {
    std::lock_guard lock(g_odbcFileLock);
    return g_odbcCache.get(Folders::configFile(QStringLiteral("odbc.ini"))).problem;
}

QString resolveDataSource(const QString& dataSourceName) {
    const QString configured = GetOdbcDatabaseFile(dataSourceName);
    if (!configured.isEmpty()) return configured;
    // Only the results database has a file of its own when nothing is configured.
    if (dataSourceName.trimmed().compare(QLatin1String(kResultsDataSourceName), Qt::CaseInsensitive) != 0) return {};
    return Folders::dataFile(QStringLiteral("DuvaVezOdozod.db"));
}

QString dataSourceOfConnectString(const QString& connect) {
    // The first DSN entry decides, even when its value is empty. "Driver=x; dsn = Foo ;UID=y"
    // gives "Foo": case and outer spaces do not matter, and parts without '=' are skipped.
    for (const QString& part : connect.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (part.left(eq).trimmed().compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0)
            return part.mid(eq + 1).trimmed();
    }
    return {};
}

}  // namespace zlt
