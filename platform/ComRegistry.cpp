/*
 * Maps ProgIDs to factories and activates classes through them, after offering each request to the
 * remote activator if one is set. One mutex guards the map and the activator, and both kinds of
 * callback are copied out and run without it.
 */
#include "platform/ComRegistry.h"

namespace zlt {

ComRegistry& ComRegistry::instance() {
    static ComRegistry registry;
    return registry;
}

void ComRegistry::registerClass(const QString& progId, Factory factory) {
    std::lock_guard lock(m_classesLock);
    // Registering a ProgID again replaces its factory.
    m_classes[progId] = std::move(factory);
}

void ComRegistry::unregisterClass(const QString& progId) {
    std::lock_guard lock(m_classesLock);
    m_classes.erase(progId);
}

bool ComRegistry::isRegistered(const QString& progId) const {
    std::lock_guard lock(m_classesLock);
    return m_classes.count(progId) != 0;
}

void ComRegistry::setRemoteActivator(RemoteActivator activator) {
    std::lock_guard lock(m_classesLock);
    m_remote = std::move(activator);
}

HRESULT ComRegistry::createInstance(const QString& progId, const QString& machine, IUnknown** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    RemoteActivator remote;
    {
        std::lock_guard lock(m_classesLock);
        // The copy lets the activator call back into the registry without deadlock.
        remote = m_remote;
    }
    if (remote) {
        const HRESULT h = remote(progId, machine, out);
        // Other failures are returned as well, without trying the in-process class.
        if (h != CO_E_CLASSSTRING) return h;
        *out = nullptr;
    }
    Factory factory;
    {
        std::lock_guard lock(m_classesLock);
        auto it = m_classes.find(progId);
        if (it == m_classes.end()) return CO_E_CLASSSTRING;
        factory = it->second;
    }
    // The factory runs unlocked: it may itself activate other classes.
    return factory(machine, out);
}

}  // namespace zlt
