/*
 * A looping animation writes its value into angle_ and asks for a repaint, and paintEvent draws a
 * full faint ring with an arc on top, turned by that angle. The show and hide events start and
 * stop the animation, so a hidden spinner asks for no repaints.
 */
#include "app/root/BusySpinner.h"

#include <QPainter>

#include "app/design/PelmTheme.h"

namespace pelm {

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busySpinner"));
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("In progress"));
    turn_.setStartValue(0.0);
    turn_.setEndValue(360.0);
    turn_.setDuration(1000);
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

void BusySpinner::showEvent(QShowEvent* event) {
    turn_.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    turn_.stop();
    QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = width() / 9.0;
    // The stroke is centred on the ellipse's line, so an inset of one pen width keeps it inside
    // the widget: at size 20 the pen is about 2.2 and the ring about 15.6 across.
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(PelmTheme::hairline(), pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(PelmTheme::textSecondary(), pen, Qt::SolidLine, Qt::RoundCap));
    // A quarter turn of arc; Qt's angles run counter-clockwise in 1/16 degree.
    painter.drawArc(ring, static_cast<int>((90 - angle_) * 16), 100 * 16);
}

}  // namespace pelm
