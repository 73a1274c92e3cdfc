#pragma once
// Captures the text selected in the focused application, for the wand: through the accessibility
// interface, and only when that cannot tell, from the desktop's current selection (X's PRIMARY) when the
// focused application holds it, or else by copying it with Ctrl+C and reading the clipboard, which is put
// back before the capture returns. Never reads a password field; never fails (nothing found is the empty
// text). Main thread.

#include <QCoroTask>
#include <QString>

#include "inject/InjectionDesktop.h"

namespace pelm {

class SelectionCapturer {
public:
    SelectionCapturer(InjectionDesktop desktop, int maxBytes, int clipboardTimeoutMs);

    [[nodiscard]] QCoro::Task<QString> captureSelection() const;

private:
    [[nodiscard]] QCoro::Task<SelectionProbe> accessibleSelection(std::int32_t frontPid) const;
    // The selection the accessibility interface could not read (`why` says how it answered).
    [[nodiscard]] QCoro::Task<QString> unreadSelection(std::int32_t frontPid, QString why) const;
    [[nodiscard]] QCoro::Task<QString> clipboardSelection(std::int32_t targetPid) const;
    [[nodiscard]] QCoro::Task<QString> awaitCopy(std::int32_t targetPid, std::uint64_t baseline) const;

    InjectionDesktop desktop_;
    int maxBytes_;
    int clipboardTimeoutMs_;
};

}  // namespace pelm
