#pragma once
// A moment on the display server's clock (X's server time), which stamps input events and selections.

#include <cstdint>

namespace pelm {

// Milliseconds that wrap after about 49 days.
struct DesktopTime {
    std::uint32_t milliseconds = 0;

    // Whether this moment comes before `other`; across a wrap too, for moments less than 24 days apart.
    bool isBefore(DesktopTime other) const {
        return static_cast<std::int32_t>(milliseconds - other.milliseconds) < 0;
    }

    friend bool operator==(const DesktopTime&, const DesktopTime&) = default;
};

}  // namespace pelm
