// The registry, kept as one text file "registry.ini" in the configuration folder. Each key is a section named by
// its full Windows path, each value a line:
//
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel Systems\Korvane\PLIVON\Operations\Quazle]
//     LogLevel=dword:00000007
//     ; a comment
//     [HKEY_LOCAL_MACHINE\SOFTWARE\ZLT\Quazle]
//     PlivonDB=/srv/plivon/old.db
//
// Key paths and value names compare without case, as on Windows. A string value is the rest of the line (trimmed),
// or a double-quoted text with \" \\ \n \t escapes; "@" names a key's default value. A missing or unreadable file
// is an empty registry, and so is one larger than 16 MB or a path that is no regular file (a named pipe would hold
// the program until someone wrote to it), neither of which is read at all (Registry::fileProblem says so); none is
// written over. The file is parsed once and again only when it changed on disk. Changes rewrite the file
// through a temporary file and keep its comments.
//
// ODBC data sources come from "odbc.ini" in the same folder: a section per data source name with its
// "Database=" file (a relative path is relative to the configuration folder).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/HResult.h"
#include "platform/WinTypes.h"

namespace zlt {

enum class RegRoot { LocalMachine, CurrentUser, ClassesRoot };
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;
inline constexpr RegRoot HKEY_CURRENT_USER = RegRoot::CurrentUser;
inline constexpr RegRoot HKEY_CLASSES_ROOT = RegRoot::ClassesRoot;

// Results, with their Windows numbers.
enum : LONG {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,  // key or value missing
    ERROR_ACCESS_DENIED = 5,   // the file cannot be written
    ERROR_INVALID_HANDLE = 6,  // the key is not open
    ERROR_INVALID_DATA = 13,   // the value has another type
    ERROR_MORE_DATA = 234,     // the value is larger than the caller's buffer
};

enum : DWORD { REG_NONE = 0, REG_SZ = 1, REG_DWORD = 4 };

// One registry value as read.
struct RegistryValue {
    DWORD type = REG_NONE;
    QString text;     // REG_SZ
    DWORD dword = 0;  // REG_DWORD
    // Bytes the value takes on Windows: 4 for a DWORD, UTF-16 code units plus terminator for a string.
    DWORD size() const;
};

// An open key, in the shape of the programs' registry calls. Each call sees the file as it is on disk now.
class RegistryKey {
public:
    RegistryKey() = default;

    // Opens an existing key: ERROR_FILE_NOT_FOUND when it (or the file) does not exist.
    LONG Open(RegRoot root, const QString& subKey);
    // Opens the key, creating it when missing.
    LONG Create(RegRoot root, const QString& subKey);
    void Close();
    bool isOpen() const { return m_open; }
    // The key's full path, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\ZLT\Quazle".
    QString path() const;

    // ERROR_FILE_NOT_FOUND when the value is missing.
    LONG QueryValue(const QString& name, RegistryValue& value) const;
    // A DWORD value; a string holding a decimal or 0x number also reads as a DWORD. *size receives the stored
    // size in bytes; a value larger than 4 bytes that is not such a number gives ERROR_MORE_DATA, another string
    // ERROR_INVALID_DATA.
    LONG QueryDWORDValue(const QString& name, DWORD& value, DWORD* size = nullptr) const;
    // A string value of at most maxChars characters including the terminator (ERROR_MORE_DATA when longer, with
    // *size the bytes it needs); a DWORD value gives ERROR_INVALID_DATA.
    LONG QueryStringValue(const QString& name, QString& value, DWORD maxChars = 0x7fffffff,
                          DWORD* size = nullptr) const;

    LONG SetDWORDValue(const QString& name, DWORD value);
    LONG SetStringValue(const QString& name, const QString& value);
    // ERROR_FILE_NOT_FOUND when the value is missing.
    LONG DeleteValue(const QString& name);

    // Names of the direct subkeys and of the values, in file order.
    QStringList subKeyNames() const;
    QStringList valueNames() const;

private:
    bool m_open = false;
    QString m_path;
};

// A class library application's per-user settings: HKCU "Software\<registryKey>\<application>\<section>".
class AppProfile {
public:
    AppProfile(QString registryKey, QString application);
    int GetProfileInt(const QString& section, const QString& entry, int defaultValue) const;
    bool WriteProfileInt(const QString& section, const QString& entry, int value);
    QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue = {}) const;
    bool WriteProfileString(const QString& section, const QString& entry, const QString& value);

private:
    QString sectionKey(const QString& section) const;
    QString m_base;
};

namespace Registry {
// The file behind the registry: "registry.ini" in the configuration folder.
QString filePath();
// Why the registry file's settings are not in use (it is far too large, or cannot be read), in words for the user;
// empty when they are. A program tells its user this at start.
QString fileProblem();
}  // namespace Registry

// The database file of an ODBC data source from "odbc.ini"; empty when the source or its "Database=" is missing.
QString GetOdbcDatabaseFile(const QString& dataSourceName);
// Why "odbc.ini" is not in use (far too large, or unreadable), in words for the user; empty when it is or is missing.
QString dataSourcesFileProblem();
// The data source of the results database.
inline constexpr const char* kResultsDataSourceName = "DuvaVezOdozodSIDB";
// The database file of a data source: as configured; else, for the results data source (any letter case),
// "DuvaVezOdozod.db" in the data folder; else empty (an unknown source has no file).
QString resolveDataSource(const QString& dataSourceName);
// The data source named by an ODBC connect string ("DSN=DuvaVezOdozodSIDB;..."); empty when it names none.
QString dataSourceOfConnectString(const QString& connect);

}  // namespace zlt
