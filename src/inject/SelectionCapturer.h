#pragma once
// Captures the text selected in the focused application, for the wand: through the accessibility
// interface, and only when that cannot tell, by copying it with Ctrl+C and reading the clipboard, which is
// put back before the capture returns. Never reads a password field; never fails (nothing found is the
// empty text). Main thread.

#include <QCoroTask>
#include <QString>

#include "inject/InjectionDesktop.h"

namespace pelm {

class SelectionCapturer {
public:
    SelectionCapturer(InjectionDesktop desktop, int maxBytes, int clipboardTimeoutMs);

    [[nodiscard]] QCoro::Task<QString> captureSelection() const;

private:
    [[nodiscard]] QCoro::Task<QString> clipboardSelection() const;
    [[nodiscard]] QCoro::Task<QString> awaitCopy(std::int32_t targetPid, std::uint64_t baseline) const;

    InjectionDesktop desktop_;
    int maxBytes_;
    int clipboardTimeoutMs_;
};

}  // namespace pelm
