// The first group the program creates on a device, "PRECONNECT": read once at launch to identify the transmitter
// (device type, revisions, option board, core processor, gas standard volume) before its model object is built.
#pragma once

#include "device/ZltGroup.h"
#include "procedure/GroupBase.h"
#include "procedure/IPreConnect.h"

namespace quazle {

class ZltGroupPreConnect : public GroupBase<IPreConnect, ZltGroupPreConnect, ZltGroupPreConnect, zlt::ZltGroup> {
public:
    ZltGroupPreConnect();
    ~ZltGroupPreConnect() override;

    // A missing item is logged and reads as 0 with success; otherwise the conversion's result.
    HRESULT GetDeviceType(std::uint32_t& deviceType) override;
    HRESULT GetSwRev(float& revision) override;
    // Not kept by any device: returns 0 and leaves the value.
    HRESULT GetCEQ(int& ceq) override;
    // Synchronous read of DEVICE_TYPE, OPTION_BOARD and SW_REV, as far as the group has them.
    HRESULT SyncReadOldItems() override;
    bool GetEnableGSV() override;
    HRESULT GetOptionBoard(std::uint32_t& boardType) override;
    // The core processor revision arrives in tenths as an integer, as a float or as text, by device; tried in that
    // order. Device types 0x33 and 0x34 have no core processor: nothing is read and the value is left.
    HRESULT GetCPSwRev(float& revision) override;
    HRESULT GetCPType(int& cpType) override;

private:
    // Reads the device type and tells whether the device has no core processor to ask.
    bool hasNoCoreProcessor(HRESULT* deviceTypeResult);
};

}  // namespace quazle
