#pragma once
// Clipboard: the desktop's clipboard (CLIPBOARD selection on X11), with the counter that lets callers see
// when it changed, and a paste's text offered to its target alone; and, read only, the desktop's current
// selection (PRIMARY on X11).
//
// Threads. Main thread only. Reading another application's clipboard waits for that application, so it is
// a coroutine that never blocks the main thread and gives up on an owner that stops answering.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "platform/DesktopTime.h"

namespace pelm {

// One clipboard item: each of its formats with its bytes, in the clipboard's order. A format is named as the
// desktop names it (on X11 the target: a MIME type, or a name such as UTF8_STRING).
using ClipboardItem = std::vector<std::pair<QString, QByteArray>>;
// Everything on the clipboard, item by item (an X11 clipboard has at most one item).
using ClipboardContents = std::vector<ClipboardItem>;

// The text an application holds as the desktop's current selection, that application's process, and when
// it took the selection as it tells (none when it does not). An application may keep the selection after
// its field lost it: the moment tells whether anything happened since.
struct SelectedText {
    std::int32_t ownerPid = 0;
    QString text;
    std::optional<DesktopTime> takenAt;

    friend bool operator==(const SelectedText&, const SelectedText&) = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The current contents, for restore(): the formats the owner holds, not the protocol's own targets nor
    // each of the encodings a picture can be converted to. Formats the owner refuses are left out; an owner
    // that stops answering ends the saving with what was read so far.
    [[nodiscard]] virtual QCoro::Task<ClipboardContents> save() = 0;

    // Replaces the contents with `contents`; empty contents leave the clipboard cleared.
    virtual void restore(const ClipboardContents& contents) = 0;

    // Replaces the contents with `text` as plain text, for everyone but the target of a paste given up,
    // which still gets empty text for the paste it may run late, until the user acts (see endPaste).
    virtual void offerText(const QString& text) = 0;

    // Offers `text` for a paste into the application `pid`, whose window has the focus: its requests get the
    // text as plain text, every other application's (a clipboard manager's, the user pasting elsewhere)
    // get `saved`, the user's own clipboard with its formats, from the first moment. The target is judged
    // when it asks: the focused window's own client, `pid`'s processes and those they started, and clients
    // embedded in the focused window; one that cannot be judged gets empty text while the paste runs, never
    // the user's clipboard. Saving the clipboard meanwhile saves `saved`.
    virtual void offerPaste(const QString& text, std::int32_t pid, ClipboardContents saved) = 0;

    // The paste key of the paste offered last goes out now (called just before it is sent). Only a request
    // that answers that key can be the target's paste: one the target made before it, as an application
    // that reads each new clipboard content does, still gets the text but takes nothing.
    virtual void pasteKeyGoesOut() = 0;

    // The target of the paste offered last has been given the text: it asked for it as text (not merely
    // for the list of formats or the time of ownership) after the paste key went out (see pasteKeyGoesOut)
    // and the answer with the text is on its way. It has the text then, even if it reads the answer late.
    // Cheap: what the clipboard's server has told so far.
    virtual bool pasteGiven() const = 0;
    // The same, once every request that reached the clipboard's server before now has been answered: what
    // decides a paste at its deadline, when the target may have asked a moment ago.
    virtual bool pasteGivenByNow() = 0;

    // The paste offered last is judged. Its target keeps getting what it got (the text when taken, empty
    // text when given up, the text then going to it another way) until the user acts after the paste key
    // (a key or click of the user's that reaches an application): until then what the target reads is for
    // our paste, however late it runs it, and from then on it is the user's own paste, which gets the saved
    // contents. The clipboard is then taken anew, since an application may keep what it read until the
    // owner changes (a browser does).
    // Taken by a terminal: the same, but the owner stays, since a terminal reads the clipboard again when
    // its user confirms a paste of several lines in a dialog of its own, which is no action that ends the
    // paste; should it then take the clipboard itself with exactly the text (a terminal that copies the
    // paste the user confirmed) with no action of the user's in its window since the paste key, the saved
    // contents are put back. Nothing happens when the clipboard changed meanwhile.
    enum class PasteEnd { taken, takenByTerminal, givenUp };
    virtual void endPaste(PasteEnd end) = 0;

    // Before we exit: hands what we hold on the clipboard to the desktop's clipboard manager, so that it
    // stays after us (what everyone gets, never a paste's text). True once the manager has copied
    // it; false at once when we hold nothing or no manager runs, and false after `limit` without its answer.
    [[nodiscard]] virtual QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit) = 0;

    virtual void clear() = 0;

    // Moves on each time the clipboard's contents change, by us or by another application.
    virtual std::uint64_t changeCount() const = 0;

    // The plain text on the clipboard; none when it holds no text or its owner does not answer.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> text() = 0;

    // The process that owns the clipboard now; none when nobody does or it cannot be told.
    virtual std::optional<std::int32_t> ownerPid() const = 0;

    // The desktop's current selection (PRIMARY on X11: what was highlighted last, in whichever application)
    // as text with the moment its owner took it (X's TIMESTAMP target), without touching the clipboard;
    // none when nobody holds it, its owner cannot be told, it has no text, its owner stays silent for
    // `answerLimit`, or another application took it meanwhile.
    [[nodiscard]] virtual QCoro::Task<std::optional<SelectedText>> primarySelection(
        std::chrono::milliseconds answerLimit) = 0;
};

}  // namespace pelm
