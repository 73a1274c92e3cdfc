#pragma once
// The user's three shortcuts as "bindings.json" keeps them. Key codes are the 16-bit virtual key codes
// and the masks the 64-bit modifier flags that the hotkey engine compares; nothing here validates them.

#include <cstdint>
#include <optional>

#include <QByteArray>

namespace pelm {

struct StoredBindings {
    std::uint16_t pttKeycode = 61;  // Right Alt
    std::int64_t pttMinHoldMs = 150;
    std::uint64_t comboModifiers = 786432;  // Ctrl + Alt (0xC0000)
    std::uint16_t comboKeycode = 2;         // D
    std::int64_t handsFreeSilenceTimeoutMs = 3000;
    std::uint64_t wandModifiers = 262144;  // Ctrl (0x40000)
    std::uint16_t wandKeycode = 37;        // L

    static StoredBindings defaults() { return {}; }
    friend bool operator==(const StoredBindings&, const StoredBindings&) = default;
};

// The record in a file's bytes; nullopt when any required key is missing or any value is not a whole
// number in its field's range (the wand's two keys may be missing or null: each then takes its default).
std::optional<StoredBindings> decodeStoredBindings(const QByteArray& bytes);

// All seven keys, compact.
QByteArray encodeStoredBindings(const StoredBindings& bindings);

}  // namespace pelm
