#pragma once
// Captures the text selected in the focused application, for the wand: through the accessibility
// interface, and only when that cannot tell, from the desktop's current selection (X's PRIMARY) when the
// focused application took it no earlier than the last press that reached an application, or else by
// copying it with Ctrl+C and reading the clipboard, which is put back before the capture returns. In our
// own window it asks our focused widget and sends no key. Never reads a password field (nor takes the
// mask a password entry serves as its selection); never fails (nothing found is the empty text). Main
// thread.

#include <QCoroTask>
#include <QString>

#include "inject/InjectionDesktop.h"
#include "inject/OwnWindowText.h"
#include "platform/LastPress.h"

namespace pelm {

class SelectionCapturer {
public:
    // `ownWindow` and `lastPress` must outlive the capturer.
    SelectionCapturer(InjectionDesktop desktop, const OwnWindowText& ownWindow, const LastPress& lastPress,
                      int maxBytes, int clipboardTimeoutMs);

    [[nodiscard]] QCoro::Task<QString> captureSelection() const;

private:
    [[nodiscard]] QCoro::Task<SelectionProbe> accessibleSelection(std::int32_t frontPid) const;
    // The selection the accessibility interface could not read (`why` says how it answered).
    [[nodiscard]] QCoro::Task<QString> unreadSelection(std::int32_t frontPid, QString why) const;
    bool isTakenSinceLastPress(const SelectedText& selected) const;
    [[nodiscard]] QCoro::Task<QString> clipboardSelection(std::int32_t targetPid) const;
    [[nodiscard]] QCoro::Task<QString> awaitCopy(std::int32_t targetPid, std::uint64_t baseline) const;

    InjectionDesktop desktop_;
    const OwnWindowText& ownWindow_;
    const LastPress& lastPress_;
    int maxBytes_;
    int clipboardTimeoutMs_;
};

}  // namespace pelm
