#pragma once
// Which key events that an active grab of ours brings to us stay ours, and when a grab ends. Pure logic,
// confined to the keyboard tap's thread.
//
// A combination (Ctrl+L) is grabbed asynchronously: while it is held every key comes to us and stays
// here. The push-to-talk key is a modifier held for seconds, and an active keyboard grab is a focus change
// to the applications: the X server sends the focused window FocusOut (mode NotifyGrab) as the grab begins
// and FocusIn (NotifyUngrab) as it ends, and toolkits take that for the window losing the focus (Qt after
// 400 ms without the FocusIn, GTK at once), so a screen reader hears the user's window leave and come back
// over what Pelm says. So its grab only takes its press: grabbed synchronously, the server hands us that
// press with the keyboard frozen, and we end the grab at once (UngrabKeyboard), before anything else has
// been delivered. Every later key event, the push-to-talk key's own release among them, goes to the focused
// window with the modifier state the key set (Right Alt is AltGr on German, French and Polish layouts:
// AltGr+Q is "@"), as it would had the grab not been there.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {

class X11GrabbedKeys {
public:
    enum class Answer {
        keep,  // AllowEvents SyncKeyboard: the event stays ours (no effect on a grab that is not frozen)
        keepAndEnd,  // UngrabKeyboard: the event stays ours, and the grab ends before the next one
    };

    // A key went down and the server sent it to us. `ownGrabs` are the passive grabs we hold, sorted (an
    // any-modifier grab is the push-to-talk kind).
    Answer pressed(std::uint8_t keycode, std::span<const X11Grab> ownGrabs);

    // A key went up and the server sent it to us.
    Answer released(std::uint8_t keycode);

    // No grab of ours is active (after the connection was lost or closed).
    void reset();

private:
    std::optional<std::uint8_t> activeKey_;  // the key of a combination's grab: its release ends it
};

}  // namespace pelm
