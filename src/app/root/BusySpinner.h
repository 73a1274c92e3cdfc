#pragma once
// An indeterminate progress spinner: an arc turning once a second. It animates only while shown.

#include <QVariantAnimation>
#include <QWidget>

namespace pelm {

class BusySpinner : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);
    bool spinning() const { return turn_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation turn_;
    qreal angle_ = 0;
};

}  // namespace pelm
