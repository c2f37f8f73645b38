// Joins a device group (ZltGroup) to the interface of its procedure step, and the owning pointer through which
// pages and threads hold a group: it creates the group when built and deletes it when destroyed.
#pragma once

#include <QString>
#include <memory>
#include <new>

namespace quazle {

// Derives from the group base first and from the step's interface second. The constructor takes the group base's
// four arguments (kind number, group name, activate on create, update rate in ms; -1 for the default).
template <typename IFace, typename Impl, typename Impl2, typename Base>
class GroupBase : public Base, public IFace {
public:
    GroupBase(int kind, const QString& name, bool activate, int updateRate) : Base(kind, name, activate, updateRate) {}
    ~GroupBase() override = default;
};

class GROUP_POINTER_WRAPPER {
public:
    virtual ~GROUP_POINTER_WRAPPER() = default;
};

// Holds one group of class G, made with its default constructor. A failed allocation leaves it null; owners test
// GetGroup() before use. Neither copied nor reassigned.
template <typename G>
class TEMPLATE_GROUP_POINTER_WRAPPER : public GROUP_POINTER_WRAPPER {
public:
    TEMPLATE_GROUP_POINTER_WRAPPER() : m_pGroup(new (std::nothrow) G()) {}
    TEMPLATE_GROUP_POINTER_WRAPPER(const TEMPLATE_GROUP_POINTER_WRAPPER&) = delete;
    TEMPLATE_GROUP_POINTER_WRAPPER& operator=(const TEMPLATE_GROUP_POINTER_WRAPPER&) = delete;

    G* GetGroup() const { return m_pGroup.get(); }
    G* GetNullGroup() const { return nullptr; }
    G* GetGroupSelf() const { return m_pGroup.get(); }

private:
    std::unique_ptr<G> m_pGroup;
};

}  // namespace quazle
