#pragma once
// Whether the pointer moved after a press, for the judgement of where a click landed: the raw button
// presses and motions of every pointer, in the order the X server made them, on a connection of their own.
// A mouse reports up to a thousand times a second, and the keyboard tap must not wake for each report: it
// reads this connection when a click asks, and otherwise at most once a second while the pointer moves
// (resting() in between), which also bounds what the X server keeps for us.
//
// Threads: confined to the keyboard tap's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "platform/DesktopTime.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

class X11PointerMotions {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Opens the connection to `displayName` and asks for the raw events; false, and why in `problem`, when
    // it cannot.
    bool open(const std::string& displayName, std::string& problem);
    void close();
    // -1 while closed.
    int fileDescriptor() const { return fd_; }
    bool isBroken() const;

    // Until when the tap leaves the descriptor unwatched, after it read motions; none: watch it.
    std::optional<TimePoint> restingUntil(TimePoint now) const;
    // Reads everything that has come in (the descriptor was readable); rests for a while when it held
    // motions.
    void readAll(TimePoint now);

    // Asks the server for a round trip, once a press has been read elsewhere: every motion it made before
    // it handles the request comes before the answer. Sends it.
    void askAfterPress();
    // Waits for that answer: whether the pointer moved after that press, or nothing tells (the press not
    // seen here, the connection broken).
    bool movedAfter(DesktopTime time, std::uint32_t button);

private:
    void read(xcb_generic_event_t& event, bool& sawMotion);

    XcbConnection connection_;
    std::uint8_t xinputOpcode_ = 0;
    int fd_ = -1;
    std::optional<TimePoint> restEnd_;
    std::optional<unsigned int> question_;  // the round trip's sequence number
    // The last button press read here, and whether a motion came after it.
    struct Press {
        std::uint32_t time;
        std::uint32_t button;
        bool movedAfter;
    };
    std::optional<Press> lastPress_;
};

}  // namespace pelm
