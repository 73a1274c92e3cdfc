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

// Whether server time `time` is later than `reference` (the server's clock wraps around).
bool laterThan(xcb_timestamp_t time, xcb_timestamp_t reference) {
    return static_cast<std::int32_t>(time - reference) > 0;
}

}  // namespace

// The owner's side on its thread: the connection, what we serve, and the requestors we wait on.
class X11SelectionOwner::Server {
public:
    explicit Server(Clock& clock);

    bool own(std::vector<Format> formats, Target target);
    bool ownKeepingTarget(std::vector<Format> formats);
    void serveTarget(std::vector<Format> formats, std::function<void()> onGiven);
    void pingTarget(std::function<void()> onAnswer);
    void keyGoesOut();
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
    // Whether `request` came after the paste key went out and names no time from before it.
    bool answersTheKey(const xcb_selection_request_event_t& request) const;
    // Writes `target` of what we offer into `property` of the requestor; false when we do not offer it.
    bool convert(const xcb_selection_request_event_t& request, xcb_atom_t target, xcb_atom_t property,
                 Offered& offered);
    // The ICCCM's MULTIPLE: the requestor's property lists (target, property) pairs, each converted as
    // if asked alone; the pairs we could not convert get None as their property.
    bool convertEach(const xcb_selection_request_event_t& request, Offered& offered);
    void putData(const xcb_selection_request_event_t& request, xcb_atom_t property, const Format& format);
    void requestorDeleted(const xcb_property_notify_event_t& deleted);
    void pingAnswered(const xcb_client_message_event_t& message);
    void watch(xcb_window_t requestor, bool on);
    void forget(std::vector<Delivery>::iterator delivery);
    // Forgets requestors that stopped asking for pieces: they gave up, or stand still for longer than
    // anyone waits on them.
    void dropAbandoned();

    Clock& clock_;
    xcb_atom_t clipboard_;
    xcb_atom_t targets_;
    xcb_atom_t timestamp_;
    xcb_atom_t incr_;
    xcb_atom_t manager_;
    xcb_atom_t saveTargets_;
    xcb_atom_t saveProperty_;
    xcb_atom_t multiple_;
    xcb_atom_t atomPair_;
    xcb_atom_t protocols_;
    xcb_atom_t ping_;
    mutable std::mutex mutex_;  // guards owning_ and formats_, which the main thread reads
    bool owning_ = false;
    std::vector<Format> formats_;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    Target target_;
    X11ClipboardRequestors requestors_;
    // The target's paste key went out, at a server time later than `beforeKey_` (none when unknown).
    bool keySent_ = false;
    xcb_timestamp_t beforeKey_ = XCB_CURRENT_TIME;
    // The target's window asked whether it handles its events, and who hears its answer.
    xcb_timestamp_t pingTime_ = XCB_CURRENT_TIME;
    std::function<void()> onPingAnswer_;
    std::vector<Delivery> deliveries_;
    std::function<void(HandOver)> handOverDone_;
};

X11SelectionOwner::Server::Server(Clock& clock)
    : clock_(clock)
    , clipboard_(connection.atom(QStringLiteral("CLIPBOARD")))
    , targets_(connection.atom(QStringLiteral("TARGETS")))
    , timestamp_(connection.atom(QStringLiteral("TIMESTAMP")))
    , incr_(connection.atom(QStringLiteral("INCR")))
    , manager_(connection.atom(QStringLiteral("CLIPBOARD_MANAGER")))
    , saveTargets_(connection.atom(QStringLiteral("SAVE_TARGETS")))
    , saveProperty_(connection.atom(QStringLiteral("PELM_SAVE_TARGETS")))
    , multiple_(connection.atom(QStringLiteral("MULTIPLE")))
    , atomPair_(connection.atom(QStringLiteral("ATOM_PAIR")))
    , protocols_(connection.atom(QStringLiteral("WM_PROTOCOLS")))
    , ping_(connection.atom(QStringLiteral("_NET_WM_PING"))) {
    connection.setEventHandler([this](const xcb_generic_event_t& event) { handle(event); });
}

bool X11SelectionOwner::Server::own(std::vector<Format> formats, Target target) {
    const bool paste = target.window != XCB_WINDOW_NONE || target.pid > 0;
    const bool owning = ownKeepingTarget(std::move(formats));
    target_ = owning ? std::move(target) : Target();
    requestors_ = owning && paste
                      ? X11ClipboardRequestors(connection.connection(), target_.window, target_.pid)
                      : X11ClipboardRequestors();
    onPingAnswer_ = nullptr;
    keySent_ = false;
    return owning;
}

bool X11SelectionOwner::Server::ownKeepingTarget(std::vector<Format> formats) {
    if (!connection.isOpen()) {
        return false;
    }
    const xcb_timestamp_t time = connection.serverTime();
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

void X11SelectionOwner::Server::serveTarget(std::vector<Format> formats, std::function<void()> onGiven) {
    target_.formats = std::move(formats);
    target_.onGiven = std::move(onGiven);
}

void X11SelectionOwner::Server::pingTarget(std::function<void()> onAnswer) {
    xcb_connection_t* x = connection.connection();
    const xcb_window_t window = target_.window;
    const std::vector<std::uint32_t> protocols = window == XCB_WINDOW_NONE
                                                     ? std::vector<std::uint32_t>()
                                                     : cardinals(x, window, protocols_, XCB_ATOM_ATOM);
    if (std::find(protocols.begin(), protocols.end(), ping_) == protocols.end()) {
        onAnswer();
        return;
    }
    // The answer goes to the root window, to those who listen for its changes (Qt) or its children's (GTK).
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, connection.root(), XCB_CW_EVENT_MASK, &events);
    pingTime_ = connection.serverTime();
    onPingAnswer_ = std::move(onAnswer);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = pingTime_;
    message.data.data32[2] = window;
    xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    connection.flush();
}

void X11SelectionOwner::Server::pingAnswered(const xcb_client_message_event_t& message) {
    if (!onPingAnswer_ || message.type != protocols_ || message.format != 32 ||
        message.data.data32[0] != ping_ || message.data.data32[1] != pingTime_ ||
        message.data.data32[2] != target_.window) {
        return;
    }
    const std::uint32_t events = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection.connection(), connection.root(), XCB_CW_EVENT_MASK, &events);
    connection.flush();
    std::exchange(onPingAnswer_, nullptr)();
}

void X11SelectionOwner::Server::keyGoesOut() {
    if (!requestors_.hasTarget()) {
        return;
    }
    // Requests that came meanwhile are answered inside serverTime(): before the key, as they are.
    const xcb_timestamp_t before = connection.serverTime();
    xcb_timestamp_t now = before;
    for (int poll = 0; before != XCB_CURRENT_TIME && now == before && poll < clockTickPolls; ++poll) {
        std::this_thread::sleep_for(clockTickPoll);
        now = connection.serverTime();
    }
    beforeKey_ = before;
    keySent_ = true;
}

bool X11SelectionOwner::Server::answersTheKey(const xcb_selection_request_event_t& request) const {
    // A requestor that names no time (CurrentTime) is judged by when it asked alone.
    return keySent_ && (request.time == XCB_CURRENT_TIME || beforeKey_ == XCB_CURRENT_TIME ||
                        laterThan(request.time, beforeKey_));
}

void X11SelectionOwner::Server::endTarget() {
    target_ = Target();
    requestors_ = X11ClipboardRequestors();
    onPingAnswer_ = nullptr;
    keySent_ = false;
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
            std::lock_guard lock(mutex_);
            if (cleared.owner == connection.window() && cleared.selection == clipboard_ &&
                (ownedSince_ == XCB_CURRENT_TIME || cleared.time >= ownedSince_)) {
                owning_ = false;
                formats_.clear();
                endTarget();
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
        case XCB_CLIENT_MESSAGE:
            pingAnswered(reinterpret_cast<const xcb_client_message_event_t&>(event));
            break;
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
    const X11ClipboardRequestors::Party party = requestors_.judge(request.requestor);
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
    qCDebug(lcClipboardRequests).noquote() << (answered ? "answered" : "refused")
                                           << connection.atomName(request.target) << "for" << describe(party);
    // Told once the answer is on its way: the target has what it asked for, even if it reads it late. A
    // read before the key still gets the text: an application decides from what it reads at a new owner
    // whether it can paste at all (a Paste action enabled for text alone), and its Ctrl+V must find the
    // text then; it is the target's process, which the text is for, and it only does not count as the paste.
    if (fromTarget && offered.gaveData && target_.onGiven && answersTheKey(request)) {
        std::exchange(target_.onGiven, nullptr)();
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

X11SelectionOwner::X11SelectionOwner(Clock& clock)
    : thread_(std::make_unique<QThread>()), threadContext_(std::make_unique<QObject>()), clock_(clock) {
    thread_->setObjectName(QStringLiteral("pelm-clipboard"));
    threadContext_->moveToThread(thread_.get());
    thread_->start();
    onOwnerThread([](Server&) {});
}

X11SelectionOwner::~X11SelectionOwner() {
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
                self->server_ = std::make_unique<Server>(self->clock_);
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
    bool owning = false;
    onOwnerThread([&](Server& server) { owning = server.own(std::move(formats), std::move(target)); });
    return owning;
}

bool X11SelectionOwner::ownKeepingTarget(std::vector<Format> formats) {
    bool owning = false;
    onOwnerThread([&](Server& server) { owning = server.ownKeepingTarget(std::move(formats)); });
    return owning;
}

void X11SelectionOwner::serveTarget(std::vector<Format> formats, std::function<void()> onGiven) {
    onGiven = onCallingThread(std::move(onGiven));
    onOwnerThread([&](Server& server) { server.serveTarget(std::move(formats), std::move(onGiven)); });
}

void X11SelectionOwner::pingTarget(std::function<void()> onAnswer) {
    onAnswer = onCallingThread(std::move(onAnswer));
    onOwnerThread([&](Server& server) { server.pingTarget(std::move(onAnswer)); });
}

void X11SelectionOwner::keyGoesOut() {
    onOwnerThread([](Server& server) { server.keyGoesOut(); });
}

void X11SelectionOwner::endTarget() {
    onOwnerThread([](Server& server) { server.endTarget(); });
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
