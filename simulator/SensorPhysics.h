// The sensor behind a simulated transmitter: two tube sides (LPO at the inlet pick-off, RPO at the outlet) with a
// factory stiffness, damping and vibrating mass each, a condition that shifts them, and the measurement that one
// structural-integrity run makes of them.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace plant {

enum class SensorCondition {
    Healthy,   // as it left the factory
    Eroded,    // abrasive flow thinned the walls: both sides softer, the inlet more
    Corroded,  // chemical attack: both sides softer, more damping
    Coated,    // deposits on the walls: heavier, a little stiffer, much more damping
    Damaged,   // a dent or crack near the inlet pick-off: the inlet much softer, damping up
};

QString conditionName(SensorCondition c);
std::optional<SensorCondition> conditionFromName(const QString& name);

// One tube side. Stiffness in N/m, damping as a damping ratio, mass in kg (tube and the fluid it holds).
struct TubeSide {
    double stiffness = 0;
    double damping = 0;
    double mass = 0;
};

struct SensorState {
    TubeSide lpo{412000.0, 0.00082, 0.74};
    TubeSide rpo{409500.0, 0.00080, 0.74};
    SensorCondition condition = SensorCondition::Healthy;
    double severity = 1.0;  // 0 (no effect yet) to 1 (the condition fully developed)
};

// The side as the condition has changed it, at the given severity (0..1).
TubeSide conditionedSide(const TubeSide& factory, SensorCondition condition, double severity, bool inlet);

// Quantities of one data set, in the order the data-set reply carries them.
enum Quantity : int {
    kLpoStiffness,
    kRpoStiffness,
    kDamping,
    kLpoMass,
    kRpoMass,
    kDriveCurrent,    // mA
    kDeltaT,          // µs
    kTemperature,     // °C
    kDensity,         // g/cm3
    kDriveFrequency,  // Hz
    kLpoFilter,       // V, pick-off amplitude
    kRpoFilter,
    kQuantityCount
};

// Data sets of a run: 0 mean of this run, 1 its standard deviation, 2 factory calibration in air, 3 factory
// calibration in water, 4 minimum and 5 maximum of this run.
constexpr int kDataSetCount = 6;
using DataSet = std::array<float, kQuantityCount>;

struct RunMeasurement {
    std::array<DataSet, kDataSetCount> dataSets{};
    // Stiffness change against the factory calibration, in percent (the normalised data of the result log).
    float lpoChangePercent = 0;
    float rpoChangePercent = 0;
    bool lpoOutOfLimits = false;
    bool rpoOutOfLimits = false;
    bool passed() const { return !lpoOutOfLimits && !rpoOutOfLimits; }
};

struct ProcessConditions {
    double density = 0.998;     // g/cm3
    double temperature = 21.0;  // °C
};

// Measures the sensor as one run would, with noise drawn from seed: the same inputs give the same result.
// limitFraction is the stiffness limit set point (0.04 allows a 4 % change on either side).
RunMeasurement measureRun(const SensorState& sensor, double severity, const ProcessConditions& process,
                          double limitFraction, std::uint64_t seed);

// A small deterministic generator (splitmix64) for seeded noise.
class SeededNoise {
public:
    explicit SeededNoise(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    double uniform();   // [0, 1)
    double gaussian();  // mean 0, deviation 1

private:
    std::uint64_t m_state;
};

}  // namespace plant
