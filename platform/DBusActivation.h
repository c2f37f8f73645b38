// Class activation of the programs' launcher classes over the session bus. Each ProgID ("ZltQuazle.PlivonLauncher")
// is a bus name with one object; a program installs a D-Bus service file for each of its names, so that a call to a
// name nobody owns starts the program. A caller activates the name first and then calls it as any D-Bus object.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace zlt {

// The launcher interface of both programs: launchPlivon(operation, krvdata) -> HRESULT (int32).
inline constexpr const char* kPlivonLaunchInterface = "zlt.IPlivonLaunchInterface";

// The bus name of a ProgID (the ProgID itself; an element that begins with a digit, which a bus name may not have,
// gets a "_" in front: "ZltQuazle.PlivonLauncher.1" is "ZltQuazle.PlivonLauncher._1") and the path of its one
// object ("/ZltQuazle/PlivonLauncher", "/ZltQuazle/PlivonLauncher/1").
QString dbusBusName(const QString& progId);
QString dbusObjectPath(const QString& progId);

// Where the programs install their service files: $ZLT_DBUS_SERVICE_DIR when set, else the user's session service
// folder ($XDG_DATA_HOME/dbus-1/services).
QString dbusServiceFolder();

// Writes (through a temporary file) "<busName>.service" into folder, starting `program` with `arguments`. An
// existing file with the same text is left alone. False with a message in *error when the file cannot be written.
bool writeDBusServiceFile(const QString& folder, const QString& busName, const QString& program,
                          const QStringList& arguments = {}, QString* error = nullptr);

// A program's registration: the service files of its ProgIDs in dbusServiceFolder(), each starting this program.
QStringList dbusServiceFiles(const QStringList& progIds);
bool registerDBusServices(const QStringList& progIds, QString* error = nullptr);
// Removes them; false with the file that stays in *error.
bool unregisterDBusServices(const QStringList& progIds, QString* error = nullptr);

// Registers object (its scriptable slots) at the ProgID's path and takes the ProgID's bus name, without queueing
// behind another owner: a program whose name another process holds would never receive a call. False, with
// nothing left registered and the reason in *error, when either step fails.
bool registerDBusObject(QDBusConnection bus, const QString& progId, QObject* object, QString* error = nullptr);

// Makes sure someone owns busName on the connection: asks the bus to start the service from its service file, or,
// when the bus knows none, starts the program named by the ProgID's first part from the caller's own folder. Waits
// at most timeoutMs for the name to appear. False with a message in *error when it does not.
bool activateDBusService(const QDBusConnection& bus, const QString& busName, int timeoutMs, QString* error = nullptr);

}  // namespace zlt
