#include "platform/linux/X11Clipboard.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <unistd.h>
#include <xcb/xfixes.h>

#include "core/Logging.h"
#include "platform/PasteGuard.h"
#include "platform/linux/QtX11Display.h"
#include "platform/linux/X11ClientWindows.h"
#include "platform/linux/X11ClipboardFormats.h"
#include "platform/linux/X11ClipboardRequestors.h"

PELM_LOGGING_CATEGORY(lcClipboard, PELM_SUBSYSTEM_LIBRARY, "Clipboard")

namespace pelm {

namespace {

// How long the owner of a copy that may be a paste's text is waited for.
constexpr std::chrono::milliseconds takeBackReadLimit{2000};

// The same text, whichever line ends a toolkit wrote.
bool sameText(QString one, QString other) {
    for (QString* text : {&one, &other}) {
        text->replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text->replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return one == other;
}

ClipboardContents contentsOf(ClipboardItem item) {
    ClipboardContents contents;
    if (!item.empty()) {
        contents.push_back(std::move(item));
    }
    return contents;
}

}  // namespace

X11Clipboard::X11Clipboard(Clock& clock, UserActions* userActions)
    : clock_(clock)
    , userActions_(userActions)
    , reader_(connection_, clock)
    , owner_(clock, userActions)
    , clipboard_(connection_.atom(QStringLiteral("CLIPBOARD")))
    , scope_(lcClipboard()) {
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
        if (notify.selection == primary_) {
            const bool taken = notify.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                               notify.owner != XCB_WINDOW_NONE;
            primaryTaken_ =
                !taken ? std::nullopt
                       : std::optional(SelectionTaken{notify.owner, DesktopTime{notify.selection_timestamp}});
        }
        // Our own changes were counted when we made them.
        if (notify.selection == clipboard_ && notify.owner != owner_.window()) {
            ++changes_;
            if (takeBack_ && notify.owner != XCB_WINDOW_NONE) {
                scope_.launch(takeBackTargetsCopy(notify.owner, changes_));
            } else {
                takeBack_.reset();
            }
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
        // What everyone gets: never a paste's text, which its target alone gets.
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
    own(formatsOf(contents), "to put its contents back");
}

std::vector<X11SelectionOwner::Format> X11Clipboard::formatsOf(const ClipboardContents& contents) {
    std::vector<X11SelectionOwner::Format> formats;
    // An X11 clipboard holds one item: the first one's formats are what can be put back.
    if (!contents.empty()) {
        for (const auto& [name, bytes] : contents.front()) {
            const xcb_atom_t target = connection_.atom(name);
            formats.push_back({target, target, bytes});
        }
    }
    return formats;
}

std::vector<X11SelectionOwner::Format> X11Clipboard::textFormats(const QString& text) {
    std::vector<X11SelectionOwner::Format> formats;
    for (const TextTarget& target : textTargets(text)) {
        formats.push_back({connection_.atom(target.target), connection_.atom(target.type), target.bytes});
    }
    return formats;
}

void X11Clipboard::own(std::vector<X11SelectionOwner::Format> formats, const char* purpose) {
    paste_.reset();
    takeBack_.reset();
    if (!owner_.own(std::move(formats))) {
        qCWarning(lcClipboard).noquote() << "could not take the clipboard" << purpose;
    }
    ++changes_;
}

void X11Clipboard::offerText(const QString& text) {
    // The target of a paste given up may still run it: that late paste gets empty text all the same.
    if (paste_ && paste_->givenUp) {
        takeBack_.reset();
        if (!owner_.ownKeepingTarget(textFormats(text))) {
            qCWarning(lcClipboard) << "could not take the clipboard to offer text";
        }
        ++changes_;
        return;
    }
    own(textFormats(text), "to offer text");
}

void X11Clipboard::offerPaste(const QString& text, std::int32_t pid, ClipboardContents saved) {
    const std::uint64_t number = ++pastes_;
    takeBack_.reset();
    paste_.emplace();
    paste_->number = number;
    paste_->text = text;
    paste_->pid = pid;
    paste_->saved = saved;
    X11SelectionOwner::Target target;
    target.pid = pid;
    // The focused window is the target's when it names the target's process; its own client then tells the
    // process, whatever the window names.
    if (const std::optional<QtX11Display> x11 = qtX11Display()) {
        const xcb_window_t focused = activeWindow(*x11);
        if (focused != XCB_WINDOW_NONE && windowPid(*x11, focused) == pid) {
            target.window = focused;
            target.pid = clientPid(*x11, focused).value_or(pid);
        }
    }
    target.formats = textFormats(text);
    target.unjudged = textFormats(QString());
    target.onGiven = forPaste(number, &X11Clipboard::given);
    target.onOver = forPaste(number, &X11Clipboard::over);
    if (!owner_.own(formatsOf(saved), std::move(target))) {
        qCWarning(lcClipboard) << "could not take the clipboard to offer a paste";
    }
    ++changes_;
}

void X11Clipboard::pasteKeyGoesOut() {
    if (paste_ && !paste_->judged) {
        paste_->key = owner_.keyGoesOut();
    }
}

bool X11Clipboard::pasteGivenByNow() {
    if (paste_ && !paste_->given && !paste_->judged && owner_.givenByNow()) {
        paste_->given = true;
    }
    return pasteGiven();
}

std::function<void()> X11Clipboard::forPaste(std::uint64_t number, void (X11Clipboard::*told)(Paste&)) {
    return [this, alive = std::weak_ptr<bool>(alive_), number, told] {
        if (alive.lock() && paste_ && paste_->number == number) {
            (this->*told)(*paste_);
        }
    };
}

void X11Clipboard::given(Paste& paste) {
    paste.given = paste.given || !paste.judged;
}

void X11Clipboard::over(Paste&) {
    paste_.reset();
}

void X11Clipboard::endPaste(PasteEnd end) {
    if (!paste_ || paste_->judged) {
        return;
    }
    paste_->judged = true;
    paste_->givenUp = end == PasteEnd::givenUp;
    // Only a terminal copies what its user confirmed; anywhere else a copy of the same text is the user's
    // own (the dictated words selected and copied), and stays theirs.
    if (end == PasteEnd::takenByTerminal) {
        takeBack_ = TakeBack{paste_->text, paste_->pid, paste_->saved, paste_->key};
    }
    switch (end) {
        case PasteEnd::taken:
            owner_.judge(X11SelectionOwner::Verdict::taken);
            break;
        case PasteEnd::takenByTerminal:
            owner_.judge(X11SelectionOwner::Verdict::takenByTerminal);
            break;
        case PasteEnd::givenUp:
            owner_.judge(X11SelectionOwner::Verdict::givenUp);
            break;
    }
}

bool X11Clipboard::userActedIn(const X11SelectionOwner::PasteKey& key) const {
    return userActions_ != nullptr && PasteGuard::actedIn(key.place, userActions_->after(key.before));
}

QCoro::Task<> X11Clipboard::takeBackTargetsCopy(xcb_window_t owner, std::uint64_t changes) {
    const std::weak_ptr<bool> alive = alive_;
    const std::optional<std::int32_t> pid = pidOf(owner);
    // Someone else copied, or the user copied in the terminal after the paste (they acted in its window
    // since the paste key; a confirmation in the terminal's dialog is not in it): what they copied stays
    // theirs.
    if (!takeBack_ || !pid || !isInProcessTree(*pid, takeBack_->pid) || userActedIn(takeBack_->key)) {
        takeBack_.reset();
        co_return;
    }
    const std::optional<QString> text = co_await readText(clipboard_, takeBackReadLimit);
    if (!alive.lock() || !takeBack_ || changes_ != changes || ownerOf(clipboard_) != owner) {
        co_return;
    }
    const TakeBack takeBack = *std::exchange(takeBack_, std::nullopt);
    if (text && sameText(*text, takeBack.text)) {
        qCInfo(lcClipboard) << "the paste's target copied the pasted text: the user's clipboard is put back";
        restore(takeBack.saved);
    }
}

QCoro::Task<bool> X11Clipboard::handOverToManager(std::chrono::milliseconds limit) {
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

void X11Clipboard::clear() {
    paste_.reset();
    takeBack_.reset();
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
    std::optional<DesktopTime> takenAt = co_await readTimestamp(primary_, answerLimit);
    // Whoever took the selection while we read may have answered: the text is only known to be `pid`'s
    // when the owner is still the same window.
    if (ownerOf(primary_) != owner) {
        co_return std::nullopt;
    }
    // The X server's own record of the moment, seen as the owner took it (before our questions' answers),
    // stands for an owner that refuses to tell, or tells it malformed or as "the current time".
    if (primaryTaken_ && primaryTaken_->owner == owner) {
        takenAt = primaryTaken_->at;
    }
    co_return SelectedText{*pid, *text, takenAt};
}

QCoro::Task<std::optional<DesktopTime>> X11Clipboard::readTimestamp(xcb_atom_t selection,
                                                                    std::chrono::milliseconds answerLimit) {
    const X11SelectionReader::Result timestamp =
        co_await reader_.read(selection, connection_.atom(QStringLiteral("TIMESTAMP")), answerLimit);
    // INTEGER as the convention has it; some owners name the type TIMESTAMP or CARDINAL.
    const xcb_atom_t type = timestamp.data.type;
    const bool integer = type == XCB_ATOM_INTEGER || type == XCB_ATOM_CARDINAL ||
                         type == connection_.atom(QStringLiteral("TIMESTAMP"));
    if (timestamp.outcome != X11SelectionReader::Outcome::data || !integer || timestamp.data.unitBits != 32 ||
        timestamp.data.bytes.size() < qsizetype(sizeof(std::uint32_t))) {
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
