#pragma once
// The clipboard through connections of our own to the X server: we own the CLIPBOARD selection ourselves
// (served from a thread of its own, see X11SelectionOwner), so each request names the requesting window and
// a paste's text goes to its target's X clients alone; we read other owners' formats asynchronously. Main
// thread.

#include <memory>
#include <optional>

#include "core/Clock.h"
#include "platform/Clipboard.h"
#include "platform/linux/X11SelectionConnection.h"
#include "platform/linux/X11SelectionOwner.h"
#include "platform/linux/X11SelectionReader.h"

namespace pelm {

class X11Clipboard final : public Clipboard {
public:
    // Connects to $DISPLAY; without an X server every reading finds nothing and every offer goes unfetched.
    explicit X11Clipboard(Clock& clock = SteadyClock::instance());

    [[nodiscard]] QCoro::Task<ClipboardContents> save() override;
    void restore(const ClipboardContents& contents) override;
    void offerText(const QString& text) override;
    void offerPaste(const QString& text, std::int32_t pid, ClipboardContents saved) override;
    bool pasteGiven() const override { return paste_ && paste_->given; }
    void endPaste(PasteEnd end, std::chrono::milliseconds bound) override;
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
        bool given = false;
        bool judged = false;
        std::unique_ptr<Clock::Alarm> bound;
    };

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
    X11SelectionConnection connection_;
    X11SelectionReader reader_;
    X11SelectionOwner owner_;
    xcb_atom_t clipboard_;
    xcb_atom_t primary_ = XCB_ATOM_PRIMARY;
    std::uint64_t changes_ = 0;
    std::optional<Paste> paste_;
    std::uint64_t pastes_ = 0;
    // A paste's "given" told after we are gone is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelm
