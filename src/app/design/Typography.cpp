/*
 * Maps a text style to a pixel size and weight, then sets both on a copy of the application's
 * font. Family and other attributes are those in force at the call, so a font handed out earlier
 * does not follow a later change of the application's font.
 */
#include "app/design/Typography.h"

#include <QApplication>

namespace pelm {

QFont textStyleFont(TextStyle style) {
    struct Row {
        int size;
        QFont::Weight weight;
    };
    const Row row = [style]() -> Row {
        switch (style) {
            case TextStyle::largeTitle:
                return {26, QFont::Normal};
            case TextStyle::title:
                return {22, QFont::Normal};
            case TextStyle::title2:
                return {17, QFont::Normal};
            case TextStyle::title3:
                return {15, QFont::Normal};
            case TextStyle::headline:
                // The same size as body; only the weight sets it apart.
                return {13, QFont::DemiBold};
            case TextStyle::body:
                return {13, QFont::Normal};
            case TextStyle::callout:
                return {12, QFont::Normal};
            case TextStyle::subheadline:
                return {11, QFont::Normal};
            case TextStyle::footnote:
            case TextStyle::caption:
            case TextStyle::caption2:
                return {10, QFont::Normal};
        }
        // Reached only by a value outside the enumerators, which gets the body font.
        return {13, QFont::Normal};
    }();
    return systemFont(row.size, row.weight);
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace pelm
