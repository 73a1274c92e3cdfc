#pragma once
// BubblePanel: the bubble's window. A frameless, translucent 360 x 64 tool window that stays above
// others, never takes the keyboard focus (WM_HINTS input false) and is shown without activating, so that
// text being typed into the user's window never lands in it.
//
// It is dragged by hand, not by the window manager: press, move and release reach Pelm, so that
// `released` can snap the panel when the drag ends (a move handed to the window manager would end
// without telling us).

#include <QPointF>
#include <QWidget>

namespace pelm {

class BubblePanel : public QWidget {
    Q_OBJECT

public:
    BubblePanel();
    ~BubblePanel() override;

    // Makes `content` fill the panel.
    void setContent(QWidget* content);

signals:
    // A drag by hand ended (the button was released after a press in the panel).
    void released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPointF grabOffset_;  // from the panel's origin to the pointer, in global coordinates
};

}  // namespace pelm
