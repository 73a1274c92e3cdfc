/*
 * Sets up the window's flags and runs the drag through three mouse handlers that share dragging_
 * and grabOffset_. A left press starts the drag, moves carry the panel along and the left release
 * ends it and emits the signal; other events go on to QWidget. Mouse events over the content get
 * here only while the content leaves them unaccepted.
 */
#include "app/bubble/BubblePanel.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/bubble/BubbleGeometry.h"

namespace pelm {

BubblePanel::BubblePanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("bubble"));
    setWindowTitle(QStringLiteral("Pelm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);  // the bubble draws its own shadow on a clear window
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kPanelSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

BubblePanel::~BubblePanel() = default;

void BubblePanel::setContent(QWidget* content) {
    content->setParent(this);
    layout()->addWidget(content);
    // Its real size at once, not only at the first show: the pill's place (and input area) depends on it.
    content->setGeometry(rect());
    content->show();
}

void BubblePanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    // Global coordinates, since the panel moves under the pointer: grabbed at 510,305 with the
    // panel at 500,300, the offset is 10,5, and a pointer at 610,405 puts the panel at 600,400.
    grabOffset_ = event->globalPosition() - QPointF(pos());
    event->accept();
}

void BubblePanel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    move((event->globalPosition() - grabOffset_).toPoint());
    event->accept();
}

void BubblePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the signal, so a slot that moves the panel finds the drag over.
    dragging_ = false;
    event->accept();
    emit released();
}

}  // namespace pelm
