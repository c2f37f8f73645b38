/*
 * Appends each configuration it is handed to a list and returns copies, with one lock guarding
 * both sides.
 */
#include "procedure/SheetValues.h"

namespace quazle {

void RecordingSheetValues::SetDeviceConfiguration(const SheetDeviceConfig& config) {
    std::lock_guard lock(m_recordsLock);
    m_records.push_back(config);
}

std::vector<SheetDeviceConfig> RecordingSheetValues::records() const {
    std::lock_guard lock(m_recordsLock);
    return m_records;
}

std::optional<SheetDeviceConfig> RecordingSheetValues::last() const {
    std::lock_guard lock(m_recordsLock);
    // back() on an empty vector is undefined, so this test must come first.
    if (m_records.empty()) return std::nullopt;
    return m_records.back();
}

}  // namespace quazle
