/*
 * Builds each palette colour from fractional red, green, blue and alpha values in a function-local
 * static, so the colour exists from its first use, whatever order static objects elsewhere are
 * initialised in, and callers share one constant object. The accent gradient is instead built anew
 * at each call, because its end points lie in the coordinates of the area passed in.
 */
#include "app/design/PelmTheme.h"

namespace pelm::PelmTheme {

namespace {

QColor rgb(float red, float green, float blue, float alpha = 1) {
    return QColor::fromRgbF(red, green, blue, alpha);
}

}  // namespace

// clang-format off
const QColor& background()    { static const QColor c = rgb(0.965f, 0.976f, 0.988f); return c; }
const QColor& elevated()      { static const QColor c = rgb(0.933f, 0.957f, 0.98f);  return c; }
const QColor& surface()       { static const QColor c = rgb(1, 1, 1);                return c; }
const QColor& textPrimary()   { static const QColor c = rgb(0.063f, 0.125f, 0.2f);   return c; }
const QColor& textSecondary() { static const QColor c = rgb(0.322f, 0.396f, 0.478f); return c; }
const QColor& textMuted()     { static const QColor c = rgb(0.478f, 0.545f, 0.616f); return c; }
const QColor& cyan()          { static const QColor c = rgb(0.043f, 0.624f, 0.8f);   return c; }
const QColor& blue()          { static const QColor c = rgb(0.184f, 0.435f, 0.894f); return c; }
const QColor& success()       { static const QColor c = rgb(0.086f, 0.541f, 0.333f); return c; }
const QColor& warning()       { static const QColor c = rgb(0.71f, 0.416f, 0);       return c; }
const QColor& error()         { static const QColor c = rgb(0.827f, 0.267f, 0.357f); return c; }
const QColor& hairline()      { static const QColor c = rgb(0, 0, 0, 0.075f);        return c; }
// clang-format on

QLinearGradient accentGradient(const QRectF& area, Qt::LayoutDirection direction) {
    const bool leftToRight = direction != Qt::RightToLeft;
    const qreal y = area.center().y();
    // Both ends share the vertical centre, so the colour changes only horizontally. For an area
    // from x = 10 to 110, left to right runs from blue at 10 to cyan at 110, and right to left
    // from blue at 110 to cyan at 10.
    QLinearGradient gradient(leftToRight ? area.left() : area.right(), y,
                             leftToRight ? area.right() : area.left(), y);
    gradient.setColorAt(0, blue());
    gradient.setColorAt(1, cyan());
    return gradient;
}

}  // namespace pelm::PelmTheme
