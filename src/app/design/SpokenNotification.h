#pragma once
// A text a screen reader speaks as it appears, wherever the keyboard focus is, while the focus stays
// where it is: an object of the notification role that draws nothing, inside the widget that shows the
// text. Of the objects that are not focused, Orca (43, Debian's) speaks only a notification or a tool tip
// that appears: not an alert, not a status bar, not a label's new text, no renaming of either.
//
// It is hidden while it has nothing to say, so that its window or page showing again says nothing more.

#include <QString>

class QRect;
class QWidget;

namespace pelm {

class SpokenNotification {
public:
    // A child of `host`, which must outlive this.
    explicit SpokenNotification(QWidget& host);

    // `text` appears over `area` (in the host's coordinates), also when it is the text said last: heard
    // now when the host is on screen, else when it shows.
    void say(const QString& text, const QRect& area);
    // Nothing appears any more.
    void withdraw();

    const QWidget& widget() const { return notification_; }

private:
    QWidget& notification_;
};

}  // namespace pelm
