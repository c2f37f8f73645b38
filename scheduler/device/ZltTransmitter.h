// The scheduler's transmitter models: each knows its HART device type and answers whether a transmitter of that
// model, with the revisions the identity group read, can run the test. Objects hold no state beyond the device
// type, so any thread may ask them.
//
// Fieldbus devices report their software revision in hundredths (570 for 5.70): the Fieldbus model takes the whole
// number and divides it by 100 before it compares, as the test program does, so both programs judge a device alike.
#pragma once

#include <memory>
#include <vector>

namespace qzsched {

class ZltTransmitter {
public:
    virtual ~ZltTransmitter() = default;
    // False for a device type without a model.
    virtual bool IsQuazleSupported(float softwareRevision, int cpType, float cpRevision) const;
    int GetDeviceType() const { return m_nDeviceType; }

protected:
    explicit ZltTransmitter(int deviceType) : m_nDeviceType(deviceType) {}
    // Software revision at least minRevision (single precision), the enhanced core processor (type 50) above 3.5.
    static bool revisionAndCore(float softwareRevision, float minRevision, int cpType, float cpRevision);

private:
    int m_nDeviceType;
};

#define ZLT_SCHEDULER_MODEL(name, deviceType)                                                        \
    class name : public ZltTransmitter {                                                             \
    public:                                                                                          \
        name() : ZltTransmitter(deviceType) {}                                                       \
        bool IsQuazleSupported(float softwareRevision, int cpType, float cpRevision) const override; \
    };
ZLT_SCHEDULER_MODEL(ZltTernikc, 0x24)
ZLT_SCHEDULER_MODEL(ZltPlova, 0x25)
ZLT_SCHEDULER_MODEL(ZltTerniki, 0x26)
ZLT_SCHEDULER_MODEL(ZltRokkoi, 0x27)
ZLT_SCHEDULER_MODEL(ZltRokkoa, 0x29)
ZLT_SCHEDULER_MODEL(ZltTernika, 0x2A)
ZLT_SCHEDULER_MODEL(ZltTernikf, 0x2B)
ZLT_SCHEDULER_MODEL(ZltOspexa, 0x33)
ZLT_SCHEDULER_MODEL(ZltSwivoa, 0x34)
ZLT_SCHEDULER_MODEL(ZltWrenzo, 0x41)
#undef ZLT_SCHEDULER_MODEL

// One object of every model, as the application makes them at start-up.
std::vector<std::unique_ptr<ZltTransmitter>> CreateTransmitterModels();
// The model of a device type among models; nullptr when there is none.
const ZltTransmitter* FindTransmitterModel(const std::vector<std::unique_ptr<ZltTransmitter>>& models, int deviceType);
// Whether a device runs the test: false for a device type without a model.
bool IsDeviceSupported(const std::vector<std::unique_ptr<ZltTransmitter>>& models, int deviceType,
                       float softwareRevision, int cpType, float cpRevision);

}  // namespace qzsched
