/*
 * Translates key codes in both directions through one list of key pairs. At compile time the list
 * is unfolded into two arrays, one indexed by macOS code and one by X key code, so that each
 * lookup at run time is a single array access. Both lookup functions turn the array's marker for a
 * missing key into an empty optional.
 */
#include "platform/linux/X11KeyCodes.h"

#include <array>

#include <linux/input-event-codes.h>

namespace pelm {
namespace {

// A row must keep mac below 128 and evdev plus the offset within 8 bits, because makeLookup() uses
// both results as array indices.
struct KeyPosition {
    std::uint16_t mac;
    std::uint16_t evdev;
};

// macOS virtual key code against the evdev code of the same key.
constexpr KeyPosition positions[] = {
    {0x00, KEY_A},          {0x01, KEY_S},         {0x02, KEY_D},          {0x03, KEY_F},
    {0x04, KEY_H},          {0x05, KEY_G},         {0x06, KEY_Z},          {0x07, KEY_X},
    {0x08, KEY_C},          {0x09, KEY_V},         {0x0A, KEY_102ND},      {0x0B, KEY_B},
    {0x0C, KEY_Q},          {0x0D, KEY_W},         {0x0E, KEY_E},          {0x0F, KEY_R},
    {0x10, KEY_Y},          {0x11, KEY_T},         {0x12, KEY_1},          {0x13, KEY_2},
    {0x14, KEY_3},          {0x15, KEY_4},         {0x16, KEY_6},          {0x17, KEY_5},
    {0x18, KEY_EQUAL},      {0x19, KEY_9},         {0x1A, KEY_7},          {0x1B, KEY_MINUS},
    {0x1C, KEY_8},          {0x1D, KEY_0},         {0x1E, KEY_RIGHTBRACE}, {0x1F, KEY_O},
    {0x20, KEY_U},          {0x21, KEY_LEFTBRACE}, {0x22, KEY_I},          {0x23, KEY_P},
    {0x24, KEY_ENTER},      {0x25, KEY_L},         {0x26, KEY_J},          {0x27, KEY_APOSTROPHE},
    {0x28, KEY_K},          {0x29, KEY_SEMICOLON}, {0x2A, KEY_BACKSLASH},  {0x2B, KEY_COMMA},
    {0x2C, KEY_SLASH},      {0x2D, KEY_N},         {0x2E, KEY_M},          {0x2F, KEY_DOT},
    {0x30, KEY_TAB},        {0x31, KEY_SPACE},     {0x32, KEY_GRAVE},      {0x33, KEY_BACKSPACE},
    {0x35, KEY_ESC},        {0x36, KEY_RIGHTMETA}, {0x37, KEY_LEFTMETA},   {0x38, KEY_LEFTSHIFT},
    {0x39, KEY_CAPSLOCK},   {0x3A, KEY_LEFTALT},   {0x3B, KEY_LEFTCTRL},   {0x3C, KEY_RIGHTSHIFT},
    {0x3D, KEY_RIGHTALT},   {0x3E, KEY_RIGHTCTRL}, {0x40, KEY_F17},        {0x41, KEY_KPDOT},
    {0x43, KEY_KPASTERISK}, {0x45, KEY_KPPLUS},    {0x47, KEY_NUMLOCK},    {0x48, KEY_VOLUMEUP},
    {0x49, KEY_VOLUMEDOWN}, {0x4A, KEY_MUTE},      {0x4B, KEY_KPSLASH},    {0x4C, KEY_KPENTER},
    {0x4E, KEY_KPMINUS},    {0x4F, KEY_F18},       {0x50, KEY_F19},        {0x51, KEY_KPEQUAL},
    {0x52, KEY_KP0},        {0x53, KEY_KP1},       {0x54, KEY_KP2},        {0x55, KEY_KP3},
    {0x56, KEY_KP4},        {0x57, KEY_KP5},       {0x58, KEY_KP6},        {0x59, KEY_KP7},
    {0x5A, KEY_F20},        {0x5B, KEY_KP8},       {0x5C, KEY_KP9},        {0x5D, KEY_YEN},
    {0x5E, KEY_RO},         {0x5F, KEY_KPJPCOMMA}, {0x60, KEY_F5},         {0x61, KEY_F6},
    {0x62, KEY_F7},         {0x63, KEY_F3},        {0x64, KEY_F8},         {0x65, KEY_F9},
    {0x66, KEY_HANJA},      {0x67, KEY_F11},       {0x68, KEY_HANGEUL},    {0x69, KEY_F13},
    {0x6A, KEY_F16},        {0x6B, KEY_F14},       {0x6D, KEY_F10},        {0x6E, KEY_COMPOSE},
    {0x6F, KEY_F12},        {0x71, KEY_F15},       {0x72, KEY_INSERT},     {0x73, KEY_HOME},
    {0x74, KEY_PAGEUP},     {0x75, KEY_DELETE},    {0x76, KEY_F4},         {0x77, KEY_END},
    {0x78, KEY_F2},         {0x79, KEY_PAGEDOWN},  {0x7A, KEY_F1},         {0x7B, KEY_LEFT},
    {0x7C, KEY_RIGHT},      {0x7D, KEY_DOWN},      {0x7E, KEY_UP},
};

// X key codes are evdev codes moved up by 8 (the core protocol reserves 0 to 7).
constexpr int x11Offset = 8;
// The highest macOS code in the table is 0x7E. A row beyond this size would index outside the
// array and stop the compile-time evaluation.
constexpr std::size_t macCodeCount = 128;
constexpr std::size_t x11CodeCount = 256;

struct Lookup {
    // Zero is free to mean none here, because X key codes start at 8.
    std::array<std::uint8_t, macCodeCount> x11FromMac{};  // 0: none
    // Zero cannot mean none in this direction: it is the macOS code of the A key, hence a signed
    // type and -1.
    std::array<std::int16_t, x11CodeCount> macFromX11{};  // -1: none
};

// Fills both directions from each row. For {0x00, KEY_A}, evdev code 30 becomes X key code 38, so
// x11FromMac[0] is 38 and macFromX11[38] is 0. If two rows shared a code, the later one would win
// in that direction, and the two arrays would no longer mirror each other.
constexpr Lookup makeLookup() {
    Lookup lookup;
    // Without this, the zeros from initialization would make each unlisted X key look like the A
    // key.
    lookup.macFromX11.fill(-1);
    for (const auto& position : positions) {
        // The cast drops high bits without a warning: an evdev code above 247 would land on
        // another key's entry.
        const auto x11 = static_cast<std::uint8_t>(position.evdev + x11Offset);
        lookup.x11FromMac[position.mac] = x11;
        lookup.macFromX11[x11] = static_cast<std::int16_t>(position.mac);
    }
    return lookup;
}

constexpr Lookup lookup = makeLookup();

// KEY_RIGHTALT is 100, and the offset of 8 makes it 108; a wrong offset or row fails the build
// here.
static_assert(lookup.x11FromMac[0x3D] == 108, "Right Option is Alt_R, X key code 108");

}  // namespace

// An 8-bit argument cannot go past the 256 entries, so only the marker needs a test.
std::optional<std::uint16_t> macKeycodeFromX11(std::uint8_t x11Keycode) {
    const auto mac = lookup.macFromX11[x11Keycode];
    if (mac < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(mac);
}

std::optional<std::uint8_t> x11KeycodeFromMac(std::uint16_t macKeycode) {
    // The range test must come first, since it guards the array access after it. Code 0x34, which
    // has no row, passes it and is then turned away by the zero.
    if (macKeycode >= macCodeCount || lookup.x11FromMac[macKeycode] == 0) {
        return std::nullopt;
    }
    return lookup.x11FromMac[macKeycode];
}

}  // namespace pelm
