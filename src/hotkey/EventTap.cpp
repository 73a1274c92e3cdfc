#include "hotkey/EventTap.h"

#include "core/Logging.h"
#include "hotkey/HotkeySuppression.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcEventTap, PELM_SUBSYSTEM_LIBRARY, "EventTap")
// Beside the keyboard tap's trace: which of its events reach the engine. Names no key but a modifier.
PELM_LOGGING_CATEGORY(lcKeyTraceEventTap, PELM_SUBSYSTEM_LIBRARY, "keytrace.eventtap")

namespace {

InputEvent toInputEvent(const KeyEvent& event) {
    const Keycode keycode(event.keycode);
    const ModifierMask flags = ModifierMask::from(event.flags);
    switch (event.kind) {
        case KeyEventKind::keyDown:
            return InputEvent::keyDown(keycode, flags, event.at);
        case KeyEventKind::keyUp:
            return InputEvent::keyUp(keycode, flags, event.at);
        case KeyEventKind::flagsChanged:
            break;
    }
    return InputEvent::flagsChanged(flags, keycode, event.at);
}

// A key going up: a key's release, or a modifier key's once its family is no longer held.
bool isRelease(const KeyEvent& event) {
    switch (event.kind) {
        case KeyEventKind::keyDown:
            return false;
        case KeyEventKind::keyUp:
            return true;
        case KeyEventKind::flagsChanged:
            break;
    }
    const ModifierMask family = modifierFamily(Keycode(event.keycode));
    return !family.isEmpty() && !ModifierMask::from(event.flags).contains(family);
}

}  // namespace

const char* EventTap::TapError::what() const noexcept {
    switch (kind_) {
        case Kind::permissionDenied:
            return "permissionDenied";
        case Kind::createFailed:
            return "createFailed";
    }
    return "createFailed";
}

EventTap::EventTap(HotkeyEngine& engine, std::unique_ptr<KeyboardTap> keyboard, Clock& clock, PTTBinding ptt,
                   WandBinding wand, HandsFreeBinding combo)
    : engine_(engine), keyboard_(std::move(keyboard)), clock_(clock), ptt_(ptt), wand_(wand), combo_(combo) {}

EventTap::~EventTap() {
    *alive_ = false;
    stop();
}

void EventTap::updateBindings(PTTBinding ptt, WandBinding wand, HandsFreeBinding combo) {
    ptt_ = ptt;
    wand_ = wand;
    combo_ = combo;
    if (watching_) {
        keyboard_->setWatch(currentWatch());
    }
}

void EventTap::setHeld(bool held) {
    if (held == held_) {
        return;
    }
    held_ = held;
    if (held_) {
        tickAlarm_.reset();
    }
    if (!watching_) {
        return;
    }
    keyboard_->setWatch(currentWatch());
    // What the engine believes held is set right against the keyboard at either edge of the hold: a
    // release missed now would leave a dictation running for good.
    keyboard_->verifyHeldKeys();
    if (!held_) {
        followPushToTalkHold();
    }
}

QCoro::Task<> EventTap::watchInForce() {
    if (!watching_) {
        co_return;
    }
    co_await keyboard_->watchInForce();
}

KeyboardWatch EventTap::currentWatch() const {
    return held_ ? KeyboardWatch{} : suppressionWatch(ptt_, wand_, combo_);
}

QCoro::Task<> EventTap::start() {
    const std::shared_ptr<bool> alive = alive_;
    // 1.-5. The keyboard tap checks that this session's keyboard may be watched, sets itself up on a thread
    // of its own with the hotkeys' grabs in place, and resumes us once it is live.
    // (Named values only inside co_await: g++ 12 destroys temporaries there twice.)
    KeyboardWatch watch = currentWatch();
    KeyboardTap::Sink sink = [this](const KeyEvent& event) {
        deliver(event);
    };
    // From here on a binding change goes to the keyboard tap, also while it is still starting.
    watching_ = true;
    try {
        co_await keyboard_->start(std::move(watch), std::move(sink));
    } catch (const KeyboardTapError& error) {
        if (*alive) {
            watching_ = false;
        }
        if (error.reason() == KeyboardTapError::Reason::notPermitted) {
            qCWarning(lcEventTap).noquote() << "keys cannot be watched:" << error.what();
            throw TapError(TapError::Kind::permissionDenied);
        }
        qCCritical(lcEventTap).noquote() << "event tap creation failed:" << error.what();
        throw TapError(TapError::Kind::createFailed);
    }
    if (!*alive) {
        throw TapError(TapError::Kind::createFailed);
    }
    // 6. The 20 ms tick runs only while the push-to-talk key is held (followPushToTalkHold).
    // 7.
    qCInfo(lcEventTap) << "event tap started";
}

void EventTap::stop() {
    watching_ = false;
    tickAlarm_.reset();
    keyboard_->stop();
}

void EventTap::deliver(const KeyEvent& event) {
    // While held no gesture starts, but a release still ends the gesture its key began: the microphone
    // never stays on after the user let go.
    const bool release = isRelease(event);
    if (held_ && !release) {
        qCDebug(lcKeyTraceEventTap) << "a press while the hotkeys rest: dropped";
        return;
    }
    if (lcKeyTraceEventTap().isDebugEnabled()) {
        const bool modifier = event.kind == KeyEventKind::flagsChanged;
        qCDebug(lcKeyTraceEventTap).noquote()
            << (release                               ? "release of"
                : event.kind == KeyEventKind::keyDown ? "press of"
                                                      : "change of")
            << (modifier ? QStringLiteral("modifier %1").arg(event.keycode) : QStringLiteral("a watched key"))
            << "to the engine";
    }
    engine_.handle(toInputEvent(event));
    if (!held_) {
        followPushToTalkHold();
    }
}

// Ticks run from the moment the push-to-talk key goes down until the engine no longer holds it.
void EventTap::followPushToTalkHold() {
    const auto heldSince = engine_.pushToTalkHeldSince();
    if (!heldSince) {
        tickAlarm_.reset();
        return;
    }
    if (!tickAlarm_) {
        nextTick_ = *heldSince + tickPeriod;
        armTick();
    }
}

void EventTap::tick() {
    keyboard_->verifyHeldKeys();
    const auto now = clock_.now();
    engine_.advance(now);
    if (!engine_.pushToTalkHeldSince()) {
        tickAlarm_.reset();
        return;
    }
    // Keep to the 20 ms grid; ticks a late main thread missed are not made up for.
    do {
        nextTick_ += tickPeriod;
    } while (nextTick_ <= now);
    armTick();
}

void EventTap::armTick() {
    tickAlarm_ = clock_.setAlarm(nextTick_, [this] { tick(); });
}

}  // namespace pelm
