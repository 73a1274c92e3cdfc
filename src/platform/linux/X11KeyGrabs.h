#pragma once
// The passive grabs that swallow the bound keys, held on an X connection of their own (the server
// withholds raw events from a client while one of its own grabs is active, and the observing connection
// must keep seeing the grabbed keys' releases), and the answers to the key events their active grabs
// bring to that connection (X11GrabbedKeys). Each grab taken or refused is recorded in the shared
// registry, so that the shortcut probe tells our grabs from another program's.
//
// Threads: confined to the keyboard tap's thread, except fileDescriptor(), which is read once after
// open(). The registry is shared and locks itself.

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11GrabbedKeys.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

class X11KeyGrabs {
public:
    explicit X11KeyGrabs(std::shared_ptr<X11GrabRegistry> registry);

    // Connects to `displayName` ($DISPLAY when empty); false with the reason in `problem`.
    bool open(const std::string& displayName, std::string& problem);
    int fileDescriptor() const;
    bool isBroken() const;
    // Sends what is pending, and answers the key events that came in with it.
    void flush();
    // Waits until the server has processed every grab and ungrab sent so far; false when the connection
    // is broken.
    bool roundTrip();

    // Holds exactly `wanted` (sorted, no duplicates): releases the rest, takes the missing ones. A grab
    // another client holds is recorded as theirs and not retried until `wanted` no longer has it.
    void hold(const std::vector<X11Grab>& wanted);

    // Answers the key events that have arrived; drops everything else that comes to this connection.
    void handleEvents();

    // Releases every grab and waits until the server has done so (when the connection still works), then
    // disconnects.
    void close();

    // The connection is gone and with it our grabs: forgets them in the registry too.
    void forget();

private:
    void release(const std::vector<X11Grab>& kept);
    void take(const std::vector<X11Grab>& wanted);
    // Answers each key event `next` takes from the connection (read from the socket, or queued only).
    void answerKeyEvents(xcb_generic_event_t* (*next)(xcb_connection_t*));
    void answer(X11GrabbedKeys::Answer answer);
    xcb_connection_t* connection() const { return x_.connection.get(); }

    std::shared_ptr<X11GrabRegistry> registry_;
    DisplayConnection x_;
    std::vector<X11Grab> held_;  // sorted
    X11GrabbedKeys grabbedKeys_;
};

}  // namespace pelm
