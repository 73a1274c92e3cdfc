#pragma once
// Times as the sign-in service and the stored expiry write them: seconds, as decimal text.

#include <chrono>
#include <optional>

#include <QString>
#include <QStringView>

namespace pelm {

using WallTime = std::chrono::system_clock::time_point;

// The number the whole text spells (an optional sign, digits, a fraction, an exponent); nothing for any
// other text, leading or trailing blanks included, and for infinities and NaN.
std::optional<double> parseSeconds(QStringView text);

// The shortest decimal text that reads back as the same double, with a ".0" fraction on whole numbers
// ("1700000000.0", "1700000000.25").
QString formatSeconds(double seconds);

// Seconds since 1970-01-01 00:00:00 UTC, and back; nothing when the time cannot be represented.
double epochSeconds(WallTime time);
std::optional<WallTime> wallTimeFromEpochSeconds(double seconds);

// `time` plus `seconds`, rounded to what the stored expiry can hold; nothing when out of range.
std::optional<WallTime> addSeconds(WallTime time, double seconds);

}  // namespace pelm
