// A clipboard manager for the desktop tests, doing what the desktops' managers do for an application that
// exits: it owns CLIPBOARD_MANAGER; on a SAVE_TARGETS request it copies every target the clipboard's owner
// offers, then answers; once that owner has gone, it owns the clipboard itself and serves the copies.
// Ends when its standard input does. Prints "ready" once it is the manager, "saved <count>" after each copy
// (the targets copied), "owning" once it holds the clipboard.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/linux/XcbConnection.h"

namespace {

// Runs on one thread and one X connection, which carries both the requests this client serves and
// the ones it makes. The constructor prepares a window, atoms and XFixes notices, becomeManager()
// claims the manager selection, and run() then passes events to handle(). A save request goes
// through answer() to copyClipboard() and read(), which wait for the clipboard's owner in a nested
// event loop, so run() is paused until the copy ends. The resulting copies_ link the two halves:
// handle() takes the clipboard only when they are not empty, and answer() serves later requests
// from them.
template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

// XCB allocates replies and events with malloc and leaves freeing to the caller, hence std::free.
// A null reply is fine here, because unique_ptr skips its deleter for null, so callers test the
// result.
template <typename T>
Owned<T> own(T* reply) {
    return Owned<T>(reply, &std::free);
}

// One clipboard target as its owner delivered it. The type can differ from the target asked for,
// so both are kept. format is the number of bits per item, and bytes holds the raw data, possibly
// empty.
struct Copy {
    xcb_atom_t target;
    xcb_atom_t type;
    std::uint8_t format;
    std::string bytes;
};

class Manager {
public:
    Manager() : connection_(xcb_connect(nullptr, nullptr)), x_(connection_.get()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        window_ = xcb_generate_id(x_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // An input-only window is never drawn. It exists to own selections and to receive the
        // properties that converted data arrives in.
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboard_ = atom("CLIPBOARD");
        manager_ = atom("CLIPBOARD_MANAGER");
        saveTargets_ = atom("SAVE_TARGETS");
        targets_ = atom("TARGETS");
        property_ = atom("TEST_MANAGER_COPY");
        // These are not copied as data: TARGETS is rebuilt from the copies, and the others are
        // protocol requests. Converting DELETE, for one, would ask the owner to drop its
        // selection.
        skipped_ = {targets_, saveTargets_, atom("TIMESTAMP"), atom("MULTIPLE"), atom("DELETE")};
        // The server assigns extension event numbers at run time, so handle() adds the XFixes
        // offset to this base.
        xfixesEvent_ = xcb_get_extension_data(x_, &xcb_xfixes_id)->first_event;
        // XFixes expects the client to negotiate a version before its other requests, so this must
        // precede the selection call below.
        own(xcb_xfixes_query_version_reply(x_, xcb_xfixes_query_version(x_, 5, 0), nullptr));
        // Asks for notice of a new owner and also of an owner whose window or connection goes
        // away. The last two are how an exiting application shows up.
        xcb_xfixes_select_selection_input(x_, window_, clipboard_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }

    bool becomeManager() {
        xcb_set_selection_owner(x_, window_, manager_, XCB_CURRENT_TIME);
        // Setting an owner brings no reply, so reading it back is what shows whether the claim
        // took effect.
        const auto owner =
            own(xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, manager_), nullptr));
        return owner && owner->owner == window_;
    }

    // Until standard input ends (the test is done with us) or the X server goes.
    void run() {
        for (;;) {
            // Empties the queue before sleeping. XCB may already have read events into memory, and
            // poll() would not report the socket readable for those.
            while (auto event = own(xcb_poll_for_event(x_))) {
                handle(*event);
            }
            if (xcb_connection_has_error(x_) != 0) {
                return;
            }
            pollfd sources[] = {{xcb_get_file_descriptor(x_), POLLIN, 0}, {0, POLLIN, 0}};
            poll(sources, 2, -1);
            char input[64];
            // Input bytes are discarded; only end of input or a read error stops the loop. A
            // closed pipe may report POLLHUP without POLLIN, so both are tested.
            if ((sources[1].revents & (POLLIN | POLLHUP)) != 0 && ::read(0, input, sizeof input) <= 0) {
                return;
            }
        }
    }

private:
    void handle(const xcb_generic_event_t& event) {
        // The top bit marks events sent by another client with SendEvent; masking it leaves the
        // plain event number.
        const std::uint8_t type = event.response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        } else if (type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            // The owner whose clipboard we copied has gone: we keep it from now on.
            if (notify.selection == clipboard_ && notify.owner == XCB_WINDOW_NONE && !copies_.empty()) {
                xcb_set_selection_owner(x_, window_, clipboard_, XCB_CURRENT_TIME);
                xcb_flush(x_);
                say("owning");
            }
        }
    }

    void answer(const xcb_selection_request_event_t& request) {
        // Older clients may leave the property unset; the selection convention is then to use the
        // target's atom as the property name.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        bool answered = false;
        if (request.selection == manager_ && request.target == saveTargets_) {
            // Copying finishes before the answer at the end goes out, so the requestor still holds
            // its data while it is read. The new set replaces the old one, and the request counts
            // as answered even with 0 copies.
            copies_ = copyClipboard();
            say("saved " + std::to_string(copies_.size()));
            answered = true;
        } else if (request.selection == clipboard_ && request.target == targets_) {
            // TARGETS lists itself first, so two copies give a list of three atoms.
            std::vector<xcb_atom_t> targets{targets_};
            for (const Copy& copy : copies_) {
                targets.push_back(copy.target);
            }
            xcb_change_property(x_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(targets.size()), targets.data());
            answered = true;
        } else if (request.selection == clipboard_) {
            for (const Copy& copy : copies_) {
                if (copy.target == request.target) {
                    xcb_change_property(
                        x_, XCB_PROP_MODE_REPLACE, request.requestor, property, copy.type, copy.format,
                        static_cast<std::uint32_t>(copy.bytes.size() * 8 / copy.format), copy.bytes.data());
                    answered = true;
                }
            }
        }
        // The data must be in the requestor's property before this notice tells it to look. A
        // property of none means the request was refused.
        pelm::answerSelectionRequest(x_, request, answered ? property : xcb_atom_t{XCB_ATOM_NONE});
    }

    // Every target the clipboard's owner offers, each read once.
    std::vector<Copy> copyClipboard() {
        std::vector<Copy> copies;
        const std::optional<Copy> offered = read(targets_);
        if (!offered || offered->format != 32) {
            return copies;
        }
        // XCB packs format 32 items in 4 bytes each, so 12 bytes hold 3 atoms. memcpy avoids
        // relying on the string's alignment.
        std::vector<xcb_atom_t> targets(offered->bytes.size() / 4);
        std::memcpy(targets.data(), offered->bytes.data(), targets.size() * 4);
        for (const xcb_atom_t target : targets) {
            if (std::find(skipped_.begin(), skipped_.end(), target) != skipped_.end()) {
                continue;
            }
            // A target that fails is left out and the rest are still copied, so the saved count
            // can be lower than the number offered.
            if (std::optional<Copy> copy = read(target)) {
                copies.push_back(std::move(*copy));
            }
        }
        return copies;
    }

    // One target of the clipboard; none when the owner refuses or stays silent for 2 s.
    std::optional<Copy> read(xcb_atom_t target) {
        // Clears leftovers from an earlier conversion, so that what is read later belongs to this
        // one.
        xcb_delete_property(x_, window_, property_);
        xcb_convert_selection(x_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(x_);
        for (;;) {
            pollfd socket{xcb_get_file_descriptor(x_), POLLIN, 0};
            auto event = own(xcb_poll_for_event(x_));
            if (!event) {
                // Reached only with an empty queue. A timeout or a poll() error gives up on this
                // target.
                if (poll(&socket, 1, 2000) <= 0) {
                    return std::nullopt;
                }
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                continue;
            }
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
            // An answer to an earlier target that timed out may arrive late; matching the target
            // keeps it from being taken for this one.
            if (notify.requestor != window_ || notify.target != target) {
                continue;
            }
            if (notify.property == XCB_ATOM_NONE) {
                return std::nullopt;
            }
            const auto reply = own(xcb_get_property_reply(
                x_, xcb_get_property(x_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
                nullptr));
            // Format 0 means the property does not exist. An existing but empty property has a
            // real format and is kept as an empty copy.
            if (!reply || reply->format == 0) {
                return std::nullopt;
            }
            return Copy{target, reply->type, reply->format,
                        std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                    static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))};
        }
    }

    // Waits for the server's reply on each call. The 0 makes the server create the atom if no
    // client has used the name yet.
    xcb_atom_t atom(const char* name) {
        const auto reply = own(xcb_intern_atom_reply(
            x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    static void say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        // Output to a pipe is buffered in blocks, so without the flush a waiting test would not
        // see the line in time.
        std::fflush(stdout);
    }

    pelm::XcbConnection connection_;  // closed at exit, as every client should
    // Borrowed from connection_, which must stay declared first: members are initialised in
    // declaration order, and the constructor reads it to set this.
    xcb_connection_t* x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_, manager_, saveTargets_, targets_, property_;
    std::vector<xcb_atom_t> skipped_;
    std::uint8_t xfixesEvent_ = 0;
    std::vector<Copy> copies_;
};

}  // namespace

int main() {
    Manager manager;
    if (!manager.becomeManager()) {
        std::fprintf(stderr, "another clipboard manager runs\n");
        return 1;
    }
    // Printed only after the claim is confirmed, so a test that waits for it can send its save
    // request straight away.
    std::printf("ready\n");
    std::fflush(stdout);
    manager.run();
    return 0;
}
