/*
 * Turns a sensor state into the six data sets and the stiffness verdict of one run.
 * conditionedSide() scales each factory tube side by its condition and severity; measureRun() then
 * lets one helper derive every quantity from a pair of sides, for the two calibrations and for
 * this run. Seeded noise scatters the mean, and the deviation, minimum and maximum follow from
 * that scattered mean. The percent changes compare it with the calibrations and are held against
 * the limit last.
 */
#include "simulator/SensorPhysics.h"

#include <algorithm>
#include <cmath>

namespace plant {

namespace {

struct ConditionEffect {
    SensorCondition condition;
    const char* name;
    double inletStiffness;  // fractional change at full severity
    double outletStiffness;
    double mass;
    double damping;
};

// The fractions apply at severity 1 and shrink in proportion below it. Healthy has to stay the
// first row, because effectOf() falls back to that row for a condition it does not find.
const ConditionEffect kEffects[] = {
    {SensorCondition::Healthy, "healthy", 0, 0, 0, 0},
    {SensorCondition::Eroded, "eroded", -0.070, -0.050, -0.015, 0.0},
    {SensorCondition::Corroded, "corroded", -0.050, -0.045, -0.010, 0.15},
    {SensorCondition::Coated, "coated", 0.012, 0.012, 0.040, 0.40},
    {SensorCondition::Damaged, "damaged", -0.110, -0.010, 0.0, 0.60},
};

const ConditionEffect& effectOf(SensorCondition c) {
    for (const auto& e : kEffects)
        if (e.condition == c) return e;
    return kEffects[0];
}

// Fluid held by one side per g/cm3 of process density, in kg.
constexpr double kFluidMassPerDensity = 0.35;
// Relative scatter of one run's stiffness mean and of the single samples it averages.
constexpr double kMeanScatter = 0.0012;
constexpr double kSampleScatter = 0.0040;
constexpr double kPi = 3.14159265358979323846;

double driveFrequency(double kl, double kr, double ml, double mr) {
    return std::sqrt((kl + kr) / (ml + mr)) / (2 * kPi);
}

}  // namespace

QString conditionName(SensorCondition c) { return QString::fromLatin1(effectOf(c).name); }

std::optional<SensorCondition> conditionFromName(const QString& name) {
    for (const auto& e : kEffects)
        if (name == QLatin1String(e.name)) return e.condition;
    return std::nullopt;
}

TubeSide conditionedSide(const TubeSide& factory, SensorCondition condition, double severity, bool inlet) {
    const ConditionEffect& e = effectOf(condition);
    const double s = std::clamp(severity, 0.0, 1.0);
    TubeSide side = factory;
    side.stiffness *= 1 + s * (inlet ? e.inletStiffness : e.outletStiffness);
    side.mass *= 1 + s * e.mass;
    side.damping *= 1 + s * e.damping;
    return side;
}

std::uint64_t SeededNoise::next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double's significand holds, so the quotient is exact and
// stays below 1.
double SeededNoise::uniform() { return double(next() >> 11) / double(1ull << 53); }

double SeededNoise::gaussian() {
    // Box-Muller; the first uniform is kept away from 0 so the logarithm stays finite.
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

// The order of the noise draws is part of the result: one more or one fewer draw shifts every
// later value for the same seed, which changes what a run of a given number measures.
RunMeasurement measureRun(const SensorState& sensor, double severity, const ProcessConditions& process,
                          double limitFraction, std::uint64_t seed) {
    SeededNoise noise(seed);
    RunMeasurement run;

    auto fill = [&](DataSet& set, const TubeSide& l, const TubeSide& r, double density, double temperature) {
        const double fluid = kFluidMassPerDensity * density;
        set[kLpoStiffness] = float(l.stiffness);
        set[kRpoStiffness] = float(r.stiffness);
        set[kDamping] = float((l.damping + r.damping) / 2);
        set[kLpoMass] = float(l.mass + fluid);
        set[kRpoMass] = float(r.mass + fluid);
        // The drive must put back what damping takes out; its current follows the damping.
        set[kDriveCurrent] = float(1.8 + 2400.0 * set[kDamping]);
        set[kDeltaT] = float(0.015 + 0.004 * density);
        set[kTemperature] = float(temperature);
        set[kDensity] = float(density);
        set[kDriveFrequency] = float(driveFrequency(l.stiffness, r.stiffness, l.mass + fluid, r.mass + fluid));
        set[kLpoFilter] = float(0.340 * std::sqrt(l.stiffness / sensor.lpo.stiffness));
        set[kRpoFilter] = float(0.338 * std::sqrt(r.stiffness / sensor.rpo.stiffness));
    };

    // Factory calibration, in air and in water, at reference temperature.
    fill(run.dataSets[2], sensor.lpo, sensor.rpo, 0.0012, 20.0);
    fill(run.dataSets[3], sensor.lpo, sensor.rpo, 0.998, 20.0);
    // The factory saw a little fluid-dependent stiffness, as real calibrations do.
    run.dataSets[3][kLpoStiffness] *= 1.0004f;
    run.dataSets[3][kRpoStiffness] *= 1.0004f;

    // This run: the conditioned sensor with scatter on each quantity.
    const TubeSide l = conditionedSide(sensor.lpo, sensor.condition, severity, true);
    const TubeSide r = conditionedSide(sensor.rpo, sensor.condition, severity, false);
    DataSet& mean = run.dataSets[0];
    fill(mean, l, r, process.density, process.temperature);
    // The stored mean itself is scattered, so the limit check below can differ between runs of an
    // unchanged sensor.
    for (int q = 0; q < kQuantityCount; ++q) mean[q] = float(mean[q] * (1 + kMeanScatter * noise.gaussian()));

    DataSet& dev = run.dataSets[1];
    for (int q = 0; q < kQuantityCount; ++q)
        dev[q] = float(std::abs(mean[q]) * kSampleScatter * (0.8 + 0.4 * noise.uniform()));
    for (int q = 0; q < kQuantityCount; ++q) {
        run.dataSets[4][q] = mean[q] - 2.5f * dev[q];
        run.dataSets[5][q] = mean[q] + 2.5f * dev[q];
    }

    // The reference is the average of the air and water calibrations. For the default inlet it is
    // (412000 + 412164.8) / 2 = 412082.4; an eroded side of 383160 N/m reads about -7.02 %, beyond
    // a limit of 4 %.
    auto change = [&](int q) {
        const double reference = (run.dataSets[2][q] + run.dataSets[3][q]) / 2.0;
        return float((mean[q] / reference - 1.0) * 100.0);
    };
    run.lpoChangePercent = change(kLpoStiffness);
    run.rpoChangePercent = change(kRpoStiffness);
    const double limitPercent = limitFraction * 100.0;
    // The sign does not matter, so stiffening counts as much as softening. A change exactly at the
    // limit still passes.
    run.lpoOutOfLimits = std::abs(run.lpoChangePercent) > limitPercent;
    run.rpoOutOfLimits = std::abs(run.rpoChangePercent) > limitPercent;
    return run;
}

}  // namespace plant
