#include "inject/FocusSnapshot.h"

#include <unistd.h>

namespace pelm {

FocusSnapshot::FocusSnapshot(std::optional<AccessibleElement> axElement, std::int32_t pid,
                             std::optional<QString> bundleID, std::optional<QString> appName,
                             bool supportsAXText, QDateTime capturedAt, TerminalPaste terminal,
                             bool ctrlVPastes, std::uint64_t usersPresses)
    : axElement_(std::move(axElement))
    , pid_(pid)
    , bundleID_(std::move(bundleID))
    , appName_(std::move(appName))
    , supportsAXText_(supportsAXText && axElement_.has_value())
    , capturedAt_(std::move(capturedAt))
    , terminal_(terminal)
    , ctrlVPastes_(ctrlVPastes)
    , usersPresses_(usersPresses) {}

const FocusSnapshot& FocusSnapshot::empty() {
    static const FocusSnapshot snapshot(std::nullopt, 0, std::nullopt, std::nullopt, false,
                                        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    return snapshot;
}

bool FocusSnapshot::isOfThisProcess() const {
    return pid_ == static_cast<std::int32_t>(::getpid());
}

FocusCapturer::FocusCapturer(DesktopWindows& windows, const AccessibleText& accessibility,
                             const UserActions* userActions)
    : windows_(windows), accessibility_(accessibility), userActions_(userActions) {}

FocusSnapshot FocusCapturer::capture() const {
    const FrontApplication front = windows_.frontApplication();
    std::optional<FocusedElement> focused = accessibility_.focusedElement();
    // With no application in front the report is stale: the desktop gained the focus, and no
    // application reports that. An element of another process than the front one is stale as well. Text
    // set on either would land in an application the user is not looking at.
    if (front.pid <= 0 || (focused && focused->pid > 0 && focused->pid != front.pid)) {
        focused.reset();
    }
    std::optional<AccessibleElement> element;
    bool settable = false;
    bool editable = false;
    if (focused) {
        element = focused->element;
        settable = focused->textSettable;
        editable = focused->editable;
    }
    return FocusSnapshot(std::move(element), front.pid, front.identifier, front.name, settable,
                         QDateTime::currentDateTimeUtc(), terminalPasteOf(front),
                         editable || front.webBrowser, userActions_ != nullptr ? userActions_->presses() : 0);
}

}  // namespace pelm
