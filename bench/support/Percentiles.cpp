/*
 * Sorts measurements and picks one of them by rank, without interpolating. nearestRank() holds the
 * rounding rule, and the percentile lookup, the check for too few values and the printed summary
 * go through it, so their results agree.
 */
#include "Percentiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelm::bench {
namespace {

// The 1-based nearest rank; the small tolerance keeps 0.9 * 10 at rank 9 despite rounding in binary.
std::size_t nearestRank(std::size_t count, double fraction) {
    // 0.9 of 15 values is 13.5, which gives rank 14. The count must be above zero, since clamp
    // needs an upper bound of at least 1.
    const double rank = std::ceil(fraction * static_cast<double>(count) - 1e-9);
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(rank, 1.0)), 1, count);
}

std::string format(const char* label, double value, const char* unit, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.*f %s", label, decimals, value, unit);
    return text;
}

}  // namespace

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[nearestRank(values.size(), fraction) - 1];
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

bool resolvesPercentile(std::size_t count, double fraction) {
    // 50 values at 0.99 give rank 50, the maximum, so false; 10 at 0.9 give rank 9, so true. The
    // count is tested first because nearestRank() cannot take zero.
    return count > 0 && nearestRank(count, fraction) < count;
}

std::string describePercentiles(const std::vector<double>& values, std::initializer_list<double> fractions,
                                const char* unit, int decimals) {
    if (values.empty()) {
        return "(none)";
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const double fraction : fractions) {
        if (!resolvesPercentile(sorted.size(), fraction)) {
            continue;
        }
        char label[16];
        // %g drops trailing zeros: 0.5 becomes p50 and 0.999 becomes p99.9.
        std::snprintf(label, sizeof label, "p%g", fraction * 100.0);
        text += format(label, sorted[nearestRank(sorted.size(), fraction) - 1], unit, decimals) + ", ";
    }
    return text + format("max", sorted.back(), unit, decimals);
}

}  // namespace pelm::bench
