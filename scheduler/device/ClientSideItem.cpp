/*
 * Builds the scheduler's item on the shared record and keeps its group as a plain pointer it does
 * not own.
 */
#include "scheduler/device/ClientSideItem.h"

namespace qzsched {

ClientSideItem::ClientSideItem(ZltGroup* group, const QString& serverItemName, int accessValue, ItemArgs args)
    : zlt::ClientSideItem(nullptr, serverItemName, nullptr, args), m_owner(group), m_accessValue(accessValue) {}

ClientSideItem::~ClientSideItem() = default;

}  // namespace qzsched
