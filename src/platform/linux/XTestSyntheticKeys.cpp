#include "platform/linux/XTestSyntheticKeys.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "core/Sleep.h"
#include "platform/linux/QtX11Display.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/XkbTypingKeyboard.h"

namespace pelm {

namespace {

using namespace std::chrono_literals;

constexpr auto keyboardPollInterval = 10ms;
// Applications reload a changed keyboard map when its notification reaches them; this leaves them time.
constexpr auto remapSettleTime = 30ms;
// How many spare key codes typing takes in turn for the characters the map lacks.
constexpr std::size_t spareKeycodesUsed = 32;

std::optional<QtX11Display> xtestDisplay() {
    std::optional<QtX11Display> x11 = qtX11Display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!x11 || !XTestQueryExtension(x11->display, &eventBase, &errorBase, &major, &minor)) {
        return std::nullopt;
    }
    return x11;
}

// Synthesizes one key event of `typing`, noted there first so that our keyboard tap knows it for ours.
void send(SynthesizedTyping::Typing& typing, Display* display, KeyCode keycode, bool pressed) {
    typing.sends({keycode, pressed});
    XTestFakeKeyEvent(display, keycode, pressed ? True : False, CurrentTime);
}

void tap(SynthesizedTyping::Typing& typing, Display* display, KeyCode keycode) {
    send(typing, display, keycode, true);
    send(typing, display, keycode, false);
}

// The keysym of a code point: Latin-1 keysyms equal their code point, the rest are Unicode keysyms.
KeySym keysymOf(char32_t codePoint) {
    if (codePoint == U'\n') {
        return XK_Return;
    }
    if (codePoint == U'\t') {
        return XK_Tab;
    }
    if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) {
        return codePoint;
    }
    return 0x01000000 + codePoint;
}

// The keys down: the user's, as ours are all up again by the end of each of our typings. The moment is the
// server's, just before the keys we send next; the user's key going down after it but before ours is the
// one case left, a round trip wide.
enum class HeldKeys { none, modifiersAlone, aKeyThatTypes };

HeldKeys heldKeys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    if (std::all_of(std::begin(keys), std::end(keys), [](char bits) { return bits == 0; })) {
        return HeldKeys::none;
    }
    // The modifier keys of the map as it is now (the user may have moved them).
    if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
        for (int index = 0; index < 8 * modifiers->max_keypermod; ++index) {
            const KeyCode keycode = modifiers->modifiermap[index];
            keys[keycode / 8] = static_cast<char>(keys[keycode / 8] & ~(1 << (keycode % 8)));
        }
        XFreeModifiermap(modifiers);
    }
    const bool typing = std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
    return typing ? HeldKeys::aKeyThatTypes : HeldKeys::modifiersAlone;
}

// Whether a client holds the keyboard grabbed. Grabbing it ourselves for an instant is how X tells; each
// grab moves the focus away and back, so it is tried only once the user's keys are up.
bool keyboardGrabbed(const QtX11Display& x11) {
    if (XGrabKeyboard(x11.display, x11.root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
        GrabSuccess) {
        return true;
    }
    XUngrabKeyboard(x11.display, CurrentTime);
    XSync(x11.display, False);
    return false;
}

// Up to this many key codes on which the map has no symbol at all, the highest first.
std::vector<unsigned char> findSpareKeycodes(Display* display, std::size_t most) {
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    int perKeycode = 0;
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
    if (map == nullptr) {
        return {};
    }
    std::vector<unsigned char> spares;
    for (int keycode = maximum; keycode >= minimum && spares.size() < most; --keycode) {
        bool empty = true;
        for (int level = 0; level < perKeycode; ++level) {
            empty = empty && map[(keycode - minimum) * perKeycode + level] == NoSymbol;
        }
        if (empty) {
            spares.push_back(static_cast<unsigned char>(keycode));
        }
    }
    XFree(map);
    return spares;
}

}  // namespace

XTestSyntheticKeys::XTestSyntheticKeys(Clock& clock, SynthesizedTyping& ownTyping,
                                       const UserActions* userActions)
    : clock_(clock), ownTyping_(ownTyping), userActions_(userActions) {}

XTestSyntheticKeys::~XTestSyntheticKeys() {
    const std::optional<QtX11Display> x11 = xtestDisplay();
    if (x11 && !mappedKeycodes_.empty()) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const unsigned char keycode : mappedKeycodes_) {
            XChangeKeyboardMapping(x11->display, keycode, 2, none, 1);
        }
        XSync(x11->display, False);
    }
}

bool XTestSyntheticKeys::usersKeyDown(Display* display) {
    const HeldKeys held = heldKeys(display);
    // Modifiers alone type nothing: a push-to-talk key let go, or Shift, leaves no typing to wait out.
    if (held == HeldKeys::aKeyThatTypes) {
        usersTypingLastSeen_ = clock_.now();
    }
    return held != HeldKeys::none;
}

bool XTestSyntheticKeys::usersKeysStill(Display* display) {
    if (usersKeyDown(display)) {
        return false;
    }
    // A key the user typed between two of our looks at the keyboard is seen by the tap alone.
    std::optional<Clock::TimePoint> lastTyping = usersTypingLastSeen_;
    if (userActions_ != nullptr) {
        const std::optional<Clock::TimePoint> tapped = userActions_->lastTypingKey();
        if (tapped && (!lastTyping || *tapped > *lastTyping)) {
            lastTyping = tapped;
        }
    }
    return !lastTyping || clock_.now() - *lastTyping >= usersKeysStillFor;
}

KeyboardReadiness XTestSyntheticKeys::readinessNow(const QtX11Display& x11) {
    if (!usersKeysStill(x11.display)) {
        return KeyboardReadiness::keysHeld;
    }
    return keyboardGrabbed(x11) ? KeyboardReadiness::grabbed : KeyboardReadiness::ready;
}

QCoro::Task<KeyboardReadiness> XTestSyntheticKeys::prepare(Clock::Duration wait, std::stop_token stop) {
    const Clock::TimePoint deadline = clock_.now() + wait;
    while (true) {
        const std::optional<QtX11Display> x11 = xtestDisplay();
        if (!x11) {
            co_return KeyboardReadiness::unavailable;
        }
        const KeyboardReadiness readiness = readinessNow(*x11);
        if (readiness == KeyboardReadiness::ready || clock_.now() >= deadline) {
            co_return readiness;
        }
        const bool waited = co_await sleepFor(clock_, keyboardPollInterval, stop);
        if (!waited) {
            co_return readiness;
        }
    }
}

QCoro::Task<bool> XTestSyntheticKeys::waitForUsersKeys(Clock::Duration wait) {
    const Clock::TimePoint deadline = clock_.now() + wait;
    while (true) {
        const std::optional<QtX11Display> x11 = xtestDisplay();
        if (!x11 || usersKeysStill(x11->display)) {
            co_return true;
        }
        if (clock_.now() >= deadline) {
            co_return false;
        }
        co_await sleepFor(clock_, keyboardPollInterval);
    }
}

QCoro::Task<KeySendResult> XTestSyntheticKeys::sendShortcut(EditShortcut shortcut) {
    const std::optional<QtX11Display> x11 = xtestDisplay();
    if (!x11) {
        co_return KeySendResult::unavailable;
    }
    const std::optional<XkbKeyboardMap> map = XkbKeyboardMap::read(x11->display);
    if (!map) {
        co_return KeySendResult::unavailable;
    }
    // The letter's key in the first group; a layout without Latin letters there has it at its US place.
    const bool pastes = shortcut != EditShortcut::copy;
    const KeySym letter = pastes ? XK_v : XK_c;
    const std::uint16_t macLetter = pastes ? 9 : 8;
    const std::optional<KeyStroke> letterStroke = map->strokeFor(letter);
    const KeyCode letterKey = letterStroke && !letterStroke->shifted
                                  ? letterStroke->keycode
                                  : x11KeycodeFromMac(macLetter).value_or(0);
    const std::optional<KeyStroke> control = map->strokeFor(XK_Control_L);
    const bool shifted = shortcut == EditShortcut::terminalPaste;
    const std::optional<KeyStroke> shift = map->strokeFor(XK_Shift_L);
    if (letterKey == 0 || !control || (shifted && !shift)) {
        co_return KeySendResult::keyMissing;
    }
    if (usersKeyDown(x11->display)) {
        co_return KeySendResult::keysHeld;
    }
    const NeutralKeyboardState neutral(x11->display);
    SynthesizedTyping::Typing typing = ownTyping_.begin();
    send(typing, x11->display, control->keycode, true);
    if (shifted) {
        send(typing, x11->display, shift->keycode, true);
    }
    tap(typing, x11->display, letterKey);
    if (shifted) {
        send(typing, x11->display, shift->keycode, false);
    }
    send(typing, x11->display, control->keycode, false);
    XSync(x11->display, False);
    co_return KeySendResult::sent;
}

QCoro::Task<KeySendResult> XTestSyntheticKeys::typeCharacter(QString character) {
    bool begun = false;
    for (const char32_t codePoint : character.toUcs4()) {
        KeySendResult result = co_await typeKeysym(keysymOf(codePoint));
        // Half a character is no character: a key the user pressed in its middle is waited for.
        while (result == KeySendResult::keysHeld && begun &&
               co_await waitForUsersKeys(typingPauseForHeldKeys)) {
            result = co_await typeKeysym(keysymOf(codePoint));
        }
        if (result != KeySendResult::sent) {
            co_return result;
        }
        begun = true;
    }
    co_return KeySendResult::sent;
}

QCoro::Task<KeySendResult> XTestSyntheticKeys::typeKeysym(unsigned long keysym) {
    std::optional<QtX11Display> x11 = xtestDisplay();
    if (!x11) {
        co_return KeySendResult::unavailable;
    }
    // Keys are looked up in the first group without Caps Lock, so they are typed in that state; the
    // user's group and Caps Lock come back however this ends, also before a wait for the user's keys.
    const NeutralKeyboardState neutral(x11->display);
    const std::optional<XkbKeyboardMap> map = XkbKeyboardMap::read(x11->display);
    if (!map) {
        co_return KeySendResult::unavailable;
    }
    // A key of the current map that gives the symbol without modifiers, or with Shift (a spare key code
    // we mapped it onto before included).
    const std::optional<KeyStroke> stroke = map->strokeFor(keysym);
    const std::optional<KeyStroke> shift = map->strokeFor(XK_Shift_L);
    if (stroke && (!stroke->shifted || shift)) {
        if (usersKeyDown(x11->display)) {
            co_return KeySendResult::keysHeld;
        }
        SynthesizedTyping::Typing typing = ownTyping_.begin();
        if (stroke->shifted) {
            send(typing, x11->display, shift->keycode, true);
        }
        tap(typing, x11->display, stroke->keycode);
        if (stroke->shifted) {
            send(typing, x11->display, shift->keycode, false);
        }
        XSync(x11->display, False);
        co_return KeySendResult::sent;
    }
    // Otherwise map it onto the next spare key code, let applications see the new map, type it, and let
    // them read the key before the next change.
    if (!spareKeycodes_) {
        spareKeycodes_ = findSpareKeycodes(x11->display, spareKeycodesUsed);
    }
    if (spareKeycodes_->empty()) {
        co_return KeySendResult::keyMissing;
    }
    const unsigned char spare = (*spareKeycodes_)[nextSpare_ % spareKeycodes_->size()];
    ++nextSpare_;
    if (std::find(mappedKeycodes_.begin(), mappedKeycodes_.end(), spare) == mappedKeycodes_.end()) {
        mappedKeycodes_.push_back(spare);
    }
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(x11->display, spare, 2, symbols, 1);
    XSync(x11->display, False);
    co_await sleepFor(clock_, remapSettleTime);
    x11 = xtestDisplay();
    if (!x11) {
        co_return KeySendResult::unavailable;
    }
    if (usersKeyDown(x11->display)) {
        co_return KeySendResult::keysHeld;
    }
    {
        SynthesizedTyping::Typing typing = ownTyping_.begin();
        tap(typing, x11->display, spare);
        XSync(x11->display, False);
    }
    co_await sleepFor(clock_, remapSettleTime);
    co_return KeySendResult::sent;
}

}  // namespace pelm
