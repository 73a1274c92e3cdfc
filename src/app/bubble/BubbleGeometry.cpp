/*
 * Computes the bubble's sizes and places from its arguments alone, apart from the one function
 * that reads the clock. The meter mixes two sine waves with the input level, and the two placement
 * functions work on the available area's own origin, so a screen that does not start at 0,0 needs
 * no special case.
 */
#include "app/bubble/BubbleGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <QDateTime>

namespace pelm {

namespace {

// Seconds from the Unix epoch to 1 January 2001 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace

double levelBarHeight(int index, double t, float level) {
    const double p = index * 0.125 * std::numbers::pi;
    const double w1 = std::sin(5.5 * t - 2.4 * p);
    // The second wave is slower and shifted, so that the bars do not repeat one plain sine.
    const double w2 = std::sin(2.3 * t - 1.2 * p + 1.7);
    float scaled = 4.5f * level;  // single precision, as the level itself
    // Written as a negated test because every comparison with NaN is false.
    if (!(scaled >= 0)) {         // negative or not a number
        scaled = 0;
    }
    const double loudness = std::min(scaled, 1.0f);
    const double wave = 0.65 * (0.5 + 0.5 * w1) + 0.35 * (0.5 + 0.5 * w2);
    const double moving = std::max(1.2 * loudness, 0.22) * wave;
    const double energy = loudness <= moving ? moving : loudness;
    // The middle bar (index 4, sin(p) = 1) at full energy reaches 1.5 + 10.5 = 12; the outer ones
    // (0 and 8) reach about 7.3. Energy can rise to 1.2, hence the clamp below.
    const double height = 1.5 + 10.5 * (0.55 + 0.45 * std::sin(p)) * (0.16 + 0.84 * energy);
    return std::max(std::min(height, kMeterMaxBarHeight), kMeterMinBarHeight);
}

double meterTimeNow() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QSizeF pillSize(const SessionUIState& state, bool translating) {
    switch (state.kind()) {
        case SessionUIState::Kind::idle:
            return {32, 32};
        case SessionUIState::Kind::preparing:
        case SessionUIState::Kind::recording:
        case SessionUIState::Kind::finalizing:
            return {translating ? 82.0 : 64.0, 20};
        case SessionUIState::Kind::error:
            return {280, 20};
    }
    return {32, 32};
}

std::optional<QPoint> bottomCentreOrigin(const std::optional<QRect>& available, QSize panel) {
    if (!available) {
        return std::nullopt;
    }
    const QRect& area = *available;
    const int bottom = area.y() + area.height();
    // In a 1920 x 1080 area at 0,0 the 360 x 64 panel goes to x = 960 - 180 = 780 and y = 1080 -
    // 24 - 64 = 992.
    int x = area.x() + area.width() / 2 - panel.width() / 2;
    x = std::max(x, area.x());
    x = std::min(x, area.x() + area.width() - panel.width());
    int y = bottom - kPanelBottomMargin - panel.height();
    y = std::min(y, bottom - panel.height());
    y = std::max(y, area.y());
    return QPoint(x, y);
}

std::optional<QPoint> snappedOrigin(const std::optional<QRect>& available, const QRect& frame) {
    if (!available) {
        return std::nullopt;
    }
    const QRect& area = *available;
    const int bottom = area.y() + area.height();
    const int width = frame.width();
    const std::array<int, 3> candidates{area.x() + kSnapMargin, area.x() + area.width() / 2 - width / 2,
                                        area.x() + area.width() - width - kSnapMargin};
    int x = candidates[0];
    for (const int candidate : candidates) {
        // In a 1920 px wide area a 360 px panel can snap to 16, 780 or 1544; released at x = 400
        // it is 384 from the left place and 380 from the centre, so it goes to 780.
        if (std::abs(candidate - frame.x()) < std::abs(x - frame.x())) {
            x = candidate;
        }
    }
    int y = std::max(frame.y(), area.y() + kSnapMargin);
    y = std::min(y, bottom - frame.height() - kSnapMargin);
    return QPoint(x, y);
}

}  // namespace pelm
