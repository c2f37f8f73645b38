// Undefined behaviour planted on purpose, each run in a child process that must end with the checker's report:
// should the sanitizer build go blind to one of them again (a check the compiler leaves out of "undefined", an
// option), these fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// Kept from the optimizer: each value is read, and each result written, at run time.
volatile double g_measured = 0;
volatile int g_count = 0;
volatile int g_result = 0;

[[gnu::noinline]] void convertMeasuredValue() { g_result = static_cast<int>(g_measured); }
[[gnu::noinline]] void convertMeasuredToUnsigned() { g_result = static_cast<std::uint16_t>(g_measured); }
[[gnu::noinline]] void addToCount() { g_result = g_count + 1; }

struct Canary {
    const char* name;
    void (*plant)();
    // Must appear in the report.
    const char* report;
};

void PrintTo(const Canary& canary, std::ostream* os) { *os << canary.name; }

class UndefinedCanary : public ::testing::TestWithParam<Canary> {};

TEST_P(UndefinedCanary, PlantedFaultIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Canary& canary = GetParam();
    EXPECT_DEATH(
        {
            canary.plant();
            _exit(0);
        },
        std::string("runtime error: .*") + canary.report);
}

INSTANTIATE_TEST_SUITE_P(EachCheck, UndefinedCanary,
                         ::testing::Values(Canary{"FloatToInt",
                                                  [] {
                                                      g_measured = 1e12;
                                                      convertMeasuredValue();
                                                  },
                                                  "is outside the range of representable values of type 'int'"},
                                           Canary{"NegativeToUnsigned",
                                                  [] {
                                                      g_measured = -70000.5;
                                                      convertMeasuredToUnsigned();
                                                  },
                                                  "is outside the range of representable values"},
                                           Canary{"NotANumberToInt",
                                                  [] {
                                                      g_measured = __builtin_nan("");
                                                      convertMeasuredValue();
                                                  },
                                                  "is outside the range of representable values of type 'int'"},
                                           Canary{"SignedOverflow",
                                                  [] {
                                                      g_count = 2147483647;
                                                      addToCount();
                                                  },
                                                  "signed integer overflow"}),
                         [](const ::testing::TestParamInfo<Canary>& info) { return std::string(info.param.name); });

}  // namespace
