#pragma once
// X11FocusDeparture: says at once when the X keyboard focus leaves a widget's window. Qt reports a
// window's deactivation only some 400 ms after the X server moved the focus (it waits to see whether the
// focus lands in another of its windows), and keys pressed meanwhile already go elsewhere. A grab's notices
// (another client grabbing the keyboard, a passive key grab taking a key) are no departure, nor is a move
// of the focus inside the window. Does nothing where the platform is not xcb. GUI thread only; `left` runs
// later on the event loop (never inside the filter), and never once this object is gone.

#include <functional>
#include <memory>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

namespace pelm {

class X11FocusDeparture final : public QAbstractNativeEventFilter {
public:
    X11FocusDeparture(QWidget& widget, std::function<void()> left);
    ~X11FocusDeparture() override;
    X11FocusDeparture(const X11FocusDeparture&) = delete;
    X11FocusDeparture& operator=(const X11FocusDeparture&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> widget_;
    std::function<void()> left_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for the departures still on their way
};

}  // namespace pelm
