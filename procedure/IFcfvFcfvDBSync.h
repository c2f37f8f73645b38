// The step interface of the device result-log group: select one record of the transmitter's log of test results
// and read its fields. The run thread uses it to read back the record of the run it just stored; the result-log
// copy walks the whole log with it. Defaults answer without touching the device.
#pragma once

#include <QString>

#include "platform/HResult.h"

namespace quazle {

struct IFcfvFcfvDBSync {
    virtual ~IFcfvFcfvDBSync() = default;

    virtual float GetLPONormData() { return 0.0f; }
    virtual float GetRPONormData() { return 0.0f; }
    // Low four bits of the record's result byte.
    virtual int GetTestResult() { return -1; }
    // Bits 4 to 6 of the result byte, shifted down.
    virtual int GetTestResultField2() { return -1; }
    // The whole result byte; bit 7 set means the test failed.
    virtual int GetFCFDatalogStatus() { return -1; }
    virtual int GetDatalogRunNumber() { return 0; }
    virtual int GetTimeInitiated() { return -1; }
    virtual int GetFCFVDataLogIndex() { return 0; }
    // Makes record `index` (0 the newest) the one the getters answer from.
    virtual zlt::HRESULT SetFCFVDataLogIndex(int index) {
        (void)index;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual unsigned GetPowerOnTime() { return static_cast<unsigned>(-1); }
    virtual bool ReadRecord(QString index) {
        (void)index;
        return false;
    }
};

}  // namespace quazle
