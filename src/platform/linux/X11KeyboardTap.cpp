#include "platform/linux/X11KeyboardTap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include "core/Logging.h"
#include "core/Sleep.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardLayout.h"
#include "platform/linux/XInput2.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcKeyboardTap, PELM_SUBSYSTEM_LIBRARY, "KeyboardTap")

namespace {

using namespace std::chrono_literals;

// How long start() waits for the tap's thread to reach the X server and set everything up.
constexpr auto startTimeout = 5s;
// How long stop() lets the thread finish on its own before it cuts the connection under it.
constexpr auto stopGrace = 2s;

constexpr std::uint8_t badAccess = 10;  // the X error of a grab another client holds

struct StartOutcome {
    std::optional<KeyboardTapError::Reason> failure;  // none: the tap is live
    std::string detail;
};

}  // namespace

// What the owner's thread needs to hand events to the sink; touched on that thread only.
struct X11KeyboardTap::Delivery {
    Sink sink;
    bool open = true;
};

// The start's outcome, set once by whichever comes first: the tap's thread, stop(), or the time-out.
struct X11KeyboardTap::StartState {
    std::mutex mutex;
    std::optional<StartOutcome> outcome;
    std::stop_source reported;  // requested once the outcome is set

    void report(StartOutcome result) {
        {
            std::lock_guard lock(mutex);
            if (outcome) {
                return;
            }
            outcome = std::move(result);
        }
        reported.request_stop();
    }

    std::optional<StartOutcome> take() {
        std::lock_guard lock(mutex);
        return outcome;
    }
};

// The tap's thread: everything in here but the request functions runs on it.
class X11KeyboardTap::Loop {
public:
    using Post = std::function<void(const KeyEvent&)>;

    Loop(Clock& clock, SynthesizedTyping& ownTyping, std::shared_ptr<X11GrabRegistry> grabs,
         std::string displayName, KeyboardWatch watch, std::shared_ptr<StartState> startState, Post post)
        : clock_(clock)
        , ownTyping_(ownTyping)
        , grabs_(std::move(grabs))
        , displayName_(std::move(displayName))
        , initialWatch_(std::move(watch))
        , startState_(std::move(startState))
        , post_(std::move(post))
        , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~Loop() {
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "pelm-eventtap");
        if (setUp()) {
            loop();
        }
        tearDown();
        {
            std::lock_guard lock(requestMutex_);
            finished_ = true;
        }
        finishedChanged_.notify_all();
    }

    // --- requests from the owner's thread ---

    void requestStop() {
        updateRequests([](Requests& requests) { requests.stop = true; });
    }
    void requestWatch(KeyboardWatch watch) {
        updateRequests([&watch](Requests& requests) { requests.watch = std::move(watch); });
    }
    void requestVerify() {
        updateRequests([](Requests& requests) { requests.verify = true; });
    }

    // Waits until run() has returned; false when `limit` passed first.
    bool waitUntilFinished(std::chrono::milliseconds limit) {
        std::unique_lock lock(requestMutex_);
        return finishedChanged_.wait_for(lock, limit, [this] { return finished_; });
    }

    // Cuts the X connection, so that a call blocked on a server that stopped answering returns.
    void abortConnection() {
        for (const auto* descriptor : {&connectionFd_, &grabberFd_}) {
            if (const int fd = descriptor->load(); fd >= 0) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
    }

private:
    struct Requests {
        bool stop = false;
        bool verify = false;
        std::optional<KeyboardWatch> watch;
    };

    template <typename Change>
    void updateRequests(Change&& change) {
        {
            std::lock_guard lock(requestMutex_);
            change(requests_);
        }
        wake();
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }

    xcb_connection_t* connection() const { return x_.connection.get(); }
    xcb_connection_t* grabber() const { return grabber_.connection.get(); }

    // --- start and end ---

    bool setUp() {
        if (wakeFd_ < 0) {
            return fail(KeyboardTapError::Reason::createFailed, "cannot create the tap's wake-up descriptor");
        }
        std::string problem;
        x_ = openKeyboardConnection(displayName_, problem);
        if (!x_.connection) {
            return fail(KeyboardTapError::Reason::notPermitted, problem);
        }
        connectionFd_ = xcb_get_file_descriptor(connection());
        // The server withholds raw events from a client while one of its own grabs is active, so the grabs
        // are taken on a connection of their own: the releases of grabbed keys still reach us.
        grabber_ = openDisplay(displayName_, problem);
        if (!grabber_.connection) {
            return fail(KeyboardTapError::Reason::createFailed, problem);
        }
        grabberFd_ = xcb_get_file_descriptor(grabber());
        xtestKeyboards_ = findXTestKeyboards(connection());
        auto layout = readKeyboardLayout(connection());
        if (!layout) {
            return fail(KeyboardTapError::Reason::createFailed, "cannot read the X keyboard map");
        }
        layout_ = std::move(*layout);
        if (!selectRawKeyEvents(connection(), x_.root)) {
            return fail(KeyboardTapError::Reason::createFailed, "the X server refused raw key events");
        }
        applyWatch(std::move(initialWatch_));
        if (!roundTrip(connection())) {
            return fail(KeyboardTapError::Reason::createFailed, "the X connection broke while starting");
        }
        // Listening first: a typing that ends after the count is read still wakes us.
        ownTyping_.setListener([this] { wake(); });
        listening_ = true;
        confirmedTypings_ = ownTyping_.state().endedScopes;
        startState_->report({});
        return true;
    }

    bool fail(KeyboardTapError::Reason reason, std::string detail) {
        startState_->report({reason, std::move(detail)});
        return false;
    }

    // Also after a start that failed half-way.
    void tearDown() {
        if (listening_) {
            ownTyping_.setListener({});
        }
        if (grabber_.connection) {
            releaseGrabs({});
            if (xcb_connection_has_error(grabber()) == 0) {
                roundTrip(grabber());
            }
        }
        connectionFd_ = -1;
        grabberFd_ = -1;
        grabber_.connection.reset();
        x_.connection.reset();
    }

    // --- the loop ---

    void loop() {
        for (;;) {
            const Requests requests = takeRequests();
            if (requests.stop) {
                return;
            }
            if (requests.watch) {
                applyWatch(*requests.watch);
            }
            if (requests.verify) {
                verify();
            }
            beginTypingCheck();
            handleEvents(xcb_poll_for_event);
            endTypingCheckWhenAnswered();
            discardGrabberEvents();
            if (xcb_connection_has_error(connection()) != 0 || xcb_connection_has_error(grabber()) != 0) {
                connectionLost();
                return;
            }
            xcb_flush(connection());
            xcb_flush(grabber());
            std::array<pollfd, 3> watched = {
                {{connectionFd_.load(), POLLIN, 0}, {grabberFd_.load(), POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
            if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
                qCWarning(lcKeyboardTap) << "poll failed:" << errno;
                connectionLost();
                return;
            }
            if ((watched[2].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
            }
        }
    }

    Requests takeRequests() {
        std::lock_guard lock(requestMutex_);
        return std::exchange(requests_, {});
    }

    // Handles every event `next` gives: xcb_poll_for_event (reading the connection) or
    // xcb_poll_for_queued_event (only what has arrived already).
    void handleEvents(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
        while (XcbReply<xcb_generic_event_t> event{next(connection())}) {
            handleEvent(*event);
        }
    }

    // The grabbing connection receives the grabbed keys' core events (and the errors of its unchecked
    // ungrabs); the raw events on the other connection already told us about them.
    void discardGrabberEvents() {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(grabber())}) {
        }
    }

    void handleEvent(const xcb_generic_event_t& event) {
        if (const auto raw = parseRawKeyEvent(&event, x_.xinputOpcode)) {
            handleRawKey(*raw);
            return;
        }
        switch (event.response_type & 0x7f) {
            case XCB_MAPPING_NOTIFY: {
                const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
                if (mapping.request != XCB_MAPPING_POINTER) {
                    reloadLayout();
                }
                break;
            }
            case 0:  // an error of a request that nobody checks; keys are never part of the log
                qCDebug(lcKeyboardTap)
                    << "X error" << reinterpret_cast<const xcb_generic_error_t&>(event).error_code;
                break;
            default:
                break;
        }
    }

    // --- keys ---

    void handleRawKey(const RawKeyEvent& raw) {
        if (isOwnTyping(raw.sourceDevice)) {
            return;
        }
        const bool isModifier = layout_.isModifierKey(raw.keycode);
        const bool isObserved = observed_[raw.keycode];
        if (!isModifier && !isObserved) {
            return;  // a keystroke nobody asked about goes no further
        }
        auto& holders = holders_[raw.keycode];
        const auto holder = std::find(holders.begin(), holders.end(), raw.sourceDevice);
        if (raw.pressed) {
            if (holder == holders.end()) {
                holders.push_back(raw.sourceDevice);
            }
            if (isObserved) {
                deliver(isModifier ? KeyEventKind::flagsChanged : KeyEventKind::keyDown, raw.keycode);
            }
            return;
        }
        if (holder == holders.end()) {
            return;  // a release we never saw pressed (some tools send them twice)
        }
        holders.erase(holder);
        if (holders.empty() && isObserved) {
            deliver(isModifier ? KeyEventKind::flagsChanged : KeyEventKind::keyUp, raw.keycode);
        }
    }

    std::uint64_t heldModifierFlags() const {
        std::uint64_t flags = 0;
        for (std::size_t keycode = 0; keycode < holders_.size(); ++keycode) {
            if (!holders_[keycode].empty()) {
                flags |= layout_.familyOf(static_cast<std::uint8_t>(keycode));
            }
        }
        return flags;
    }

    void deliver(KeyEventKind kind, std::uint8_t x11Keycode) {
        const auto keycode = macKeycodeFromX11(x11Keycode);
        if (!keycode) {
            return;
        }
        post_(KeyEvent{kind, *keycode, heldModifierFlags(), clock_.now()});
    }

    // Keys the tap believes held but the server says are up lost their release on the way: a focus or
    // grab change, a switch of virtual terminal. Deliver it now.
    void verify() {
        const auto cookie = xcb_query_keymap(connection());
        XcbReply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection(), cookie, nullptr));
        if (!keymap) {
            return;
        }
        // Events that came before the answer describe the time before it.
        handleEvents(xcb_poll_for_queued_event);
        for (std::size_t keycode = 0; keycode < holders_.size(); ++keycode) {
            const bool down = (keymap->keys[keycode / 8] & (1u << (keycode % 8))) != 0;
            if (down || holders_[keycode].empty()) {
                continue;
            }
            holders_[keycode].clear();
            const auto x11Keycode = static_cast<std::uint8_t>(keycode);
            if (observed_[keycode]) {
                deliver(layout_.isModifierKey(x11Keycode) ? KeyEventKind::flagsChanged : KeyEventKind::keyUp,
                        x11Keycode);
            }
        }
    }

    void connectionLost() {
        qCCritical(lcKeyboardTap) << "the keyboard tap lost its X connection; hotkeys stop working";
        // Whatever was held is over as far as anyone can tell: push-to-talk and the wand must not run on.
        for (std::size_t keycode = 0; keycode < holders_.size(); ++keycode) {
            if (holders_[keycode].empty()) {
                continue;
            }
            holders_[keycode].clear();
            const auto x11Keycode = static_cast<std::uint8_t>(keycode);
            if (observed_[keycode]) {
                deliver(layout_.isModifierKey(x11Keycode) ? KeyEventKind::flagsChanged : KeyEventKind::keyUp,
                        x11Keycode);
            }
        }
        grabs_->exclusively([this](X11GrabRegistry::Holders& holders) {
            for (const auto& grab : grabbed_) {
                holders.erase(grab);
            }
        });
        grabbed_.clear();
    }

    // --- our own injector ---

    bool isOwnTyping(std::uint16_t sourceDevice) const {
        if (std::find(xtestKeyboards_.begin(), xtestKeyboards_.end(), sourceDevice) ==
            xtestKeyboards_.end()) {
            return false;
        }
        const auto typing = ownTyping_.state();
        return typing.openScopes > 0 || typing.endedScopes != confirmedTypings_;
    }

    // After the injector's last typing ended, a round trip of our own tells when its events are all in.
    void beginTypingCheck() {
        const auto typing = ownTyping_.state();
        if (typingCheck_ || typing.openScopes > 0 || typing.endedScopes == confirmedTypings_) {
            return;
        }
        typingCheck_ = TypingCheck{xcb_get_input_focus(connection()).sequence, typing.endedScopes};
    }

    // Called once the events that have arrived are handled: those before the answer were the injector's.
    void endTypingCheckWhenAnswered() {
        if (!typingCheck_) {
            return;
        }
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection(), typingCheck_->sequence, &reply, &error) == 0) {
            return;
        }
        std::free(reply);
        std::free(error);
        confirmedTypings_ = typingCheck_->endedScopes;
        typingCheck_.reset();
    }

    // --- grabs ---

    void reloadLayout() {
        if (auto layout = readKeyboardLayout(connection())) {
            layout_ = std::move(*layout);
            applyWatch(watch_);
        }
    }

    void applyWatch(KeyboardWatch watch) {
        std::vector<X11Grab> wanted;
        for (const auto& grab : watch.grabs) {
            const auto grabs = layout_.grabsFor(grab);
            wanted.insert(wanted.end(), grabs.begin(), grabs.end());
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        releaseGrabs(wanted);
        takeGrabs(wanted);

        observed_.reset();
        for (const auto keycode : watch.observedKeys) {
            if (const auto x11Keycode = x11KeycodeFromMac(keycode)) {
                observed_.set(*x11Keycode);
            }
        }
        watch_ = std::move(watch);
    }

    // Releases every grab we hold that is not in `kept`; forgets the refused ones that are not either.
    void releaseGrabs(const std::vector<X11Grab>& kept) {
        grabs_->exclusively([&](X11GrabRegistry::Holders& holders) {
            for (auto it = holders.begin(); it != holders.end();) {
                const bool isOurs = std::binary_search(grabbed_.begin(), grabbed_.end(), it->first);
                const bool isKept = std::binary_search(kept.begin(), kept.end(), it->first);
                if (isKept || (!isOurs && it->second == X11GrabRegistry::Holder::us)) {
                    ++it;
                    continue;
                }
                if (isOurs) {
                    xcb_ungrab_key(grabber(), it->first.keycode, grabber_.root, it->first.modifiers);
                }
                it = holders.erase(it);
            }
        });
        std::erase_if(grabbed_, [&kept](const X11Grab& grab) {
            return !std::binary_search(kept.begin(), kept.end(), grab);
        });
    }

    // Takes each grab of `wanted` we do not hold yet; a grab another client holds is recorded as theirs.
    void takeGrabs(const std::vector<X11Grab>& wanted) {
        std::vector<X11Grab> missing;
        std::set_difference(wanted.begin(), wanted.end(), grabbed_.begin(), grabbed_.end(),
                            std::back_inserter(missing));
        if (missing.empty()) {
            return;
        }
        bool refused = false;
        grabs_->exclusively([&](X11GrabRegistry::Holders& holders) {
            std::vector<xcb_void_cookie_t> cookies;
            for (const auto& grab : missing) {
                cookies.push_back(xcb_grab_key_checked(grabber(), 0, grabber_.root, grab.modifiers,
                                                       grab.keycode, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
            }
            for (std::size_t i = 0; i < missing.size(); ++i) {
                XcbReply<xcb_generic_error_t> error(xcb_request_check(grabber(), cookies[i]));
                if (!error) {
                    holders[missing[i]] = X11GrabRegistry::Holder::us;
                    grabbed_.push_back(missing[i]);
                } else if (error->error_code == badAccess) {
                    holders[missing[i]] = X11GrabRegistry::Holder::anotherClient;
                    refused = true;
                } else {
                    qCWarning(lcKeyboardTap)
                        << "the X server refused a hotkey grab with error" << error->error_code;
                }
            }
        });
        std::sort(grabbed_.begin(), grabbed_.end());
        if (refused) {
            qCWarning(lcKeyboardTap) << "another program holds a hotkey as its own shortcut: it reaches that "
                                        "program as well";
        }
    }

    // Set up by the owner, read on the thread.
    Clock& clock_;
    SynthesizedTyping& ownTyping_;
    std::shared_ptr<X11GrabRegistry> grabs_;
    const std::string displayName_;
    KeyboardWatch initialWatch_;
    const std::shared_ptr<StartState> startState_;
    const Post post_;
    const int wakeFd_;
    std::atomic<int> connectionFd_{-1};
    std::atomic<int> grabberFd_{-1};

    // Shared with the owner's thread, under the mutex.
    std::mutex requestMutex_;
    std::condition_variable finishedChanged_;
    Requests requests_;
    bool finished_ = false;

    // The thread's own.
    struct TypingCheck {
        unsigned int sequence;
        std::uint64_t endedScopes;
    };
    KeyboardConnection x_;       // observes
    DisplayConnection grabber_;  // holds the grabs
    X11KeyboardLayout layout_;
    std::vector<std::uint16_t> xtestKeyboards_;
    KeyboardWatch watch_;
    std::bitset<256> observed_;
    std::vector<X11Grab> grabbed_;                         // sorted
    std::array<std::vector<std::uint16_t>, 256> holders_;  // the devices holding each key down
    bool listening_ = false;
    std::uint64_t confirmedTypings_ = 0;
    std::optional<TypingCheck> typingCheck_;
};

X11KeyboardTap::X11KeyboardTap(Clock& clock, SynthesizedTyping& ownTyping,
                               std::shared_ptr<X11GrabRegistry> grabs, std::string displayName)
    : clock_(clock)
    , ownTyping_(ownTyping)
    , grabs_(std::move(grabs))
    , displayName_(std::move(displayName))
    , delivery_(std::make_shared<Delivery>()) {}

X11KeyboardTap::~X11KeyboardTap() {
    stop();
}

QCoro::Task<> X11KeyboardTap::start(KeyboardWatch watch, Sink sink) {
    if (startState_) {
        throw KeyboardTapError(KeyboardTapError::Reason::createFailed, "the keyboard tap was started before");
    }
    delivery_->sink = std::move(sink);
    auto state = std::make_shared<StartState>();
    startState_ = state;
    auto post = [owner = ThreadHandle::current(), delivery = delivery_](const KeyEvent& event) {
        owner.post([delivery, event] {
            if (delivery->open) {
                delivery->sink(event);
            }
        });
    };
    loop_ = std::make_unique<Loop>(clock_, ownTyping_, grabs_, displayName_, std::move(watch), state,
                                   std::move(post));
    try {
        thread_ = std::thread([loop = loop_.get()] { loop->run(); });
    } catch (const std::system_error& error) {
        loop_.reset();
        throw KeyboardTapError(KeyboardTapError::Reason::createFailed,
                               std::string("cannot start the tap's thread: ") + error.what());
    }

    // Only `state` is touched after the wait: the tap may have been stopped or destroyed meanwhile.
    const std::stop_token reported = state->reported.get_token();
    const bool timedOut = co_await sleepFor(clock_, startTimeout, reported);
    if (timedOut) {
        state->report({KeyboardTapError::Reason::createFailed, "the X server did not answer in time"});
    }
    const auto outcome = state->take();
    if (outcome->failure) {
        throw KeyboardTapError(*outcome->failure, outcome->detail);
    }
}

void X11KeyboardTap::setWatch(KeyboardWatch watch) {
    if (loop_) {
        loop_->requestWatch(std::move(watch));
    }
}

void X11KeyboardTap::verifyHeldKeys() {
    if (loop_) {
        loop_->requestVerify();
    }
}

void X11KeyboardTap::stop() {
    delivery_->open = false;
    if (startState_) {
        startState_->report({KeyboardTapError::Reason::createFailed, "the keyboard tap was stopped"});
    }
    if (!thread_.joinable()) {
        return;
    }
    loop_->requestStop();
    if (!loop_->waitUntilFinished(stopGrace)) {
        qCWarning(lcKeyboardTap) << "the X server does not answer; closing the keyboard tap's connection";
        loop_->abortConnection();
    }
    thread_.join();
    loop_.reset();
}

}  // namespace pelm
