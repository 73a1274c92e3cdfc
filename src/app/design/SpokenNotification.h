#pragma once
// A text a screen reader speaks as it appears, wherever the keyboard focus is, while the focus stays
// where it is: an object of the notification role that draws nothing, inside the widget that shows the
// text. Of the objects that are not focused, Orca (43, Debian's) speaks only a notification or a tool tip
// that appears: not an alert, not a status bar, not a label's new text, no renaming of either.
//
// Each text is an object of its own, named before it appears and never renamed: a screen reader reads
// the name when it comes to the event, seconds later on a busy machine, and must read the text that
// appeared then, not a later one. The texts said before stay, hidden, for a while (the last
// `kTextsKept`), so that a screen reader behind finds each of them still there to read.
//
// It is hidden while it has nothing to say, so that its window or page showing again says nothing more.

#include <cstddef>
#include <deque>

#include <QPointer>
#include <QString>

class QRect;
class QWidget;

namespace pelm {

class SpokenNotification {
public:
    static constexpr std::size_t kTextsKept = 8;

    // Its objects are children of `host`, which must outlive this.
    explicit SpokenNotification(QWidget& host);

    // `text` appears over `area` (in the host's coordinates), also when it is the text said last: heard
    // now when the host is on screen, else when it shows. The text said before goes.
    void say(const QString& text, const QRect& area);
    // Nothing appears any more.
    void withdraw();

    // The object of the text said now; none while nothing is said.
    const QWidget* shown() const;

private:
    QWidget& host_;
    std::deque<QPointer<QWidget>> said_;  // the newest last
};

}  // namespace pelm
