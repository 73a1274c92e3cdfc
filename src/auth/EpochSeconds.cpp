/*
 * Converts between clock times, seconds held in a double and decimal text, independently of the
 * locale, and refuses seconds beyond a fixed limit before the cast to the clock's integer ticks,
 * where an out-of-range double has no defined result.
 */
#include "auth/EpochSeconds.h"

#include <charconv>
#include <cmath>
#include <string>

namespace pelm {
namespace {

// The wall clock's range (nanoseconds in 64 bits) is about ±292 years; stay well inside it.
constexpr double kLimitSeconds = 9.0e9;

}  // namespace

std::optional<double> parseSeconds(QStringView text) {
    const std::string bytes = text.toString().toStdString();
    const char* first = bytes.data();
    const char* last = bytes.data() + bytes.size();
    // "+5" is read as 5, while "+-5" and "++5" keep their plus and are refused below.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') {
        ++first;  // from_chars takes no plus sign
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || first == last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

QString formatSeconds(double seconds) {
    // Fixed notation of a number such as 1e300 does not fit here; the fallback with 17 significant
    // digits then takes over.
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    if (error != std::errc()) {
        return QString::number(seconds, 'g', 17);
    }
    std::string written(text, end);
    if (written.find('.') == std::string::npos) {
        written += ".0";
    }
    return QString::fromStdString(written);
}

double epochSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::optional<WallTime> wallTimeFromEpochSeconds(double seconds) {
    // NaN compares false with everything and would pass the limit test alone.
    if (!std::isfinite(seconds) || std::abs(seconds) > kLimitSeconds) {
        return std::nullopt;
    }
    const auto since = std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
    return WallTime(since);
}

std::optional<WallTime> addSeconds(WallTime time, double seconds) {
    if (!std::isfinite(seconds) || std::abs(seconds) > kLimitSeconds) {
        return std::nullopt;
    }
    // Added as doubles, the form in which the expiry is also stored: 1700000000 plus 3600 gives
    // 1700003600.
    return wallTimeFromEpochSeconds(epochSeconds(time) + seconds);
}

}  // namespace pelm
