#pragma once
// The keyboard map as the tap needs it, kept current: re-read when the server announces a change
// (MappingNotify: another layout, a modifier moved), after which the grabs must be renewed, since the X
// modifier bits and key symbols they were computed from may have changed. Also turns a watch into X
// terms: the X grabs that swallow its keys, and the X key codes it observes.
//
// Threads: confined to the keyboard tap's thread.

#include <bitset>
#include <vector>

#include <xcb/xcb.h>

#include "platform/KeyboardTap.h"
#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {

class X11KeymapTracker {
public:
    // Reads the server's map; false (keeping the map it had) when it cannot be read.
    bool reload(xcb_connection_t* connection);

    const X11KeyboardLayout& layout() const { return layout_; }

    // The X grabs that swallow the watch's keys under this map: sorted, without duplicates.
    std::vector<X11Grab> grabsFor(const KeyboardWatch& watch) const;

    // The X key codes of the watch's observed keys.
    static std::bitset<256> observedKeys(const KeyboardWatch& watch);

private:
    X11KeyboardLayout layout_;
};

}  // namespace pelm
