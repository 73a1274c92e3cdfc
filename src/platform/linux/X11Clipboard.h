#pragma once
// The clipboard through a connection of our own to the X server: we own the CLIPBOARD selection ourselves,
// so each request for what we offer names the requesting window, and we read other owners' formats
// asynchronously. Main thread.

#include <map>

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
    std::uint64_t fetchCount(std::int32_t pid) const override;
    void clear() override;
    std::uint64_t changeCount() const override { return changes_; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> text() override;
    std::optional<std::int32_t> ownerPid() const override;
    [[nodiscard]] QCoro::Task<std::optional<SelectedText>> primarySelection(
        std::chrono::milliseconds answerLimit) override;

private:
    void handle(const xcb_generic_event_t& event);
    void countFetch(xcb_window_t requestor);
    xcb_window_t ownerOf(xcb_atom_t selection) const;
    std::optional<std::int32_t> pidOf(xcb_window_t owner) const;
    // The text another application holds in `selection`.
    [[nodiscard]] QCoro::Task<std::optional<QString>> readText(
        xcb_atom_t selection, std::chrono::milliseconds answerLimit = X11SelectionReader::silenceLimit);
    // When the owner of `selection` says it took it; none when it does not tell.
    [[nodiscard]] QCoro::Task<std::optional<DesktopTime>> readTimestamp(
        xcb_atom_t selection, std::chrono::milliseconds answerLimit);
    // Our own offer's data for `target`, when we own the clipboard and offer it.
    std::optional<QByteArray> ownData(const QString& target);

    Clock& clock_;
    X11SelectionConnection connection_;
    X11SelectionReader reader_;
    X11SelectionOwner owner_;
    xcb_atom_t clipboard_;
    xcb_atom_t primary_ = XCB_ATOM_PRIMARY;
    std::map<std::int32_t, std::uint64_t> fetches_;
    std::uint64_t changes_ = 0;
};

}  // namespace pelm
