#pragma once
// The few XInput2 requests and events the keyboard tap uses, encoded through xcb's extension interface
// (xcb's own XInput binding is not part of this system's libraries).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace pelm {

// The major opcode of the XInput extension, which its events carry; nullopt when it is missing.
std::optional<std::uint8_t> xinputOpcode(xcb_connection_t* connection);

// The XInput2 version the server speaks, after announcing that we speak `wanted`; nullopt when the
// extension is missing or the connection is broken.
std::optional<std::pair<int, int>> queryXInput2Version(xcb_connection_t* connection,
                                                       std::pair<int, int> wanted);

// Asks for raw key presses and releases of every keyboard, and raw button presses of every pointer, on
// `root` (checked). False on failure.
bool selectRawInputEvents(xcb_connection_t* connection, xcb_window_t root);

// Asks for raw button presses and motions of every pointer on `root` (checked). False on failure.
bool selectRawPointerEvents(xcb_connection_t* connection, xcb_window_t root);

// The device numbers of the keyboards through which XTEST synthesizes keys ("… XTEST keyboard").
std::vector<std::uint16_t> findXTestKeyboards(xcb_connection_t* connection);

struct RawKeyEvent {
    bool pressed;
    std::uint8_t keycode;  // X key code
    std::uint16_t sourceDevice;
    std::uint32_t time;  // the server's
};

struct RawButtonPress {
    std::uint32_t button;
    std::uint32_t time;  // the server's
};

// The raw key event in `event`, if it is one of the XInput extension with major opcode `xinputOpcode`.
std::optional<RawKeyEvent> parseRawKeyEvent(const xcb_generic_event_t* event, std::uint8_t xinputOpcode);

// The raw button press in `event`, likewise.
std::optional<RawButtonPress> parseRawButtonPress(const xcb_generic_event_t* event,
                                                  std::uint8_t xinputOpcode);

// The server's time of the raw pointer motion in `event`, likewise.
std::optional<std::uint32_t> parseRawMotion(const xcb_generic_event_t* event, std::uint8_t xinputOpcode);

}  // namespace pelm
