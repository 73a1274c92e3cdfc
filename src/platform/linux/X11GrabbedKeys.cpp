#include "platform/linux/X11GrabbedKeys.h"

#include <algorithm>

namespace pelm {
namespace {

constexpr std::uint16_t coreModifierBits = 0xff;  // without pointer buttons and the keyboard group

bool isOwnGrab(std::uint8_t keycode, std::uint16_t state, std::span<const X11Grab> ownGrabs) {
    const auto holds = [&](std::uint16_t modifiers) {
        return std::binary_search(ownGrabs.begin(), ownGrabs.end(), X11Grab{keycode, modifiers});
    };
    return holds(static_cast<std::uint16_t>(state & coreModifierBits)) ||
           holds(X11KeyboardLayout::anyModifier);
}

}  // namespace

X11GrabbedKeys::Answer X11GrabbedKeys::pressed(std::uint8_t keycode, std::uint16_t state,
                                               std::span<const X11Grab> ownGrabs) {
    if (!active_) {
        // This press activated one of our passive grabs.
        const bool synchronous = std::binary_search(ownGrabs.begin(), ownGrabs.end(),
                                                    X11Grab{keycode, X11KeyboardLayout::anyModifier});
        active_ = ActiveGrab{keycode, synchronous};
        kept_.reset();
        kept_.set(keycode);
        return Answer::keep;
    }
    if (!active_->passesOtherKeys || keycode == active_->keycode || isOwnGrab(keycode, state, ownGrabs)) {
        kept_.set(keycode);
        return Answer::keep;
    }
    end();
    return Answer::replay;
}

X11GrabbedKeys::Answer X11GrabbedKeys::released(std::uint8_t keycode) {
    if (!active_) {
        return Answer::keep;
    }
    if (keycode == active_->keycode) {
        end();  // the server ends the grab with this release
        return Answer::keep;
    }
    if (!active_->passesOtherKeys || kept_[keycode]) {
        kept_.reset(keycode);
        return Answer::keep;
    }
    // A key that was down before the grab began: its release belongs to the application.
    end();
    return Answer::replay;
}

void X11GrabbedKeys::reset() {
    end();
}

void X11GrabbedKeys::end() {
    active_.reset();
    kept_.reset();
}

}  // namespace pelm
