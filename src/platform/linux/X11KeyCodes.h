#pragma once
// The one table between X key codes and macOS virtual key codes, by the key's position on the keyboard.
// X key codes are the kernel's evdev codes plus 8 (the keymaps of every current X server); a macOS code
// names the key at the same place on an Apple keyboard (ANSI letters, so 2 is the key labelled D on a US
// layout whatever the layout says). Used by the keyboard tap and by the shortcut recorder.
//
// Keys without a counterpart (Fn on the Mac; Print Screen, Pause and media keys on PCs) have none here.

#include <cstdint>
#include <optional>

namespace pelm {

std::optional<std::uint16_t> macKeycodeFromX11(std::uint8_t x11Keycode);
std::optional<std::uint8_t> x11KeycodeFromMac(std::uint16_t macKeycode);

}  // namespace pelm
