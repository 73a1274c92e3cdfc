#include "inject/SelectionCapturer.h"

#include <algorithm>

#include "core/Logging.h"
#include "core/Sleep.h"
#include "inject/TextUnits.h"

Q_DECLARE_LOGGING_CATEGORY(lcSelectionCapturer)

namespace pelm {

namespace {
using namespace std::chrono_literals;
constexpr auto copyPollInterval = 15ms;
}  // namespace

SelectionCapturer::SelectionCapturer(InjectionDesktop desktop, int maxBytes, int clipboardTimeoutMs)
    : desktop_(desktop), maxBytes_(maxBytes), clipboardTimeoutMs_(clipboardTimeoutMs) {}

QCoro::Task<QString> SelectionCapturer::captureSelection() const {
    // 1. Ask the accessibility interface.
    const SelectionProbe probe = co_await desktop_.accessibility.probeSelection();
    switch (probe.kind) {
        case SelectionProbe::Kind::text:
            // 2. It knows the text.
            qCInfo(lcSelectionCapturer).noquote()
                << QStringLiteral("selection via AX text: %1 chars").arg(userCharacters(probe.text).size());
            co_return truncateToUtf8Bytes(probe.text, maxBytes_);
        case SelectionProbe::Kind::confirmedEmpty:
            // 3. It knows nothing is selected.
            qCInfo(lcSelectionCapturer).noquote()
                << QStringLiteral("selection empty (AX-confirmed) → command mode");
            co_return QString();
        case SelectionProbe::Kind::rangeUnreadable: {
            // 4. Something is selected but unreadable: copy it.
            const QString copied = co_await clipboardSelection();
            qCInfo(lcSelectionCapturer).noquote()
                << QStringLiteral("selection via clipboard (AX range>0): %1 chars")
                       .arg(userCharacters(copied).size());
            co_return truncateToUtf8Bytes(copied, maxBytes_);
        }
        case SelectionProbe::Kind::indeterminate:
            break;
    }
    // 5. It cannot tell: copy it.
    const QString copied = co_await clipboardSelection();
    qCInfo(lcSelectionCapturer).noquote()
        << QStringLiteral("selection via clipboard (AX indeterminate): %1 chars")
               .arg(userCharacters(copied).size());
    co_return truncateToUtf8Bytes(copied, maxBytes_);
}

QCoro::Task<QString> SelectionCapturer::clipboardSelection() const {
    Clipboard& clipboard = desktop_.clipboard;
    // Only the application in front may answer the copy: anything else that takes the clipboard (a
    // clipboard manager putting its copy back) would hand over stale content.
    const std::int32_t targetPid = desktop_.windows.frontApplication().pid;
    // A held grab would swallow the Ctrl+C: give up before touching the clipboard.
    const KeyboardReadiness readiness =
        co_await desktop_.keys.prepare(std::chrono::milliseconds(std::max(clipboardTimeoutMs_, 0)), {});
    if (readiness != KeyboardReadiness::ready || targetPid <= 0) {
        co_return QString();
    }
    // 1. Save the user's clipboard.
    const ClipboardContents saved = co_await clipboard.save();
    // 2. Clear it; the change count from here on is the baseline.
    clipboard.clear();
    const std::uint64_t baseline = clipboard.changeCount();
    // 3-7. Ctrl+C, then the copied text once the target has taken the clipboard.
    QString copied = co_await awaitCopy(targetPid, baseline);
    // 8. Put the user's clipboard back.
    clipboard.restore(saved);
    // 9.
    co_return copied;
}

QCoro::Task<QString> SelectionCapturer::awaitCopy(std::int32_t targetPid, std::uint64_t baseline) const {
    Clipboard& clipboard = desktop_.clipboard;
    // 3-4. Ctrl+C; when the key cannot be made the wait still runs to its deadline.
    const KeySendResult sent = co_await desktop_.keys.sendShortcut(EditShortcut::copy);
    if (sent == KeySendResult::unavailable) {
        co_return QString();
    }
    // 5. The deadline.
    const Clock::TimePoint deadline = desktop_.clock.now() + std::chrono::milliseconds(clipboardTimeoutMs_);
    // 6-7. Poll until the target owns a changed clipboard, or the deadline.
    while (desktop_.clock.now() < deadline) {
        if (clipboard.changeCount() != baseline && clipboard.ownerPid() == targetPid) {
            const std::optional<QString> copied = co_await clipboard.text();
            co_return copied.value_or(QString());
        }
        co_await sleepFor(desktop_.clock, copyPollInterval);
    }
    co_return QString();
}

}  // namespace pelm
