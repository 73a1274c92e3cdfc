/*
 * Keeps the last keyboard map that could be read and puts a watch into X terms: its grabs depend
 * on that map, its observed key codes do not.
 */
#include "platform/linux/X11KeymapTracker.h"

#include <algorithm>

#include "platform/linux/X11KeyCodes.h"

namespace pelm {

bool X11KeymapTracker::reload(xcb_connection_t* connection) {
    auto layout = readKeyboardLayout(connection);
    if (!layout) {
        return false;
    }
    layout_ = std::move(*layout);
    return true;
}

std::vector<X11Grab> X11KeymapTracker::grabsFor(const KeyboardWatch& watch) const {
    std::vector<X11Grab> wanted;
    for (const auto& grab : watch.grabs) {
        const auto grabs = layout_.grabsFor(grab);
        wanted.insert(wanted.end(), grabs.begin(), grabs.end());
    }
    // std::unique drops only neighbouring equals, so the sort has to come first.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return wanted;
}

std::bitset<256> X11KeymapTracker::observedKeys(const KeyboardWatch& watch) {
    std::bitset<256> observed;
    for (const auto keycode : watch.observedKeys) {
        // A key with no X key code is left out, and the others are still observed.
        if (const auto x11Keycode = x11KeycodeFromMac(keycode)) {
            observed.set(*x11Keycode);
        }
    }
    return observed;
}

}  // namespace pelm
