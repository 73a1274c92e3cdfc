/*
 * Builds the light palette from the theme's tokens, puts it on a window and sets the application's
 * style. The style is set once for the whole application, whereas the palette is made anew on each
 * call and has to be applied window by window.
 */
#include "app/design/LightLook.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

#include "app/design/PelmTheme.h"

namespace pelm {

QPalette lightPalette() {
    using namespace PelmTheme;
    const QColor window = background();
    const QColor button = surface();
    const QColor mid = QColor::fromRgbF(0.78f, 0.81f, 0.85f);
    QPalette palette(button, window);  // derives light, midlight, dark, mid and shadow from the button colour
    // Overrides what the constructor derived, in each group alike; only Light, Midlight, Dark and
    // Shadow stay derived from the button colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? textMuted() : textPrimary();
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, surface());
        palette.setColor(group, QPalette::AlternateBase, elevated());
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, textMuted());
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, surface());
        palette.setColor(group, QPalette::Mid, mid);
        // A selection in a disabled control turns grey instead of cyan, so that it does not look
        // active.
        palette.setColor(group, QPalette::Highlight, disabled ? mid : cyan());
        palette.setColor(group, QPalette::HighlightedText, surface());
        palette.setColor(group, QPalette::Link, blue());
        palette.setColor(group, QPalette::LinkVisited, blue());
        palette.setColor(group, QPalette::ToolTipBase, surface());
        palette.setColor(group, QPalette::ToolTipText, textPrimary());
    }
    return palette;
}

void applyLightLook(QWidget* window) {
    // Children inherit this palette except for the roles they set themselves.
    window->setPalette(lightPalette());
    // When `window` is itself parented (a dialog), it then follows its parent's palette from now on.
    window->setAttribute(Qt::WA_WindowPropagation);
}

void useFusionStyle(QApplication& application) {
    // The application takes ownership of the style object, so nothing here deletes it.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

}  // namespace pelm
