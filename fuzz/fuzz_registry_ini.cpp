// The registry file and the data-source file, as a user, an installer or another station writes them. Any text is
// read without a crash. A value the program writes reads back as written, and every other value reads as it did
// before: the file is rewritten around the change. Every data source a section of "odbc.ini" names resolves to
// nothing or to an absolute path.
//
// The first byte chooses the file (even: registry.ini, odd: odbc.ini); the rest is cut at NUL bytes into the file's
// text, the name and the value written.
#include <QDir>
#include <QFile>
#include <map>
#include <tuple>

#include "fuzz/FuzzSupport.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

using namespace zlt;

namespace {

// Every value reachable from the three roots: key path and name (in lower case, as they compare) to type and text.
using Values = std::map<std::pair<QString, QString>, std::tuple<DWORD, QString, DWORD>>;

void collect(RegRoot root, const QString& subKey, int depth, int& budget, Values& out) {
    RegistryKey key;
    if (key.Open(root, subKey) != ERROR_SUCCESS) return;
    for (const QString& name : key.valueNames()) {
        RegistryValue v;
        zltfuzz::check(key.QueryValue(name, v) == ERROR_SUCCESS, "a listed value cannot be read", name);
        out[{key.path().toLower(), name.toLower()}] = {v.type, v.text, v.dword};
    }
    if (depth >= 6) return;
    for (const QString& child : key.subKeyNames())
        if (--budget > 0)
            collect(root, subKey.isEmpty() ? child : subKey + QLatin1Char('\\') + child, depth + 1, budget, out);
}

Values everyValue() {
    Values out;
    int budget = 200;
    for (const RegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        collect(root, {}, 0, budget, out);
    return out;
}

QByteArray readAll() {
    QFile file(Registry::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        zltfuzz::fail("the fuzz input cannot be written", path);
}

void registryRoundTrip(const QStringList& f) {
    QFile::remove(Folders::configFile(QStringLiteral("odbc.ini")));
    writeFile(Registry::filePath(), f[0].toUtf8());
    Values before = everyValue();

    const QString subKey = QStringLiteral("Software\\Zlt Fuzz\\Round Trip");
    RegistryKey key;
    zltfuzz::check(key.Create(HKEY_CURRENT_USER, subKey) == ERROR_SUCCESS, "the key cannot be made", f[0]);
    zltfuzz::check(key.SetStringValue(f[1], f[2]) == ERROR_SUCCESS, "the value cannot be written", f[0]);
    RegistryValue read;
    zltfuzz::check(key.QueryValue(f[1], read) == ERROR_SUCCESS && read.type == REG_SZ && read.text == f[2],
                   "a written value reads back otherwise",
                   QStringLiteral("name \"%1\", wrote \"%2\", read \"%3\" (type %4)\n%5")
                       .arg(f[1], f[2], read.text)
                       .arg(read.type)
                       .arg(QString::fromUtf8(readAll())));

    before[{key.path().toLower(), f[1].toLower()}] = {REG_SZ, f[2], 0};
    const Values after = everyValue();
    for (const auto& [where, value] : before) {
        const auto found = after.find(where);
        zltfuzz::check(found != after.end() && found->second == value, "a value changed when another was written",
                       QStringLiteral("[%1] \"%2\"\n%3").arg(where.first, where.second, QString::fromUtf8(readAll())));
    }
}

void dataSources(const QString& text) {
    writeFile(Folders::configFile(QStringLiteral("odbc.ini")), text.toUtf8());
    QStringList names = {QString::fromLatin1(kResultsDataSourceName), QStringLiteral("Other")};
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) names << t.mid(1, t.size() - 2);
    }
    dataSourcesFileProblem();
    for (const QString& name : names) {
        const QString file = GetOdbcDatabaseFile(name);
        zltfuzz::check(file.isEmpty() || QDir::isAbsolutePath(file), "a data source's file is no absolute path",
                       name + QStringLiteral(" -> ") + file);
        resolveDataSource(name);
        dataSourceOfConnectString(QStringLiteral("DSN=") + name + QStringLiteral(";UID=x"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        registryRoundTrip(zltfuzz::fields(data + 1, size - 1, 3));
    else
        dataSources(zltfuzz::text(data + 1, size - 1));
    return 0;
}
