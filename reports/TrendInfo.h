// One trend point of an earlier test.
#pragma once

#include <cstdint>

namespace quazle {

struct TrendInfo {
    std::int32_t id = 0;
    // Change of the inlet (LPO) and outlet (RPO) pickoff stiffness, percent.
    float lpoChange = 0.0f;
    float rpoChange = 0.0f;
    // Test date, seconds since 1970 (UTC); 0 when not set.
    std::int64_t date = 0;
    // Set by the trend loader, read by the graph.
    std::uint8_t valid = 0;
    std::uint8_t data = 0;
    // A run copied from the device's own result log rather than a test this system stored.
    std::uint8_t byDevice = 0;

    friend bool operator==(const TrendInfo&, const TrendInfo&) = default;
};

// A point from the stiffness values of a test of the earlier generation: each change is the first value against
// the mean of the third and fourth, less 1, in percent; 0 when that mean is 0.
float StiffnessChangePercent(double stiffness0, double stiffness2, double stiffness3);

}  // namespace quazle
