// Class activation by ProgID for in-process classes (the OPC server, the audit writer, the device export), and the
// reference-counted interface base those classes share.
#pragma once

#include <QString>
#include <QUuid>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/HResult.h"

namespace zlt {

using IID = QUuid;

class IUnknown {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
    // Returns S_OK with an added reference in *out, or E_NOINTERFACE with *out null.
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;

    static inline const IID iid{"{00000000-0000-0000-C000-000000000046}"};

protected:
    virtual ~IUnknown() = default;
};

// QueryInterface of a class that implements the interfaces Is (the first of them also answers for IUnknown):
// S_OK with an added reference, or E_NOINTERFACE with *out null.
template <typename... Is, typename Self>
HRESULT queryInterfaces(Self* self, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    using First = std::tuple_element_t<0, std::tuple<Is...>>;
    if (iid == IUnknown::iid) {
        *out = static_cast<First*>(self);
    } else {
        (void)((iid == Is::iid && (*out = static_cast<Is*>(self), true)) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
}

// Atomic intrusive reference count for a class implementing one or more interfaces. The object deletes itself
// when the last reference goes.
class RefCounted {
public:
    unsigned long addRefImpl() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    template <typename Self>
    unsigned long releaseImpl(Self* self) {
        const unsigned long left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete self;
        return left;
    }
    unsigned long refCount() const { return m_refs.load(); }

private:
    std::atomic<unsigned long> m_refs{1};
};

// Owning smart pointer for interfaces: AddRef on copy, Release on destruction.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static ComPtr attach(T* p) {
        ComPtr c;
        c.m_p = p;
        return c;
    }
    // Adds a reference of its own.
    static ComPtr share(T* p) {
        if (p) p->AddRef();
        return attach(p);
    }
    ComPtr(const ComPtr& o) : m_p(o.m_p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out parameters: releases what is held and returns the slot.
    T** put() {
        reset();
        return &m_p;
    }
    T* detach() { return std::exchange(m_p, nullptr); }

    template <typename U>
    HRESULT queryInterface(ComPtr<U>* out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(U::iid, reinterpret_cast<void**>(out->put()));
    }

private:
    T* m_p = nullptr;
};

// Process-wide map from ProgID to class factory, standing in for COM activation of in-process classes. A remote
// activator, when one is set, is asked first: classes that another process (the host) serves win over the
// in-process ones.
class ComRegistry {
public:
    // Creates an instance; machine is the server name the caller asked for (empty: local).
    using Factory = std::function<HRESULT(const QString& machine, IUnknown** out)>;
    // Answers CO_E_CLASSSTRING for a ProgID that no other process serves now; any other result is final.
    using RemoteActivator = std::function<HRESULT(const QString& progId, const QString& machine, IUnknown** out)>;

    static ComRegistry& instance();

    void registerClass(const QString& progId, Factory factory);
    void unregisterClass(const QString& progId);
    bool isRegistered(const QString& progId) const;
    // Replaces the remote activator (an empty one: none).
    void setRemoteActivator(RemoteActivator activator);

    // The remote activator's result when it serves the ProgID; else CO_E_CLASSSTRING for an unknown ProgID;
    // otherwise the factory's result.
    HRESULT createInstance(const QString& progId, const QString& machine, IUnknown** out) const;

    template <typename T>
    HRESULT createInstance(const QString& progId, const QString& machine, ComPtr<T>* out) const {
        ComPtr<IUnknown> unk;
        const HRESULT h = createInstance(progId, machine, unk.put());
        if (FAILED(h)) return h;
        return unk.queryInterface(out);
    }

private:
    mutable std::mutex m_classesLock;
    std::map<QString, Factory> m_classes;
    RemoteActivator m_remote;  // guarded by m_classesLock
};

// Registers a class for the lifetime of a scope (tests, or a program's own classes).
class ScopedClassRegistration {
public:
    ScopedClassRegistration(QString progId, ComRegistry::Factory factory) : m_progId(std::move(progId)) {
        ComRegistry::instance().registerClass(m_progId, std::move(factory));
    }
    ~ScopedClassRegistration() { ComRegistry::instance().unregisterClass(m_progId); }
    ScopedClassRegistration(const ScopedClassRegistration&) = delete;
    ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

private:
    QString m_progId;
};

}  // namespace zlt
