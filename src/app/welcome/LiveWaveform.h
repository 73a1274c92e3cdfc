#pragma once
// A small bar meter of the input level: n capsules, tallest in the middle, wobbling gently over time
// (still under reduced motion), redrawn at most 30 times a second.

#include <vector>

#include <QDateTime>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace pelm {

// The bars for a view of `size`: each max(2, (W − 5(n − 1)) / n) wide, 5 apart, the row centred (it may
// stand out of a narrow view), each at least 5 high.
std::vector<QRectF> waveformBars(QSizeF size, int barCount, double level, double phase);
// Seconds since 1 January 2001 UTC times 4.2, or 0 under reduced motion.
double waveformPhase(const QDateTime& now, bool reducedMotion);
// "Sound detected" above 0.08, else "Quiet".
QString waveformAccessibleValue(double level);
// The width the row of bars needs, so that no bar is clipped.
qreal waveformRowWidth(qreal width, int barCount);

class LiveWaveform : public QWidget {
    Q_OBJECT

public:
    LiveWaveform(int barCount, QSize frame, QWidget* parent = nullptr);

    // Animated over 0.12 s.
    void setLevel(double level);
    double level() const noexcept { return shownLevel_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int barCount_;
    QSize frame_;
    bool reduceMotion_;
    double shownLevel_ = 0.03;
    double targetLevel_ = 0.03;
    QVariantAnimation levelAnimation_;
    QTimer ticks_;
};

}  // namespace pelm
