#include "platform/linux/X11KeyboardTap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/Logging.h"
#include "core/Sleep.h"
#include "platform/linux/X11ApplicationPresses.h"
#include "platform/linux/X11HeldKeys.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyGrabs.h"
#include "platform/linux/X11KeymapTracker.h"
#include "platform/linux/X11PointerMotions.h"
#include "platform/linux/X11TapEventDecoder.h"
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
// How long watchInForce() waits for the tap's thread and the X server to apply a watch.
constexpr auto watchTimeout = 5s;
// Every watch is in force once the tap's thread has ended: it holds no grab any more.
constexpr std::uint64_t allWatches = std::numeric_limits<std::uint64_t>::max();

struct StartOutcome {
    std::optional<KeyboardTapError::Reason> failure;  // none: the tap is live
    std::string detail;
};

}  // namespace

// What the owner's thread needs to hand events to the sink and to tell waiters that a watch is in force;
// touched on that thread only.
struct X11KeyboardTap::Delivery {
    Sink sink;
    bool open = true;
    std::uint64_t watchInForce = 0;  // the number of the last watch the X server has processed
    std::vector<std::pair<std::uint64_t, std::stop_source>> waiting;  // by the watch number awaited

    // Wakes those waiting for watch `number` or an earlier one.
    void inForce(std::uint64_t number) {
        watchInForce = std::max(watchInForce, number);
        std::erase_if(waiting, [number](auto& waiter) {
            if (waiter.first > number) {
                return false;
            }
            waiter.second.request_stop();
            return true;
        });
    }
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

// The tap's thread: it owns both X connections and every part below, and only wires them together.
// The request functions and abortConnection() are the owner's; they touch only what the mutex guards, the
// eventfd and the descriptors.
class X11KeyboardTap::Loop {
public:
    using Post = std::function<void(const KeyEvent&)>;
    // Tells the owner that the watch with this number is in force, after every event posted before.
    using PostInForce = std::function<void(std::uint64_t)>;

    Loop(Clock& clock, SynthesizedTyping& ownTyping, LastPress& lastPress, UserActions* userActions,
         std::shared_ptr<X11GrabRegistry> grabs, std::string displayName, NumberedWatch watch,
         std::shared_ptr<StartState> startState, Post post, PostInForce postInForce)
        : clock_(clock)
        , userActions_(userActions)
        , displayName_(std::move(displayName))
        , startState_(std::move(startState))
        , post_(std::move(post))
        , postInForce_(std::move(postInForce))
        , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , grabs_(std::move(grabs))
        , decoder_(ownTyping)
        , presses_(lastPress, SteadyClock::instance(), userActions) {
        requests_.watch = std::move(watch);
    }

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
        postInForce_(allWatches);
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
    void requestWatch(NumberedWatch watch) {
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

    // Cuts the X connections, so that a call blocked on a server that stopped answering returns.
    void abortConnection() {
        for (const auto* descriptor : {&connectionFd_, &grabberFd_, &motionsFd_}) {
            if (const int fd = descriptor->load(); fd >= 0) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
    }

private:
    struct Requests {
        bool stop = false;
        bool verify = false;
        std::optional<NumberedWatch> watch;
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

    Requests takeRequests() {
        std::lock_guard lock(requestMutex_);
        return std::exchange(requests_, {});
    }

    std::optional<NumberedWatch> takeWatchRequest() {
        std::lock_guard lock(requestMutex_);
        return std::exchange(requests_.watch, std::nullopt);
    }

    xcb_connection_t* connection() const { return x_.connection.get(); }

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
        if (!grabs_.open(displayName_, problem)) {
            return fail(KeyboardTapError::Reason::createFailed, problem);
        }
        grabberFd_ = grabs_.fileDescriptor();
        // Without it every click counts as one into an application: nothing tells where it landed.
        if (motions_.open(displayName_, problem)) {
            motionsFd_ = motions_.fileDescriptor();
        } else {
            qCWarning(lcKeyboardTap) << "pointer motions unseen:" << problem.c_str();
        }
        if (!keymap_.reload(connection())) {
            return fail(KeyboardTapError::Reason::createFailed, "cannot read the X keyboard map");
        }
        if (!selectRawInputEvents(connection(), x_.root)) {
            return fail(KeyboardTapError::Reason::createFailed, "the X server refused raw input events");
        }
        if (!presses_.start(connection(), x_.root, motions_)) {
            return fail(KeyboardTapError::Reason::createFailed, "the X connection broke while starting");
        }
        // The watch start() was given, or the one set while it was starting.
        const auto watch = takeWatchRequest();
        if (watch) {
            applyWatch(watch->watch);
        }
        if (!roundTrip(connection()) || !grabs_.roundTrip()) {
            return fail(KeyboardTapError::Reason::createFailed, "the X connection broke while starting");
        }
        if (watch) {
            postInForce_(watch->number);
        }
        decoder_.start(connection(), x_.xinputOpcode, [this] { wake(); });
        startState_->report({});
        return true;
    }

    bool fail(KeyboardTapError::Reason reason, std::string detail) {
        startState_->report({reason, std::move(detail)});
        return false;
    }

    // Also after a start that failed half-way.
    void tearDown() {
        decoder_.stop();
        grabs_.close();
        motions_.close();
        connectionFd_ = -1;
        grabberFd_ = -1;
        motionsFd_ = -1;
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
                handleEventsSentBefore();
                applyWatch(requests.watch->watch);
                // Once the server is past the grabs and ungrabs, keys go where this watch sends them.
                if (grabs_.roundTrip()) {
                    postInForce_(requests.watch->number);
                }
            }
            if (requests.verify) {
                recoverLostReleases();
            }
            // Our ended typings confirmed first: their keys the server never sent are forgotten once the
            // events read with the answer are handled.
            decoder_.checkTyping(connection());
            handleEvents();
            grabs_.handleEvents();
            if (xcb_connection_has_error(connection()) != 0 || grabs_.isBroken()) {
                connectionLost();
                return;
            }
            xcb_flush(connection());
            grabs_.flush();
            // A flush reads whatever has come in meanwhile into the queue, where poll() would not wake for
            // it.
            if (handleQueuedEvents()) {
                continue;
            }
            // Pointer motions are read at once only while they are not resting.
            const auto now = std::chrono::steady_clock::now();
            const auto motionsRest = motions_.restingUntil(now);
            std::array<pollfd, 4> watched = {{{connectionFd_.load(), POLLIN, 0},
                                              {grabberFd_.load(), POLLIN, 0},
                                              {wakeFd_, POLLIN, 0},
                                              {motionsRest ? -1 : motionsFd_.load(), POLLIN, 0}}};
            const int timeout =
                motionsRest ? static_cast<int>(
                                  std::chrono::ceil<std::chrono::milliseconds>(*motionsRest - now).count())
                            : -1;
            if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
                qCWarning(lcKeyboardTap) << "poll failed:" << errno;
                connectionLost();
                return;
            }
            if ((watched[2].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
            }
            if (watched[3].revents != 0) {
                readPointerMotions();
            }
        }
    }

    void readPointerMotions() {
        motions_.readAll(std::chrono::steady_clock::now());
        if (motions_.isBroken()) {
            qCWarning(lcKeyboardTap)
                << "the pointer motions' X connection broke: every click counts from now on";
            motions_.close();
            motionsFd_ = -1;
        }
    }

    // Handles, under the watch still in force, every event the server sent before now. A key pressed while
    // the hotkeys rested (the press a shortcut recorder took, which ends the rest) reaches our connection
    // only a moment after it reached the recorder's; handled under the next watch, it would start a
    // dictation the user never asked for.
    void handleEventsSentBefore() {
        if (roundTrip(connection())) {
            handleEvents();
        }
    }

    // Handles every event the connection has for us.
    void handleEvents() {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection())}) {
            handleEvent(*event);
        }
    }

    // Handles the events already read from the connection; whether there were any.
    bool handleQueuedEvents() {
        bool handled = false;
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection())}) {
            handleEvent(*event);
            handled = true;
        }
        return handled;
    }

    void handleEvent(const xcb_generic_event_t& event) {
        const auto input = decoder_.decode(event);
        if (const auto* key = std::get_if<RawKeyEvent>(&input)) {
            handleKey(*key);
        } else if (const auto* press = std::get_if<OtherPress>(&input)) {
            // Our modifiers, and the key of our copy, change nothing in the application.
            const X11KeyboardLayout& layout = keymap_.layout();
            presses_.typed(DesktopTime{press->time},
                           layout.isModifierKey(press->keycode) || layout.isCopyKey(press->keycode));
        } else if (const auto* button = std::get_if<PointerPress>(&input)) {
            if (userActions_ != nullptr) {
                userActions_->clicked();
            }
            presses_.buttonPressed(DesktopTime{button->time}, button->button,
                                   [this] { return heldKeys_.modifierFlags(keymap_.layout()); });
        } else if (const auto* grab = std::get_if<KeyboardGrab>(&input)) {
            presses_.keyboardGrab(grab->taken);
        } else if (const auto* taken = std::get_if<ClipboardTaken>(&input)) {
            presses_.clipboardTaken(DesktopTime{taken->time}, taken->owner);
        } else if (std::holds_alternative<KeymapChange>(input) && keymap_.reload(connection())) {
            applyWatch(watch_);
        }
    }

    void handleKey(const RawKeyEvent& raw) {
        const bool isModifier = keymap_.layout().isModifierKey(raw.keycode);
        const bool isObserved = observed_[raw.keycode];
        if (raw.pressed && userActions_ != nullptr && !isGrabbedNow(raw.keycode)) {
            userActions_->keyPressed(!isModifier, clock_.now());
        }
        if (raw.pressed) {
            presses_.keyPressed(
                {DesktopTime{raw.time}, raw.keycode, isModifier, isGrabbedNow(raw.keycode),
                 keymap_.layout().isCopyKey(raw.keycode), keymap_.layout().roleOf(raw.keycode)},
                [this] { return heldKeys_.modifierFlags(keymap_.layout()); });
        } else {
            presses_.keyReleased(raw.keycode);
        }
        const auto trace = [&](const char* fate) {
            qCDebug(lcKeyTrace).noquote() << (raw.pressed ? "press of" : "release of")
                                          << traceName(raw.keycode, isModifier, isObserved) << fate;
        };
        if (!isModifier && !isObserved && !reportedDown_[raw.keycode]) {
            trace("goes no further: no hotkey watches it");
            return;  // a keystroke nobody asked about goes no further
        }
        if (raw.pressed) {
            heldKeys_.press(raw.keycode, raw.sourceDevice);
            if (isObserved) {
                reportedDown_.set(raw.keycode);
                trace("reported to the hotkeys");
                deliver(isModifier ? KeyEventKind::flagsChanged : KeyEventKind::keyDown, raw.keycode);
            } else {
                trace("noted as held, not for the hotkeys");
            }
        } else if (heldKeys_.release(raw.keycode, raw.sourceDevice)) {
            trace(observed_[raw.keycode] || reportedDown_[raw.keycode] ? "reported to the hotkeys"
                                                                       : "noted as up, not for the hotkeys");
            deliverRelease(raw.keycode);
        } else {
            trace("held back: another keyboard still holds the key, or this one never pressed it");
        }
    }

    // How the trace names a key: a modifier by its code, any other only by whether a hotkey watches it,
    // since the keys typed are nobody's business.
    static QString traceName(std::uint8_t x11Keycode, bool isModifier, bool isObserved) {
        if (isModifier) {
            const auto keycode = macKeycodeFromX11(x11Keycode);
            return keycode ? QStringLiteral("modifier %1").arg(*keycode) : QStringLiteral("a modifier");
        }
        return isObserved ? QStringLiteral("a watched key") : QStringLiteral("another key");
    }

    // Whether pressing `x11Keycode` with the modifiers held now makes one of the watch's grabs.
    // Runs on every keystroke: the held modifiers are worked out only for a key that some grab names.
    bool isGrabbedNow(std::uint8_t x11Keycode) const {
        const auto keycode = macKeycodeFromX11(x11Keycode);
        if (!keycode || std::none_of(watch_.grabs.begin(), watch_.grabs.end(),
                                     [&](const KeyGrab& grab) { return grab.keycode == *keycode; })) {
            return false;
        }
        const std::uint64_t flags = heldKeys_.modifierFlags(keymap_.layout());
        return std::any_of(watch_.grabs.begin(), watch_.grabs.end(), [&](const KeyGrab& grab) {
            return grab.keycode == *keycode && (grab.anyModifiers || grab.modifiers == flags);
        });
    }

    void deliver(KeyEventKind kind, std::uint8_t x11Keycode) {
        const auto keycode = macKeycodeFromX11(x11Keycode);
        if (!keycode) {
            return;
        }
        post_(KeyEvent{kind, *keycode, heldKeys_.modifierFlags(keymap_.layout()), clock_.now()});
    }

    // The release of an observed key, or of one whose press was reported under an earlier watch: the sink
    // may have started something with that press.
    void deliverRelease(std::uint8_t x11Keycode) {
        if (!observed_[x11Keycode] && !reportedDown_[x11Keycode]) {
            return;
        }
        reportedDown_.reset(x11Keycode);
        deliver(keymap_.layout().isModifierKey(x11Keycode) ? KeyEventKind::flagsChanged : KeyEventKind::keyUp,
                x11Keycode);
    }

    void deliverReleases(const std::vector<std::uint8_t>& released) {
        for (const auto x11Keycode : released) {
            qCDebug(lcKeyTrace).noquote()
                << "release of"
                << traceName(x11Keycode, keymap_.layout().isModifierKey(x11Keycode), observed_[x11Keycode])
                << "never seen, found by the key state: reported when its press was";
            deliverRelease(x11Keycode);
        }
    }

    void recoverLostReleases() {
        const auto handleEarlier = [this](const xcb_generic_event_t& event) {
            handleEvent(event);
        };
        const auto recovery = heldKeys_.recover(connection(), handleEarlier);
        deliverReleases(recovery.released);
        for (const auto& event : recovery.laterEvents) {
            handleEvent(*event);
        }
    }

    void connectionLost() {
        qCCritical(lcKeyboardTap) << "the keyboard tap lost its X connection; hotkeys stop working";
        // Whatever was held is over as far as anyone can tell: push-to-talk and the wand must not run on.
        deliverReleases(heldKeys_.releaseAll());
        grabs_.forget();
    }

    void applyWatch(KeyboardWatch watch) {
        grabs_.hold(keymap_.grabsFor(watch));
        observed_ = X11KeymapTracker::observedKeys(watch);
        watch_ = std::move(watch);
    }

    // Set up by the owner, read on the thread.
    Clock& clock_;
    UserActions* userActions_;  // the user's actions recorded and counted, where the owner asked for them
    const std::string displayName_;
    const std::shared_ptr<StartState> startState_;
    const Post post_;
    const PostInForce postInForce_;
    const int wakeFd_;
    std::atomic<int> connectionFd_{-1};
    std::atomic<int> grabberFd_{-1};
    std::atomic<int> motionsFd_{-1};

    // Shared with the owner's thread, under the mutex.
    std::mutex requestMutex_;
    std::condition_variable finishedChanged_;
    Requests requests_;
    bool finished_ = false;

    // The thread's own.
    KeyboardConnection x_;  // observes
    X11KeyGrabs grabs_;     // swallows, on a connection of its own
    X11TapEventDecoder decoder_;
    X11PointerMotions motions_;      // read when a click asks, and at most once a second otherwise
    X11ApplicationPresses presses_;  // what may have changed an application's selection, into LastPress
    X11KeymapTracker keymap_;
    X11HeldKeys heldKeys_;
    KeyboardWatch watch_;
    std::bitset<256> observed_;
    std::bitset<256> reportedDown_;  // keys whose press was delivered and whose release was not yet
};

X11KeyboardTap::X11KeyboardTap(Clock& clock, SynthesizedTyping& ownTyping, LastPress& lastPress,
                               std::shared_ptr<X11GrabRegistry> grabs, std::string displayName,
                               UserActions* userActions)
    : clock_(clock)
    , ownTyping_(ownTyping)
    , lastPress_(lastPress)
    , userActions_(userActions)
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
    auto postInForce = [owner = ThreadHandle::current(), delivery = delivery_](std::uint64_t number) {
        owner.post([delivery, number] {
            if (delivery->open) {
                delivery->inForce(number);
            }
        });
    };
    watchesSet_ = 1;
    loop_ = std::make_unique<Loop>(clock_, ownTyping_, lastPress_, userActions_, grabs_, displayName_,
                                   NumberedWatch{std::move(watch), watchesSet_}, state, std::move(post),
                                   std::move(postInForce));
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
        loop_->requestWatch(NumberedWatch{std::move(watch), ++watchesSet_});
    }
}

QCoro::Task<> X11KeyboardTap::watchInForce() {
    const std::shared_ptr<Delivery> delivery = delivery_;
    const std::uint64_t wanted = watchesSet_;
    if (!loop_ || !delivery->open || delivery->watchInForce >= wanted) {
        co_return;
    }
    std::stop_source applied;
    delivery->waiting.emplace_back(wanted, applied);
    // Only `delivery` is touched after the wait: the tap may have been stopped or destroyed meanwhile.
    if (co_await sleepFor(clock_, watchTimeout, applied.get_token())) {
        qCWarning(lcKeyboardTap) << "the X server did not apply the keyboard watch in time";
        std::erase_if(delivery->waiting, [&applied](const auto& waiter) { return waiter.second == applied; });
    }
}

void X11KeyboardTap::verifyHeldKeys() {
    if (loop_) {
        loop_->requestVerify();
    }
}

void X11KeyboardTap::stop() {
    delivery_->open = false;
    // Nothing is grabbed from here on.
    delivery_->inForce(allWatches);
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
