/*
 * Sends synthetic key and pointer events over one X connection, following them with a round trip
 * so that the server has processed them on return. Chords, clicks and lock changes are built from
 * single presses and releases. The held keys and the lock flag tell the destructor what to undo.
 * isOpen() must be true before anything is sent.
 */
#include "support/DesktopKeyboard.h"

#include <stdexcept>
#include <thread>

#include "platform/linux/X11KeyCodes.h"

// After every other header, for its macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pelm::testing {
namespace {

int lastError = 0;

// Records the error instead of Xlib's default, which ends the process.
int recordError(Display*, XErrorEvent* error) {
    lastError = error->error_code;
    return 0;
}

// Throws before any event is sent, so press() does not record a key that never went down.
KeyCode x11(std::uint16_t key) {
    const auto code = x11KeycodeFromMac(key);
    if (!code) {
        throw std::invalid_argument("the key has no X key code");
    }
    return *code;
}

}  // namespace

DesktopKeyboard::DesktopKeyboard(const std::string& display)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
    XSetErrorHandler(&recordError);
}

DesktopKeyboard::~DesktopKeyboard() {
    if (display_ == nullptr) {
        return;
    }
    // release() erases the key from held_, which is what ends this loop.
    while (!held_.empty()) {
        release(*held_.begin());
    }
    if (touchedLocks_) {
        setLocks(false, false);
    }
    XCloseDisplay(display_);
}

void DesktopKeyboard::press(std::uint16_t key) {
    XTestFakeKeyEvent(display_, x11(key), True, CurrentTime);
    held_.insert(key);
    sync();
}

void DesktopKeyboard::release(std::uint16_t key) {
    XTestFakeKeyEvent(display_, x11(key), False, CurrentTime);
    held_.erase(key);
    sync();
}

void DesktopKeyboard::setLocks(bool capsLock, bool numLock) {
    constexpr std::uint16_t capsLockKey = 57, numLockKey = 0x47;
    touchedLocks_ = true;
    // A tap toggles the lock, so it is sent only when the state differs; otherwise it would undo
    // the wanted state.
    if (isLocked(capsLockKey) != capsLock) {
        tap(capsLockKey);
    }
    if (isLocked(numLockKey) != numLock) {
        tap(numLockKey);
    }
}

void DesktopKeyboard::tap(std::uint16_t key) {
    press(key);
    release(key);
}

void DesktopKeyboard::chord(std::initializer_list<std::uint16_t> modifiers, std::uint16_t key) {
    for (const auto modifier : modifiers) {
        press(modifier);
    }
    tap(key);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
        release(*it);
    }
}

void DesktopKeyboard::click(int x, int y, unsigned int button, std::chrono::milliseconds held) {
    moveTo(x, y);
    pressButton(button);
    if (held.count() > 0) {
        std::this_thread::sleep_for(held);
    }
    releaseButton(button);
}

void DesktopKeyboard::moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    sync();
}

void DesktopKeyboard::pressButton(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    sync();
}

void DesktopKeyboard::releaseButton(unsigned int button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
}

void DesktopKeyboard::sync() {
    XSync(display_, False);
}

// The modifier map has eight rows of max_keypermod key codes, and row r stands for bit 1 << r.
// With NumLock in row 4 the mask is 16, so locked_mods of 18 counts as on and 2 as off. A key in
// no row counts as off.
bool DesktopKeyboard::isLocked(std::uint16_t lockKey) {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    XModifierKeymap* map = XGetModifierMapping(display_);
    unsigned int mask = 0;
    for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[row * map->max_keypermod + i] == x11(lockKey)) {
                mask |= 1u << row;
            }
        }
    }
    XFreeModifiermap(map);
    return mask != 0 && (state.locked_mods & mask) == mask;
}

bool DesktopKeyboard::grab(std::uint16_t key, unsigned int x11Modifiers) {
    lastError = 0;
    XGrabKey(display_, x11(key), x11Modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    // A refused grab is reported asynchronously, so lastError is meaningful only after this round
    // trip.
    sync();
    return lastError == 0;
}

void DesktopKeyboard::ungrab(std::uint16_t key, unsigned int x11Modifiers) {
    XUngrabKey(display_, x11(key), x11Modifiers, DefaultRootWindow(display_));
    sync();
}

void DesktopKeyboard::focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    sync();
}

// Clears the key from its old slots first, so that it ends up in one row only. `row` must be 0 to
// 7: with four slots a row, row 3 covers indexes 12 to 15. When the row has no free slot, the
// server's map stays unchanged and the result is false.
bool DesktopKeyboard::moveNumLockTo(int row) {
    const KeyCode numLock = x11(0x47);
    XModifierKeymap* map = XGetModifierMapping(display_);
    for (int index = 0; index < 8 * map->max_keypermod; ++index) {
        if (map->modifiermap[index] == numLock) {
            map->modifiermap[index] = 0;
        }
    }
    bool placed = false;
    for (int i = 0; i < map->max_keypermod && !placed; ++i) {
        KeyCode& slot = map->modifiermap[row * map->max_keypermod + i];
        if (slot == 0) {
            slot = numLock;
            placed = true;
        }
    }
    const bool accepted = placed && XSetModifierMapping(display_, map) == MappingSuccess;
    XFreeModifiermap(map);
    sync();
    return accepted;
}

}  // namespace pelm::testing
