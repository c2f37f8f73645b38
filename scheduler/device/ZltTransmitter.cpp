/*
 * Decides whether a transmitter can run the test. IsDeviceSupported finds the model by device type
 * and asks its virtual rule, which compares the revisions with the model's own limits. An unknown
 * type is refused, and the model list has to be created first and outlive any pointer found in it.
 */
#include "scheduler/device/ZltTransmitter.h"

#include <cmath>

namespace qzsched {

namespace {
constexpr int kEnhancedCore = 50;
constexpr float kMinCoreRevision = 3.5f;
}  // namespace

bool ZltTransmitter::IsQuazleSupported(float, int, float) const { return false; }

bool ZltTransmitter::revisionAndCore(float softwareRevision, float minRevision, int cpType, float cpRevision) {
    return softwareRevision >= minRevision && cpType == kEnhancedCore && cpRevision > kMinCoreRevision;
}

// The models with a core processor: a minimum software revision and the enhanced core above 3.5.
#define ZLT_CORE_MODEL_RULE(name, minRevision)                               \
    bool name::IsQuazleSupported(float rev, int cpType, float cpRev) const { \
        return revisionAndCore(rev, minRevision, cpType, cpRev);             \
    }
ZLT_CORE_MODEL_RULE(ZltTernikc, 5.3f)
ZLT_CORE_MODEL_RULE(ZltPlova, 5.3f)
ZLT_CORE_MODEL_RULE(ZltTerniki, 5.3f)
ZLT_CORE_MODEL_RULE(ZltRokkoi, 5.3f)
ZLT_CORE_MODEL_RULE(ZltRokkoa, 5.3f)
ZLT_CORE_MODEL_RULE(ZltTernika, 5.3f)
ZLT_CORE_MODEL_RULE(ZltWrenzo, 7.2f)
#undef ZLT_CORE_MODEL_RULE

// The Fieldbus revision comes in hundredths (570 for 5.70).
bool ZltTernikf::IsQuazleSupported(float rev, int cpType, float cpRev) const {
    // The fraction is dropped before the division: 570 gives 5.70 and passes, 569.9 gives 5.69 and
    // fails.
    return revisionAndCore(std::trunc(rev) / 100.0f, 5.7f, cpType, cpRev);
}

// Refused at every revision.
bool ZltOspexa::IsQuazleSupported(float, int, float) const { return false; }
// The analog model has no core processor to ask.
bool ZltSwivoa::IsQuazleSupported(float rev, int, float) const { return rev >= 3.8f; }

// The caller owns the models. Their order has no effect, as each device type occurs once.
std::vector<std::unique_ptr<ZltTransmitter>> CreateTransmitterModels() {
    std::vector<std::unique_ptr<ZltTransmitter>> models;
    models.push_back(std::make_unique<ZltTernikc>());
    models.push_back(std::make_unique<ZltPlova>());
    models.push_back(std::make_unique<ZltTerniki>());
    models.push_back(std::make_unique<ZltRokkoi>());
    models.push_back(std::make_unique<ZltRokkoa>());
    models.push_back(std::make_unique<ZltTernika>());
    models.push_back(std::make_unique<ZltTernikf>());
    models.push_back(std::make_unique<ZltOspexa>());
    models.push_back(std::make_unique<ZltSwivoa>());
    models.push_back(std::make_unique<ZltWrenzo>());
    return models;
}

const ZltTransmitter* FindTransmitterModel(const std::vector<std::unique_ptr<ZltTransmitter>>& models, int deviceType) {
    for (const auto& model : models)
        if (model->GetDeviceType() == deviceType) return model.get();
    return nullptr;
}

bool IsDeviceSupported(const std::vector<std::unique_ptr<ZltTransmitter>>& models, int deviceType,
                       float softwareRevision, int cpType, float cpRevision) {
    const ZltTransmitter* model = FindTransmitterModel(models, deviceType);
    // The null check comes first, so an unknown type gives false without a call through nullptr.
    return model && model->IsQuazleSupported(softwareRevision, cpType, cpRevision);
}

}  // namespace qzsched
