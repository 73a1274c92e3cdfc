#pragma once
// The keyboard as our synthetic typing sees it. A key code gives a symbol only for a given layout group
// and Caps Lock state: with Caps Lock on the case inverts, and with a second group active (us,ru) the
// letters come out Cyrillic. So typing runs in a neutral state (first group, Caps Lock off) and looks its
// keys up in that group of the map the server has now (Xlib's own copy of the map is never refreshed on
// Qt's connection, whose events Xlib does not see).

#include <optional>

typedef struct _XDisplay Display;
typedef struct _XkbDesc* XkbDescPtr;

namespace pelm {

// A key to press, alone or with Shift, to type a symbol.
struct KeyStroke {
    unsigned char keycode = 0;
    bool shifted = false;
};

// The server's keyboard map at the time it was read.
class XkbKeyboardMap {
public:
    // None when the server has no XKB or does not answer.
    static std::optional<XkbKeyboardMap> read(Display* display);

    XkbKeyboardMap(XkbKeyboardMap&& other) noexcept;
    XkbKeyboardMap& operator=(XkbKeyboardMap&&) = delete;
    XkbKeyboardMap(const XkbKeyboardMap&) = delete;
    ~XkbKeyboardMap();

    // The lowest key code that gives `keysym` in the first group without modifiers or with Shift only
    // (without modifiers preferred); none when no key does.
    std::optional<KeyStroke> strokeFor(unsigned long keysym) const;

private:
    explicit XkbKeyboardMap(XkbDescPtr description) : description_(description) {}
    XkbDescPtr description_;
};

// While it lives, the core keyboard is locked to its first group with Caps Lock off; when it ends, the
// group and Caps Lock the user had are locked again (only what it changed). Does nothing without XKB.
// `display` must outlive it.
class NeutralKeyboardState {
public:
    explicit NeutralKeyboardState(Display* display);
    NeutralKeyboardState(const NeutralKeyboardState&) = delete;
    NeutralKeyboardState& operator=(const NeutralKeyboardState&) = delete;
    ~NeutralKeyboardState();

private:
    Display* display_;
    std::optional<int> usersGroup_;  // the locked group to put back, when it was not the first
    bool usersCapsLock_ = false;     // Caps Lock was locked and is to be locked again
};

}  // namespace pelm
