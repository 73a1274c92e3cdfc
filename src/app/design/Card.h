#pragma once
// Cards and lists sit on a rounded rectangle of radius 18 filled with `surface` and outlined with a
// 1 px `hairline` stroke inside its edge.

#include <QPainter>
#include <QRectF>
#include <QWidget>

namespace pelm {

inline constexpr qreal kCardRadius = 18;

// Paints a card filling `area`.
void paintCard(QPainter& painter, const QRectF& area, qreal radius = kCardRadius);

// Paints a rounded rectangle filling `area` with `fill` (none when it is Qt::NoBrush) and outlines it with
// a `strokeWidth` px `stroke` inside its edge (none when either is nil or transparent).
void paintRoundedPanel(QPainter& painter, const QRectF& area, qreal radius, const QBrush& fill,
                       const QColor& stroke, qreal strokeWidth);

// Paints the keyboard focus on a control of that shape: a 2 px `blue` ring inside the edge of `area`.
void paintFocusRing(QPainter& painter, const QRectF& area, qreal radius);

// A container that paints a card behind its children; give it a layout with the content.
class Card : public QWidget {
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace pelm
