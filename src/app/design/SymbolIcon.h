#pragma once
// Icons named after the system symbols the screens were designed with ("globe", "circle.fill",
// "exclamationmark.triangle.fill"): one monochrome SVG per name, bundled under :/symbols/<name>.svg
// (the files in src/app/design/symbols/; a new symbol is a new file there), drawn in the colour the
// caller gives. Widgets and actions that show a symbol carry its name in the property "symbol", so tests
// check names, not pixels.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

class QObject;
class QPainter;
class QRectF;

namespace pelm {

// The property that names the symbol a widget or action shows.
inline constexpr const char* kSymbolProperty = "symbol";

// Whether a symbol of that name is bundled.
bool hasSymbol(const QString& name);

// The symbol drawn in `color`, scaled to fit `size` (device-independent pixels) and centred; any size.
// An unknown name gives an empty icon (and a warning in the log).
QIcon symbolIcon(const QString& name, const QColor& color);

// Paints the symbol in `color`, fitted into `target` and centred. Does nothing for an unknown name.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& target, const QColor& color);

// Records on `object` the name of the symbol it shows.
void tagSymbol(QObject* object, const QString& name);

// The name recorded by tagSymbol, or an empty text.
QString taggedSymbol(const QObject* object);

}  // namespace pelm
