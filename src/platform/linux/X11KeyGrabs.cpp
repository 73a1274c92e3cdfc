#include "platform/linux/X11KeyGrabs.h"

#include <algorithm>
#include <iterator>

#include "core/Logging.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcKeyGrabs, PELM_SUBSYSTEM_LIBRARY, "KeyboardTap")

namespace {

constexpr std::uint8_t badAccess = 10;  // the X error of a grab another client holds

}  // namespace

X11KeyGrabs::X11KeyGrabs(std::shared_ptr<X11GrabRegistry> registry) : registry_(std::move(registry)) {}

bool X11KeyGrabs::open(const std::string& displayName, std::string& problem) {
    x_ = openDisplay(displayName, problem);
    return x_.connection != nullptr;
}

int X11KeyGrabs::fileDescriptor() const {
    return x_.connection ? xcb_get_file_descriptor(connection()) : -1;
}

bool X11KeyGrabs::isBroken() const {
    return !x_.connection || xcb_connection_has_error(connection()) != 0;
}

void X11KeyGrabs::flush() {
    xcb_flush(connection());
    // Sending reads whatever the server has sent meanwhile into the queue, where poll() does not wake for
    // it: a grabbed key left there unanswered would hold the whole keyboard frozen.
    answerKeyEvents(xcb_poll_for_queued_event);
}

bool X11KeyGrabs::roundTrip() {
    return !isBroken() && pelm::roundTrip(connection());
}

void X11KeyGrabs::hold(const std::vector<X11Grab>& wanted) {
    release(wanted);
    take(wanted);
}

void X11KeyGrabs::handleEvents() {
    answerKeyEvents(xcb_poll_for_event);
}

void X11KeyGrabs::answerKeyEvents(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
    while (XcbReply<xcb_generic_event_t> event{next(connection())}) {
        // The raw events on the observing connection already told the tap about these keys; here we only
        // decide where they go.
        switch (event->response_type & 0x7f) {
            case XCB_KEY_PRESS: {
                const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(*event);
                answer(grabbedKeys_.pressed(key.detail, held_));
                break;
            }
            case XCB_KEY_RELEASE: {
                const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(*event);
                answer(grabbedKeys_.released(key.detail));
                break;
            }
            default:  // errors of unchecked ungrabs, mapping changes (the observing connection follows them)
                break;
        }
    }
}

void X11KeyGrabs::answer(X11GrabbedKeys::Answer answer) {
    if (answer == X11GrabbedKeys::Answer::keepAndEnd) {
        // Ends the grab and with it the freeze: the keys queued meanwhile go to the focused window.
        xcb_ungrab_keyboard(connection(), XCB_CURRENT_TIME);
    } else {
        xcb_allow_events(connection(), XCB_ALLOW_SYNC_KEYBOARD, XCB_CURRENT_TIME);
    }
    // A frozen keyboard waits for this answer: send it now.
    xcb_flush(connection());
}

void X11KeyGrabs::close() {
    if (!x_.connection) {
        return;
    }
    release({});
    roundTrip();
    grabbedKeys_.reset();
    x_.connection.reset();
}

void X11KeyGrabs::forget() {
    registry_->exclusively([this](X11GrabRegistry::Holders& holders) {
        for (const auto& grab : held_) {
            holders.erase(grab);
        }
    });
    held_.clear();
    grabbedKeys_.reset();
}

// Releases every grab we hold that is not in `kept`; forgets the refused ones that are not either.
void X11KeyGrabs::release(const std::vector<X11Grab>& kept) {
    registry_->exclusively([&](X11GrabRegistry::Holders& holders) {
        for (auto it = holders.begin(); it != holders.end();) {
            const bool isOurs = std::binary_search(held_.begin(), held_.end(), it->first);
            const bool isKept = std::binary_search(kept.begin(), kept.end(), it->first);
            if (isKept || (!isOurs && it->second == X11GrabRegistry::Holder::us)) {
                ++it;
                continue;
            }
            if (isOurs) {
                xcb_ungrab_key(connection(), it->first.keycode, x_.root, it->first.modifiers);
            }
            it = holders.erase(it);
        }
    });
    std::erase_if(
        held_, [&kept](const X11Grab& grab) { return !std::binary_search(kept.begin(), kept.end(), grab); });
}

// Takes each grab of `wanted` we do not hold yet. A push-to-talk key (grabbed with any modifiers) is
// grabbed synchronously, so that no key comes to us between its press and the end of its grab
// (X11GrabbedKeys).
void X11KeyGrabs::take(const std::vector<X11Grab>& wanted) {
    std::vector<X11Grab> missing;
    std::set_difference(wanted.begin(), wanted.end(), held_.begin(), held_.end(),
                        std::back_inserter(missing));
    if (missing.empty()) {
        return;
    }
    bool refused = false;
    registry_->exclusively([&](X11GrabRegistry::Holders& holders) {
        std::vector<xcb_void_cookie_t> cookies;
        for (const auto& grab : missing) {
            const auto keyboardMode =
                grab.modifiers == X11KeyboardLayout::anyModifier ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
            cookies.push_back(xcb_grab_key_checked(connection(), 0, x_.root, grab.modifiers, grab.keycode,
                                                   XCB_GRAB_MODE_ASYNC, keyboardMode));
        }
        for (std::size_t i = 0; i < missing.size(); ++i) {
            XcbReply<xcb_generic_error_t> error(xcb_request_check(connection(), cookies[i]));
            if (!error) {
                holders[missing[i]] = X11GrabRegistry::Holder::us;
                held_.push_back(missing[i]);
            } else if (error->error_code == badAccess) {
                holders[missing[i]] = X11GrabRegistry::Holder::anotherClient;
                refused = true;
            } else {
                qCWarning(lcKeyGrabs) << "the X server refused a hotkey grab with error" << error->error_code;
            }
        }
    });
    std::sort(held_.begin(), held_.end());
    if (refused) {
        qCWarning(lcKeyGrabs) << "another program holds a hotkey as its own shortcut: it reaches that "
                                 "program as well";
    }
}

}  // namespace pelm
