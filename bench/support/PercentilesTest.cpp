// The benchmarks' one percentile rule, and "max" where the runs are too few for a percentile.
#include <numeric>
#include <vector>

#include <gmock/gmock.h>

#include "Percentiles.h"

namespace pelm::bench {
namespace {

// count, ..., 2, 1: in reverse, so that the sort matters.
std::vector<double> oneTo(int count) {
    std::vector<double> values(static_cast<std::size_t>(count));
    std::iota(values.rbegin(), values.rend(), 1.0);
    return values;
}

TEST(BenchPercentiles, TakeTheNearestRank) {
    struct Case {
        int count;
        double fraction;
        double expected;
    };
    const Case cases[] = {
        {3, 0.9, 3.0},                   // three runs: their p90 is their maximum, not their median
        {3, 0.5, 2.0},   {4, 0.5, 2.0},  // the lower of the two in the middle
        {10, 0.9, 9.0},                  // 0.9 * 10 is not rounded up to 10
        {15, 0.9, 14.0}, {2000, 0.99, 1980.0}, {2000, 1.0, 2000.0}, {1, 0.5, 1.0},
    };
    for (const auto& [count, fraction, expected] : cases) {
        EXPECT_EQ(percentile(oneTo(count), fraction), expected) << "p" << fraction * 100 << " of " << count;
    }
    EXPECT_EQ(median(oneTo(5)), 3.0);
}

TEST(BenchPercentiles, SayMaxWhereTheRunsAreTooFewForAPercentile) {
    EXPECT_EQ(describePercentiles(oneTo(3), {0.5, 0.9}), "p50 2.000 ms, max 3.000 ms");
    EXPECT_EQ(describePercentiles(oneTo(10), {0.5, 0.9}, "s", 1), "p50 5.0 s, p90 9.0 s, max 10.0 s");
    EXPECT_EQ(describePercentiles(oneTo(50), {0.5, 0.99}), "p50 25.000 ms, max 50.000 ms");
    EXPECT_EQ(describePercentiles(oneTo(1), {0.5}), "max 1.000 ms");
    EXPECT_EQ(describePercentiles({}, {0.5}), "(none)");
}

}  // namespace
}  // namespace pelm::bench
