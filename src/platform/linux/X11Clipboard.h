#pragma once
// The clipboard through connections of our own to the X server: we own the CLIPBOARD selection ourselves
// (served from a thread of its own, see X11SelectionOwner), so each fetch of what we offer names the
// requesting window, and we read other owners' formats asynchronously. Main thread.

#include <map>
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
    std::uint64_t fetchCount(std::int32_t pid) const override;
    bool fetchUnderway(std::int32_t pid) const override;
    void withdrawText(std::int32_t pid, ClipboardContents saved, std::chrono::milliseconds limit) override;
    [[nodiscard]] QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit) override;
    void clear() override;
    std::uint64_t changeCount() const override { return changes_; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> text() override;
    std::optional<std::int32_t> ownerPid() const override;
    [[nodiscard]] QCoro::Task<std::optional<SelectedText>> primarySelection(
        std::chrono::milliseconds answerLimit) override;

private:
    // A withdrawn text's saved contents, waiting for the late paste or the limit.
    struct Withdrawal {
        std::uint64_t number = 0;  // tells a withdrawal from the ones before it
        std::int32_t pid = 0;
        std::uint64_t fetchesBefore = 0;
        std::uint64_t changesAt = 0;
        ClipboardContents saved;
        std::unique_ptr<Clock::Alarm> limit;
        std::unique_ptr<Clock::Alarm> confirmation;  // the second ping's moment
    };
    // An application that handled our paste key without pasting answers two pings, the first at once and
    // the second a moment later, without having asked for the clipboard.
    enum class PingRound { first, confirming };
    static constexpr std::chrono::milliseconds promptAnswer{200};
    static constexpr std::chrono::milliseconds confirmationPause{300};

    void handle(const xcb_generic_event_t& event);
    // Puts a withdrawn text's saved contents back, unless the clipboard changed since.
    void endWithdrawal();
    // Asks the window of the withdrawal's process whether it runs a paste: one that answers without having
    // asked for the clipboard does not, and the saved contents come back at once.
    void askWhetherPasting(const Withdrawal& withdrawal);
    void ping(std::uint64_t withdrawal, xcb_window_t window, PingRound round);
    void countFetch(xcb_window_t requestor);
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
    std::map<std::int32_t, std::uint64_t> fetches_;
    std::uint64_t changes_ = 0;
    std::optional<Withdrawal> withdrawal_;
    std::uint64_t withdrawals_ = 0;
    // Fetches told after we are gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelm
