#pragma once
// The text styles the screens name, as fonts. Sizes are in the same logical pixels as every other length
// of the screens (a 13 px body text in a 20 px pill), so text keeps its proportion to the layout
// whatever the display's DPI setting. The "rounded design" face some screens ask for is the default face.

#include <QFont>

namespace pelm {

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

// The default face at the style's size and weight.
QFont textStyleFont(TextStyle style);

// The default face at `pixelSize` and `weight` (for the places that give a size instead of a style).
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

}  // namespace pelm
