#pragma once
// Captures the text selected in the focused application, for the wand: through the accessibility
// interface (whose focused element may tell only its part of a selection over several elements: PRIMARY,
// when current, holds it whole), and only when that cannot tell, from the desktop's current selection (X's
// PRIMARY) when the presses since the focused application took it tell it is still shown
// (SelectionJudgement), or else by copying it with Ctrl+C and reading the clipboard, which is put back
// before the capture returns. A PRIMARY that a later caret move or typing ended tells of no selection; one
// after which a click or another key came may still be shown selected: unread unless a copy tells. A
// terminal gets no Ctrl+C (it would interrupt the program running in it): there PRIMARY is all, and an
// application known as a terminal only by the pseudo-terminal it holds may show a selection unread. In our
// own window it asks our focused widget and sends no key. With no application in front (the desktop
// focused) nothing is read. Never reads a password field (nor takes the mask a password entry serves as
// its selection); never fails (nothing found is the empty text). Main thread.

#include <optional>

#include <QCoroTask>
#include <QString>

#include "inject/FocusSnapshot.h"
#include "inject/InjectionDesktop.h"
#include "inject/OwnWindowText.h"
#include "inject/SelectionJudgement.h"
#include "platform/LastPress.h"

namespace pelm {

// What the wand's capture found.
struct WandSelection {
    QString text;  // empty: nothing selected, or nothing could be read
    // Nothing was read, yet something may be selected there (the accessibility interface says a range is,
    // or the application holds a selection of its own it may still show) and no copy could tell: a result
    // put into that application would replace what the user selected.
    bool unread = false;

    friend bool operator==(const WandSelection&, const WandSelection&) = default;
};

class SelectionCapturer {
public:
    // `ownWindow` and `lastPress` must outlive the capturer.
    SelectionCapturer(InjectionDesktop desktop, const OwnWindowText& ownWindow, const LastPress& lastPress,
                      int maxBytes, int clipboardTimeoutMs);

    // In the application of `focus`, the snapshot taken as the wand was pressed (which tells whether it
    // is a terminal: asked once per dictation).
    [[nodiscard]] QCoro::Task<WandSelection> capture(FocusSnapshot focus) const;
    // In the application in front now.
    [[nodiscard]] QCoro::Task<WandSelection> capture() const;
    // The text of `capture()`.
    [[nodiscard]] QCoro::Task<QString> captureSelection() const;

private:
    [[nodiscard]] QCoro::Task<SelectionProbe> accessibleSelection(std::int32_t frontPid) const;
    // The selection the accessibility interface could not read (`why` says how it answered; `selected`:
    // it said something is selected).
    [[nodiscard]] QCoro::Task<WandSelection> unreadSelection(FocusSnapshot focus, QString why,
                                                             bool selected) const;
    // The desktop's selection when the application `frontPid` holds it with some text.
    [[nodiscard]] QCoro::Task<std::optional<SelectedText>> frontPrimary(std::int32_t frontPid) const;
    // What the desktop's selection, held by the front application, says of that application's selection.
    PrimaryState judge(const SelectedText& selected) const;
    // The copied text; none when no copy could be made or the target did not answer it.
    [[nodiscard]] QCoro::Task<std::optional<QString>> clipboardSelection(std::int32_t targetPid) const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> awaitCopy(std::int32_t targetPid,
                                                                std::uint64_t baseline) const;

    InjectionDesktop desktop_;
    const OwnWindowText& ownWindow_;
    const LastPress& lastPress_;
    int maxBytes_;
    int clipboardTimeoutMs_;
};

}  // namespace pelm
