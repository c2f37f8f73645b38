// The group of wizard page 5 (the report): no items and no step operations of its own, only a group of its own on
// the server, which the page uses through the ZltGroup side.
#pragma once

#include "device/ZltGroup.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvP3DataCollect.h"

namespace quazle {

class ZltGroupFcfvP5DataCollect
    : public GroupBase<IFcfvP5DataCollect, ZltGroupFcfvP5DataCollect, ZltGroupFcfvP5DataCollect, zlt::ZltGroup> {
public:
    static constexpr int kKind = 8;
    static constexpr const char* kGroupName = "FCFV_P5_DATA_COLLECT";
    ZltGroupFcfvP5DataCollect() : GroupBase(kKind, kGroupName, false, -1) {}
};

}  // namespace quazle
