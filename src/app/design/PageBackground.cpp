#include "app/design/PageBackground.h"

#include <QLinearGradient>

#include "app/design/PelmTheme.h"

namespace pelm {

void paintPageBackground(QPainter& painter, const QRectF& area) {
    QColor end = PelmTheme::elevated();
    end.setAlphaF(end.alphaF() * 0.92f);
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0, PelmTheme::background());
    gradient.setColorAt(1, end);
    painter.fillRect(area, gradient);
}

PelmPageBackground::PelmPageBackground(QWidget* parent) : QWidget(parent) {
    // The gradient's end is not opaque: it lies over the (light) window colour, never over stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PelmPageBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPageBackground(painter, rect());
}

}  // namespace pelm
