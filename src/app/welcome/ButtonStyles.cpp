/*
 * Builds the three button kinds, each with its look in a sheet set on the button itself. The
 * bordered and prominent ones share a helper that applies font, height and cursor by size, then
 * read the same metrics again for the padding; the link button has no size and takes its font from
 * the caller. A null parent leaves the new button to the caller to own.
 */
#include "app/welcome/ButtonStyles.h"

#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

namespace {

struct Metrics {
    int height;
    int padding;
    int fontSize;
};

// Without a default label a compiler can warn when a new size has no case. The return after the
// switch serves only values outside the enum and equals the regular size.
Metrics metricsFor(ControlSize size) {
    switch (size) {
        case ControlSize::small:
            return {22, 9, 11};
        case ControlSize::regular:
            return {26, 12, 13};
        case ControlSize::large:
            return {32, 16, 13};
    }
    return {26, 12, 13};
}

// A colour as a style sheet reads it, alpha included.
QString css(const QColor& color) {
    // Black at alpha 0.16 becomes "rgba(0, 0, 0, 0.160)": channels as whole numbers, alpha as a
    // fraction with three decimals.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

QPushButton* sizedButton(const QString& text, ControlSize size, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    const Metrics metrics = metricsFor(size);
    button->setFont(systemFont(metrics.fontSize, QFont::Medium));
    button->setMinimumHeight(metrics.height);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QPushButton* borderedButton(const QString& text, ControlSize size, QWidget* parent) {
    auto* button = sizedButton(text, size, parent);
    const Metrics metrics = metricsFor(size);
    // The order of the arg calls matters: the first fills %1 to %3 together, and each later one
    // fills the lowest number left, so the padding lands in %4 and the pressed colour in %5.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                       " border-radius: 7px; padding: 0 %4px; }"
                       "QPushButton:pressed { background: %5; }")
            .arg(css(PelmTheme::textPrimary()), css(PelmTheme::surface()), css(withOpacity(Qt::black, 0.16)))
            .arg(metrics.padding)
            .arg(css(PelmTheme::elevated())));
    return button;
}

QPushButton* prominentButton(const QString& text, const QColor& tint, ControlSize size, QWidget* parent) {
    auto* button = sizedButton(text, size, parent);
    const Metrics metrics = metricsFor(size);
    // darker(115) divides the colour's HSV value by 1.15, so a tint of value 230 is pressed at
    // 200.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                         " border-radius: 7px; padding: 0 %2px; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(css(tint))
                              .arg(metrics.padding)
                              .arg(css(tint.darker(115))));
    return button;
}

QPushButton* linkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                                         " padding: 2px 4px; }")
                              .arg(css(color)));
    return button;
}

}  // namespace pelm
