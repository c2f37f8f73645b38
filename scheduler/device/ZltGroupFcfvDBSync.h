// The scheduler's result-log group: one record of the transmitter's stored test results at a time. HART reads the
// record with command 252 type 7; Fieldbus selects it by writing the record index and then reads the record's
// items (the caller reads the group again after SetFCFVDataLogIndex).
#pragma once

#include "device/HartResponse.h"
#include "scheduler/device/ZltGroup.h"

namespace qzsched {

class ZltGroupFcfvDBSync : public ZltGroup {
public:
    static inline const QString kDefaultGroupName = QStringLiteral("FCFV_DB_SYNC");

    ZltGroupFcfvDBSync(int protocol, const QString& deviceId, int hartDeviceType, zlt::IDataItemLookup* database,
                       int support, bool itk, const QString& groupName = kDefaultGroupName);

    virtual float GetLPONormData();
    virtual float GetRPONormData();
    // The low 4 bits of the record's result byte; -1 when it cannot be had.
    virtual int GetTestResult();
    // Bits 4-6 of the result byte.
    virtual int GetTestResultField2();
    // The whole result byte.
    virtual int GetFCFDatalogStatus();
    virtual int GetDatalogRunNumber();
    // Hours of operation when the test was started.
    virtual int GetTimeInitiated();
    virtual int GetFCFVDataLogIndex();
    // Selects record index (0-255): HART reads and keeps it; Fieldbus writes the index (ZLTPRO_E_ITEM_NOT_FOUND
    // when the device has no result log).
    virtual HRESULT SetFCFVDataLogIndex(int index);

    const zlt::HartCommand252T7Reply& GetLastRecord() const { return m_record; }

private:
    // The result byte, or -1 (logged with the getter's name).
    int resultByte(const char* getter);
    // A Fieldbus item as an integer: 0 when missing, -1 (logged with the getter's name) when unreadable.
    int integerItem(const char* item, const char* getter, bool asLong);

    zlt::HartCommand252T7Reply m_record;
};

}  // namespace qzsched
