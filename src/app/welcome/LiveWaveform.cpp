/*
 * Paints a row of rounded bars that sway with time and grow with the sound level. setLevel()
 * starts a short glide from the shown level to the new one, while a timer repaints for the sway.
 * Each paint computes the bars afresh from size, shown level and phase, through free functions
 * that keep no level of their own.
 */
#include "app/welcome/LiveWaveform.h"

#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"

namespace pelm {

namespace {
constexpr qreal kGap = 5;
}

// Ten bars in 50 px would be 0.5 px wide; the minimum of 2 makes the row 65 px. The bar width
// formula must stay equal to the one in waveformBars().
qreal waveformRowWidth(qreal width, int barCount) {
    const int n = std::max(barCount, 1);
    const qreal barWidth = std::max<qreal>(2, (width - kGap * (n - 1)) / n);
    return n * barWidth + kGap * (n - 1);
}

std::vector<QRectF> waveformBars(QSizeF size, int barCount, double level, double phase) {
    std::vector<QRectF> bars;
    const int n = std::max(barCount, 1);
    const qreal width = size.width();
    const qreal height = size.height();
    const qreal barWidth = std::max<qreal>(2, (width - kGap * (n - 1)) / n);
    const qreal rowWidth = waveformRowWidth(width, n);
    // Negative when the row is wider than the frame: -7.5 for a 65 px row in 50 px. paintEvent()
    // shifts the bars back into the widget.
    qreal x = (width - rowWidth) / 2;
    for (int i = 0; i < n; ++i) {
        // Half a sine wave: 0 at both ends, 1 in the middle. The inner maximum avoids dividing by
        // zero for a single bar.
        const double envelope = std::sin(static_cast<double>(i) / std::max(n - 1, 1) * std::numbers::pi);
        const double amplitude = std::max(0.035, level) * envelope;
        const double wobble = std::sin(phase + 0.72 * i);
        // The sway scales the amplitude between 0.42 and 1. At level 0.5 and height 100 a middle
        // bar moves between 29 and 58 px, and an end bar stays at 8.
        const double barHeight =
            std::max(5.0, (((0.5 * wobble + 0.5) * 0.58 + 0.42) * amplitude + 0.08) * height);
        bars.emplace_back(x, (height - barHeight) / 2, barWidth, barHeight);
        x += barWidth + kGap;
    }
    return bars;
}

double waveformPhase(const QDateTime& now, bool reducedMotion) {
    if (reducedMotion) {
        return 0;
    }
    // A fixed origin gives all waveforms the same phase at the same moment. At 4.2 radians per
    // second one sway takes about 1.5 seconds.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return static_cast<double>(reference.msecsTo(now)) / 1000.0 * 4.2;
}

QString waveformAccessibleValue(double level) {
    return level > 0.08 ? QStringLiteral("Sound detected") : QStringLiteral("Quiet");
}

LiveWaveform::LiveWaveform(int barCount, QSize frame, QWidget* parent)
    : QWidget(parent), barCount_(barCount), frame_(frame), reduceMotion_(reducedMotion()) {
    // A widget clips what it paints: take the width the bars need instead of standing out of the frame.
    setFixedSize(static_cast<int>(
                     std::ceil(std::max<qreal>(frame.width(), waveformRowWidth(frame.width(), barCount)))),
                 frame.height());
    setAccessibleName(QStringLiteral("Audio input level"));
    setAccessibleDescription(waveformAccessibleValue(shownLevel_));
    levelAnimation_.setDuration(120);
    levelAnimation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&levelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownLevel_ = value.toDouble();
        update();
    });
    // Whole-number division gives 33 ms. The timer runs from construction on, independently of
    // level changes.
    ticks_.setInterval(1000 / 30);
    connect(&ticks_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    ticks_.start();
}

void LiveWaveform::setLevel(double level) {
    // Compared with the target, not the shown level, so repeating a level does not restart its
    // glide.
    if (level == targetLevel_) {
        return;
    }
    targetLevel_ = level;
    setAccessibleDescription(waveformAccessibleValue(level));
    levelAnimation_.stop();
    // Starting from what is on screen avoids a jump: a glide from 0.2 to 0.8 interrupted at 0.5
    // goes on from 0.5.
    levelAnimation_.setStartValue(shownLevel_);
    levelAnimation_.setEndValue(level);
    levelAnimation_.start();
}

void LiveWaveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double phase = waveformPhase(QDateTime::currentDateTimeUtc(), reduceMotion_);
    // The bars are laid out for the frame's width, centred in the widget.
    const qreal offset = (width() - frame_.width()) / 2.0;
    for (const QRectF& bar : waveformBars(QSizeF(frame_), barCount_, shownLevel_, phase)) {
        const QRectF placed = bar.translated(offset, 0);
        // Each bar gets its own gradient over its own height, so short bars show the full colour
        // range too.
        QLinearGradient gradient(placed.bottomLeft(), placed.topLeft());
        gradient.setColorAt(0, PelmTheme::cyan());
        gradient.setColorAt(0.5, PelmTheme::blue());
        gradient.setColorAt(1, PelmTheme::cyan());
        QPainterPath capsule;
        // Half the shorter side rounds the ends fully without exceeding the bar.
        const qreal radius = std::min(placed.width(), placed.height()) / 2;
        capsule.addRoundedRect(placed, radius, radius);
        painter.fillPath(capsule, gradient);
    }
}

}  // namespace pelm
