#include "hotkey/HotkeyEngine.h"

#include <chrono>
#include <utility>

#include "core/Logging.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcHotkeyEngine, PELM_SUBSYSTEM_LIBRARY, "HotkeyEngine")
// The engine's decisions on each gesture, beside the tap's (keytrace.tap, keytrace.eventtap): switched on
// at run time with QT_LOGGING_RULES="com.pelm.mac.keytrace.*.debug=true".
PELM_LOGGING_CATEGORY(lcKeyTraceEngine, PELM_SUBSYSTEM_LIBRARY, "keytrace.engine")

namespace {

// Bindings that can never fire are kept as they are (they are the user's), but said once in the log.
void warnAboutUnusableBindings(const PTTBinding& ptt, const WandBinding& wand,
                               const HandsFreeBinding& combo) {
    if (modifierFamily(ptt.modifier).isEmpty()) {
        qCWarning(lcHotkeyEngine)
            << "the push-to-talk key is not a modifier key: push-to-talk will never start";
    }
    if (ModifierMask::from(wand.modifiers.rawValue()) != wand.modifiers) {
        qCWarning(lcHotkeyEngine)
            << "the wand's modifiers hold bits no key event carries: the wand will never fire";
    }
    if (ModifierMask::from(combo.modifiers.rawValue()) != combo.modifiers) {
        qCWarning(lcHotkeyEngine)
            << "the hands-free modifiers hold bits no key event carries: hands-free will never start";
    }
}

}  // namespace

HotkeyEngine::HotkeyEngine(PTTBinding ptt, WandBinding wand, HandsFreeBinding combo)
    : HotkeyEngine(ptt, wand, combo, AsyncStream<HotkeyEvent>::make(Buffering::unbounded())) {}

HotkeyEngine::HotkeyEngine(PTTBinding ptt, WandBinding wand, HandsFreeBinding combo, Channel channel)
    : ptt_(ptt)
    , wand_(wand)
    , combo_(combo)
    , events_(std::move(channel.first))
    , continuation_(std::move(channel.second)) {
    warnAboutUnusableBindings(ptt_, wand_, combo_);
}

void HotkeyEngine::updateBindings(std::optional<PTTBinding> ptt, std::optional<WandBinding> wand,
                                  std::optional<HandsFreeBinding> combo) {
    ptt_ = ptt.value_or(ptt_);
    wand_ = wand.value_or(wand_);
    combo_ = combo.value_or(combo_);
    warnAboutUnusableBindings(ptt_, wand_, combo_);
}

bool HotkeyEngine::stillOwns(GestureId gesture) const noexcept {
    return gesture != GestureId::none && owner_ != SessionOwner::none && ownerGesture_ == gesture;
}

std::stop_token HotkeyEngine::ownershipEnds(GestureId gesture) const {
    if (stillOwns(gesture)) {
        return ownerEnds_.get_token();
    }
    std::stop_source ended;
    ended.request_stop();
    return ended.get_token();
}

void HotkeyEngine::endGesture(GestureId gesture) {
    if (!stillOwns(gesture)) {
        qCDebug(lcKeyTraceEngine, "dictation of gesture %llu ended; the engine goes on with %s",
                static_cast<unsigned long long>(gesture), qUtf8Printable(toString(owner_)));
        return;
    }
    qCDebug(lcKeyTraceEngine,
            "dictation of gesture %llu ended while it still owned the engine (%s): forgotten",
            static_cast<unsigned long long>(gesture), qUtf8Printable(toString(owner_)));
    if (owner_ == SessionOwner::ptt) {
        pttHeldSince_.reset();
        pttStartEmitted_ = false;
    } else if (owner_ == SessionOwner::wand) {
        wandArmed_ = true;
    }
    owner_ = SessionOwner::none;
    ownerGesture_ = GestureId::none;
    ownerEnds_.request_stop();
}

void HotkeyEngine::handle(const InputEvent& event) {
    switch (event.kind) {
        case InputEvent::Kind::flagsChanged:
            handleFlagsChanged(event.flags, event.keycode, event.at);
            break;
        case InputEvent::Kind::keyDown:
            handleKeyDown(event.keycode, event.flags);
            break;
        case InputEvent::Kind::keyUp:
            handleKeyUp(event.keycode);
            break;
    }
}

void HotkeyEngine::advance(Clock::TimePoint now) {
    // 1. Another gesture owns the engine.
    if (owner_ == SessionOwner::handsFree || owner_ == SessionOwner::wand) {
        return;
    }
    // 2. No hold, or its start has been emitted already.
    if (!pttHeldSince_ || pttStartEmitted_) {
        return;
    }
    // 3. Whole milliseconds held, truncated.
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *pttHeldSince_).count();
    // 4. Held long enough.
    if (elapsedMs >= ptt_.minHoldMs) {
        startPushToTalk();
    }
}

void HotkeyEngine::finish() {
    continuation_.finish();
}

void HotkeyEngine::handleFlagsChanged(ModifierMask flags, Keycode keycode, Clock::TimePoint at) {
    // A hold ends with its own key, also when the binding changed while it was held.
    const Keycode key = pttHeldSince_ ? pttHeldKey_ : ptt_.modifier;
    if (keycode != key) {
        return;
    }
    const ModifierMask family = modifierFamily(key);
    const bool pressed = !family.isEmpty() && flags.contains(family);
    if (pressed) {
        // 1. Already held.
        if (pttHeldSince_) {
            return;
        }
        // 2. Another gesture owns the engine.
        if (owner_ == SessionOwner::handsFree || owner_ == SessionOwner::wand) {
            qCDebug(lcKeyTraceEngine, "push-to-talk press ignored: %s owns the engine",
                    qUtf8Printable(toString(owner_)));
            return;
        }
        // 3. The hold begins.
        pttHeldSince_ = at;
        pttHeldKey_ = key;
        pttHoldGesture_ = nextGesture();
        pttStartEmitted_ = false;
        qCDebug(lcKeyTraceEngine, "push-to-talk gesture %llu: hold begins",
                static_cast<unsigned long long>(pttHoldGesture_));
        // 4. Without a minimum hold the dictation starts on the press; otherwise a tick starts it.
        if (ptt_.minHoldMs == 0) {
            startPushToTalk();
        }
        return;
    }
    // Release 1. Forget the hold, remembering what it was.
    const bool wasHeld = pttHeldSince_.has_value();
    const bool startWasEmitted = pttStartEmitted_;
    pttHeldSince_.reset();
    pttStartEmitted_ = false;
    // Release 2. Only a hold that started and still owns the engine stops.
    if (wasHeld && startWasEmitted && owner_ == SessionOwner::ptt) {
        stopOwner(SessionSource::ptt);
    } else if (wasHeld) {
        qCDebug(lcKeyTraceEngine, "push-to-talk gesture %llu released %s",
                static_cast<unsigned long long>(pttHoldGesture_),
                startWasEmitted ? "after its dictation ended" : "before its minimum hold: nothing started");
    }
}

void HotkeyEngine::handleKeyDown(Keycode keycode, ModifierMask flags) {
    // 1. Escape cancels hands-free, whatever the modifiers.
    if (keycode == Keycode::escape && owner_ == SessionOwner::handsFree) {
        send(HandsFreeCanceled{});
        stopOwner(SessionSource::handsFree);
        return;
    }
    // 2. Only the five modifier bits count.
    flags = ModifierMask::from(flags.rawValue());
    // 3. The wand: its key with exactly its modifiers, once per press.
    if (keycode == wand_.key && flags == wand_.modifiers && wandArmed_) {
        wandArmed_ = false;
        if (owner_ == SessionOwner::none) {
            wandStartKey_ = keycode;
            startOwner(SessionOwner::wand, SessionSource::wand, nextGesture());
        } else {
            qCDebug(lcKeyTraceEngine, "wand press ignored: %s owns the engine",
                    qUtf8Printable(toString(owner_)));
        }
        return;
    }
    // 4. Hands-free: its key with exactly its modifiers, once per press, toggles.
    if (keycode == combo_.key && flags == combo_.modifiers && comboArmed_) {
        comboArmed_ = false;
        if (owner_ == SessionOwner::none) {
            startOwner(SessionOwner::handsFree, SessionSource::handsFree, nextGesture());
        } else if (owner_ == SessionOwner::handsFree) {
            stopOwner(SessionSource::handsFree);
        } else {
            qCDebug(lcKeyTraceEngine, "hands-free toggle ignored: %s owns the engine",
                    qUtf8Printable(toString(owner_)));
        }
        return;
    }
    // 5. Anything else is ignored.
}

void HotkeyEngine::handleKeyUp(Keycode keycode) {
    // 1. The hands-free key may fire again.
    if (keycode == combo_.key) {
        comboArmed_ = true;
    }
    // 2. The wand's key re-arms it.
    if (keycode == wand_.key) {
        wandArmed_ = true;
    }
    // 3. The key that started a wand dictation ends it, whatever the modifiers (or the binding) are by now.
    if (keycode == wandStartKey_ && owner_ == SessionOwner::wand) {
        stopOwner(SessionSource::wand);
    }
}

void HotkeyEngine::startPushToTalk() {
    pttStartEmitted_ = true;
    startOwner(SessionOwner::ptt, SessionSource::ptt, pttHoldGesture_);
}

void HotkeyEngine::startOwner(SessionOwner owner, SessionSource source, GestureId gesture) {
    owner_ = owner;
    ownerGesture_ = gesture;
    ownerEnds_ = std::stop_source();
    send(SessionStart{source, gesture});
}

void HotkeyEngine::stopOwner(SessionSource source) {
    const GestureId gesture = std::exchange(ownerGesture_, GestureId::none);
    owner_ = SessionOwner::none;
    ownerEnds_.request_stop();
    send(SessionStop{source, gesture});
}

GestureId HotkeyEngine::nextGesture() noexcept {
    lastGesture_ = GestureId{static_cast<std::uint64_t>(lastGesture_) + 1};
    return lastGesture_;
}

void HotkeyEngine::send(HotkeyEvent event) {
    qCDebug(lcKeyTraceEngine, "emits %s", qUtf8Printable(toString(event)));
    continuation_.yield(std::move(event));
}

}  // namespace pelm
