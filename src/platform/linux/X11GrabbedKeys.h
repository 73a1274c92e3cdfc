#pragma once
// Which key events that an active grab of ours brings to us stay ours, and which go back to the
// application. Pure logic, confined to the keyboard tap's thread.
//
// A combination (Ctrl+L) is grabbed asynchronously: while it is held every key comes to us and stays
// here. The push-to-talk key is a modifier that on many layouts also types (Right Alt is AltGr on German,
// French and Polish ones: AltGr+Q is "@"), and while a passively grabbed key is held the X server sends
// every key to the grabber. So the push-to-talk key is grabbed synchronously: the server hands us one key
// event at a time and waits for our answer. We keep the push-to-talk key's own events and those of our
// other grabs; any other key event goes back (AllowEvents ReplayKeyboard), which ends the grab and
// delivers that event, and every later one, to the focused window as if the grab had not been there,
// with the modifier state the push-to-talk key set. The push-to-talk key's own release then reaches the
// application as well: X has no way to take a grab of it back while it is down.

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {

class X11GrabbedKeys {
public:
    enum class Answer {
        keep,    // AllowEvents SyncKeyboard: the event stays ours (no effect on a grab that is not frozen)
        replay,  // AllowEvents ReplayKeyboard: the grab ends and the event goes to the focused window
    };

    // A key went down and the server sent it to us. `state` is the event's modifier state; `ownGrabs`
    // are the passive grabs we hold, sorted (an any-modifier grab is the synchronous kind).
    Answer pressed(std::uint8_t keycode, std::uint16_t state, std::span<const X11Grab> ownGrabs);

    // A key went up and the server sent it to us.
    Answer released(std::uint8_t keycode);

    // No grab of ours is active (after the connection was lost or closed).
    void reset();

private:
    struct ActiveGrab {
        std::uint8_t keycode;  // the key whose press activated the grab; its release ends it
        bool passesOtherKeys;  // the synchronous kind
    };

    void end();

    std::optional<ActiveGrab> active_;
    std::bitset<256> kept_;  // keys whose press we kept during the active grab
};

}  // namespace pelm
