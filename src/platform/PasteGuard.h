#pragma once
// PasteGuard: whether what a paste's target reads is still for our paste, decided by what the user did
// since the paste key. Until the user acts (a key or click of theirs that reaches an application, after the
// key), the target's reads are our paste's, however late it runs it; from the user's first action on they
// are the user's own paste. A terminal asks its user in a dialog of its own whether to paste several lines
// and reads the clipboard again once they confirm: an action in another window of the terminal's own X
// client than the one pasted into is that confirmation, part of our paste, and ends nothing.
//
// A value used on one thread (the clipboard owner's); X window identifiers as plain numbers.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/DesktopTime.h"
#include "platform/UserActions.h"

namespace pelm {

class PasteGuard {
public:
    // The paste key went out after `keyBefore` with the keyboard focus on `keyFocus` in the top-level window
    // `keyPlace` (0 when unknown); `clientPart` masks a window identifier down to its client's part.
    PasteGuard(DesktopTime keyBefore, std::uint32_t keyFocus, std::uint32_t keyPlace,
               std::uint32_t clientPart)
        : keyBefore_(keyBefore), keyFocus_(keyFocus), keyPlace_(keyPlace), clientPart_(clientPart) {}

    DesktopTime keyBefore() const { return keyBefore_; }

    // The paste went into a terminal, whose confirmation dialog is part of it.
    void intoATerminal() { terminal_ = true; }

    // Whether the user has acted since the key, given the actions recorded after it; once true, always.
    bool ended(const std::vector<UserAction>& actionsAfterKey) {
        ended_ = ended_ || std::any_of(actionsAfterKey.begin(), actionsAfterKey.end(),
                                       [this](const UserAction& action) { return endsIt(action); });
        return ended_;
    }

    // Whether the user acted in the top-level window pasted into (`place`) since the key: after that, a copy
    // the target makes is the user's own.
    static bool actedIn(std::uint32_t place, const std::vector<UserAction>& actionsAfterKey) {
        return place != 0 && std::any_of(actionsAfterKey.begin(), actionsAfterKey.end(),
                                         [place](const UserAction& action) { return action.place == place; });
    }

private:
    bool endsIt(const UserAction& action) const {
        // The dialog has the focus, or the click lands on it while the focus stays in the terminal.
        const bool inTheTargetsDialog = terminal_ && keyFocus_ != 0 && keyPlace_ != 0 &&
                                        action.place != keyPlace_ &&
                                        (action.focus & clientPart_) == (keyFocus_ & clientPart_);
        return !inTheTargetsDialog;
    }

    DesktopTime keyBefore_;
    std::uint32_t keyFocus_;
    std::uint32_t keyPlace_;
    std::uint32_t clientPart_;
    bool terminal_ = false;
    bool ended_ = false;
};

}  // namespace pelm
