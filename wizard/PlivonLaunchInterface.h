// The launch entry on the session bus: the object "ZltQuazle.PlivonLauncher" (and its versioned name
// "ZltQuazle.PlivonLauncher.1") with launchPlivon(operation, krvdata).
// A call waits one and a half seconds (as the host has always been held) without blocking the GUI thread, then posts
// the launch text to the main frame and answers S_OK. A launch that arrives before the frame exists waits and is
// handed to the frame when start-up makes it.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace quazle {

class CPlivonLaunchInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "zlt.IPlivonLaunchInterface")
public:
    static constexpr int kLaunchDelayMs = 1500;

    CPlivonLaunchInterface();
    ~CPlivonLaunchInterface() override;

    // Registers the object and takes the bus name of each ProgID. False with the reason in *error, and then no name
    // is held.
    bool Register(QDBusConnection bus, const QStringList& progIds, QString* error);
    bool Register(QDBusConnection bus, const QString& progId, QString* error) {
        return Register(bus, QStringList{progId}, error);
    }
    // Gives up the bus names and the object.
    void Unregister();

    // The frame the launches go to; 0 while there is none. Setting a frame hands it the launches that waited.
    void SetFrame(zlt::HWND frame);
    void SetLaunchDelay(int ms) { m_delayMs = ms; }
    int PendingLaunches() const { return static_cast<int>(m_pending.size()); }

public Q_SLOTS:
    // operation is not used. Always 0 (S_OK).
    Q_SCRIPTABLE int launchPlivon(const QString& operation, const QString& krvdata);

private:
    void deliver(const QString& text);

    QDBusConnection m_bus{QString()};
    std::vector<std::pair<QString, QString>> m_names;  // bus name and object path of each ProgID
    zlt::HWND m_frame = 0;
    int m_delayMs = kLaunchDelayMs;
    std::vector<QString> m_pending;
};

}  // namespace quazle
