#pragma once
// The ways of putting finished text into another application. Each fails by throwing InjectionError (the
// keystroke strategy also InjectionCancelled); none logs, retries or falls back by itself. All run on the
// main thread.

#include <chrono>
#include <optional>
#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "inject/FocusSnapshot.h"
#include "inject/InjectionDesktop.h"
#include "inject/OwnWindowText.h"

namespace pelm {

class InjectionStrategy {
public:
    virtual ~InjectionStrategy() = default;
    virtual QString name() const = 0;
    [[nodiscard]] virtual QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                               std::stop_token stop) const = 0;
    // How long typing `text` takes once it has begun (for a strategy that types it key by key).
    virtual Clock::Duration typingTime(const QString& /*text*/) const { return {}; }
    // When a strategy that types key by key last sent a character: on a busy machine typing runs slower
    // than its pace, and whoever waits for it waits as long as it advances.
    virtual std::optional<Clock::TimePoint> lastTyped() const { return std::nullopt; }
    // Whether the strategy puts the text into the target; one that only leaves it for the user does not,
    // and is the one way left once a delivery into the target is unconfirmed.
    virtual bool reachesTarget() const { return true; }
    // Whether what it sends waits in the target's input queue while the target is busy, and is taken in
    // order once it runs again (keys); an answer a busy application gives at once may not be carried out.
    virtual bool queuesInTheTargetsInput() const { return false; }
};

// How long our keys wait for a keyboard grab to end (our hotkey's, until its key is released) and for the
// keys the user holds to be let go, before the text goes another way.
inline constexpr std::chrono::milliseconds keyboardGrabWait{1000};

// How long a text to be typed waits for keys the user holds before its first character (push-to-talk held
// for the next dictation, a modifier): longer than a person holds a key, even for a long dictation. Past
// that it goes whole another way. Once its typing has begun it waits for them as long as they are held:
// stopping in the middle would leave a fragment in the target.
inline constexpr std::chrono::minutes heldKeysWaitBeforeTyping{5};

// How long a text being typed waits for the user to come back to its target after they went on in another
// window (a key pressed or a click since the dictation began, and the focus elsewhere); past that it is
// withheld and the user told. Long enough to answer a message and come back.
inline constexpr std::chrono::minutes waitForUsersReturn{1};

// Brings the application with `pid` to the front: true when it is active at the end (at most 10 checks,
// 20 ms apart).
[[nodiscard]] QCoro::Task<bool> activateTarget(InjectionDesktop desktop, std::int32_t pid);

// Sets the text on the recorded element through the accessibility interface. An insertion its application
// did not answer may still be carried out: that fails as `deliveryUnconfirmed`.
class AXInjectionStrategy final : public InjectionStrategy {
public:
    explicit AXInjectionStrategy(InjectionDesktop desktop) : desktop_(desktop) {}
    QString name() const override { return QStringLiteral("ax"); }
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    InjectionDesktop desktop_;
};

// Types the text character by character into the recorded application alone; never into our own window.
// Each character goes only while that application is in front: the focus is brought back there while the
// user has not pressed a key or clicked since the dictation began, and otherwise the typing waits for
// their return (waitForUsersReturn). Our keys wait for the user's (see heldKeysWaitBeforeTyping), and once
// the user pressed one during the typing, go on only after theirs have been still for a moment: the two
// never mix key by key.
class KeystrokesInjectionStrategy final : public InjectionStrategy {
public:
    // Throws std::invalid_argument when `charsPerSecond` is below 1.
    KeystrokesInjectionStrategy(InjectionDesktop desktop, int charsPerSecond);
    QString name() const override { return QStringLiteral("keystrokes"); }
    int charsPerSecond() const { return charsPerSecond_; }
    // A stop requested before the first character types nothing; during the typing, it ends after the
    // current character.
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;
    Clock::Duration typingTime(const QString& text) const override;
    std::optional<Clock::TimePoint> lastTyped() const override { return lastTyped_; }
    bool queuesInTheTargetsInput() const override { return true; }

private:
    std::chrono::nanoseconds characterPause() const;
    // Returns once the target is in front (see the class); throws when it is gone, when the user stayed
    // away (withheld) or on a stop (InjectionCancelled).
    [[nodiscard]] QCoro::Task<> waitForTarget(const FocusSnapshot& snapshot, std::stop_token stop) const;
    // Waits until the keyboard is ready for our keys: for a grab alone (no key of the user's down) at most
    // `grabWait`; for keys the user holds until `keysDeadline`, or as long as they are held when none.
    [[nodiscard]] QCoro::Task<KeyboardReadiness> waitForKeyboard(Clock::Duration grabWait,
                                                                 std::optional<Clock::TimePoint> keysDeadline,
                                                                 std::stop_token stop) const;

    InjectionDesktop desktop_;
    int charsPerSecond_;
    // Bookkeeping for those who wait on a typing, not part of the typing (main thread, one typing at a time).
    mutable std::optional<Clock::TimePoint> lastTyped_;
};

// Pastes the text with Ctrl+V through the clipboard (Ctrl+Shift+V in a terminal that pastes so; never
// into a terminal without such a key, nor where Ctrl+V is not known to paste: FocusSnapshot::ctrlVPastes).
// The text is offered to the target application alone: everyone else (a clipboard manager, the user pasting
// elsewhere) gets the user's own clipboard throughout, and the target too once the user acts after the
// paste key. A paste whose target has not asked for the text within
// `fetchWait` fails, and the target's late paste gets empty text.
class ClipboardInjectionStrategy final : public InjectionStrategy {
public:
    // How long a paste may go unfetched before it counts as failed (a terminal, a dead window).
    static constexpr std::chrono::milliseconds fetchWait{1000};

    ClipboardInjectionStrategy(InjectionDesktop desktop, int restoreDelayMs);
    QString name() const override { return QStringLiteral("clipboard"); }
    int restoreDelayMs() const { return restoreDelayMs_; }
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    // Waits until the target has been given the text; false at `deadline`.
    [[nodiscard]] QCoro::Task<bool> waitForTarget(Clock::TimePoint deadline) const;

    InjectionDesktop desktop_;
    int restoreDelayMs_;
};

// The longest the injector may wait before a text typed key by key begins while the user holds no key: a
// paste that waited for the keyboard (before it and at its key) and that nobody fetched, then the typing's
// own wait for a grab. A key the user holds is waited for beyond it (heldKeysWaitBeforeTyping).
inline constexpr std::chrono::milliseconds longestWaitBeforeTyping =
    ClipboardInjectionStrategy::fetchWait + 3 * keyboardGrabWait;

// Inserts the text into the focused text field of our own window through the toolkit: no keys, no
// clipboard. Fails when the focus there takes no text.
class OwnFieldInjectionStrategy final : public InjectionStrategy {
public:
    explicit OwnFieldInjectionStrategy(OwnWindowText& ownWindow) : ownWindow_(ownWindow) {}
    QString name() const override { return QStringLiteral("own-field"); }
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    OwnWindowText& ownWindow_;
};

// Leaves the text on the clipboard for the user to paste; needs no target and cannot fail.
class ClipboardCopyInjectionStrategy final : public InjectionStrategy {
public:
    explicit ClipboardCopyInjectionStrategy(InjectionDesktop desktop) : desktop_(desktop) {}
    QString name() const override { return QStringLiteral("clipboard-copy"); }
    bool reachesTarget() const override { return false; }
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    InjectionDesktop desktop_;
};

}  // namespace pelm
