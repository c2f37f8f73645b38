#include "device/ZltGroupHelper.h"

#include <chrono>
#include <cmath>

#include "common/AppLog.h"
#include "device/ZltEdit.h"
#include "device/ZltGroup.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

namespace quazle {

using namespace zlt;

namespace {
// How long after a write older notifications are ignored, and the pause that lets the device settle.
constexpr int kDiscardWindowSeconds = 2;
constexpr auto kSettlePause = std::chrono::milliseconds(500);
}  // namespace

ZltGroup* ZltGroupHelper::GetGroup() {
    if (!m_pGroup && m_wrapperGroup) m_pGroup = m_wrapperGroup();
    return m_pGroup;
}

HRESULT ZltGroupHelper::CollectControlValues(int& count) {
    count = 0;
    ZltGroup* group = GetGroup();
    if (!group || !m_pPage) return S_OK;
    HRESULT result = S_OK;
    for (ClientSideItem* item : group->GetAllItems()) {
        for (int id : item->GetFixedArgList(1)) {
            if (id <= 0) continue;
            // Any edit control counts (the wizard's own as well as the stand-in); other value controls do not.
            QObject* control = findChildById(m_pPage, id);
            auto* value = dynamic_cast<ZltControl*>(control);
            auto* edit = dynamic_cast<ZltEditText*>(control);
            if (!value || !edit || !value->IsModified()) continue;
            // The group's writes pass over an item the server refused; the edit must not count as written.
            if (item->GetAddFailed()) {
                WriteLog(GetAppLog(), LOG_ERROR, "%s is not on the server; edit %d not written", item->GetItemVarName(),
                         id);
                result = ZLTPRO_E_ITEM_NOT_FOUND;
                continue;
            }
            // Cleared first, so a text that cannot be converted never leaves an older value to be written.
            item->SetNewWriteValue(Variant());
            const HRESULT converted = item->SetNewWriteValue(edit->GetText(), item);
            if (converted != S_OK) {
                WriteLog(GetAppLog(), LOG_ERROR, "%s: edit %d holds no value of the item's type; not written",
                         item->GetItemVarName(), id);
                result = converted;
                continue;
            }
            // Marked, so the group's write of changed items includes it.
            item->SetSyncIO();
            ++count;
        }
    }
    return result;
}

HRESULT ZltGroupHelper::WriteModifiedValues(int delayMs, bool bReadBack) {
    int count = 0;
    HRESULT hr = CollectControlValues(count);
    ZltGroup* group = GetGroup();
    if (hr != S_OK || !group) {
        if (group)
            for (ClientSideItem* item : group->GetAllItems()) item->ClearSyncIO();
        return hr;
    }
    if (count == 0) return S_OK;

    Clock& clock = Clock::instance();
    const QDateTime discardUntil = clock.currentDateTimeLocal().addSecs(kDiscardWindowSeconds);
    hr = group->WriteChangedItems(false, delayMs);
    clock.sleepFor(kSettlePause);
    if (bReadBack) {
        const HRESULT read = group->OPCSyncRead(false);
        if (hr == S_OK) hr = read;
    } else {
        group->SetDiscardUntilTime(discardUntil);
    }
    for (ClientSideItem* item : group->GetAllItems()) item->ClearSyncIO();
    return hr;
}

void ZltGroupHelper::RestoreEdits() {
    ZltGroup* group = GetGroup();
    if (!group || !m_pPage) return;
    for (ClientSideItem* item : group->GetAllItems()) {
        for (int id : item->GetFixedArgList(1)) {
            if (id <= 0) continue;
            auto* control = dynamic_cast<ZltControl*>(findChildById(m_pPage, id));
            if (control && control->IsModified()) control->RestoreValue();
        }
    }
}

bool ZltGroupHelper::VariantsEqual(const Variant& a, const Variant& b) {
    if (a.vt() == VT_BSTR && b.vt() == VT_BSTR) return a.bstrVal().trimmed() == b.bstrVal().trimmed();
    if (a == b) return true;
    return a.vt() == VT_R4 && b.vt() == VT_R4 && std::fabs(a.fltVal() - b.fltVal()) < 1e-6f;
}

}  // namespace quazle
