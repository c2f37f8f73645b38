/*
 * Carries item values from a group to the widgets of a page. Update filters a snapshot of the
 * group's items and hands the index of each remaining one to UpdateControls, which makes the text
 * once and writes it to the bound controls that differ. Access callbacks queue items to add or
 * delete in two member lists, and Update applies these only after its loop, so queued changes do
 * not shift the indexes during the walk. The communication failure flag is shared too: once set,
 * UpdateControls bypasses the callbacks.
 */
#include "wizard/ZltWindowUpdater.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <memory>

#include "common/AppLog.h"
#include "device/ClientSideItem.h"
#include "device/ZltGroup.h"
#include "wizard/ZltControl.h"
#include "wizard/ZltPropertySheet.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr std::uint16_t kMajorMask = 0xC0;
// Keeps the major bits as well as the substatus and drops the two low limit bits, so a quality of
// 0x1B compares equal to 0x18.
constexpr std::uint16_t kSubstatusMask = 0xFC;
constexpr std::uint16_t kMajorBad = 0x00;
constexpr std::uint16_t kMajorUncertain = 0x40;
constexpr std::uint16_t kBadCommFailure = 0x18;
constexpr std::uint16_t kUncertainSensorNotAccurate = 0x50;

QString windowText(QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return w->windowTitle();
}

// Must test the widget types as windowText does, since UpdateControls compares with one and writes
// with the other.
void setWindowText(QWidget* w, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else
        w->setWindowTitle(text);
}
}  // namespace

// The page is not owned and may be null; UpdateControls then finds no control, though it still
// runs the item's callback.
ZltWindowUpdater::ZltWindowUpdater(ZltPropertyPage* page, int number) : m_pPage(page), m_number(number) {}

void ZltWindowUpdater::Update(ZltGroup* group, bool changedOnly) {
    if (!group) return;
    m_controlsChanged = false;
    m_addList.clear();
    m_deleteList.clear();
    bool first = true;
    const std::vector<ClientSideItem*> items = group->GetAllItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        ClientSideItem* item = items[i];
        // The snapshot still holds items that an earlier item's callback queued for deletion.
        if (std::find(m_deleteList.begin(), m_deleteList.end(), item) != m_deleteList.end()) continue;
        // New data is marked "updated" by a synchronous read and "changed" by the server's data callbacks.
        if (changedOnly && !item->IsUpdated() && !item->IsChanged()) continue;
        if (!item->GetHasControls()) continue;
        // Tested before the marks are cleared, so a stale item keeps them for a later call.
        if (group->IsStaleUpdate(item->GetTimeStamp())) continue;
        if (first) {
            // The flag describes this update only.
            m_commFailure = false;
            first = false;
        }
        item->SetUpdated(false);
        item->SetChanged(false);
        const std::uint16_t quality = item->GetQuality();
        const std::uint16_t major = quality & kMajorMask;
        const std::uint16_t substatus = quality & kSubstatusMask;
        if (major == kMajorBad && substatus == kBadCommFailure) m_commFailure = true;
        // 0x44 is skipped here, while 0x50 to 0x53 are shown. The marks are already cleared, so a
        // changedOnly call passes the item over until it is marked again.
        if (major == kMajorUncertain && substatus != kUncertainSensorNotAccurate) continue;
        const bool changed = UpdateControls(static_cast<int>(i), group);
        item->SetReadValid(false);
        if (changed) m_controlsChanged = true;
    }
    // Deletions go before additions. The group takes ownership of the added items through the
    // unique_ptrs, and both lists are then emptied so that no pointer outlives this call.
    if (!m_deleteList.empty()) group->DeleteClientAndServerItems(m_deleteList);
    if (!m_addList.empty()) {
        std::vector<std::unique_ptr<ClientSideItem>> add;
        for (ClientSideItem* item : m_addList) add.emplace_back(item);
        group->AddClientItems(std::move(add));
    }
    m_addList.clear();
    m_deleteList.clear();
}

bool ZltWindowUpdater::UpdateControls(int itemIndex, ZltGroup* group) {
    std::vector<ClientSideItem*> items = group->GetAllItems();
    if (itemIndex < 0 || static_cast<std::size_t>(itemIndex) >= items.size()) return false;
    ClientSideItem* item = items[static_cast<std::size_t>(itemIndex)];
    QString text;
    bool haveText = false;
    // Once an item in this pass has reported a communication failure, it and the items after it
    // get their text from toString instead.
    if (AccessCallback callback = item->GetAccessCallback(); callback && !m_commFailure) {
        const long result = (group->*callback)(itemIndex, text, m_addList, m_deleteList);
        if (result == kCallbackChangedNoWrite) return true;
        if (result != 0) return false;
        haveText = true;
        // The callback may have replaced the item.
        items = group->GetAllItems();
        if (static_cast<std::size_t>(itemIndex) >= items.size()) return false;
        item = items[static_cast<std::size_t>(itemIndex)];
    }
    bool changed = false;
    for (int id : item->GetFixedArgList(1)) {
        if (id == 0) continue;
        QWidget* control = m_pPage ? m_pPage->GetDlgItem(id) : nullptr;
        if (!control) continue;
        // Converted only when the first existing control is found, then reused for the others.
        if (!haveText) {
            if (item->toString(&text, false, true) != S_OK) return changed;
            haveText = true;
        }
        if (auto* value = dynamic_cast<ui::ZltControl*>(control)) {
            if (value->IsModified() || value->GetEnableState()) continue;
            // A valid read writes the control and counts as a change even if the text is the same.
            if (item->GetReadValid() || value->DiffersFrom(text)) {
                value->SetValueText(text);
                changed = true;
            }
            // Stored even when the text already matched, so RestoreValue in BindControls has the
            // latest value to go back to.
            value->StoreValue();
        } else if (windowText(control) != text) {
            setWindowText(control, text);
            changed = true;
        }
    }
    return changed;
}

void ZltWindowUpdater::BindControls(ZltGroup* group) {
    if (!group || !m_pPage) return;
    for (int id : group->GetItemList2()) {
        QWidget* control = m_pPage->GetDlgItem(id);
        if (!control) continue;
        if (auto* value = dynamic_cast<ui::ZltControl*>(control)) value->RestoreValue();
        control->setEnabled(false);
    }
    // List 2 holds control ids directly, whereas list 3 holds items whose argument list 1 gives
    // the ids. Nothing here shows or enables a control again.
    for (ClientSideItem* item : group->GetItemList3()) {
        if (!item) continue;
        for (int id : item->GetFixedArgList(1))
            if (QWidget* control = m_pPage->GetDlgItem(id)) control->hide();
    }
}

}  // namespace quazle
