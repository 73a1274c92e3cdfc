/*
 * Paints rounded panels, and the card widget that is one. paintCard() and paintFocusRing() only
 * choose colours and stroke width; paintRoundedPanel() does the drawing, the fill first and the
 * stroke over its edge, and restores the painter's state before it returns.
 */
#include "app/design/Card.h"

#include <QPainterPath>

#include "app/design/PelmTheme.h"

namespace pelm {

void paintCard(QPainter& painter, const QRectF& area, qreal radius) {
    paintRoundedPanel(painter, area, radius, PelmTheme::surface(), PelmTheme::hairline(), 1);
}

void paintRoundedPanel(QPainter& painter, const QRectF& area, qreal radius, const QBrush& fill,
                       const QColor& stroke, qreal strokeWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.style() != Qt::NoBrush) {
        QPainterPath shape;
        shape.addRoundedRect(area, radius, radius);
        painter.fillPath(shape, fill);
    }
    if (strokeWidth > 0 && stroke.alpha() > 0) {
        // Inside the edge: the stroke's centre line lies half its width in.
        const qreal inset = strokeWidth / 2;
        QPainterPath outline;
        // The radius shrinks by the same inset, which keeps the stroke's corners concentric with
        // the fill's: a card of radius 18 with a stroke of 1 is outlined at radius 17.5.
        outline.addRoundedRect(area.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        painter.setPen(QPen(stroke, strokeWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QRectF& area, qreal radius) {
    paintRoundedPanel(painter, area, radius, Qt::NoBrush, PelmTheme::blue(), 2);
}

Card::Card(QWidget* parent) : QWidget(parent) {}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCard(painter, rect());
}

}  // namespace pelm
