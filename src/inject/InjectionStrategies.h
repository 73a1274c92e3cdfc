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
};

// How long our keys wait for a keyboard grab to end (our hotkey's, until its key is released) and for the
// keys the user holds to be let go, before the text goes another way.
inline constexpr std::chrono::milliseconds keyboardGrabWait{1000};

// Brings the application with `pid` to the front: true when it is active at the end (at most 10 checks,
// 20 ms apart).
[[nodiscard]] QCoro::Task<bool> activateTarget(InjectionDesktop desktop, std::int32_t pid);

// Sets the text on the recorded element through the accessibility interface.
class AXInjectionStrategy final : public InjectionStrategy {
public:
    explicit AXInjectionStrategy(InjectionDesktop desktop) : desktop_(desktop) {}
    QString name() const override { return QStringLiteral("ax"); }
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    InjectionDesktop desktop_;
};

// Types the text character by character into the activated application; never into our own window.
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

private:
    std::chrono::nanoseconds characterPause() const;

    InjectionDesktop desktop_;
    int charsPerSecond_;
    // Bookkeeping for those who wait on a typing, not part of the typing (main thread, one typing at a time).
    mutable std::optional<Clock::TimePoint> lastTyped_;
};

// Pastes the text with Ctrl+V through the clipboard (Ctrl+Shift+V in a terminal that pastes so; never
// into a terminal without such a key), and puts the user's clipboard back once the target application
// itself (not a clipboard manager) has fetched it; a paste it has not fetched within `fetchWait` fails,
// and the clipboard gives empty text to that paste until the target runs it late.
class ClipboardInjectionStrategy final : public InjectionStrategy {
public:
    // How long a paste may go unfetched before it counts as failed (a terminal, a dead window).
    static constexpr std::chrono::milliseconds fetchWait{1000};
    // How long after that a busy target may still run the paste and get empty text before the user's
    // clipboard comes back: longer than a toolkit waits for a clipboard's answer (5 s).
    static constexpr std::chrono::milliseconds latePasteWait{10000};
    // How much longer than `fetchWait` a target that asked for the text in time may take to read it: it is
    // pasting, and any other way would deliver the text twice. The clipboard's own limit on a reader.
    static constexpr std::chrono::milliseconds takingWait{5000};

    ClipboardInjectionStrategy(InjectionDesktop desktop, int restoreDelayMs);
    QString name() const override { return QStringLiteral("clipboard"); }
    int restoreDelayMs() const { return restoreDelayMs_; }
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    // Waits until windows of `targetPid` have fetched the text; false at `deadline`, unless a fetch is
    // underway then (for at most `takingWait` more).
    [[nodiscard]] QCoro::Task<bool> waitForFetch(std::int32_t targetPid, std::uint64_t fetchesBefore,
                                                 Clock::TimePoint deadline) const;

    InjectionDesktop desktop_;
    int restoreDelayMs_;
};

// The longest the injector may wait before a text typed key by key begins: a paste that waited for the
// keyboard (before it and at its key) and that nobody fetched, or one its target still reads, then the
// typing's own wait for the keyboard.
inline constexpr std::chrono::milliseconds longestWaitBeforeTyping =
    ClipboardInjectionStrategy::fetchWait + ClipboardInjectionStrategy::takingWait + 3 * keyboardGrabWait;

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
    [[nodiscard]] QCoro::Task<> inject(QString text, FocusSnapshot snapshot,
                                       std::stop_token stop) const override;

private:
    InjectionDesktop desktop_;
};

}  // namespace pelm
