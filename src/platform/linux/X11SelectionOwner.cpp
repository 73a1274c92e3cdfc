#include "platform/linux/X11SelectionOwner.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <QObject>
#include <QThread>

#include "core/AsyncStream.h"
#include "core/Logging.h"
#include "core/ThreadHandle.h"
#include "platform/PasteGuard.h"
#include "platform/linux/X11ClipboardRequestors.h"
#include "platform/linux/X11SelectionConnection.h"
#include "platform/linux/XcbConnection.h"

// Each request answered, at debug level: who asked for what (no data).
PELM_LOGGING_CATEGORY(lcClipboardRequests, PELM_SUBSYSTEM_LIBRARY, "ClipboardRequests")

namespace pelm {

namespace {

const char* describe(X11ClipboardRequestors::Party party) {
    switch (party) {
        case X11ClipboardRequestors::Party::target:
            return "the paste's target";
        case X11ClipboardRequestors::Party::unknown:
            return "a client that cannot be told";
        case X11ClipboardRequestors::Party::other:
            break;
    }
    return "another client";
}

// Data up to this size goes in one property; larger data in pieces of this size. Below the X server's
// smallest request limit (256 KiB), so that no request is ever refused for its size.
constexpr qsizetype pieceBytes = 128 * 1024;
// How often the server's clock is read while waiting for its next millisecond, and how long at most.
constexpr std::chrono::microseconds clockTickPoll{100};
constexpr int clockTickPolls = 50;
// How often the keyboard tap's progress is read while a request waits for it.
constexpr std::chrono::microseconds tapPoll{500};

// Whether server time `time` is later than `reference` (the server's clock wraps around).
bool laterThan(xcb_timestamp_t time, xcb_timestamp_t reference) {
    return static_cast<std::int32_t>(time - reference) > 0;
}

}  // namespace

// The owner's side on its thread: the connection, what we serve, and the requestors we wait on.
class X11SelectionOwner::Server {
public:
    Server(Clock& clock, const UserActions* userActions);

    bool own(std::vector<Format> formats, Target target);
    bool ownKeepingTarget(std::vector<Format> formats);
    PasteKey keyGoesOut();
    bool givenByNow();
    void judge(Verdict verdict);
    // The user acted somewhere: the paste ends when that was after its key.
    void userActed();
    void endTarget();
    void clear();
    bool owns() const;
    std::vector<Format> formats() const;
    // Asks the clipboard manager to copy what we own; `done` hears whether it did (not when it never
    // answers).
    void handOver(std::function<void(HandOver)> done);

    X11SelectionConnection connection;

private:
    // A large answer going out in pieces.
    struct Delivery {
        xcb_window_t requestor = XCB_WINDOW_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        Clock::TimePoint lastActivity;
        xcb_atom_t type = XCB_ATOM_NONE;
        QByteArray pieces;  // what is still to be sent
    };
    // What one request is answered from.
    struct Offered {
        std::vector<Format> formats;
        bool gaveData = false;  // one of `formats` was written for the requestor
    };

    void handle(const xcb_generic_event_t& event);
    void answer(const xcb_selection_request_event_t& request);
    // Whether `request` came after the paste key went out and names no time from before it but our
    // ownership's.
    bool answersTheKey(const xcb_selection_request_event_t& request) const;
    // Whether the user acted since the paste key, in a window that ends the paste; for `request` (none: as
    // of now), after waiting (at most tapLagLimit) for the tap to handle what the server stamped before it.
    bool userActedSinceKey(const xcb_selection_request_event_t* request);
    // Returns once the server's clock has passed `time` (at most a few milliseconds).
    void waitForTheClockToPass(xcb_timestamp_t time);
    // Once judged and the user acted: the target gets what everyone gets, and the clipboard is taken anew
    // unless a terminal took the paste.
    void endPasteIfOver();
    // Writes `target` of what we offer into `property` of the requestor; false when we do not offer it.
    bool convert(const xcb_selection_request_event_t& request, xcb_atom_t target, xcb_atom_t property,
                 Offered& offered);
    // The ICCCM's MULTIPLE: the requestor's property lists (target, property) pairs, each converted as
    // if asked alone; the pairs we could not convert get None as their property.
    bool convertEach(const xcb_selection_request_event_t& request, Offered& offered);
    void putData(const xcb_selection_request_event_t& request, xcb_atom_t property, const Format& format);
    void requestorDeleted(const xcb_property_notify_event_t& deleted);
    void watch(xcb_window_t requestor, bool on);
    void forget(std::vector<Delivery>::iterator delivery);
    // Forgets requestors that stopped asking for pieces: they gave up, or stand still for longer than
    // anyone waits on them.
    void dropAbandoned();

    Clock& clock_;
    const UserActions* userActions_;
    xcb_atom_t clipboard_;
    xcb_atom_t targets_;
    xcb_atom_t timestamp_;
    xcb_atom_t incr_;
    xcb_atom_t manager_;
    xcb_atom_t saveTargets_;
    xcb_atom_t saveProperty_;
    xcb_atom_t multiple_;
    xcb_atom_t atomPair_;
    mutable std::mutex mutex_;  // guards owning_ and formats_, which the main thread reads
    bool owning_ = false;
    std::vector<Format> formats_;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    Target target_;
    X11ClipboardRequestors requestors_;
    // The paste: when we took the clipboard for it, its key and what the user did since (none before the
    // key went out), its verdict, and whether the target was given the text.
    xcb_timestamp_t pasteOwnedAt_ = XCB_CURRENT_TIME;
    std::optional<PasteKey> key_;
    std::optional<PasteGuard> guard_;
    std::optional<Verdict> verdict_;
    bool given_ = false;
    std::vector<Delivery> deliveries_;
    std::function<void(HandOver)> handOverDone_;
    QObject context_;  // on the owner thread: what work for its event loop is queued to
};

X11SelectionOwner::Server::Server(Clock& clock, const UserActions* userActions)
    : clock_(clock)
    , userActions_(userActions)
    , clipboard_(connection.atom(QStringLiteral("CLIPBOARD")))
    , targets_(connection.atom(QStringLiteral("TARGETS")))
    , timestamp_(connection.atom(QStringLiteral("TIMESTAMP")))
    , incr_(connection.atom(QStringLiteral("INCR")))
    , manager_(connection.atom(QStringLiteral("CLIPBOARD_MANAGER")))
    , saveTargets_(connection.atom(QStringLiteral("SAVE_TARGETS")))
    , saveProperty_(connection.atom(QStringLiteral("PELM_SAVE_TARGETS")))
    , multiple_(connection.atom(QStringLiteral("MULTIPLE")))
    , atomPair_(connection.atom(QStringLiteral("ATOM_PAIR"))) {
    connection.setEventHandler([this](const xcb_generic_event_t& event) { handle(event); });
}

bool X11SelectionOwner::Server::own(std::vector<Format> formats, Target target) {
    const bool paste = target.window != XCB_WINDOW_NONE || target.pid > 0;
    const bool owning = ownKeepingTarget(std::move(formats));
    target_ = owning ? std::move(target) : Target();
    requestors_ = owning && paste
                      ? X11ClipboardRequestors(connection.connection(), target_.window, target_.pid)
                      : X11ClipboardRequestors();
    pasteOwnedAt_ = ownedSince_;
    key_.reset();
    guard_.reset();
    verdict_.reset();
    given_ = false;
    return owning;
}

bool X11SelectionOwner::Server::ownKeepingTarget(std::vector<Format> formats) {
    if (!connection.isOpen()) {
        return false;
    }
    // Named as the time of ownership, it is no event's time: a toolkit that names it read it from us.
    const xcb_timestamp_t time = connection.serverTime();
    waitForTheClockToPass(time);
    xcb_connection_t* x = connection.connection();
    xcb_set_selection_owner(x, connection.window(), clipboard_, time);
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, clipboard_), nullptr));
    connection.flush();
    const bool owning = owner && owner->owner == connection.window();
    std::lock_guard lock(mutex_);
    owning_ = owning;
    ownedSince_ = time;
    formats_ = owning ? std::move(formats) : std::vector<Format>();
    return owning;
}

X11SelectionOwner::PasteKey X11SelectionOwner::Server::keyGoesOut() {
    if (!requestors_.hasTarget()) {
        return {};
    }
    // Requests that came meanwhile are answered inside serverTime(): before the key, as they are.
    const xcb_timestamp_t before = connection.serverTime();
    waitForTheClockToPass(before);
    xcb_connection_t* x = connection.connection();
    const XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    const xcb_window_t focused = focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    key_ = PasteKey{DesktopTime{before}, focused, topLevelOf(x, focused)};
    guard_.emplace(key_->before, key_->focus, key_->place, ~xcb_get_setup(x)->resource_id_mask);
    return *key_;
}

void X11SelectionOwner::Server::waitForTheClockToPass(xcb_timestamp_t time) {
    xcb_timestamp_t now = time;
    for (int poll = 0; time != XCB_CURRENT_TIME && now == time && poll < clockTickPolls; ++poll) {
        std::this_thread::sleep_for(clockTickPoll);
        now = connection.serverTime();
    }
}

bool X11SelectionOwner::Server::answersTheKey(const xcb_selection_request_event_t& request) const {
    // A requestor that names no time (CurrentTime) is judged by when it asked alone.
    const xcb_timestamp_t before = key_ ? key_->before.milliseconds : xcb_timestamp_t{XCB_CURRENT_TIME};
    return key_ && (request.time == XCB_CURRENT_TIME || before == XCB_CURRENT_TIME ||
                    laterThan(request.time, before) || request.time == pasteOwnedAt_);
}

bool X11SelectionOwner::Server::userActedSinceKey(const xcb_selection_request_event_t* request) {
    if (!guard_ || userActions_ == nullptr) {
        return false;
    }
    const auto actedNow = [this] {
        return guard_->ended(userActions_->after(guard_->keyBefore()));
    };
    // Without a tap that has handled anything (none runs), nothing is on its way to it.
    if (actedNow() || request == nullptr || !userActions_->handled()) {
        return actedNow();
    }
    // A key the user pressed before the request may still be on its way to the tap: the server stamped it
    // no later than the request's time (or now, for a request that names none).
    const DesktopTime asked{request->time != XCB_CURRENT_TIME ? request->time
                                                              : connection.serverTimeHandlingEventsLater()};
    const Clock::TimePoint waitUntil = clock_.now() + tapLagLimit;
    while (!actedNow()) {
        const std::optional<DesktopTime> handled = userActions_->handled();
        if ((handled && !handled->isBefore(asked)) || clock_.now() >= waitUntil) {
            return false;
        }
        std::this_thread::sleep_for(tapPoll);
    }
    return true;
}

bool X11SelectionOwner::Server::givenByNow() {
    // Every request that came before now is answered inside serverTime().
    connection.serverTime();
    return given_;
}

void X11SelectionOwner::Server::judge(Verdict verdict) {
    if (!requestors_.hasTarget() || verdict_) {
        return;
    }
    verdict_ = verdict;
    if (verdict == Verdict::givenUp) {
        target_.formats = target_.unjudged;
    }
    if (verdict == Verdict::takenByTerminal && guard_) {
        guard_->intoATerminal();
    }
    endPasteIfOver();
}

void X11SelectionOwner::Server::userActed() {
    if (requestors_.hasTarget() && verdict_) {
        endPasteIfOver();
    }
}

void X11SelectionOwner::Server::endPasteIfOver() {
    if (!verdict_ || !userActedSinceKey(nullptr)) {
        return;
    }
    const std::function<void()> onOver = std::exchange(target_.onOver, nullptr);
    const Verdict verdict = *verdict_;
    endTarget();
    // A new owner: whoever kept what it read during the paste reads what everyone gets anew. A terminal
    // keeps us as the owner (see Verdict).
    if (verdict != Verdict::takenByTerminal && owns() && !ownKeepingTarget(formats())) {
        qCWarning(lcClipboardRequests) << "could not take the clipboard anew after a paste";
    }
    if (onOver) {
        onOver();
    }
}

void X11SelectionOwner::Server::endTarget() {
    target_ = Target();
    requestors_ = X11ClipboardRequestors();
    key_.reset();
    guard_.reset();
    verdict_.reset();
    given_ = false;
}

void X11SelectionOwner::Server::clear() {
    if (!connection.isOpen()) {
        return;
    }
    const xcb_timestamp_t time = connection.serverTime();
    xcb_set_selection_owner(connection.connection(), XCB_WINDOW_NONE, clipboard_, time);
    connection.flush();
    endTarget();
    std::lock_guard lock(mutex_);
    owning_ = false;
    formats_.clear();
}

bool X11SelectionOwner::Server::owns() const {
    std::lock_guard lock(mutex_);
    return owning_;
}

std::vector<X11SelectionOwner::Format> X11SelectionOwner::Server::formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
}

void X11SelectionOwner::Server::handOver(std::function<void(HandOver)> done) {
    xcb_connection_t* x = connection.connection();
    XcbReply<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, manager_), nullptr));
    // A paste's target is not the user: what the manager keeps is what everyone gets.
    if (!owns() || formats().empty() || !manager || manager->owner == XCB_WINDOW_NONE) {
        done(HandOver::noManager);
        return;
    }
    // The manager asks us for our targets and their data, then answers this request.
    handOverDone_ = std::move(done);
    xcb_convert_selection(x, connection.window(), manager_, saveTargets_, saveProperty_, XCB_CURRENT_TIME);
    connection.flush();
}

void X11SelectionOwner::Server::dropAbandoned() {
    const Clock::TimePoint now = clock_.now();
    for (auto delivery = deliveries_.begin(); delivery != deliveries_.end();) {
        if (now - delivery->lastActivity > pieceWait) {
            const xcb_window_t requestor = delivery->requestor;
            delivery = deliveries_.erase(delivery);
            watch(requestor, false);
        } else {
            ++delivery;
        }
    }
}

void X11SelectionOwner::Server::handle(const xcb_generic_event_t& event) {
    dropAbandoned();
    switch (event.response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
            if (request.owner == connection.window() && request.selection == clipboard_) {
                answer(request);
            }
            break;
        }
        case XCB_SELECTION_CLEAR: {
            const auto& cleared = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
            // A clear older than our latest ownership belongs to an earlier one.
            std::function<void()> onOver;
            {
                std::lock_guard lock(mutex_);
                if (cleared.owner == connection.window() && cleared.selection == clipboard_ &&
                    (ownedSince_ == XCB_CURRENT_TIME || cleared.time >= ownedSince_)) {
                    owning_ = false;
                    formats_.clear();
                    onOver = std::exchange(target_.onOver, nullptr);
                    endTarget();
                }
            }
            // Another application took the clipboard: the paste is over.
            if (onOver) {
                onOver();
            }
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notify.requestor == connection.window() && notify.selection == manager_ && handOverDone_) {
                const std::function<void(HandOver)> done = std::exchange(handOverDone_, nullptr);
                done(notify.property != XCB_ATOM_NONE ? HandOver::kept : HandOver::refused);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (notify.window != connection.window() && notify.state == XCB_PROPERTY_DELETE) {
                requestorDeleted(notify);
            }
            break;
        }
        default:
            break;
    }
}

void X11SelectionOwner::Server::answer(const xcb_selection_request_event_t& request) {
    // Requestors from before ICCCM 2 name no property: the target's name stands for it.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    bool answered = false;
    X11ClipboardRequestors::Party party = requestors_.judge(request.requestor, key_.has_value());
    // Once the user acted after the paste key, what the target reads is the user's own paste.
    if (party == X11ClipboardRequestors::Party::target && userActedSinceKey(&request)) {
        party = X11ClipboardRequestors::Party::other;
    }
    const bool fromTarget = party == X11ClipboardRequestors::Party::target;
    Offered offered;
    bool owning = false;
    {
        std::lock_guard lock(mutex_);
        owning = owning_;
        switch (party) {
            case X11ClipboardRequestors::Party::target:
                offered.formats = target_.formats;
                break;
            case X11ClipboardRequestors::Party::unknown:
                offered.formats = target_.unjudged;
                break;
            case X11ClipboardRequestors::Party::other:
                offered.formats = formats_;
                break;
        }
    }
    // A request's time is not held against it: toolkits send the last time they saw, which is often older
    // than our fresh ownership, and refusing them would make a paste come out empty.
    if (owning) {
        answered = request.target == multiple_ ? convertEach(request, offered)
                                               : convert(request, request.target, property, offered);
    }
    answerSelectionRequest(connection.connection(), request, answered ? property : xcb_atom_t{XCB_ATOM_NONE});
    qCDebug(lcClipboardRequests).noquote()
        << (answered ? "answered" : "refused") << connection.atomName(request.target) << "for"
        << describe(party) << "naming" << request.time << "(owned at" << pasteOwnedAt_ << "key after"
        << (key_ ? key_->before.milliseconds : 0u) << ")";
    // Told once the answer is on its way: the target has what it asked for, even if it reads it late. A
    // read before the key still gets the text: an application decides from what it reads at a new owner
    // whether it can paste at all (a Paste action enabled for text alone), and its Ctrl+V must find the
    // text then; it is the target's process, which the text is for, and it only does not count as the paste.
    if (fromTarget && offered.gaveData && !verdict_ && answersTheKey(request)) {
        given_ = true;
        if (target_.onGiven) {
            std::exchange(target_.onGiven, nullptr)();
        }
    }
    // Later, from the event loop: taking the clipboard anew waits for the server's time, and this answer
    // may be given while another such wait reads the events.
    if (verdict_ && userActedSinceKey(nullptr)) {
        QMetaObject::invokeMethod(
            &context_, [this] { endPasteIfOver(); }, Qt::QueuedConnection);
    }
}

bool X11SelectionOwner::Server::convert(const xcb_selection_request_event_t& request, xcb_atom_t target,
                                        xcb_atom_t property, Offered& offered) {
    xcb_connection_t* x = connection.connection();
    if (target == targets_) {
        std::vector<xcb_atom_t> targets{targets_, timestamp_, multiple_};
        for (const Format& format : offered.formats) {
            targets.push_back(format.target);
        }
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(targets.size()), targets.data());
        return true;
    }
    if (target == timestamp_) {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &ownedSince_);
        return true;
    }
    const auto format = std::find_if(offered.formats.begin(), offered.formats.end(),
                                     [&](const Format& candidate) { return candidate.target == target; });
    if (format == offered.formats.end()) {
        return false;
    }
    putData(request, property, *format);
    offered.gaveData = true;
    return true;
}

bool X11SelectionOwner::Server::convertEach(const xcb_selection_request_event_t& request, Offered& offered) {
    // The list is in the property the request names; without one there is no list.
    if (request.property == XCB_ATOM_NONE) {
        return false;
    }
    std::vector<std::uint32_t> pairs =
        cardinals(connection.connection(), request.requestor, request.property, XCB_ATOM_ANY);
    if (pairs.empty() || pairs.size() % 2 != 0) {
        return false;
    }
    bool refusedAny = false;
    for (std::size_t index = 0; index < pairs.size(); index += 2) {
        const xcb_atom_t target = pairs[index];
        std::uint32_t& property = pairs[index + 1];
        if (target == multiple_ || property == XCB_ATOM_NONE ||
            !convert(request, target, property, offered)) {
            property = XCB_ATOM_NONE;
            refusedAny = true;
        }
    }
    if (refusedAny) {
        xcb_change_property(connection.connection(), XCB_PROP_MODE_REPLACE, request.requestor,
                            request.property, atomPair_, 32, static_cast<std::uint32_t>(pairs.size()),
                            pairs.data());
    }
    return true;
}

void X11SelectionOwner::Server::putData(const xcb_selection_request_event_t& request, xcb_atom_t property,
                                        const Format& format) {
    xcb_connection_t* x = connection.connection();
    std::erase_if(deliveries_, [&](const Delivery& earlier) {
        return earlier.requestor == request.requestor && earlier.property == property;
    });
    if (format.bytes.size() <= pieceBytes) {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, request.requestor, property, format.type, 8,
                            static_cast<std::uint32_t>(format.bytes.size()), format.bytes.constData());
        return;
    }
    // Announce the size; the requestor's deletion of the announcement asks for the first piece, each
    // deletion after it for the next: we hear of them from before the announcement is written.
    watch(request.requestor, true);
    const auto size = static_cast<std::uint32_t>(format.bytes.size());
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
    deliveries_.push_back({request.requestor, property, clock_.now(), format.type, format.bytes});
}

void X11SelectionOwner::Server::requestorDeleted(const xcb_property_notify_event_t& deleted) {
    const auto delivery =
        std::find_if(deliveries_.begin(), deliveries_.end(), [&](const Delivery& candidate) {
            return candidate.requestor == deleted.window && candidate.property == deleted.atom;
        });
    if (delivery == deliveries_.end()) {
        return;
    }
    const xcb_window_t requestor = delivery->requestor;
    // The next piece; once the requestor has taken the last one, the empty piece ends the transfer.
    const QByteArray bytes = delivery->pieces.left(pieceBytes);
    delivery->pieces.remove(0, bytes.size());
    delivery->lastActivity = clock_.now();
    xcb_change_property(connection.connection(), XCB_PROP_MODE_REPLACE, requestor, delivery->property,
                        delivery->type, 8, static_cast<std::uint32_t>(bytes.size()), bytes.constData());
    connection.flush();
    if (bytes.isEmpty()) {
        forget(delivery);
    }
}

void X11SelectionOwner::Server::forget(std::vector<Delivery>::iterator delivery) {
    const xcb_window_t requestor = delivery->requestor;
    deliveries_.erase(delivery);
    watch(requestor, false);
}

void X11SelectionOwner::Server::watch(xcb_window_t requestor, bool on) {
    const bool stillWaitedOn =
        std::any_of(deliveries_.begin(), deliveries_.end(),
                    [&](const Delivery& other) { return other.requestor == requestor; });
    // Another delivery to the same window still needs its property changes.
    if (!on && stillWaitedOn) {
        return;
    }
    const std::uint32_t events = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection.connection(), requestor, XCB_CW_EVENT_MASK, &events);
    connection.flush();
}

X11SelectionOwner::X11SelectionOwner(Clock& clock, UserActions* userActions)
    : thread_(std::make_unique<QThread>())
    , threadContext_(std::make_unique<QObject>())
    , clock_(clock)
    , userActions_(userActions) {
    thread_->setObjectName(QStringLiteral("pelm-clipboard"));
    threadContext_->moveToThread(thread_.get());
    thread_->start();
    onOwnerThread([](Server&) {});
    if (userActions_ != nullptr) {
        // Told on the tap's thread: the paste ends on ours at once, without waiting for a request or for
        // the main thread, before an application acts on the user's key with what it kept.
        watcher_ = userActions_->watch([self = this] {
            QMetaObject::invokeMethod(self->threadContext_.get(), [self] {
                if (self->server_) {
                    self->server_->userActed();
                }
            });
        });
    }
}

X11SelectionOwner::~X11SelectionOwner() {
    if (userActions_ != nullptr) {
        userActions_->unwatch(watcher_);
    }
    QThread* const caller = QThread::currentThread();
    QMetaObject::invokeMethod(
        threadContext_.get(),
        [this, caller] {
            server_.reset();
            threadContext_->moveToThread(caller);
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void X11SelectionOwner::onOwnerThread(const std::function<void(Server&)>& job) const {
    auto* self = const_cast<X11SelectionOwner*>(this);
    QMetaObject::invokeMethod(
        threadContext_.get(),
        [self, &job] {
            if (!self->server_) {
                self->server_ = std::make_unique<Server>(self->clock_, self->userActions_);
                if (self->server_->connection.isOpen()) {
                    self->window_ = self->server_->connection.window();
                }
            }
            job(*self->server_);
        },
        Qt::BlockingQueuedConnection);
}

std::function<void()> X11SelectionOwner::onCallingThread(std::function<void()> told) {
    if (!told) {
        return nullptr;
    }
    return [caller = ThreadHandle::current(), told = std::move(told)] {
        caller.post(told);
    };
}

bool X11SelectionOwner::own(std::vector<Format> formats, Target target) {
    // The target's request is answered on the owner thread and told on ours.
    target.onGiven = onCallingThread(std::move(target.onGiven));
    target.onOver = onCallingThread(std::move(target.onOver));
    bool owning = false;
    onOwnerThread([&](Server& server) { owning = server.own(std::move(formats), std::move(target)); });
    return owning;
}

bool X11SelectionOwner::ownKeepingTarget(std::vector<Format> formats) {
    bool owning = false;
    onOwnerThread([&](Server& server) { owning = server.ownKeepingTarget(std::move(formats)); });
    return owning;
}

X11SelectionOwner::PasteKey X11SelectionOwner::keyGoesOut() {
    PasteKey key;
    onOwnerThread([&key](Server& server) { key = server.keyGoesOut(); });
    return key;
}

bool X11SelectionOwner::givenByNow() {
    bool given = false;
    onOwnerThread([&given](Server& server) { given = server.givenByNow(); });
    return given;
}

void X11SelectionOwner::judge(Verdict verdict) {
    onOwnerThread([verdict](Server& server) { server.judge(verdict); });
}

void X11SelectionOwner::clear() {
    onOwnerThread([](Server& server) { server.clear(); });
}

bool X11SelectionOwner::owns() const {
    return server_ && server_->owns();
}

std::vector<X11SelectionOwner::Format> X11SelectionOwner::formats() const {
    return server_ ? server_->formats() : std::vector<Format>();
}

QCoro::Task<X11SelectionOwner::HandOver> X11SelectionOwner::handOverToManager(
    std::chrono::milliseconds limit) {
    auto [answers, answer] = AsyncStream<HandOver>::make();
    auto told = [answer](HandOver outcome) mutable {
        answer.yield(outcome);
    };
    onOwnerThread([&](Server& server) { server.handOver(told); });
    std::stop_source silent;
    const auto alarm = clock_.setAlarm(clock_.now() + limit, [silent]() mutable { silent.request_stop(); });
    const std::optional<HandOver> outcome = co_await answers.next(silent.get_token());
    co_return outcome.value_or(HandOver::noAnswer);
}

}  // namespace pelm
