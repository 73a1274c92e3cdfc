#pragma once
// The focus at the start of a dictation: which application was in front and which accessible element had
// the keyboard focus, so that the finished text can go there seconds later.

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

#include "inject/TerminalPaste.h"
#include "platform/AccessibleText.h"
#include "platform/DesktopWindows.h"
#include "platform/UserActions.h"

namespace pelm {

class FocusSnapshot {
public:
    FocusSnapshot(std::optional<AccessibleElement> axElement, std::int32_t pid,
                  std::optional<QString> bundleID, std::optional<QString> appName, bool supportsAXText,
                  QDateTime capturedAt, TerminalPaste terminal = TerminalPaste::notATerminal,
                  bool ctrlVPastes = false, std::uint64_t usersPresses = 0);

    // No element, no application (pid 0), captured in the distant past.
    static const FocusSnapshot& empty();

    const std::optional<AccessibleElement>& axElement() const { return axElement_; }
    std::int32_t pid() const { return pid_; }
    // The application's identifier: on Linux the class half of its window's WM_CLASS.
    const std::optional<QString>& bundleID() const { return bundleID_; }
    const std::optional<QString>& appName() const { return appName_; }
    // The element accepts inserted text; false whenever there is no element.
    bool supportsAXText() const { return supportsAXText_; }
    const QDateTime& capturedAt() const { return capturedAt_; }
    // Whether the application is a terminal, and which key pastes there: a key that reaches the program
    // running in a terminal is never sent to it.
    TerminalPaste terminal() const { return terminal_; }
    bool isTerminal() const { return terminal_ != TerminalPaste::notATerminal; }
    // Whether Ctrl+V is the application's paste where the focus was: the focused element is editable text
    // (a toolkit's text widget), or the application is a web browser. Where this is not known, a Ctrl+V
    // may be a command of the application's own (Emacs scrolls, gvim takes the next digits for a
    // character's code): no paste key is sent, and the text is typed.
    bool ctrlVPastes() const { return ctrlVPastes_; }
    // How many presses of the user's had been counted (UserActions) when the snapshot was taken: a later
    // count tells that the user acted since.
    std::uint64_t usersPresses() const { return usersPresses_; }
    // The application in front was Pelm itself.
    bool isOfThisProcess() const;

private:
    std::optional<AccessibleElement> axElement_;
    std::int32_t pid_;
    std::optional<QString> bundleID_;
    std::optional<QString> appName_;
    bool supportsAXText_;
    QDateTime capturedAt_;
    TerminalPaste terminal_;
    bool ctrlVPastes_;
    std::uint64_t usersPresses_;
};

// Takes focus snapshots. Main thread; never blocks and never fails. With no application in front (the
// desktop itself focused) the snapshot keeps no element: the element last reported focused belongs to
// the application the user left, and the text must not go there.
class FocusCapturer {
public:
    // `userActions` (where given, outliving the capturer) is the count each snapshot notes.
    FocusCapturer(DesktopWindows& windows, const AccessibleText& accessibility,
                  const UserActions* userActions = nullptr);

    FocusSnapshot capture() const;

private:
    DesktopWindows& windows_;
    const AccessibleText& accessibility_;
    const UserActions* userActions_;
};

}  // namespace pelm
