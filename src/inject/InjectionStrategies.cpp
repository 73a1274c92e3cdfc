#include "inject/InjectionStrategies.h"

#include <stdexcept>

#include "core/Sleep.h"
#include "inject/InjectionError.h"
#include "inject/TextUnits.h"

namespace pelm {

namespace {

using namespace std::chrono_literals;

constexpr int activationChecks = 10;
constexpr auto activationCheckInterval = 20ms;
constexpr auto fetchPollInterval = 10ms;

// Readiness of the keyboard for our keys, as the strategy's failure.
void requireReadyKeyboard(KeyboardReadiness readiness) {
    switch (readiness) {
        case KeyboardReadiness::ready:
            return;
        case KeyboardReadiness::unavailable:
            throw InjectionError::eventSourceUnavailable();
        case KeyboardReadiness::grabbed:
            throw InjectionError::unsupported(QString::fromLatin1(reasonKeyboardGrabbed));
        case KeyboardReadiness::keysHeld:
            throw InjectionError::unsupported(QString::fromLatin1(reasonKeysHeld));
    }
}

void requireSent(KeySendResult result) {
    switch (result) {
        case KeySendResult::sent:
            return;
        case KeySendResult::unavailable:
            throw InjectionError::eventSourceUnavailable();
        case KeySendResult::keyMissing:
            throw InjectionError::eventCreationFailed();
        case KeySendResult::keysHeld:
            throw InjectionError::unsupported(QString::fromLatin1(reasonKeysHeld));
    }
}

// Sends the keys of `send` between the user's: each time the user holds a key when ours are due, awaits
// `waitForKeyboard` and sends anew. keysHeld when the keyboard did not get ready.
template <typename Send, typename WaitForKeyboard>
QCoro::Task<KeySendResult> sendWhenKeyboardReady(Send send, WaitForKeyboard waitForKeyboard) {
    while (true) {
        const KeySendResult result = co_await send();
        if (result != KeySendResult::keysHeld) {
            co_return result;
        }
        const KeyboardReadiness readiness = co_await waitForKeyboard();
        if (readiness == KeyboardReadiness::unavailable) {
            co_return KeySendResult::unavailable;
        }
        if (readiness != KeyboardReadiness::ready) {
            co_return KeySendResult::keysHeld;
        }
    }
}

// The same, waiting at most `wait` each time.
template <typename Send>
QCoro::Task<KeySendResult> sendBetweenUsersKeys(SyntheticKeys& keys, Clock::Duration wait,
                                                std::stop_token stop, Send send) {
    auto waitForKeyboard = [&keys, wait, stop] {
        return keys.prepare(wait, stop);
    };
    co_return co_await sendWhenKeyboardReady(std::move(send), std::move(waitForKeyboard));
}

}  // namespace

QCoro::Task<bool> activateTarget(InjectionDesktop desktop, std::int32_t pid) {
    // 1. The process must still have a window.
    if (!desktop.windows.hasWindow(pid)) {
        co_return false;
    }
    // 2. Ask for activation unless it is active already.
    if (!desktop.windows.isActive(pid) && !desktop.windows.requestActivation(pid)) {
        co_return false;
    }
    // 3. Check until it is active, a bounded number of times.
    for (int check = 0; check < activationChecks; ++check) {
        if (desktop.windows.hasWindow(pid) && desktop.windows.isActive(pid)) {
            co_return true;
        }
        co_await sleepFor(desktop.clock, activationCheckInterval);
    }
    co_return false;
}

namespace {

constexpr auto returnPollInterval = 50ms;

// Whether the user pressed a key or clicked since the dictation began: with the focus elsewhere now, they
// have moved on, and the focus is theirs.
bool usersMovedOn(const InjectionDesktop& desktop, const FocusSnapshot& snapshot) {
    return desktop.userActions.presses() > snapshot.usersPresses();
}

// The recorded application must still be there and be in front: brought there unless the user went on in
// another window (the focus is never taken from them).
QCoro::Task<> bringTargetToFront(InjectionDesktop desktop, FocusSnapshot snapshot) {
    if (snapshot.pid() <= 0) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonTargetGone));
    }
    if (desktop.windows.hasWindow(snapshot.pid()) && desktop.windows.isActive(snapshot.pid())) {
        co_return;
    }
    if (usersMovedOn(desktop, snapshot)) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonUserElsewhere));
    }
    const bool activated = co_await activateTarget(desktop, snapshot.pid());
    if (!activated) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonTargetGone));
    }
}

}  // namespace

QCoro::Task<> AXInjectionStrategy::inject(QString text, FocusSnapshot snapshot, std::stop_token) const {
    if (!snapshot.supportsAXText() || !snapshot.axElement()) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonAXTargetMissing));
    }
    const AccessibleText::InsertResult result =
        co_await desktop_.accessibility.replaceSelection(*snapshot.axElement(), std::move(text));
    if (result == AccessibleText::insertionUnconfirmed) {
        throw InjectionError::deliveryUnconfirmed(QString::fromLatin1(reasonInsertionUnanswered));
    }
    if (result != 0) {
        throw InjectionError::axSetFailed(result);
    }
}

KeystrokesInjectionStrategy::KeystrokesInjectionStrategy(InjectionDesktop desktop, int charsPerSecond)
    : desktop_(desktop), charsPerSecond_(charsPerSecond) {
    if (charsPerSecond < 1) {
        throw std::invalid_argument("charsPerSecond must be 1 or more");
    }
}

QCoro::Task<> KeystrokesInjectionStrategy::inject(QString text, FocusSnapshot snapshot,
                                                  std::stop_token stop) const {
    // 1. Nothing to type.
    if (text.isEmpty()) {
        co_return;
    }
    // Our own window's controls take keys as commands: a space would click its focused button.
    if (snapshot.isOfThisProcess()) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonKeysIntoOwnWindow));
    }
    if (snapshot.pid() <= 0) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonTargetGone));
    }
    // 2-3. The recorded application must still be there and be in front (see waitForTarget).
    co_await waitForTarget(snapshot, stop);
    // 4. No grab in the way, no key of the user's held: a push-to-talk hold for the next dictation is
    //    waited for, and this text still goes first. A key held past that bound is told to the user; the
    //    text goes nowhere else.
    const KeyboardReadiness readiness =
        co_await waitForKeyboard(keyboardGrabWait, desktop_.clock.now() + heldKeysWaitBeforeTyping, stop);
    // A text cut short is worse than none: once stopped, nothing is begun.
    if (stop.stop_requested()) {
        throw InjectionCancelled();
    }
    if (readiness == KeyboardReadiness::keysHeld) {
        throw InjectionError::withheld(QString::fromUtf8(sentenceKeyHeld));
    }
    requireReadyKeyboard(readiness);
    // 5. One pause per character.
    const auto pause = characterPause();
    // 6-7. Type each character into the target alone, then pause; a cancelled pause ends the typing. The
    //      focus is checked before each character: while it is elsewhere the typing waits. A key the user
    //      presses meanwhile pauses the typing until their keys are up and still: our keys never join the
    //      user's, and the rest of the text comes whole after theirs.
    for (const QString& character : userCharacters(text)) {
        KeySendResult sent = KeySendResult::keysHeld;
        while (sent == KeySendResult::keysHeld) {
            co_await waitForTarget(snapshot, stop);
            sent = co_await desktop_.keys.typeCharacter(character);
            if (sent != KeySendResult::keysHeld) {
                break;
            }
            const KeyboardReadiness afterUsersKeys =
                co_await waitForKeyboard(typingPauseForHeldKeys, std::nullopt, stop);
            if (stop.stop_requested()) {
                throw InjectionCancelled();
            }
            if (afterUsersKeys == KeyboardReadiness::unavailable) {
                sent = KeySendResult::unavailable;
            } else if (afterUsersKeys != KeyboardReadiness::ready) {
                break;
            }
        }
        requireSent(sent);
        lastTyped_ = desktop_.clock.now();
        const bool paused = co_await sleepFor(desktop_.clock, pause, stop);
        if (!paused) {
            throw InjectionCancelled();
        }
    }
}

QCoro::Task<> KeystrokesInjectionStrategy::waitForTarget(const FocusSnapshot& snapshot,
                                                         std::stop_token stop) const {
    const std::int32_t pid = snapshot.pid();
    if (desktop_.windows.isActive(pid)) {
        co_return;
    }
    // The user has not touched the keyboard or the mouse since the dictation began: something else took
    // the focus, and the target gets it back.
    if (!usersMovedOn(desktop_, snapshot)) {
        co_await bringTargetToFront(desktop_, snapshot);
        co_return;
    }
    // They went on in another window: the typing waits for their return, for a while.
    const Clock::TimePoint deadline = desktop_.clock.now() + waitForUsersReturn;
    while (!desktop_.windows.isActive(pid)) {
        if (!desktop_.windows.hasWindow(pid)) {
            throw InjectionError::unsupported(QString::fromLatin1(reasonTargetGone));
        }
        if (desktop_.clock.now() >= deadline) {
            throw InjectionError::withheld(QString::fromUtf8(sentenceUserStayedAway));
        }
        const bool waited = co_await sleepFor(desktop_.clock, returnPollInterval, stop);
        if (!waited) {
            throw InjectionCancelled();
        }
    }
}

QCoro::Task<KeyboardReadiness> KeystrokesInjectionStrategy::waitForKeyboard(
    Clock::Duration grabWait, std::optional<Clock::TimePoint> keysDeadline, std::stop_token stop) const {
    while (true) {
        const KeyboardReadiness readiness = co_await desktop_.keys.prepare(grabWait, stop);
        const bool keysStillHeld = readiness == KeyboardReadiness::keysHeld && !stop.stop_requested() &&
                                   (!keysDeadline || desktop_.clock.now() < *keysDeadline);
        if (!keysStillHeld) {
            co_return readiness;
        }
    }
}

std::chrono::nanoseconds KeystrokesInjectionStrategy::characterPause() const {
    return std::chrono::nanoseconds(1'000'000'000 / charsPerSecond_);
}

Clock::Duration KeystrokesInjectionStrategy::typingTime(const QString& text) const {
    return characterPause() * static_cast<std::int64_t>(userCharacters(text).size());
}

ClipboardInjectionStrategy::ClipboardInjectionStrategy(InjectionDesktop desktop, int restoreDelayMs)
    : desktop_(desktop), restoreDelayMs_(restoreDelayMs) {}

QCoro::Task<> ClipboardInjectionStrategy::inject(QString text, FocusSnapshot snapshot,
                                                 std::stop_token stop) const {
    Clipboard& clipboard = desktop_.clipboard;
    // 1. Nothing to paste.
    if (text.isEmpty()) {
        co_return;
    }
    // Our own window reads the clipboard with a blocking wait on this very thread, which serves our
    // clipboard: the paste would stall it and hand the toolkit a clipboard that vanishes under it.
    if (snapshot.isOfThisProcess()) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonPasteIntoOwnWindow));
    }
    // A terminal's Ctrl+V reaches the program in it as a control character; one without a paste key of
    // its own gets the text another way, and the user's clipboard is left alone.
    const TerminalPaste terminal = snapshot.terminal();
    if (terminal == TerminalPaste::typedOnly) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonTerminalWithoutPaste));
    }
    // 2. The recorded application must still be there and come to the front; the clipboard is untouched.
    co_await bringTargetToFront(desktop_, snapshot);
    // Elsewhere Ctrl+V goes out only where it is known to paste: in an editor that draws its own text it
    // may be a command, which would act before the text is typed.
    if (terminal == TerminalPaste::notATerminal && !snapshot.ctrlVPastes()) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonPasteKeyUnknown));
    }
    requireReadyKeyboard(co_await desktop_.keys.prepare(keyboardGrabWait, stop));
    // 3. Save the user's clipboard.
    const ClipboardContents saved = co_await clipboard.save();
    // 4. Offer the text to the target alone: a clipboard manager, or the user pasting elsewhere meanwhile,
    //    gets the user's clipboard, never the text.
    clipboard.offerPaste(text, snapshot.pid(), saved);
    // 5-7. Ctrl+V (a terminal's Ctrl+Shift+V) in the activated application.
    const EditShortcut paste =
        terminal == TerminalPaste::ctrlShiftV ? EditShortcut::terminalPaste : EditShortcut::paste;
    //    Only a request that answers this key is the target's paste: the target may read each new clipboard
    //    content as it comes, before the key, and still take no paste.
    auto sendPasteKey = [&] {
        clipboard.pasteKeyGoesOut();
        return desktop_.keys.sendShortcut(paste);
    };
    const KeySendResult sent =
        co_await sendBetweenUsersKeys(desktop_.keys, keyboardGrabWait, stop, sendPasteKey);
    if (sent != KeySendResult::sent) {
        clipboard.restore(saved);
        requireSent(sent);
    }
    const Clock::TimePoint pastedAt = desktop_.clock.now();
    // 8. Wait until the target has been given the text: then it has it, even if it reads it late, and no
    //    other way may deliver it again. Nobody asking means the paste went nowhere, or the target is too
    //    busy to run it now: the next strategy delivers the text, and a paste the target still runs later
    //    gets empty text. At the deadline the clipboard's server answers first what already reached it: a
    //    target that asked a moment ago has the text.
    const bool fetched = co_await waitForTarget(pastedAt + fetchWait);
    if (!fetched && !clipboard.pasteGivenByNow()) {
        clipboard.endPaste(Clipboard::PasteEnd::givenUp);
        throw InjectionError::unsupported(QString::fromLatin1(reasonPasteNotFetched));
    }
    // 9. The target took the text: everyone else has had the user's clipboard all along, and the target
    //    gets it too once the user acts (whatever the accessibility interface said of the field: the text
    //    arrived).
    clipboard.endPaste(terminal == TerminalPaste::notATerminal ? Clipboard::PasteEnd::taken
                                                               : Clipboard::PasteEnd::takenByTerminal);
    co_await sleepUntil(desktop_.clock, pastedAt + std::chrono::milliseconds(restoreDelayMs_));
}

QCoro::Task<bool> ClipboardInjectionStrategy::waitForTarget(Clock::TimePoint deadline) const {
    while (!desktop_.clipboard.pasteGiven()) {
        if (desktop_.clock.now() >= deadline) {
            co_return false;
        }
        co_await sleepFor(desktop_.clock, fetchPollInterval);
    }
    co_return true;
}

QCoro::Task<> OwnFieldInjectionStrategy::inject(QString text, FocusSnapshot, std::stop_token) const {
    if (!ownWindow_.insertIntoFocusedField(text)) {
        throw InjectionError::unsupported(QString::fromLatin1(reasonOwnFocusTakesNoText));
    }
    co_return;
}

QCoro::Task<> ClipboardCopyInjectionStrategy::inject(QString text, FocusSnapshot, std::stop_token) const {
    if (text.isEmpty()) {
        co_return;
    }
    // A paste given up before keeps its late paste empty: the text is the user's to paste, not the
    // target's a second time.
    desktop_.clipboard.offerText(text);
}

}  // namespace pelm
