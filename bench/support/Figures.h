// What every bench prints at its end: each measure beside its baseline measured in the same run, the ratio, and
// the goal it is held to, so a figure is never read without what it compares with. Times are per iteration, the
// minimum and the median of the repetitions (other work on a shared machine only ever adds time).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zltbench {

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            m_times[name].push_back(r.real_accumulated_time / double(r.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool has(const std::string& name) const { return m_times.count(name) != 0; }
    // Seconds per iteration; 0 when the benchmark did not run.
    double min(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0 : *std::min_element(it->second.begin(), it->second.end());
    }
    double median(const std::string& name) const {
        const auto it = m_times.find(name);
        if (it == m_times.end()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    int count(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0 : int(it->second.size());
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};

inline const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// benchmark::Initialize with the repetitions of the benchmarks interleaved (each repetition of ours beside one of its
// baseline, in an order of their own) rather than run in blocks, so that a busy moment of a shared machine does not
// fall on one side only. An explicit --benchmark_enable_random_interleaving on the command line wins.
inline void initialize(int* argc, char** argv) {
    static std::vector<char*> args;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + *argc);
    bool given = false;
    for (char* a : args) given = given || std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!given) args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    *argc = count;
}

inline void printHeader() { std::printf("\nFigures of this run (min / median of the repetitions):\n"); }

// A measure against its baseline: the ratio of the minima is held to maxRatio (0: shown for comparison only).
inline void printRatio(const FigureReporter& r, const char* label, const std::string& ours, const std::string& baseline,
                       const char* baselineLabel, double maxRatio) {
    if (!r.has(ours) || !r.has(baseline)) return;
    const double a = r.min(ours), b = r.min(baseline);
    const double ratio = b > 0 ? a / b : 0;
    std::printf("  %s: %.3f / %.3f ms; %s %.3f / %.3f ms; ratio %.2fx (of the medians %.2fx)", label, a * 1e3,
                r.median(ours) * 1e3, baselineLabel, b * 1e3, r.median(baseline) * 1e3, ratio,
                r.median(baseline) > 0 ? r.median(ours) / r.median(baseline) : 0);
    if (maxRatio > 0)
        std::printf("; goal under %.2fx: %s\n", maxRatio, verdict(ratio < maxRatio));
    else
        std::printf("\n");
}

// A measure at three sizes (each ten times the one before): the ratio between neighbours is near 10 when the cost
// grows linearly; maxStep is the largest step the goal allows, and maxLast (seconds, 0 for none) a bound on the
// largest size.
// maxStep 0: the figures are shown without a goal.
inline void printGrowth(const FigureReporter& r, const char* label, const std::string (&names)[3],
                        const char* (&sizes)[3], double maxStep, double maxLast = 0, double unit = 1e3,
                        const char* unitName = "ms") {
    for (const std::string& n : names)
        if (!r.has(n)) return;
    std::printf("  %s:", label);
    for (int i = 0; i < 3; ++i)
        std::printf(" %s %.3f / %.3f %s;", sizes[i], r.min(names[i]) * unit, r.median(names[i]) * unit, unitName);
    const double step1 = r.min(names[1]) / r.min(names[0]), step2 = r.min(names[2]) / r.min(names[1]);
    if (maxStep <= 0) {
        std::printf(" ratios x%.1f, x%.1f per x10 (for information)\n", step1, step2);
        return;
    }
    bool met = step1 < maxStep && step2 < maxStep;
    std::printf(" ratios x%.1f, x%.1f per x10 (goal under x%.0f", step1, step2, maxStep);
    if (maxLast > 0) {
        std::printf(", %s under %.0f %s", sizes[2], maxLast * unit, unitName);
        met = met && r.min(names[2]) < maxLast;
    }
    std::printf("): %s\n", verdict(met));
}

// A growth goal held only from step fromStep on (1: the larger step only, where a fixed cost no longer dominates the
// smallest size); both steps shown.
inline void printGrowthFrom(const FigureReporter& r, const char* label, const std::string (&names)[3],
                            const char* (&sizes)[3], double maxStep, int fromStep) {
    for (const std::string& n : names)
        if (!r.has(n)) return;
    std::printf("  %s:", label);
    for (int i = 0; i < 3; ++i)
        std::printf(" %s %.3f / %.3f ms;", sizes[i], r.min(names[i]) * 1e3, r.median(names[i]) * 1e3);
    const double steps[2] = {r.min(names[1]) / r.min(names[0]), r.min(names[2]) / r.min(names[1])};
    bool met = true;
    for (int i = fromStep; i < 2; ++i) met = met && steps[i] < maxStep;
    std::printf(" ratios x%.1f, x%.1f per x10 (goal under x%.0f%s): %s\n", steps[0], steps[1], maxStep,
                fromStep > 0 ? " from the second step" : "", verdict(met));
}

}  // namespace zltbench
