// The rules by which a group's item values reach a page's controls: which items are shown (OPC quality, stale
// time stamps, items without controls), how an item's text is made (its access callback or its value), and that a
// value the user typed is never overwritten by incoming data until it is written or discarded.
#pragma once

#include <QPixmap>
#include <vector>

namespace zlt {
class ZltGroup;
class ClientSideItem;
}  // namespace zlt

namespace quazle {

class ZltPropertyPage;

class ZltWindowUpdater {
public:
    // Result of an access callback: the value changed, no control is written.
    static constexpr long kCallbackChangedNoWrite = 0x61000222;

    ZltWindowUpdater(ZltPropertyPage* page, int number);

    // Shows the group's items (only those updated since the last call when changedOnly).
    void Update(zlt::ZltGroup* group, bool changedOnly);
    // Shows one item in every control bound to it; true when a control changed.
    bool UpdateControls(int itemIndex, zlt::ZltGroup* group);
    // Disables the controls of the group's list 2 (a value control gets its stored value back first) and hides the
    // controls of its list 3.
    void BindControls(zlt::ZltGroup* group);

    // The last update met an item whose device could not be reached (bad quality, communication failure).
    bool HasCommFailure() const { return m_commFailure; }
    // A control changed in the last update.
    bool ControlsChanged() const { return m_controlsChanged; }
    int GetNumber() const { return m_number; }

private:
    ZltPropertyPage* m_pPage;
    int m_number;
    bool m_commFailure = false;
    bool m_controlsChanged = false;
    std::vector<zlt::ClientSideItem*> m_addList;
    std::vector<zlt::ClientSideItem*> m_deleteList;
};

}  // namespace quazle
