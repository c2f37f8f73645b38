// The scheduler's image of one OPC item of its groups: the shared item record (values, quality, time stamp,
// conversions and read flags) with the scheduler's group as owner and the access value the groups pass.
#pragma once

#include <QString>

#include "device/ClientSideItem.h"

namespace qzsched {

class ZltGroup;

using zlt::HRESULT;
using zlt::ItemArgs;

class ClientSideItem : public zlt::ClientSideItem {
public:
    // Owning group, the server's name of the item, the access value (kept, not used) and the argument lists: a
    // count n followed by n values for each list, a negative count ending them.
    ClientSideItem(ZltGroup* group, const QString& serverItemName, int accessValue, ItemArgs args);
    ~ClientSideItem() override;

    ZltGroup* GetOwnerGroup() const { return m_owner; }
    int GetAccessValue() const { return m_accessValue; }

private:
    ZltGroup* m_owner;
    int m_accessValue;
};

}  // namespace qzsched
