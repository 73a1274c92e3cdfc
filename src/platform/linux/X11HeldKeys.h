#pragma once
// Which keys are down, as the raw key events told, and the recovery of the releases that never came.
//
// A key is down while any keyboard device holds it, and up once the last one lets go; a release of a
// key the device never pressed is ignored (some tools send releases twice). A release can also get lost
// on the way (a focus or grab change, a switch of virtual terminal):
// recover() compares what we believe with the server's key state (QueryKeymap), and releaseAll() lets go
// of everything when the connection is gone, so that push-to-talk and the wand do not run on.
//
// Threads: confined to the keyboard tap's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "platform/linux/X11KeyboardLayout.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

class X11HeldKeys {
public:
    // `device` pressed `keycode`.
    void press(std::uint8_t keycode, std::uint16_t device);

    // `device` released `keycode`; true when that was the last device holding it down.
    bool release(std::uint8_t keycode, std::uint16_t device);

    struct Recovery {
        std::vector<std::uint8_t> released;                      // believed down, but up: now forgotten
        std::vector<XcbReply<xcb_generic_event_t>> laterEvents;  // came after the answer: still to handle
    };

    // Asks the server which keys are down. The events already received are split by the moment the
    // server sent them: `handleEarlier` gets those from before the answer (they describe the time before
    // it) at once; the later ones, which the answer does not know of yet, are returned to be handled
    // after the released keys. Nothing is released when the server does not answer.
    Recovery recover(xcb_connection_t* connection,
                     const std::function<void(const xcb_generic_event_t&)>& handleEarlier);

    // Forgets every key; returns those that were down.
    std::vector<std::uint8_t> releaseAll();

    // The modifier families (event-flag bits) of the keys down, under `layout`.
    std::uint64_t modifierFlags(const X11KeyboardLayout& layout) const;

private:
    std::array<std::vector<std::uint16_t>, 256> holders_;  // the devices holding each key down
};

}  // namespace pelm
