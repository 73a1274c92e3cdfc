#pragma once
// The clipboard through connections of our own to the X server: we own the CLIPBOARD selection ourselves
// (served from a thread of its own, see X11SelectionOwner), so each request names the requesting window and
// a paste's text goes to its target's X clients alone; we read other owners' formats asynchronously. Main
// thread.

#include <memory>
#include <optional>

#include "core/Clock.h"
#include "core/TaskScope.h"
#include "platform/Clipboard.h"
#include "platform/linux/X11SelectionConnection.h"
#include "platform/linux/X11SelectionOwner.h"
#include "platform/linux/X11SelectionReader.h"

namespace pelm {

class X11Clipboard final : public Clipboard {
public:
    // Connects to $DISPLAY; without an X server every reading finds nothing and every offer goes unfetched.
    // `userActions` (none: the user is never seen acting) tells when a paste's target reads for the user,
    // and whether a terminal's copy of a pasted text followed the user's confirmation of our paste; it must
    // outlive this.
    explicit X11Clipboard(Clock& clock = SteadyClock::instance(), UserActions* userActions = nullptr);

    [[nodiscard]] QCoro::Task<ClipboardContents> save() override;
    void restore(const ClipboardContents& contents) override;
    void offerText(const QString& text) override;
    void offerPaste(const QString& text, std::int32_t pid, ClipboardContents saved) override;
    void pasteKeyGoesOut() override;
    bool pasteGiven() const override { return paste_ && paste_->given; }
    bool pasteGivenByNow() override;
    void endPaste(PasteEnd end) override;
    [[nodiscard]] QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit) override;
    void clear() override;
    std::uint64_t changeCount() const override { return changes_; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> text() override;
    std::optional<std::int32_t> ownerPid() const override;
    [[nodiscard]] QCoro::Task<std::optional<SelectedText>> primarySelection(
        std::chrono::milliseconds answerLimit) override;

private:
    // The paste offered last, while its target gets something of its own.
    struct Paste {
        std::uint64_t number = 0;  // tells a paste from the ones before it
        QString text;
        std::int32_t pid = 0;
        ClipboardContents saved;
        X11SelectionOwner::PasteKey key;
        bool given = false;
        bool judged = false;
        bool givenUp = false;
    };
    // After a paste a terminal took: its copy of exactly the text, taken back unless the user acted in the
    // terminal's window since the paste key (then the copy is the user's own).
    struct TakeBack {
        QString text;
        std::int32_t pid = 0;
        ClipboardContents saved;
        X11SelectionOwner::PasteKey key;
    };

    // A told event of paste `number`, as a function for the owner's callbacks.
    std::function<void()> forPaste(std::uint64_t number, void (X11Clipboard::*told)(Paste&));
    void given(Paste& paste);
    void over(Paste& paste);
    // Whether the user acted in the window that had the focus at `key` since then.
    bool userActedIn(const X11SelectionOwner::PasteKey& key) const;
    // Another application took the clipboard: when it is the target with the text it was pasted, the user's
    // clipboard is put back.
    [[nodiscard]] QCoro::Task<> takeBackTargetsCopy(xcb_window_t owner, std::uint64_t changes);
    void handle(const xcb_generic_event_t& event);
    // Takes the clipboard with `formats` for everyone (and nothing of a paste's own).
    void own(std::vector<X11SelectionOwner::Format> formats, const char* purpose);
    std::vector<X11SelectionOwner::Format> formatsOf(const ClipboardContents& contents);
    xcb_window_t ownerOf(xcb_atom_t selection) const;
    std::optional<std::int32_t> pidOf(xcb_window_t owner) const;
    // The text another application holds in `selection`.
    [[nodiscard]] QCoro::Task<std::optional<QString>> readText(
        xcb_atom_t selection, std::chrono::milliseconds answerLimit = X11SelectionReader::silenceLimit);
    // When the owner of `selection` says it took it; none when it does not tell.
    [[nodiscard]] QCoro::Task<std::optional<DesktopTime>> readTimestamp(
        xcb_atom_t selection, std::chrono::milliseconds answerLimit);
    std::vector<X11SelectionOwner::Format> textFormats(const QString& text);
    // Our own offer's data for `target`, when we own the clipboard and offer it.
    std::optional<QByteArray> ownData(const QString& target);

    Clock& clock_;
    const UserActions* userActions_;
    X11SelectionConnection connection_;
    X11SelectionReader reader_;
    X11SelectionOwner owner_;
    xcb_atom_t clipboard_;
    xcb_atom_t primary_ = XCB_ATOM_PRIMARY;
    // Who took PRIMARY last and when, as the X server recorded it (XFixes); none before the first change.
    struct SelectionTaken {
        xcb_window_t owner;
        DesktopTime at;
    };
    std::optional<SelectionTaken> primaryTaken_;
    std::uint64_t changes_ = 0;
    std::optional<Paste> paste_;
    std::optional<TakeBack> takeBack_;
    std::uint64_t pastes_ = 0;
    // A paste's "given" told after we are gone is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace pelm
