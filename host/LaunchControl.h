// The host's launch on the session bus, for scripts and tests: Launch(ProgID, tag) does what the window's Verify and
// Scheduler buttons do for the device with that tag (or plant id).
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <memory>

namespace plant {

class Plant;
class ProgramLauncher;

inline const QString kLaunchControlPath = QStringLiteral("/KRV/Launcher");

class LaunchControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "zlt.KrvHostLauncher")
public:
    LaunchControl(std::shared_ptr<Plant> plant, ProgramLauncher* launcher);
    // Registers the object on the bus (the host's bus name is taken by its service).
    bool registerOn(QDBusConnection bus);

public Q_SLOTS:
    // Empty when the program took the launch; otherwise what went wrong, for the user. A caller on the bus is
    // answered once the program was started (the host goes on meanwhile); a ProgID that is none of the system's
    // programs is refused at once.
    Q_SCRIPTABLE QString Launch(const QString& progId, const QString& tag);

private:
    std::shared_ptr<Plant> m_plant;
    ProgramLauncher* m_launcher;
};

}  // namespace plant
