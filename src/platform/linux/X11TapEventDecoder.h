#pragma once
// Decodes what the keyboard tap's observing connection receives into what the tap acts on: the user's
// raw key presses and releases, the other presses that may reach applications, keyboard grabs on the root
// window beginning and ending, and changes of the keyboard map. Keys that XTEST synthesizes are the
// user's, except those that match the keys our own injector noted as sent (SynthesizedTyping): those are
// only presses that reached an application. Each typing of ours, once ended, is confirmed by a round trip
// of our own begun after it ended; once every event the server sent before that round trip has been
// handled, the typing's keys the server never turned into events are forgotten.
//
// Threads: confined to the keyboard tap's thread, except that the typing listener given to start()
// runs on whichever thread ends a typing.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <QLoggingCategory>
#include <xcb/xcb.h>

#include "platform/SynthesizedTyping.h"
#include "platform/linux/XInput2.h"

namespace pelm {

// The tap's decisions on each key event (ours or the user's and why; reported, dropped or held back), at
// debug level: QT_LOGGING_RULES="com.pelm.mac.keytrace.*.debug=true". Names no key but a modifier.
Q_DECLARE_LOGGING_CATEGORY(lcKeyTrace)

struct KeymapChange {};
// A key our own injector typed: it reaches the focused application. Only its time and key go further.
struct OtherPress {
    std::uint32_t time;  // the server's
    std::uint8_t keycode;
};
// A pointer button went down (the wheel's aside, which scroll and select nothing).
struct PointerPress {
    std::uint32_t time;  // the server's
    std::uint32_t button;
};
// A window took the CLIPBOARD (XFixes reports it on the root window).
struct ClipboardTaken {
    std::uint32_t time;  // the server's
    xcb_window_t owner;
};
// The X server moved the keyboard focus to the root window for a grab (`taken`), or back when it ended.
struct KeyboardGrab {
    bool taken;
};
// Nothing the tap acts on (another event, an error, a release of our own typing), a key of the user's, a
// new keyboard map, a key of ours, a button, a grab, or a new owner of the CLIPBOARD.
using X11TapInput = std::variant<std::monostate, RawKeyEvent, KeymapChange, OtherPress, PointerPress,
                                 KeyboardGrab, ClipboardTaken>;

class X11TapEventDecoder {
public:
    explicit X11TapEventDecoder(SynthesizedTyping& ownTyping);
    ~X11TapEventDecoder();  // stops listening
    X11TapEventDecoder(const X11TapEventDecoder&) = delete;
    X11TapEventDecoder& operator=(const X11TapEventDecoder&) = delete;

    // Learns the connection's XInput opcode, XFixes events and XTEST keyboards, and listens for the end of
    // our typings, calling `wake` (on the ending thread) each time one ends.
    void start(xcb_connection_t* connection, std::uint8_t xinputOpcode, std::function<void()> wake);
    // Stops listening: `wake` is not called any more once this returns.
    void stop();

    X11TapInput decode(const xcb_generic_event_t& event);

    // Before the events that have arrived are handled, on each wake-up (a typing ended, or the connection
    // has data): confirms, with a round trip, the typings that ended since the last one. Events read while
    // it waits stay queued for the caller, who handles them all before the next call.
    void checkTyping(xcb_connection_t* connection);

private:
    // Typings ended, and the round trip after their end whose earlier events tell all of their keys.
    struct Confirmation {
        std::uint64_t endedTypings;
        unsigned int request;  // its sequence number
    };

    bool isOwnTyping(const RawKeyEvent& key, std::uint32_t sequence);
    void forgetConfirmedTypings();

    SynthesizedTyping& ownTyping_;
    std::uint8_t xinputOpcode_ = 0;
    std::uint8_t xfixesFirstEvent_ = 0;
    std::vector<std::uint16_t> xtestKeyboards_;
    bool listening_ = false;
    std::uint64_t confirmedTypings_ = 0;
    std::optional<Confirmation> unsettled_;  // answered, while events sent before it may still be queued
};

}  // namespace pelm
