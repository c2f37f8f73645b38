/*
 * Tests the registry kept as text in registry.ini and the data sources kept in odbc.ini, both in
 * the configuration folder. Most tests put a file in place, go through RegistryKey, AppProfile or
 * resolveDataSource, and compare error codes and values, in some cases also the bytes left on
 * disk. All tests share these two paths, so the fixture removes whatever is there before each
 * test. The later tests swap the file for something unusual, such as a sparse gigabyte or a named
 * pipe, or change it behind the back of an open key.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <future>
#include <thread>

#include "platform/AppContext.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"

using namespace zlt;

namespace {

// Both paths are relative to a root key. In the file the section name is the root, a backslash and
// this path.
const QString kLogKey = QStringLiteral("SOFTWARE\\Vantrel Systems\\Korvane\\PLIVON\\Operations\\Quazle");
const QString kMergeKey = QStringLiteral("SOFTWARE\\ZLT\\Quazle");

class RegistryTest : public ::testing::Test {
protected:
    // One test makes a folder in the place of registry.ini, which QFile::remove does not delete,
    // hence removeRecursively first. For a plain file that call finds no folder and does nothing.
    void SetUp() override {
        QDir config(Folders::configDir());
        for (const char* name : {"registry.ini", "odbc.ini"}) {
            const QString path = config.filePath(QLatin1String(name));
            QDir(path).removeRecursively();
            QFile::remove(path);
        }
    }
    // Opening with WriteOnly truncates, so the text replaces the whole file. The QFile closes on
    // return, so the data is on disk before the caller reads it back. A failed ASSERT leaves only
    // this helper, not the calling test.
    static void writeConfig(const char* name, const QByteArray& text) {
        QFile f(Folders::configFile(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A file that cannot be opened gives the same empty array as an empty file.
    static QByteArray readConfig(const char* name) {
        QFile f(Folders::configFile(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(RegistryTest, MissingOrUnreadableFileIsAMissingKey) {
    RegistryKey key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, kLogKey), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.isOpen());

    // A folder in the file's place cannot be read.
    ASSERT_TRUE(QDir().mkpath(Registry::filePath()));
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, kLogKey), ERROR_FILE_NOT_FOUND);
    // Reading may treat the folder as a file without keys, but Create has to store something and
    // so must report a failure. Which error it is stays open here.
    EXPECT_NE(key.Create(HKEY_LOCAL_MACHINE, kLogKey), ERROR_SUCCESS);
}

// What the programs' start-up sees for the log level, file by file.
TEST_F(RegistryTest, DwordQueryDistinguishesMissingKeyMissingValueAndOversizedValue) {
    // `open` is the expected result of Open, and the later fields count only if that succeeds.
    // `size` is in bytes and is checked only when the value exists; for text it covers UTF-16
    // units plus the terminating null.
    struct Case {
        const char* name;
        QByteArray file;
        LONG open;
        LONG query;
        DWORD value;
        DWORD size;
    };
    const QByteArray section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel Systems\\Korvane\\PLIVON\\Operations\\Quazle]\n";
    // Digits after dword: are hexadecimal, so 0000000a reads as 10, while a bare 4 is a plain
    // number. The 50 characters of the long text take (50 + 1) * 2 = 102 bytes and do not fit a
    // DWORD, hence ERROR_MORE_DATA. The single x takes 4 bytes, which would fit, so there the
    // wrong type is reported. A key also exists when only a section below it does.
    const Case cases[] = {
        {"other key only", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZLT\\Quazle]\nLogLevel=dword:00000005\n",
         ERROR_FILE_NOT_FOUND, 0, 0, 0},
        {"same key for another root", "[HKEY_CURRENT_USER\\" + kLogKey.toUtf8() + "]\nLogLevel=dword:5\n",
         ERROR_FILE_NOT_FOUND, 0, 0, 0},
        {"key without value", section, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, 0, 0},
        {"dword", section + "LogLevel=dword:00000005\n", ERROR_SUCCESS, ERROR_SUCCESS, 5, 4},
        {"name in other case, short alias, comment",
         "; levels 0..8\n[hklm\\software\\vantrel systems\\korvane\\plivon\\operations\\quazle]\n"
         "loglevel = dword:0000000a\n",
         ERROR_SUCCESS, ERROR_SUCCESS, 10, 4},
        {"hand-written number", section + "LogLevel=4\n", ERROR_SUCCESS, ERROR_SUCCESS, 4, 4},
        {"hex number", section + "LogLevel=0x6\n", ERROR_SUCCESS, ERROR_SUCCESS, 6, 4},
        {"long text", section + "LogLevel=" + QByteArray(50, 'x') + "\n", ERROR_SUCCESS, ERROR_MORE_DATA, 0, 102},
        {"short text", section + "LogLevel=x\n", ERROR_SUCCESS, ERROR_INVALID_DATA, 0, 4},
        {"later line wins", section + "LogLevel=dword:1\nLogLevel=dword:2\n", ERROR_SUCCESS, ERROR_SUCCESS, 2, 4},
        {"only a subkey exists", "[HKEY_LOCAL_MACHINE\\" + kLogKey.toUtf8() + "\\Sub]\nx=1\n", ERROR_SUCCESS,
         ERROR_FILE_NOT_FOUND, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig("registry.ini", c.file);
        RegistryKey key;
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kLogKey), c.open);
        // The key is not open in these rows, and a query on a closed key gives
        // ERROR_INVALID_HANDLE rather than the placeholder in `query`.
        if (c.open != ERROR_SUCCESS) continue;
        DWORD value = 0;
        DWORD size = 0;
        EXPECT_EQ(key.QueryDWORDValue(QStringLiteral("LogLevel"), value, &size), c.query);
        if (c.query == ERROR_SUCCESS) {
            EXPECT_EQ(value, c.value);
        }
        if (c.query != ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST_F(RegistryTest, ValuesRoundTripAndCommentsSurviveChanges) {
    // This section belongs to another key. The check at the end wants it back byte for byte,
    // comments included, after all the writes below.
    writeConfig("registry.ini", "; kept\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n# also kept\nA=1\n");
    RegistryKey key;
    // Open never creates a key, so it fails until Create has run.
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_SUCCESS);
    EXPECT_EQ(key.path(), QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ZLT\\Quazle"));

    // Each text could be damaged by a line-based format: backslashes, outer spaces, quotes and an
    // equals sign, a text that looks like a number entry, line breaks, characters beyond ASCII,
    // and nothing at all.
    const QString tricky[] = {
        QStringLiteral("C:\\Data\\old.mdb"),
        QStringLiteral("  padded  "),
        QStringLiteral("\"quoted\" and = sign"),
        QStringLiteral("dword:00000001"),
        QStringLiteral("two\nlines\tand tab"),
        QStringLiteral("Größe ÄÖÜ 日本"),
        QString(),
    };
    int n = 0;
    for (const QString& text : tricky) {
        SCOPED_TRACE(text.toStdString());
        const QString name = QStringLiteral("V%1").arg(n++);
        ASSERT_EQ(key.SetStringValue(name, text), ERROR_SUCCESS);
        // A second key object does the reading, so the answer cannot come from anything held in
        // `key`.
        RegistryKey reopened;
        ASSERT_EQ(reopened.Open(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_SUCCESS);
        // Starts with a text that is in no row, so a query that reports success without storing a
        // result is noticed, even for the empty string.
        QString back = QStringLiteral("unset");
        ASSERT_EQ(reopened.QueryStringValue(name, back), ERROR_SUCCESS);
        EXPECT_EQ(back, text);
        // The type has to survive as well: the text dword:00000001 must come back as REG_SZ and
        // not turn into a number.
        RegistryValue raw;
        ASSERT_EQ(reopened.QueryValue(name, raw), ERROR_SUCCESS);
        EXPECT_EQ(raw.type, DWORD(REG_SZ));
    }
    ASSERT_EQ(key.SetDWORDValue(QStringLiteral("Count"), 0xfffffffe), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(QStringLiteral("count"), 7), ERROR_SUCCESS);  // same value, other spelling
    DWORD count = 0;
    EXPECT_EQ(key.QueryDWORDValue(QStringLiteral("COUNT"), count), ERROR_SUCCESS);
    EXPECT_EQ(count, 7u);
    QString asText;
    // A number is not converted to text; asking for the wrong type is an error.
    EXPECT_EQ(key.QueryStringValue(QStringLiteral("Count"), asText), ERROR_INVALID_DATA);
    // Seven texts, V0 to V6, plus Count. Writing it again as "count" replaced the value instead of
    // adding a ninth.
    EXPECT_EQ(key.valueNames().size(), 8);

    const QByteArray file = readConfig("registry.ini");
    EXPECT_TRUE(file.startsWith("; kept\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n# also kept\nA=1\n")) << file.data();
    EXPECT_EQ(file.count("Count=dword:00000007\n"), 1) << "one line, first spelling kept";
    EXPECT_EQ(file.count("count="), 0);
}

// The one-shot merge request: read the path (at most 300 characters), then delete the value.
TEST_F(RegistryTest, StringLimitAndDeleteValue) {
    RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(QStringLiteral("PlivonDB"), QString(300, QLatin1Char('a'))), ERROR_SUCCESS);
    QString path;
    DWORD size = 0;
    // The limit includes the terminating null: 300 characters need 301 places, one too many. The
    // size reports the full need in bytes, 301 * 2 = 602, and no shortened text is handed out.
    EXPECT_EQ(key.QueryStringValue(QStringLiteral("PlivonDB"), path, 300, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 602u);
    EXPECT_TRUE(path.isEmpty());
    ASSERT_EQ(key.SetStringValue(QStringLiteral("PlivonDB"), QStringLiteral("/srv/old.db")), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryStringValue(QStringLiteral("PlivonDB"), path, 300), ERROR_SUCCESS);
    EXPECT_EQ(path, QStringLiteral("/srv/old.db"));

    EXPECT_EQ(key.DeleteValue(QStringLiteral("plivondb")), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryStringValue(QStringLiteral("PlivonDB"), path, 300), ERROR_FILE_NOT_FOUND);
    // The first delete matched the name in another case, so a second one finds nothing.
    EXPECT_EQ(key.DeleteValue(QStringLiteral("PlivonDB")), ERROR_FILE_NOT_FOUND);
    // The key stays after its last value is gone.
    RegistryKey again;
    EXPECT_EQ(again.Open(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_SUCCESS);

    // A key that was never opened refuses reads and writes alike with ERROR_INVALID_HANDLE.
    RegistryKey closed;
    DWORD v;
    EXPECT_EQ(closed.QueryDWORDValue(QStringLiteral("x"), v), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.SetDWORDValue(QStringLiteral("x"), 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, SubkeysAreListedOnceInFileOrder) {
    // Only the first path part below the opened key counts. The Dynamic DST section thus yields
    // "W. Europe Standard Time" although that key has no section of its own, and the third section
    // is Tokyo again in another case, so the first spelling stands.
    writeConfig("registry.ini",
                "[HKLM\\SOFTWARE\\Time Zones\\Tokyo Standard Time]\nStd=Tokyo\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Time Zones\\W. Europe Standard Time\\Dynamic DST]\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Time Zones\\tokyo standard time\\Extra]\n");
    RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Time Zones")), ERROR_SUCCESS);
    EXPECT_EQ(key.subKeyNames(),
              (QStringList{QStringLiteral("Tokyo Standard Time"), QStringLiteral("W. Europe Standard Time")}));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    // The key must exist before the threads start, because they only Open it.
    RegistryKey setup;
    ASSERT_EQ(setup.Create(HKEY_CURRENT_USER, QStringLiteral("Software\\Test")), ERROR_SUCCESS);
    // Each thread has its own key object and its own value names, w1_0 to w1_7 and w2_0 to w2_7.
    // The one thing they share is the file.
    auto writer = [](int id) {
        RegistryKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, QStringLiteral("Software\\Test")), ERROR_SUCCESS);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(key.SetDWORDValue(QStringLiteral("w%1_%2").arg(id).arg(i), DWORD(i)), ERROR_SUCCESS);
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    // Two writers with 8 values each make 16. If one writer stored a file it had read before the
    // other's change, that change would be missing here.
    EXPECT_EQ(setup.valueNames().size(), 16);
}

TEST_F(RegistryTest, AppProfileFallsBackToDefaults) {
    AppProfile profile(QStringLiteral("Local AppWizard-Generated Applications"), QStringLiteral("ZltQzScheduler"));
    EXPECT_EQ(profile.GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 120), 120);
    ASSERT_TRUE(profile.WriteProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 85));
    EXPECT_EQ(profile.GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 120), 85);
    EXPECT_EQ(profile.GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col1"), 33), 33);
    EXPECT_EQ(profile.GetProfileString(QStringLiteral("S"), QStringLiteral("E"), QStringLiteral("d")),
              QStringLiteral("d"));
    ASSERT_TRUE(profile.WriteProfileString(QStringLiteral("S"), QStringLiteral("E"), QStringLiteral("v")));
    EXPECT_EQ(profile.GetProfileString(QStringLiteral("S"), QStringLiteral("E")), QStringLiteral("v"));

    // A profile section is an ordinary key under HKEY_CURRENT_USER: Software, then the two names
    // given to the constructor, then the section.
    RegistryKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, QStringLiteral("Software\\Local AppWizard-Generated Applications\\"
                                                         "ZltQzScheduler\\CurLstWdthInfo")),
              ERROR_SUCCESS);
}

TEST_F(RegistryTest, DataSourceResolution) {
    const QString config = Folders::configDir();
    const QString fallback = Folders::dataFile(QStringLiteral("DuvaVezOdozod.db"));
    struct Case {
        const char* name;
        QByteArray odbcIni;  // empty: no file
        QString expected;
    };
    // Section and entry names match in any case. An empty Database entry counts as none. A
    // relative path starts at the configuration folder and is tidied up, so db/../results.db
    // becomes results.db directly in that folder.
    const Case cases[] = {
        {"no file", "", fallback},
        {"other source only", "[Other]\nDatabase=/x.db\n", fallback},
        {"empty Database", "[DuvaVezOdozodSIDB]\nDatabase=\n", fallback},
        {"absolute", "[DuvaVezOdozodSIDB]\nDriver=SQLite3\nDatabase=/srv/plivon/results.db\n",
         QStringLiteral("/srv/plivon/results.db")},
        {"relative to the configuration folder", "[duvavezodozodsidb]\ndatabase = db/../results.db\n",
         config + QStringLiteral("/results.db")},
        {"home", "[DuvaVezOdozodSIDB]\nDatabase=~/r.db\n", QDir::homePath() + QStringLiteral("/r.db")},
        {"quoted with spaces", "[DuvaVezOdozodSIDB]\nDatabase=\"/srv/my results.db\"\n",
         QStringLiteral("/srv/my results.db")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the previous row must go, since a row with empty text stands for no file at
        // all.
        QFile::remove(Folders::configFile(QStringLiteral("odbc.ini")));
        if (!c.odbcIni.isEmpty()) writeConfig("odbc.ini", c.odbcIni);
        EXPECT_EQ(resolveDataSource(QStringLiteral("DuvaVezOdozodSIDB")), c.expected);
        // GetOdbcDatabaseFile reports only what odbc.ini says. It is empty in exactly the rows
        // where resolveDataSource has to use the fallback.
        EXPECT_EQ(GetOdbcDatabaseFile(QStringLiteral("DuvaVezOdozodSIDB")).isEmpty(), c.expected == fallback);
    }
    // Only the results data source falls back to the results file; an unknown source has none.
    QFile::remove(Folders::configFile(QStringLiteral("odbc.ini")));
    EXPECT_EQ(resolveDataSource(QStringLiteral("duvavezodozodsidb")), fallback);
    EXPECT_EQ(resolveDataSource(QStringLiteral("Other")), QString());
    EXPECT_EQ(resolveDataSource(QString()), QString());
    writeConfig("odbc.ini", "[Other]\nDatabase=/x.db\n");
    EXPECT_EQ(resolveDataSource(QStringLiteral("Other")), QStringLiteral("/x.db"));
    writeConfig("odbc.ini", "[DuvaVezOdozodSIDB]\nDatabase=\"/srv/my results.db\"\n");

    // The test context answers the same file unless a test sets one.
    TestAppContext context;
    EXPECT_EQ(context.GetDatabasePath(), QStringLiteral("/srv/my results.db"));
    context.setDatabasePath(QStringLiteral("/tmp/x.db"));
    EXPECT_EQ(context.GetDatabasePath(), QStringLiteral("/tmp/x.db"));

    EXPECT_EQ(dataSourceOfConnectString(QStringLiteral("DSN=DuvaVezOdozodSIDB")), QStringLiteral("DuvaVezOdozodSIDB"));
    // Entries are separated by semicolons, the name matches in any case, and spaces around name
    // and value are dropped, so " dsn = X " gives X. "Data Source" in the next line is a different
    // entry and does not count.
    EXPECT_EQ(dataSourceOfConnectString(QStringLiteral("ODBC;UID=a; dsn = X ;PWD=b")), QStringLiteral("X"));
    EXPECT_EQ(dataSourceOfConnectString(QStringLiteral("Provider=Jet;Data Source=a.mdb")), QString());
}

}  // namespace

// A registry change on a full disk is refused and the file keeps every value it held.
TEST_F(RegistryTest, AFullDiskRefusesTheChangeAndKeepsTheFile) {
    writeConfig("registry.ini", "; kept\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZLT\\Quazle]\nA=\"one\"\n");
    const QByteArray before = readConfig("registry.ini");
    RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_SUCCESS);
    // Stands in for the system's write and fails the way it does on a full disk: -1 with errno set
    // to ENOSPC.
    setSafeFileWriteHookForTest([](int, const char*, unsigned long) {
        errno = ENOSPC;
        return -1L;
    });
    const LONG result = key.SetStringValue(QStringLiteral("B"), QStringLiteral("two"));
    // The hook is removed before any check, so it covers just the one change under test.
    setSafeFileWriteHookForTest(nullptr);
    EXPECT_NE(result, ERROR_SUCCESS);
    EXPECT_EQ(readConfig("registry.ini"), before);
    // The pattern needs something after "registry.ini.", so the file itself is not listed. The
    // lock file may stay and is taken out of the list; anything else would be a leftover of the
    // failed write.
    QStringList left = QDir(Folders::configDir()).entryList({QStringLiteral("registry.ini.*")}, QDir::Files);
    left.removeAll(QStringLiteral("registry.ini.lock"));
    EXPECT_EQ(left, QStringList()) << "no temporary file is left behind";
}

namespace {

// Growing a file by resize writes no data, so on a file system that supports holes the gigabyte
// takes almost no disk space. Opening with WriteOnly first drops what the file held.
void makeSparse(const QString& path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

}  // namespace

// A registry or data sources file far beyond any real one (a sparse gigabyte) is neither read nor written over: every
// value reads as missing, changes are refused, the reason is there for the programs to tell, and once the file is
// back to a usual one its values are read again.
TEST_F(RegistryTest, AFileFarLargerThanAnyRealOneIsToldAndLeftAsItIs) {
    AppProfile profile(QStringLiteral("Tarsell"), QStringLiteral("ZltQzScheduler"));
    // Gives the profile a good file and a stored 85 to start from, so the reads further down can
    // tell old contents from missing ones.
    ASSERT_TRUE(profile.WriteProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 85));
    writeConfig("odbc.ini", "[DuvaVezOdozodSIDB]\nDatabase=/srv/results.db\n");
    EXPECT_EQ(Registry::fileProblem(), QString());
    EXPECT_EQ(dataSourcesFileProblem(), QString());

    const qint64 gigabyte = qint64(1) << 30;
    makeSparse(Registry::filePath(), gigabyte);
    makeSparse(Folders::configFile(QStringLiteral("odbc.ini")), gigabyte);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // Col0 was 85 just before. Getting 33, the default passed in, shows that values parsed from
    // the earlier file are no longer served.
    for (int column = 0; column < 20; ++column)
        EXPECT_EQ(profile.GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col%1").arg(column), 33), 33);
    EXPECT_FALSE(profile.WriteProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 90));
    RegistryKey key;
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetOdbcDatabaseFile(QStringLiteral("DuvaVezOdozodSIDB")), QString());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the highest memory use so far and does not fall when memory is freed, so even a
    // short-lived copy of the file would show. Linux counts it in kilobytes: 256 * 1024 is 256 MB,
    // a quarter of the file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";

    const QString problem = Registry::fileProblem();
    EXPECT_TRUE(problem.contains(QStringLiteral("registry.ini is not read: it is 1 GB large")))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("left as it is"))) << problem.toStdString();
    EXPECT_TRUE(dataSourcesFileProblem().contains(QStringLiteral("odbc.ini is not read")));
    // The refused changes must not have replaced or shortened either file.
    EXPECT_EQ(QFileInfo(Registry::filePath()).size(), gigabyte);
    EXPECT_EQ(QFileInfo(Folders::configFile(QStringLiteral("odbc.ini"))).size(), gigabyte);

    // The same profile object goes on reading. 70 is neither the default 33 nor the earlier 85, so
    // it can only come from this new text.
    writeConfig("registry.ini", "[HKEY_CURRENT_USER\\Software\\Tarsell\\ZltQzScheduler\\CurLstWdthInfo]\nCol0=70\n");
    EXPECT_EQ(profile.GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 33), 70);
    EXPECT_EQ(Registry::fileProblem(), QString());
}

// A settings file that is a named pipe nobody writes to would hold every program at its first setting: it is not
// opened at all, its values read as missing, a change is refused rather than written over it, and the reason is
// there for the programs to tell.
TEST_F(RegistryTest, ANamedPipeIsNoSettingsFileAndIsNeverWaitedFor) {
    // mkfifo fails if the name is already taken, so it relies on SetUp having removed both files.
    for (const char* name : {"registry.ini", "odbc.ini"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(Folders::configFile(QLatin1String(name))).constData(), 0600), 0);
    // On a thread of its own: a read that waited for a writer would otherwise hold the whole test.
    auto reads = std::async(std::launch::async, [] {
        AppProfile profile(QStringLiteral("Tarsell"), QStringLiteral("ZltQzScheduler"));
        RegistryKey key;
        return std::tuple(profile.GetProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 33),
                          profile.WriteProfileInt(QStringLiteral("CurLstWdthInfo"), QStringLiteral("Col0"), 90),
                          key.Create(HKEY_LOCAL_MACHINE, kMergeKey), GetOdbcDatabaseFile(QStringLiteral("Results")),
                          Registry::fileProblem(), dataSourcesFileProblem());
    });
    ASSERT_EQ(reads.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the settings read waits";
    // The names follow the order of the tuple built above: the value read, whether the write
    // succeeded, the result of Create, the database file, and the two problem texts.
    const auto [value, written, created, database, problem, sourcesProblem] = reads.get();
    EXPECT_EQ(value, 33);
    EXPECT_FALSE(written);
    EXPECT_EQ(created, ERROR_ACCESS_DENIED);
    EXPECT_EQ(database, QString());
    EXPECT_TRUE(problem.contains(QStringLiteral("registry.ini cannot be read (it is a named pipe, not a file)")))
        << problem.toStdString();
    EXPECT_TRUE(sourcesProblem.contains(QStringLiteral("odbc.ini cannot be read (it is a named pipe, not a file)")))
        << sourcesProblem.toStdString();
    // stat looks at the entry without opening it, so it cannot block on the pipe. The word struct
    // is needed because a function has the same name.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Registry::filePath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left as it is";
    // Removing a pipe does not open it either. SetUp cleans up only for tests of this fixture, so
    // the pipes are not left for others to find.
    for (const char* name : {"registry.ini", "odbc.ini"}) QFile::remove(Folders::configFile(QLatin1String(name)));
}

// The parsed file serves value after value, yet a change another program makes is seen at the next read: through
// a rename, or in place with the very same size moments after the last read (file times are too coarse to tell).
TEST_F(RegistryTest, AChangeByAnotherWriterIsSeenAtTheNextRead) {
    RegistryKey key;
    // Gives -1 for any failure, a number that none of the rounds or later steps writes.
    auto valueA = [&] {
        DWORD value = 0;
        return key.QueryDWORDValue(QStringLiteral("A"), value) == ERROR_SUCCESS ? int(value) : -1;
    };
    for (int round = 1; round <= 9; ++round) {
        SCOPED_TRACE(round);
        const QByteArray text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZLT\\Quazle]\nA=" + QByteArray::number(round) + "\n";
        // Even rounds replace the file through a rename, odd rounds write into the existing one.
        // ReadWrite does not truncate, which is fine because each round number has one digit and
        // the new text covers the old one exactly. In round 1 the open also creates the file.
        if (round % 2 == 0) {
            ASSERT_TRUE(writeFileAtomically(Registry::filePath(), text));
        } else {
            QFile f(Registry::filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.write(text);
        }
        ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kMergeKey), ERROR_SUCCESS);
        EXPECT_EQ(valueA(), round);
        // Nothing has changed since the previous read, so the same value must come again.
        EXPECT_EQ(valueA(), round);
    }
    // This process's own change, and another's right after it.
    ASSERT_EQ(key.SetDWORDValue(QStringLiteral("A"), 42), ERROR_SUCCESS);
    EXPECT_EQ(valueA(), 42);
    const QByteArray own = readConfig("registry.ini");
    QByteArray other = own;
    // The number is stored as eight hexadecimal digits: 42 is 0000002a and 43 is 0000002b.
    // Changing one digit keeps the size equal, so the size cannot give the change away.
    other.replace("0000002a", "0000002b");
    ASSERT_EQ(other.size(), own.size());
    writeConfig("registry.ini", other);
    // The key has not been opened again since the change, so the query itself must notice the new
    // contents.
    EXPECT_EQ(valueA(), 43);
}
