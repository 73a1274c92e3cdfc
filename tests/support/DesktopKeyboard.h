#pragma once
// Keys and pointer buttons on the test session's X server, the way a person or another program would press
// them: synthesized with XTEST on an X connection of the test's own, which is also "another client" for
// grabs.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

// Xlib's macros (None, Bool, Status) break GoogleTest's headers, so only a forward declaration here.
struct _XDisplay;

namespace pelm::testing {

class DesktopKeyboard {
public:
    // On `display`, $DISPLAY when empty.
    explicit DesktopKeyboard(const std::string& display = {});
    // Releases the keys it still holds and turns the locks it switched on off again, so that a failed test
    // leaves the shared display as it found it.
    ~DesktopKeyboard();

    bool isOpen() const { return display_ != nullptr; }

    // Keys by macOS virtual key code, through the same table the tap uses.
    void press(std::uint16_t key);
    void release(std::uint16_t key);
    void tap(std::uint16_t key);
    // Holds `modifiers`, taps `key`, lets go of the modifiers in reverse order.
    void chord(std::initializer_list<std::uint16_t> modifiers, std::uint16_t key);
    // Moves the pointer to (x, y) on the screen and clicks `button` there (1 the left one, 4 and 5 the
    // wheel), letting go `held` after the press: a person's click lasts about a tenth of a second, a
    // program's no time at all.
    void click(int x, int y, unsigned int button = 1,
               std::chrono::milliseconds held = std::chrono::milliseconds(100));
    void moveTo(int x, int y);
    void pressButton(unsigned int button);
    void releaseButton(unsigned int button);
    // Waits until the server has processed everything sent so far.
    void sync();

    // Leaves the keys pressed so far held when this keyboard goes away (the X server keeps them down).
    void leaveKeysHeld() { held_.clear(); }

    // Caps Lock or NumLock is on.
    bool isLocked(std::uint16_t lockKey);
    // Turns Caps Lock and NumLock on or off.
    void setLocks(bool capsLock, bool numLock);

    // Grabs `key` with exactly the X modifier state `x11Modifiers` on the root window, as another program's
    // shortcut would; false when the server refused (another client holds it).
    bool grab(std::uint16_t key, unsigned int x11Modifiers);
    void ungrab(std::uint16_t key, unsigned int x11Modifiers);

    // Gives the keyboard focus to `window`.
    void focus(unsigned long window);

    // Moves the NumLock key to the X modifier `row` (3 for Mod2, 5 for Mod3...); true when the server
    // accepted the new modifier map.
    bool moveNumLockTo(int row);

private:
    _XDisplay* display_;
    std::set<std::uint16_t> held_;
    bool touchedLocks_ = false;
};

inline constexpr unsigned int x11Shift = 1, x11Lock = 2, x11Control = 4, x11Mod1 = 8, x11Mod2 = 16,
                              x11AnyModifier = 1u << 15;

}  // namespace pelm::testing
