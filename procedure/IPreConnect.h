// The operations of the pre-connect group, which identifies the transmitter before its model object is built. Every
// operation has a default answer, so a group that does not provide one still answers: ZLTPRO_E_UNEXPECTED for a
// result code, false for a flag.
#pragma once

#include <cstdint>

#include "platform/HResult.h"

namespace quazle {

using zlt::HRESULT;

struct IPreConnect {
    virtual ~IPreConnect() = default;

    // HART expanded device type.
    virtual HRESULT GetDeviceType(std::uint32_t& /*deviceType*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetSwRev(float& /*revision*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetCEQ(int& /*ceq*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    // Synchronous read of the items identification cannot do without, when the asynchronous read did not come.
    virtual HRESULT SyncReadOldItems() { return zlt::ZLTPRO_E_UNEXPECTED; }
    // Gas standard volume enabled.
    virtual bool GetEnableGSV() { return false; }
    virtual HRESULT GetOptionBoard(std::uint32_t& /*boardType*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    // Core processor software revision and type.
    virtual HRESULT GetCPSwRev(float& /*revision*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT GetCPType(int& /*cpType*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
};

}  // namespace quazle
