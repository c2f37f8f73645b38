// The group of wizard page 4: no items and no step operations of its own, only a group of its own on the server,
// which the page uses through the ZltGroup side.
#pragma once

#include "device/ZltGroup.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvP3DataCollect.h"

namespace quazle {

class ZltGroupFcfvP4DataCollect
    : public GroupBase<IFcfvP4DataCollect, ZltGroupFcfvP4DataCollect, ZltGroupFcfvP4DataCollect, zlt::ZltGroup> {
public:
    static constexpr int kKind = 7;
    static constexpr const char* kGroupName = "FCFV_P4_DATA_COLLECT";
    ZltGroupFcfvP4DataCollect() : GroupBase(kKind, kGroupName, false, -1) {}
};

}  // namespace quazle
