#pragma once
// The bubble's arithmetic, as pure functions: the level meter's bar heights, the pill's size by state,
// where the panel goes on its screen and where it snaps after a drag. Lengths are logical pixels; rects
// are Qt's (y grows downwards).

#include <optional>

#include <QPoint>
#include <QRect>
#include <QSizeF>

#include "app/controller/SessionUIState.h"

namespace pelm {

// ---- The level meter ----

inline constexpr int kMeterBarCount = 9;
inline constexpr qreal kMeterBarWidth = 1;
inline constexpr qreal kMeterBarGap = 2;
inline constexpr QSizeF kMeterSize{25, 12};
inline constexpr qreal kMeterMinBarHeight = 1.5;
inline constexpr qreal kMeterMaxBarHeight = 12;

// The height of bar `index` (0 to 8, left to right) at time `t` (seconds since 1 January 2001 UTC) for
// the input `level`: a travelling wave, tallest in the middle, rising with the level (2/9 or more is
// full). A negative or non-finite level reads as 0. The time stays in double precision: at today's t
// (about 8e8 s) a float would step in whole minutes.
double levelBarHeight(int index, double t, float level);

// Now, in seconds since 1 January 2001 UTC (the meter's time base).
double meterTimeNow();

// ---- The pill ----

// idle: a 32 x 32 circle; preparing, recording, finalizing: 64 x 20 (82 x 20 with the translation
// globe); error: 280 x 20.
QSizeF pillSize(const SessionUIState& state, bool translating);

// ---- The panel on its screen ----

inline constexpr QSize kPanelSize{360, 64};
inline constexpr int kPanelBottomMargin = 24;
inline constexpr int kSnapMargin = 16;

// The panel's origin on a screen whose available area (without panels and docks) is `available`:
// centred horizontally, its bottom 24 px above the area's bottom, kept inside the area (the top wins
// when the area is too small). Nothing without a screen.
std::optional<QPoint> bottomCentreOrigin(const std::optional<QRect>& available, QSize panel);

// Where a panel released at `frame` snaps: the nearest of left (16 px in), centre and right (16 px in),
// the earlier one winning a tie; its top at least 16 px below the area's top and its bottom at least
// 16 px above the area's bottom (the bottom wins when the area is too small). Nothing without a screen.
std::optional<QPoint> snappedOrigin(const std::optional<QRect>& available, const QRect& frame);

}  // namespace pelm
