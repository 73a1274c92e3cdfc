/*
 * Answers whether the pointer moved after a given button press, from raw pointer events on an X
 * connection of its own. askAfterPress() sends a request whose reply marks a point in the event
 * stream; movedAfter() waits for that reply, then handles the events queued up to it. readAll()
 * drains the same stream between questions, and both keep the latest non-wheel press and whether
 * motion followed it. Whatever cannot be established counts as moved.
 */
#include "platform/linux/X11PointerMotions.h"

#include "platform/linux/XInput2.h"

namespace pelm {
namespace {

// How long the tap leaves motions unread once it read some: they matter only when a click asks.
constexpr auto restAfterMotion = std::chrono::seconds(1);

bool isWheel(std::uint32_t button) {
    return button >= 4 && button <= 7;
}

}  // namespace

bool X11PointerMotions::open(const std::string& displayName, std::string& problem) {
    KeyboardConnection opened = openKeyboardConnection(displayName, problem);
    if (!opened.connection) {
        return false;
    }
    if (!selectRawPointerEvents(opened.connection.get(), opened.root)) {
        problem = "the X server refused raw pointer events";
        return false;
    }
    xinputOpcode_ = opened.xinputOpcode;
    connection_ = std::move(opened.connection);
    fd_ = xcb_get_file_descriptor(connection_.get());
    return true;
}

void X11PointerMotions::close() {
    connection_.reset();
    fd_ = -1;
    question_.reset();
    lastPress_.reset();
}

bool X11PointerMotions::isBroken() const {
    return connection_ && xcb_connection_has_error(connection_.get()) != 0;
}

std::optional<X11PointerMotions::TimePoint> X11PointerMotions::restingUntil(TimePoint now) const {
    return restEnd_ && now < *restEnd_ ? restEnd_ : std::nullopt;
}

void X11PointerMotions::readAll(TimePoint now) {
    if (!connection_) {
        return;
    }
    bool sawMotion = false;
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
        read(*event, sawMotion);
    }
    restEnd_ = sawMotion ? std::optional(now + restAfterMotion) : std::nullopt;
}

void X11PointerMotions::askAfterPress() {
    if (!connection_) {
        return;
    }
    // The focus is of no interest: the server sends events and replies in order, so the reply only
    // marks how far the events have come.
    question_ = xcb_get_input_focus(connection_.get()).sequence;
    xcb_flush(connection_.get());
}

bool X11PointerMotions::movedAfter(DesktopTime time, std::uint32_t button) {
    if (!connection_ || !question_) {
        return true;
    }
    // Taking the question out means each reply is awaited once; asking again without a new
    // askAfterPress() gives true.
    const XcbReply<xcb_get_input_focus_reply_t> answer(
        xcb_get_input_focus_reply(connection_.get(), {*std::exchange(question_, std::nullopt)}, nullptr));
    if (!answer) {
        return true;
    }
    // Every event before the answer has been read into the queue meanwhile.
    bool sawMotion = false;
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_.get())}) {
        read(*event, sawMotion);
    }
    // Time and button must both match: asked about button 1 at 5000 while button 3 at 5040 is
    // kept, this gives true.
    return !lastPress_ || lastPress_->time != time.milliseconds || lastPress_->button != button ||
           lastPress_->movedAfter;
}

void X11PointerMotions::read(xcb_generic_event_t& event, bool& sawMotion) {
    if (parseRawMotion(&event, xinputOpcode_)) {
        sawMotion = true;
        if (lastPress_) {
            lastPress_->movedAfter = true;
        }
    } else if (const auto press = parseRawButtonPress(&event, xinputOpcode_);
               press && !isWheel(press->button)) {
        lastPress_ = Press{press->time, press->button, false};
    }
}

}  // namespace pelm
