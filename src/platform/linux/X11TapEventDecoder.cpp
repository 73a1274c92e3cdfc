#include "platform/linux/X11TapEventDecoder.h"

#include <algorithm>

#include <xcb/xfixes.h>

#include "core/Logging.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcTapEvents, PELM_SUBSYSTEM_LIBRARY, "KeyboardTap")
PELM_LOGGING_CATEGORY(lcKeyTrace, PELM_SUBSYSTEM_LIBRARY, "keytrace.tap")

namespace {

// Buttons 4 to 7: the wheel's four directions.
bool isWheelButton(std::uint32_t button) {
    return button >= 4 && button <= 7;
}

// Whether an event the server sent after processing request `sequence` came before `request` reached it:
// the numbers are the low 32 bits of the connection's count, and may wrap.
bool isEarlierRequest(std::uint32_t sequence, unsigned int request) {
    return static_cast<std::int32_t>(sequence - static_cast<std::uint32_t>(request)) < 0;
}

}  // namespace

X11TapEventDecoder::X11TapEventDecoder(SynthesizedTyping& ownTyping) : ownTyping_(ownTyping) {}

X11TapEventDecoder::~X11TapEventDecoder() {
    stop();
}

void X11TapEventDecoder::stop() {
    if (listening_) {
        ownTyping_.setListener({});
        listening_ = false;
    }
}

void X11TapEventDecoder::start(xcb_connection_t* connection, std::uint8_t xinputOpcode,
                               std::function<void()> wake) {
    xinputOpcode_ = xinputOpcode;
    xfixesFirstEvent_ = xfixesFirstEvent(connection);
    xtestKeyboards_ = findXTestKeyboards(connection);
    // Listening first: a typing that ends after the count is read still wakes the tap.
    ownTyping_.setListener(std::move(wake));
    listening_ = true;
    confirmedTypings_ = ownTyping_.state().endedScopes;
}

X11TapInput X11TapEventDecoder::decode(const xcb_generic_event_t& event) {
    if (const auto raw = parseRawKeyEvent(&event, xinputOpcode_)) {
        if (isOwnTyping(*raw, event.full_sequence)) {
            return raw->pressed ? X11TapInput(OtherPress{raw->time, raw->keycode}) : X11TapInput();
        }
        return *raw;
    }
    if (const auto button = parseRawButtonPress(&event, xinputOpcode_)) {
        return isWheelButton(button->button) ? X11TapInput()
                                             : X11TapInput(PointerPress{button->time, button->button});
    }
    if (xfixesFirstEvent_ != 0 &&
        (event.response_type & 0x7f) == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (notify.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
            notify.owner != XCB_WINDOW_NONE) {
            return ClipboardTaken{notify.timestamp, notify.owner};
        }
        return {};
    }
    switch (event.response_type & 0x7f) {
        case XCB_MAPPING_NOTIFY:
            if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request != XCB_MAPPING_POINTER) {
                return KeymapChange{};
            }
            return {};
        case XCB_FOCUS_IN:
            if (reinterpret_cast<const xcb_focus_in_event_t&>(event).mode == XCB_NOTIFY_MODE_GRAB) {
                return KeyboardGrab{true};
            }
            return {};
        case XCB_FOCUS_OUT:
            if (reinterpret_cast<const xcb_focus_out_event_t&>(event).mode == XCB_NOTIFY_MODE_UNGRAB) {
                return KeyboardGrab{false};
            }
            return {};
        case 0:  // an error of a request that nobody checks; keys are never part of the log
            qCDebug(lcTapEvents) << "X error"
                                 << reinterpret_cast<const xcb_generic_error_t&>(event).error_code;
            return {};
        default:
            return {};
    }
}

bool X11TapEventDecoder::isOwnTyping(const RawKeyEvent& key, std::uint32_t sequence) {
    const char* const what = key.pressed ? "press" : "release";
    if (std::find(xtestKeyboards_.begin(), xtestKeyboards_.end(), key.sourceDevice) ==
        xtestKeyboards_.end()) {
        qCDebug(lcKeyTrace) << "a keyboard's" << what << "is the user's";
        return false;
    }
    // Sent after the confirming round trip: the confirmed typings' events have all come before it.
    if (unsettled_ && !isEarlierRequest(sequence, unsettled_->request)) {
        forgetConfirmedTypings();
    }
    if (ownTyping_.takeIfOurs({key.keycode, key.pressed})) {
        qCDebug(lcKeyTrace) << "an XTEST" << what << "is ours: our typing sent it";
        return true;
    }
    qCDebug(lcKeyTrace) << "an XTEST" << what << "is the user's: none of the keys our typing sent";
    return false;
}

void X11TapEventDecoder::checkTyping(xcb_connection_t* connection) {
    // Every event read with the last answer has been handled since.
    forgetConfirmedTypings();
    const auto typing = ownTyping_.state();
    if (typing.endedScopes == confirmedTypings_) {
        return;
    }
    // Waited for here and now: an answer left for later sits unseen in the connection's queue, where
    // poll() does not wake for it.
    const auto cookie = xcb_get_input_focus(connection);
    XcbReply<xcb_get_input_focus_reply_t> answer(xcb_get_input_focus_reply(connection, cookie, nullptr));
    if (!answer) {
        return;  // the connection broke; the tap's loop sees it
    }
    confirmedTypings_ = typing.endedScopes;
    unsettled_ = Confirmation{typing.endedScopes, cookie.sequence};
}

void X11TapEventDecoder::forgetConfirmedTypings() {
    if (unsettled_) {
        ownTyping_.forgetEnded(unsettled_->endedTypings);
        unsettled_.reset();
    }
}

}  // namespace pelm
