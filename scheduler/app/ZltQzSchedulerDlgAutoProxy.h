// The scheduler's automation object on the session bus: the name "ZltQzScheduler.Application" with the interface
// IZltQzScheduler, whose only calls hold the main dialog and release it. While a client that called Hold is on the
// bus, closing the main dialog only hides it; the hold ends when the client calls Release or leaves the bus.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

namespace qzsched {

inline constexpr const char* kAutomationProgId = "ZltQzScheduler.Application";
inline constexpr const char* kAutomationInterface = "ZltQzScheduler.IZltQzScheduler";

class CZltQzSchedulerDlgAutoProxy : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZltQzScheduler.IZltQzScheduler")
public:
    // Told, on the GUI thread, when the first hold begins (true) and when the last one ends (false).
    using HeldChanged = std::function<void(bool held)>;

    explicit CZltQzSchedulerDlgAutoProxy(HeldChanged onHeldChanged);
    ~CZltQzSchedulerDlgAutoProxy() override;

    // Registers the object and takes the bus name. False with the reason in *error.
    bool Register(QDBusConnection bus, QString* error);
    void Unregister();

    bool IsHeld() const { return !m_holds.isEmpty(); }
    // The clients (unique bus names) holding the dialog now.
    QStringList Holders() const { return m_holds.keys(); }

public Q_SLOTS:
    // Each Hold of a client is matched by one Release; a client that leaves the bus releases all of its holds.
    Q_SCRIPTABLE void Hold();
    Q_SCRIPTABLE void Release();

private:
    void dropClient(const QString& client);
    void notify(bool held);

    HeldChanged m_onHeldChanged;
    QDBusConnection m_bus{QString()};
    QDBusServiceWatcher m_watcher;
    QHash<QString, int> m_holds;  // unique bus name -> holds not yet released
    bool m_registered = false;
};

}  // namespace qzsched
