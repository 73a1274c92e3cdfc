#include "platform/linux/X11Clipboard.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <unistd.h>
#include <xcb/xfixes.h>

#include "core/Logging.h"
#include "platform/linux/QtX11Display.h"
#include "platform/linux/X11ClientWindows.h"
#include "platform/linux/X11ClipboardFormats.h"

PELM_LOGGING_CATEGORY(lcClipboard, PELM_SUBSYSTEM_LIBRARY, "Clipboard")

namespace pelm {

namespace {

ClipboardContents contentsOf(ClipboardItem item) {
    ClipboardContents contents;
    if (!item.empty()) {
        contents.push_back(std::move(item));
    }
    return contents;
}

}  // namespace

X11Clipboard::X11Clipboard(Clock& clock)
    : clock_(clock)
    , reader_(connection_, clock)
    , owner_(clock)
    , clipboard_(connection_.atom(QStringLiteral("CLIPBOARD"))) {
    if (!connection_.isOpen()) {
        qCWarning(lcClipboard) << "no X display: the clipboard cannot be used";
    }
    connection_.setEventHandler([this](const xcb_generic_event_t& event) { handle(event); });
}

void X11Clipboard::handle(const xcb_generic_event_t& event) {
    reader_.handle(event);
    const std::uint8_t xfixes = connection_.xfixesFirstEvent();
    if (xfixes != 0 && (event.response_type & 0x7f) == xfixes + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        // Our own changes were counted when we made them.
        if (notify.selection == clipboard_ && notify.owner != owner_.window()) {
            ++changes_;
        }
    }
}

QCoro::Task<ClipboardContents> X11Clipboard::save() {
    const xcb_window_t owner = ownerOf(clipboard_);
    if (owner == XCB_WINDOW_NONE) {
        co_return contentsOf(ClipboardItem());
    }
    ClipboardItem item;
    if (owner == owner_.window()) {
        // What we hold while a withdrawn text waits is not the user's: theirs is what comes back after.
        if (withdrawal_ && changes_ == withdrawal_->changesAt) {
            co_return ClipboardContents(withdrawal_->saved);
        }
        for (const X11SelectionOwner::Format& format : owner_.formats()) {
            item.emplace_back(connection_.atomName(format.target), format.bytes);
        }
        co_return contentsOf(std::move(item));
    }
    const X11SelectionReader::Result targets =
        co_await reader_.read(clipboard_, connection_.atom(QStringLiteral("TARGETS")));
    if (targets.outcome != X11SelectionReader::Outcome::data || targets.data.type != XCB_ATOM_ATOM ||
        targets.data.unitBits != 32) {
        co_return contentsOf(ClipboardItem());
    }
    QStringList offered;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targets.data.bytes.constData());
    for (qsizetype index = 0; index < targets.data.bytes.size() / qsizetype(sizeof(xcb_atom_t)); ++index) {
        offered.append(connection_.atomName(atoms[index]));
    }
    for (const QString& name : targetsWorthSaving(offered)) {
        const xcb_atom_t target = connection_.atom(name);
        X11SelectionReader::Result format = co_await reader_.read(clipboard_, target);
        if (format.outcome == X11SelectionReader::Outcome::noAnswer) {
            qCWarning(lcClipboard).noquote()
                << QStringLiteral("the clipboard's owner stopped answering; saved %1 of its formats")
                       .arg(item.size());
            break;
        }
        // Data sent as another type is a conversion the owner makes of one of its formats (TEXT as
        // UTF8_STRING); it could not be served back as it came.
        if (format.outcome == X11SelectionReader::Outcome::data && format.data.unitBits == 8 &&
            format.data.type == target) {
            item.emplace_back(name, std::move(format.data.bytes));
        }
    }
    co_return contentsOf(std::move(item));
}

void X11Clipboard::restore(const ClipboardContents& contents) {
    if (contents.empty()) {
        clear();
        return;
    }
    std::vector<X11SelectionOwner::Format> formats;
    // An X11 clipboard holds one item: the first one's formats are what can be put back.
    for (const auto& [name, bytes] : contents.front()) {
        const xcb_atom_t target = connection_.atom(name);
        formats.push_back({target, target, bytes});
    }
    if (!owner_.own(std::move(formats), nullptr)) {
        qCWarning(lcClipboard) << "could not take the clipboard to put its contents back";
    }
    ++changes_;
}

std::vector<X11SelectionOwner::Format> X11Clipboard::textFormats(const QString& text) {
    std::vector<X11SelectionOwner::Format> formats;
    for (const TextTarget& target : textTargets(text)) {
        formats.push_back({connection_.atom(target.target), connection_.atom(target.type), target.bytes});
    }
    return formats;
}

void X11Clipboard::offerText(const QString& text) {
    auto counted = [this, alive = std::weak_ptr<bool>(alive_)](xcb_window_t requestor) {
        if (alive.lock()) {
            countFetch(requestor);
        }
    };
    if (!owner_.own(textFormats(text), std::move(counted))) {
        qCWarning(lcClipboard) << "could not take the clipboard to offer text";
    }
    ++changes_;
}

void X11Clipboard::withdrawText(std::int32_t pid, ClipboardContents saved, std::chrono::milliseconds limit) {
    owner_.serve(textFormats(QString()));
    auto expired = [this] {
        endWithdrawal();
    };
    withdrawal_.emplace(Withdrawal{++withdrawals_, pid, fetchCount(pid), changes_, std::move(saved),
                                   clock_.setAlarm(clock_.now() + limit, std::move(expired)), nullptr});
    askWhetherPasting(*withdrawal_);
}

void X11Clipboard::askWhetherPasting(const Withdrawal& withdrawal) {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return;
    }
    // The window the paste went to is the active one; a window of the process otherwise.
    xcb_window_t window = activeWindow(*x11);
    if (window == XCB_WINDOW_NONE || windowPid(*x11, window) != withdrawal.pid) {
        window = windowOf(*x11, withdrawal.pid).value_or(XCB_WINDOW_NONE);
    }
    if (window != XCB_WINDOW_NONE) {
        ping(withdrawal.number, window, PingRound::first);
    }
}

void X11Clipboard::ping(std::uint64_t withdrawal, xcb_window_t window, PingRound round) {
    const Clock::TimePoint sent = clock_.now();
    auto answered = [this, alive = std::weak_ptr<bool>(alive_), withdrawal, window, round, sent](bool asked) {
        if (!alive.lock() || asked || !withdrawal_ || withdrawal_->number != withdrawal) {
            return;
        }
        if (round == PingRound::first) {
            // A late answer comes from an application that stood still: keys it read with our ping reach its
            // widgets only after it answered (toolkits queue them), so its paste may still come.
            if (clock_.now() - sent > promptAnswer) {
                return;
            }
            withdrawal_->confirmation = clock_.setAlarm(
                clock_.now() + confirmationPause,
                [this, withdrawal, window] { ping(withdrawal, window, PingRound::confirming); });
            return;
        }
        qCInfo(lcClipboard) << "the application runs no paste: the user's clipboard comes back";
        endWithdrawal();
    };
    owner_.ping(window, std::move(answered));
}

void X11Clipboard::endWithdrawal() {
    if (!withdrawal_) {
        return;
    }
    Withdrawal ended = std::move(*withdrawal_);
    withdrawal_.reset();
    if (changes_ == ended.changesAt) {
        restore(ended.saved);
    }
}

QCoro::Task<bool> X11Clipboard::handOverToManager(std::chrono::milliseconds limit) {
    endWithdrawal();
    const X11SelectionOwner::HandOver outcome = co_await owner_.handOverToManager(limit);
    switch (outcome) {
        case X11SelectionOwner::HandOver::refused:
            qCWarning(lcClipboard) << "the clipboard manager refused to keep the clipboard: it goes with us";
            break;
        case X11SelectionOwner::HandOver::noAnswer:
            qCWarning(lcClipboard).noquote()
                << QStringLiteral(
                       "the clipboard manager did not say within %1 ms that it keeps the clipboard")
                       .arg(limit.count());
            break;
        case X11SelectionOwner::HandOver::kept:
        case X11SelectionOwner::HandOver::noManager:
            break;
    }
    co_return outcome == X11SelectionOwner::HandOver::kept;
}

void X11Clipboard::countFetch(xcb_window_t requestor) {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return;
    }
    if (const std::optional<std::int32_t> pid = windowPid(*x11, requestor)) {
        ++fetches_[*pid];
        // The late paste took the empty text: the user's clipboard can come back.
        if (withdrawal_ && withdrawal_->pid == *pid) {
            endWithdrawal();
        }
    }
}

bool X11Clipboard::fetchUnderway(std::int32_t pid) const {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return false;
    }
    const std::vector<xcb_window_t> requestors = owner_.untakenDeliveries();
    return std::any_of(requestors.begin(), requestors.end(),
                       [&](xcb_window_t requestor) { return windowPid(*x11, requestor) == pid; });
}

std::uint64_t X11Clipboard::fetchCount(std::int32_t pid) const {
    const auto found = fetches_.find(pid);
    return found == fetches_.end() ? 0 : found->second;
}

void X11Clipboard::clear() {
    owner_.clear();
    ++changes_;
}

std::optional<QByteArray> X11Clipboard::ownData(const QString& target) {
    const xcb_atom_t atom = connection_.atom(target);
    for (const X11SelectionOwner::Format& format : owner_.formats()) {
        if (format.target == atom) {
            return format.bytes;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> X11Clipboard::text() {
    const xcb_window_t owner = ownerOf(clipboard_);
    if (owner == XCB_WINDOW_NONE) {
        co_return std::nullopt;
    }
    if (owner == owner_.window()) {
        for (const char* utf8Target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
            if (const std::optional<QByteArray> utf8 = ownData(QString::fromLatin1(utf8Target))) {
                co_return QString::fromUtf8(*utf8);
            }
        }
        const std::optional<QByteArray> latin1 = ownData(QStringLiteral("STRING"));
        co_return latin1 ? std::optional(QString::fromLatin1(*latin1)) : std::nullopt;
    }
    std::optional<QString> text = co_await readText(clipboard_);
    co_return text;
}

QCoro::Task<std::optional<SelectedText>> X11Clipboard::primarySelection(
    std::chrono::milliseconds answerLimit) {
    const xcb_window_t owner = ownerOf(primary_);
    const std::optional<std::int32_t> pid = owner == XCB_WINDOW_NONE ? std::nullopt : pidOf(owner);
    if (!pid) {
        co_return std::nullopt;
    }
    // Each answer gets the whole limit: an owner that takes most of it for each answer (a busy one) still
    // hands over a fresh selection with its moment.
    const std::optional<QString> text = co_await readText(primary_, answerLimit);
    if (!text) {
        co_return std::nullopt;
    }
    const std::optional<DesktopTime> takenAt = co_await readTimestamp(primary_, answerLimit);
    // Whoever took the selection while we read may have answered: the text is only known to be `pid`'s
    // when the owner is still the same window.
    if (ownerOf(primary_) != owner) {
        co_return std::nullopt;
    }
    co_return SelectedText{*pid, *text, takenAt};
}

QCoro::Task<std::optional<DesktopTime>> X11Clipboard::readTimestamp(xcb_atom_t selection,
                                                                    std::chrono::milliseconds answerLimit) {
    const X11SelectionReader::Result timestamp =
        co_await reader_.read(selection, connection_.atom(QStringLiteral("TIMESTAMP")), answerLimit);
    if (timestamp.outcome != X11SelectionReader::Outcome::data || timestamp.data.type != XCB_ATOM_INTEGER ||
        timestamp.data.unitBits != 32 || timestamp.data.bytes.size() < qsizetype(sizeof(std::uint32_t))) {
        co_return std::nullopt;
    }
    std::uint32_t milliseconds = 0;
    std::memcpy(&milliseconds, timestamp.data.bytes.constData(), sizeof milliseconds);
    // An owner that took the selection at "the current time" does not know when that was.
    if (milliseconds == XCB_CURRENT_TIME) {
        co_return std::nullopt;
    }
    co_return DesktopTime{milliseconds};
}

QCoro::Task<std::optional<QString>> X11Clipboard::readText(xcb_atom_t selection,
                                                           std::chrono::milliseconds answerLimit) {
    const X11SelectionReader::Result utf8 =
        co_await reader_.read(selection, connection_.atom(QStringLiteral("UTF8_STRING")), answerLimit);
    if (utf8.outcome == X11SelectionReader::Outcome::data) {
        co_return QString::fromUtf8(utf8.data.bytes);
    }
    if (utf8.outcome == X11SelectionReader::Outcome::noAnswer) {
        co_return std::nullopt;
    }
    const X11SelectionReader::Result latin1 = co_await reader_.read(selection, XCB_ATOM_STRING, answerLimit);
    if (latin1.outcome == X11SelectionReader::Outcome::data) {
        co_return QString::fromLatin1(latin1.data.bytes);
    }
    co_return std::nullopt;
}

xcb_window_t X11Clipboard::ownerOf(xcb_atom_t selection) const {
    if (!connection_.isOpen()) {
        return XCB_WINDOW_NONE;
    }
    xcb_connection_t* connection = connection_.connection();
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    connection_.flush();
    return owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
}

std::optional<std::int32_t> X11Clipboard::ownerPid() const {
    return pidOf(ownerOf(clipboard_));
}

std::optional<std::int32_t> X11Clipboard::pidOf(xcb_window_t owner) const {
    if (owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    if (owner == owner_.window()) {
        return static_cast<std::int32_t>(::getpid());
    }
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return std::nullopt;
    }
    return windowPid(*x11, owner);
}

}  // namespace pelm
