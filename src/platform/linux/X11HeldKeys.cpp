/*
 * Keeps, for each X key code, the list of devices that hold it, and derives the rest from whether
 * that list is empty. The press and release events fill and shorten the lists; the two recovery
 * paths empty lists whose releases did not arrive and hand back the key codes, so that the caller
 * can act on them. Modifier flags are not stored but worked out from the lists at each call, so a
 * changed layout takes effect at once.
 */
#include "platform/linux/X11HeldKeys.h"

#include <algorithm>

namespace pelm {

void X11HeldKeys::press(std::uint8_t keycode, std::uint16_t device) {
    auto& holders = holders_[keycode];
    if (std::find(holders.begin(), holders.end(), device) == holders.end()) {
        holders.push_back(device);
    }
}

bool X11HeldKeys::release(std::uint8_t keycode, std::uint16_t device) {
    auto& holders = holders_[keycode];
    const auto holder = std::find(holders.begin(), holders.end(), device);
    if (holder == holders.end()) {
        return false;
    }
    holders.erase(holder);
    return holders.empty();
}

X11HeldKeys::Recovery X11HeldKeys::recover(
    xcb_connection_t* connection, const std::function<void(const xcb_generic_event_t&)>& handleEarlier) {
    const auto cookie = xcb_query_keymap(connection);
    // Waiting for the reply also reads the events sent before it into the queue, which is why the
    // loop below takes queued events only.
    XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection, cookie, nullptr));
    Recovery recovery;
    // An event carries the number of the last request the server had processed when it sent the event.
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection)}) {
        // The unsigned difference read as signed keeps the order when the counter wraps:
        // 0xFFFFFFFF against a cookie of 1 gives -2, so earlier.
        const bool isEarlier = static_cast<std::int32_t>(event->full_sequence - cookie.sequence) < 0;
        // After the first later event, the rest are kept back too, so their order is preserved.
        if (isEarlier && recovery.laterEvents.empty()) {
            handleEarlier(*event);
        } else {
            recovery.laterEvents.push_back(std::move(event));
        }
    }
    // Tested only after the queue is drained, so that a failed query loses no events.
    if (!keymap) {
        return recovery;
    }
    for (std::size_t keycode = 0; keycode < holders_.size(); ++keycode) {
        // The reply is a bit vector of 32 bytes: key code 38 is bit 6 of byte 4.
        const bool down = (keymap->keys[keycode / 8] & (1u << (keycode % 8))) != 0;
        if (down || holders_[keycode].empty()) {
            continue;
        }
        holders_[keycode].clear();
        recovery.released.push_back(static_cast<std::uint8_t>(keycode));
    }
    return recovery;
}

std::vector<std::uint8_t> X11HeldKeys::releaseAll() {
    std::vector<std::uint8_t> released;
    for (std::size_t keycode = 0; keycode < holders_.size(); ++keycode) {
        if (!holders_[keycode].empty()) {
            holders_[keycode].clear();
            released.push_back(static_cast<std::uint8_t>(keycode));
        }
    }
    return released;
}

std::uint64_t X11HeldKeys::modifierFlags(const X11KeyboardLayout& layout) const {
    std::uint64_t flags = 0;
    for (std::size_t keycode = 0; keycode < holders_.size(); ++keycode) {
        if (!holders_[keycode].empty()) {
            flags |= layout.familyOf(static_cast<std::uint8_t>(keycode));
        }
    }
    return flags;
}

}  // namespace pelm
