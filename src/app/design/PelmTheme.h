#pragma once
// The one palette of the dashboard, settings, onboarding and sign-in screens: twelve fixed colours and
// one accent gradient. The palette is light only: no value follows the desktop's light or dark theme.
// The status bubble and the tray menu do not use it (they keep plain system colours).
//
// Each token is created once, on first use, and never changes. A screen that needs a lighter shade of a
// token derives it where it uses it, by lowering the token's alpha.

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

namespace pelm::PelmTheme {

const QColor& background();
const QColor& elevated();
const QColor& surface();  // pure white
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textMuted();
const QColor& cyan();
const QColor& blue();
const QColor& success();
const QColor& warning();
const QColor& error();
const QColor& hairline();  // pure black at 7.5 % alpha, not a grey

// `blue` to `cyan` in two evenly spaced stops, from the leading to the trailing edge of `area`.
QLinearGradient accentGradient(const QRectF& area, Qt::LayoutDirection direction = Qt::LeftToRight);

}  // namespace pelm::PelmTheme
