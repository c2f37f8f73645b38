// The page-1 reading thread: reads the device's configuration through its own group, hands it to the sheet and
// tells page 1 that it is done. It always reports, with the result, so page 1 never waits for ever: on a failure
// the page can clear its busy state and say why.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/HResult.h"
#include "platform/WinTypes.h"
#include "procedure/CThread.h"
#include "procedure/GroupBase.h"
#include "procedure/SheetValues.h"
#include "procedure/ZltGroupFcfvP1DeviceConfig.h"

namespace quazle {

// Posted to page 1 when the reading ended. wParam carries the result (0: the sheet has the values; else the
// failure's code, and the sheet was not written); lParam is 0.
inline constexpr zlt::UINT WM_P1_DEVICE_DATA = 0x4A1;

inline zlt::WPARAM P1DeviceDataWParam(zlt::HRESULT result) {
    return static_cast<zlt::WPARAM>(static_cast<std::uint32_t>(result));
}
inline zlt::HRESULT P1DeviceDataResult(zlt::WPARAM wParam) {
    return static_cast<zlt::HRESULT>(static_cast<std::uint32_t>(wParam));
}

class CFcfvPage1DataCollectThread : public CThread {
public:
    // The sheet receives the values; it must outlive the thread (the program's exit stops and joins workers
    // before the sheet goes).
    explicit CFcfvPage1DataCollectThread(ISheetValues* sheet);
    ~CFcfvPage1DataCollectThread() override;

    void SetOwnerWindow(zlt::HWND owner) { m_hOwner = owner; }

    // Creates a reader that deletes itself when done, for the owner window, and starts it. False when it could not
    // be created or started; nothing is left running then and the caller reports the failure.
    static bool StartReader(ISheetValues* sheet, zlt::HWND owner);

    // The result of the last Run (what the completion carried). For a reader that is kept, after Wait.
    zlt::HRESULT GetResult() const { return m_result; }

protected:
    void Run() override;

private:
    zlt::HRESULT ReadConfiguration();
    void CopyToSheet(ZltGroupFcfvP1DeviceConfigThread& group);

    zlt::HWND m_hOwner = 0;
    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP1DeviceConfigThread> m_pGroup;
    ISheetValues* m_pSheet;
    std::atomic<zlt::HRESULT> m_result{zlt::S_OK};
};

}  // namespace quazle
