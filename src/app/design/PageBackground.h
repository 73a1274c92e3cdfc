#pragma once
// The page behind the Home, History, Vocabulary and Settings screens, the dashboard's split view and the
// sign-in gate: a diagonal gradient from `background` (top-left) to `elevated` at 92 % of its alpha
// (bottom-right).

#include <QPainter>
#include <QRectF>
#include <QWidget>

namespace pelm {

// Paints the page gradient over `area`, for screens that draw their own background.
void paintPageBackground(QPainter& painter, const QRectF& area);

// A widget that only paints the page gradient over its whole area; screens put their content on it.
class PelmPageBackground : public QWidget {
    Q_OBJECT

public:
    explicit PelmPageBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace pelm
