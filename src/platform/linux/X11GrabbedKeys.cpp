#include "platform/linux/X11GrabbedKeys.h"

#include <algorithm>

namespace pelm {

X11GrabbedKeys::Answer X11GrabbedKeys::pressed(std::uint8_t keycode, std::span<const X11Grab> ownGrabs) {
    if (activeKey_) {
        return Answer::keep;  // inside a combination's grab
    }
    // This press activated one of our passive grabs.
    if (std::binary_search(ownGrabs.begin(), ownGrabs.end(),
                           X11Grab{keycode, X11KeyboardLayout::anyModifier})) {
        return Answer::keepAndEnd;
    }
    activeKey_ = keycode;
    return Answer::keep;
}

X11GrabbedKeys::Answer X11GrabbedKeys::released(std::uint8_t keycode) {
    if (activeKey_ == keycode) {
        activeKey_.reset();  // the server ends the grab with this release
    }
    return Answer::keep;
}

void X11GrabbedKeys::reset() {
    activeKey_.reset();
}

}  // namespace pelm
