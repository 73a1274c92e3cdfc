/*
 * Builds the text shown for a key combination from a modifier mask and a key code. shortcutLabel
 * gathers one word per modifier that is set, then adds what keyLabel returns for the key and joins
 * the parts. keyLabel looks the code up in a constant table and falls back on the key's own
 * description.
 */
#include "hotkey/ShortcutLabel.h"

#include <QStringList>

namespace pelm {
namespace {

struct KeyName {
    std::uint16_t keycode;
    // Decoded as Latin-1 by keyLabel, so a name must keep to that character set.
    const char* name;
};

// macOS virtual key codes with the label of that key on a US PC keyboard.
constexpr KeyName keyNames[] = {
    {0, "A"},           {1, "S"},           {2, "D"},
    {3, "F"},           {4, "H"},           {5, "G"},
    {6, "Z"},           {7, "X"},           {8, "C"},
    {9, "V"},           {11, "B"},          {12, "Q"},
    {13, "W"},          {14, "E"},          {15, "R"},
    {16, "Y"},          {17, "T"},          {18, "1"},
    {19, "2"},          {20, "3"},          {21, "4"},
    {22, "6"},          {23, "5"},          {25, "9"},
    {26, "7"},          {28, "8"},          {29, "0"},
    {31, "O"},          {32, "U"},          {34, "I"},
    {35, "P"},          {36, "Return"},     {37, "L"},
    {38, "J"},          {40, "K"},          {45, "N"},
    {46, "M"},          {48, "Tab"},        {49, "Space"},
    {51, "Backspace"},  {53, "Esc"},        {54, "Right Super"},
    {55, "Left Super"}, {56, "Left Shift"}, {57, "Caps Lock"},
    {58, "Left Alt"},   {59, "Left Ctrl"},  {60, "Right Shift"},
    {61, "Right Alt"},  {62, "Right Ctrl"}, {96, "F5"},
    {97, "F6"},         {98, "F7"},         {99, "F3"},
    {100, "F8"},        {101, "F9"},        {103, "F11"},
    {109, "F10"},       {111, "F12"},       {118, "F4"},
    {120, "F2"},        {122, "F1"},        {123, "Left"},
    {124, "Right"},     {125, "Down"},      {126, "Up"},
};

}  // namespace

// Scans from the start and takes the first match, so a code listed twice would show its earlier
// name. Raw value 36 gives "Return".
QString keyLabel(Keycode key) {
    for (const auto& entry : keyNames) {
        if (entry.keycode == key.rawValue) {
            return QString::fromLatin1(entry.name);
        }
    }
    // Codes the table skips, such as 10 or 50, end up here.
    return key.description();
}

// The order of the tests fixes the order of the words, whatever order the mask was built in: shift
// and control with code 2 give "Ctrl+Shift+D".
QString shortcutLabel(ModifierMask modifiers, Keycode key) {
    QStringList parts;
    if (modifiers.contains(ModifierMask::control)) {
        parts << QStringLiteral("Ctrl");
    }
    if (modifiers.contains(ModifierMask::option)) {
        parts << QStringLiteral("Alt");
    }
    if (modifiers.contains(ModifierMask::command)) {
        parts << QStringLiteral("Super");
    }
    if (modifiers.contains(ModifierMask::shift)) {
        parts << QStringLiteral("Shift");
    }
    // Fn follows Shift, directly before the key: fn alone with code 122 gives "Fn+F1".
    if (modifiers.contains(ModifierMask::fn)) {
        parts << QStringLiteral("Fn");
    }
    // Added unconditionally, so the list has at least one part. With no modifiers join inserts no
    // plus, and code 61 reads just "Right Alt".
    parts << keyLabel(key);
    return parts.join(QLatin1Char('+'));
}

}  // namespace pelm
