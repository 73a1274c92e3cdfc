#pragma once
// Percentiles of a benchmark's measurements, with one rounding rule for every benchmark: the nearest
// rank, the smallest value that at least that fraction of the values do not exceed. A percentile that
// the values are too few for (its rank is the largest value: p90 of fewer than ten runs) is reported as
// the maximum it is, never under the percentile's name.

#include <initializer_list>
#include <string>
#include <vector>

namespace pelm::bench {

// The nearest-rank percentile of `values`, which must not be empty; `fraction` in (0, 1].
double percentile(std::vector<double> values, double fraction);

// percentile(values, 0.5): of an even number of values, the lower of the two in the middle.
double median(std::vector<double> values);

// Whether `count` values rank that percentile below the largest value.
bool resolvesPercentile(std::size_t count, double fraction);

// "p50 0.830 ms, p99 4.700 ms, max 100.000 ms": each percentile of `fractions` that `values` resolve,
// then the maximum; "(none)" for no values.
std::string describePercentiles(const std::vector<double>& values, std::initializer_list<double> fractions,
                                const char* unit = "ms", int decimals = 3);

}  // namespace pelm::bench
