#include "app/design/Card.h"

#include <QPainterPath>

#include "app/design/PelmTheme.h"

namespace pelm {

void paintCard(QPainter& painter, const QRectF& area, qreal radius) {
    const QPainterPath shape = [&] {
        QPainterPath path;
        path.addRoundedRect(area, radius, radius);
        return path;
    }();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, PelmTheme::surface());
    // Inside the edge: the stroke's centre line lies half a pixel in.
    QPainterPath outline;
    outline.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setPen(QPen(PelmTheme::hairline(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

Card::Card(QWidget* parent) : QWidget(parent) {}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCard(painter, rect());
}

}  // namespace pelm
