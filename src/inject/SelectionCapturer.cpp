#include "inject/SelectionCapturer.h"

#include <algorithm>

#include <unistd.h>

#include "core/Logging.h"
#include "core/Sleep.h"
#include "inject/SelectionJudgement.h"
#include "inject/TextUnits.h"

Q_DECLARE_LOGGING_CATEGORY(lcSelectionCapturer)

namespace pelm {

namespace {
using namespace std::chrono_literals;
constexpr auto copyPollInterval = 15ms;

// What toolkits show in place of each character of a password (GTK's choices, its fallback, Qt's): a
// password entry off the accessibility bus serves this mask as its selection.
bool isPasswordMask(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar character) {
        return character == QChar(0x25cf) || character == QChar(0x2022) || character == QChar(0x2731) ||
               character == QChar(0x273a) || character == u'*';
    });
}
}  // namespace

SelectionCapturer::SelectionCapturer(InjectionDesktop desktop, const OwnWindowText& ownWindow,
                                     const LastPress& lastPress, int maxBytes, int clipboardTimeoutMs)
    : desktop_(desktop)
    , ownWindow_(ownWindow)
    , lastPress_(lastPress)
    , maxBytes_(maxBytes)
    , clipboardTimeoutMs_(clipboardTimeoutMs) {}

QCoro::Task<QString> SelectionCapturer::captureSelection() const {
    const WandSelection selection = co_await capture();
    co_return QString(selection.text);
}

QCoro::Task<WandSelection> SelectionCapturer::capture() const {
    WandSelection selection =
        co_await capture(FocusCapturer(desktop_.windows, desktop_.accessibility).capture());
    co_return selection;
}

QCoro::Task<WandSelection> SelectionCapturer::capture(FocusSnapshot focus) const {
    const std::int32_t frontPid = focus.pid();
    // Our own window: its focused widget knows. A Ctrl+C there would copy a list's current item.
    if (frontPid == static_cast<std::int32_t>(::getpid())) {
        const QString selected = ownWindow_.selectedTextInFocusedField();
        qCInfo(lcSelectionCapturer).noquote()
            << QStringLiteral("selection in our own window: %1 chars").arg(userCharacters(selected).size());
        co_return WandSelection{truncateToUtf8Bytes(selected, maxBytes_)};
    }
    // 1. Ask the accessibility interface.
    const SelectionProbe probe = co_await accessibleSelection(frontPid);
    switch (probe.kind) {
        case SelectionProbe::Kind::text: {
            // 2. It knows the text: of the focused element. A document made of elements (an office
            //    program's paragraphs) tells only the focused one's part of a selection across several,
            //    which the desktop's selection, taken for it, holds whole.
            const std::optional<SelectedText> primary = co_await frontPrimary(frontPid);
            if (primary && primary->text.size() > probe.text.size() && primary->text.contains(probe.text) &&
                judge(*primary) == PrimaryState::current) {
                qCInfo(lcSelectionCapturer).noquote()
                    << QStringLiteral("selection via PRIMARY (AX text of a part): %1 chars")
                           .arg(userCharacters(primary->text).size());
                co_return WandSelection{truncateToUtf8Bytes(primary->text, maxBytes_)};
            }
            qCInfo(lcSelectionCapturer).noquote()
                << QStringLiteral("selection via AX text: %1 chars").arg(userCharacters(probe.text).size());
            co_return WandSelection{truncateToUtf8Bytes(probe.text, maxBytes_)};
        }
        case SelectionProbe::Kind::confirmedEmpty:
            // 3. It knows nothing is selected.
            qCInfo(lcSelectionCapturer).noquote()
                << QStringLiteral("selection empty (AX-confirmed) → command mode");
            co_return WandSelection{};
        case SelectionProbe::Kind::rangeUnreadable: {
            // 4. Something is selected but unreadable.
            WandSelection selected = co_await unreadSelection(focus, QStringLiteral("AX range>0"), true);
            co_return selected;
        }
        case SelectionProbe::Kind::indeterminate:
            break;
    }
    // 5. It cannot tell.
    WandSelection selected = co_await unreadSelection(focus, QStringLiteral("AX indeterminate"), false);
    co_return selected;
}

QCoro::Task<SelectionProbe> SelectionCapturer::accessibleSelection(std::int32_t frontPid) const {
    // The element last reported focused may belong to another process than the front one: the focus has
    // since moved to an application that does not report it, and that element's selection is not the
    // user's now. With no application in front (the desktop focused) any element reported is the one the
    // user left.
    const std::optional<FocusedElement> focused = desktop_.accessibility.focusedElement();
    if (frontPid <= 0 || (focused && focused->pid > 0 && focused->pid != frontPid)) {
        co_return SelectionProbe{};
    }
    SelectionProbe probe = co_await desktop_.accessibility.probeSelection();
    co_return probe;
}

QCoro::Task<std::optional<SelectedText>> SelectionCapturer::frontPrimary(std::int32_t frontPid) const {
    if (frontPid <= 0) {
        co_return std::nullopt;
    }
    // An owner too busy to answer within the copy's own time-out is given up like a copy would be.
    std::optional<SelectedText> primary = co_await desktop_.clipboard.primarySelection(
        std::chrono::milliseconds(std::max(clipboardTimeoutMs_, 0)));
    if (!primary || primary->ownerPid != frontPid || primary->text.isEmpty()) {
        co_return std::nullopt;
    }
    co_return primary;
}

QCoro::Task<WandSelection> SelectionCapturer::unreadSelection(FocusSnapshot focus, QString why,
                                                              bool selected) const {
    const std::int32_t frontPid = focus.pid();
    // The desktop's current selection, when the front application holds it, is what is highlighted
    // there. Reading it needs no key, so it also works while the user still holds the wand's keys, whose
    // grab takes every key, a Ctrl+C too. Held by another application it is stale: something highlighted
    // there earlier, not what is selected in the focused field.
    {
        const std::optional<SelectedText> primary = co_await frontPrimary(frontPid);
        if (primary) {
            if (isPasswordMask(primary->text)) {
                // Nothing else is selected there: a copy would only find the same mask, or nothing.
                qCInfo(lcSelectionCapturer).noquote()
                    << QStringLiteral("PRIMARY left out (%1): a password's mask").arg(why);
                co_return WandSelection{};
            }
            switch (judge(*primary)) {
                case PrimaryState::current:
                    qCInfo(lcSelectionCapturer).noquote()
                        << QStringLiteral("selection via PRIMARY (%1): %2 chars")
                               .arg(why)
                               .arg(userCharacters(primary->text).size());
                    co_return WandSelection{truncateToUtf8Bytes(primary->text, maxBytes_)};
                case PrimaryState::ended:
                    // Kept after its selection went: nothing tells of one there now.
                    qCInfo(lcSelectionCapturer).noquote()
                        << QStringLiteral("PRIMARY left out (%1): a later caret move or typing ended it")
                               .arg(why);
                    break;
                case PrimaryState::unknown:
                    qCInfo(lcSelectionCapturer).noquote()
                        << QStringLiteral("PRIMARY left out (%1): a later press may have kept or changed it")
                               .arg(why);
                    // The application may still show it selected.
                    selected = true;
                    break;
            }
        }
    }
    // A terminal's paste and typing replace no selection: nothing unread matters there. An application
    // that only holds a pseudo-terminal (an editor with a terminal panel) may show one all the same.
    if (focus.isTerminal()) {
        qCInfo(lcSelectionCapturer).noquote()
            << QStringLiteral("no copy (%1): a terminal's Ctrl+C would interrupt its program").arg(why);
        const bool knownByClass =
            terminalPasteFor(focus.bundleID().value_or(QString())) != TerminalPaste::notATerminal;
        const bool mayReplace = selected && !knownByClass;
        co_return WandSelection{QString(), mayReplace};
    }
    const std::optional<QString> copied = co_await clipboardSelection(frontPid);
    const QString text = copied.value_or(QString());
    qCInfo(lcSelectionCapturer).noquote()
        << QStringLiteral("selection via clipboard (%1): %2 chars").arg(why).arg(userCharacters(text).size());
    if (!copied && selected) {
        qCInfo(lcSelectionCapturer).noquote()
            << QStringLiteral(
                   "selection unread (%1): something may be selected; the result will not replace it")
                   .arg(why);
        co_return WandSelection{QString(), true};
    }
    co_return WandSelection{truncateToUtf8Bytes(text, maxBytes_)};
}

PrimaryState SelectionCapturer::judge(const SelectedText& selected) const {
    // An application may keep the selection once its field lost it (a click into another field, End), and
    // keep it shown through a click that does not end it (a toolbar button, its scroll bar, a drag): the
    // presses after the moment it was taken tell which. A moment it does not tell proves nothing.
    if (!selected.takenAt) {
        return PrimaryState::unknown;
    }
    return judgeSelection(lastPress_.since(*selected.takenAt));
}

QCoro::Task<std::optional<QString>> SelectionCapturer::clipboardSelection(std::int32_t targetPid) const {
    Clipboard& clipboard = desktop_.clipboard;
    // Only the application in front (`targetPid`) may answer the copy: anything else that takes the
    // clipboard (a clipboard manager putting its copy back) would hand over stale content.
    if (targetPid <= 0) {
        co_return std::nullopt;
    }
    // A held grab would swallow the Ctrl+C: give up before touching the clipboard.
    const KeyboardReadiness readiness =
        co_await desktop_.keys.prepare(std::chrono::milliseconds(std::max(clipboardTimeoutMs_, 0)), {});
    if (readiness != KeyboardReadiness::ready) {
        qCInfo(lcSelectionCapturer).noquote()
            << (readiness == KeyboardReadiness::grabbed
                    ? QStringLiteral("no copy: the keyboard stayed grabbed (a shortcut still held)")
                    : QStringLiteral("no copy: keys cannot be synthesized"));
        co_return std::nullopt;
    }
    // 1. Save the user's clipboard.
    const ClipboardContents saved = co_await clipboard.save();
    // 2. Clear it; the change count from here on is the baseline.
    clipboard.clear();
    const std::uint64_t baseline = clipboard.changeCount();
    // 3-7. Ctrl+C, then the copied text once the target has taken the clipboard.
    std::optional<QString> copied = co_await awaitCopy(targetPid, baseline);
    // 8. Put the user's clipboard back.
    clipboard.restore(saved);
    // 9.
    co_return copied;
}

QCoro::Task<std::optional<QString>> SelectionCapturer::awaitCopy(std::int32_t targetPid,
                                                                 std::uint64_t baseline) const {
    Clipboard& clipboard = desktop_.clipboard;
    // 3-4. Ctrl+C; when the key cannot be made the wait still runs to its deadline.
    const KeySendResult sent = co_await desktop_.keys.sendShortcut(EditShortcut::copy);
    if (sent == KeySendResult::unavailable) {
        co_return std::nullopt;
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
    co_return std::nullopt;
}

}  // namespace pelm
