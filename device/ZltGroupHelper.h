// Connects a page's edit controls with the items of the page's group. An item names the controls that show it in
// its category-1 list (control ids); the helper collects what the user typed into modified edits as the items'
// values to write, writes them, then reads them back or keeps older notifications from overwriting them.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/HResult.h"
#include "platform/Variant.h"

namespace zlt {
class ZltGroup;
}

namespace quazle {

using zlt::HRESULT;

class ZltGroupHelper {
public:
    ZltGroupHelper() = default;
    ZltGroupHelper(zlt::ZltGroup* group, QWidget* page) : m_pGroup(group), m_pPage(page) {}
    // Takes the group from an owning group pointer when it is first needed.
    template <typename Wrapper>
    requires requires(Wrapper* w) { static_cast<zlt::ZltGroup*>(w->GetGroup()); }
    ZltGroupHelper(Wrapper* wrapper, QWidget* page)
        : m_wrapperGroup([wrapper]() -> zlt::ZltGroup* { return wrapper ? wrapper->GetGroup() : nullptr; }),
          m_pPage(page) {}
    virtual ~ZltGroupHelper() = default;

    // The stored group; else the wrapper's group (stored from then on); else null.
    zlt::ZltGroup* GetGroup();

    // Gives each item the text of its modified edits as the value to write, and marks the item for the next
    // write. count is the number of edits taken. An edit whose item cannot be written is not taken, and the result
    // says why: ZLTPRO_E_UNKNOWN_DATATYPE when the item has no value type to convert the text to (never read),
    // ZLTPRO_E_NOT_A_NUMBER or ZLTPRO_E_OUT_OF_RANGE when the text is no value of the item's type,
    // ZLTPRO_E_ITEM_NOT_FOUND when the server refused the item. WriteModifiedValues writes nothing then.
    virtual HRESULT CollectControlValues(int& count);
    // Collects and writes the modified edits (delayMs > 0: one item at a time with that pause), waits 500 ms, then
    // reads the written items back (bReadBack) or ignores notifications older than two seconds after the write.
    // 0 without modified edits, else the write's result (or the read-back's when the write succeeded).
    HRESULT WriteModifiedValues(int delayMs, bool bReadBack);
    // Puts the stored value back into every modified value control that shows an item of the group.
    void RestoreEdits();

    // Two texts are equal when they match after trimming; other values when equal as variants; two floats when
    // they differ by less than 1e-6.
    static bool VariantsEqual(const zlt::Variant& a, const zlt::Variant& b);

private:
    zlt::ZltGroup* m_pGroup = nullptr;
    std::function<zlt::ZltGroup*()> m_wrapperGroup;
    QWidget* m_pPage = nullptr;
};

}  // namespace quazle
