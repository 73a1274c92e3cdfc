#pragma once
// AccessibleText: the element that has the keyboard focus anywhere on the desktop, and reading and writing
// its text through the desktop's accessibility interface (AT-SPI on Linux).
//
// Threads. Called on the main thread. `focusedElement()` never blocks: a backend keeps track of the focus
// as the desktop reports it. The other calls are asynchronous and give up after a short time-out, which
// counts as a failure.
//
// Privacy. Nothing is ever read from a password field: its selection reads as confirmed empty.

#include <cstdint>
#include <optional>

#include <QCoroTask>
#include <QString>

namespace pelm {

// A reference to an accessible object of another application: where its accessibility service lives and
// the object's path there. Only meaningful while that application keeps the object.
struct AccessibleElement {
    QString service;
    QString path;

    friend bool operator==(const AccessibleElement&, const AccessibleElement&) = default;
};

struct FocusedElement {
    AccessibleElement element;
    std::int32_t pid = 0;       // the process that owns the element; 0 when unknown
    bool textSettable = false;  // editable text that accepts inserted text
    // Editable text, whatever it offers the accessibility interface: a toolkit's text widget (GTK, Qt,
    // Gecko, Chromium's pages, LibreOffice), whose Ctrl+V pastes. An editor drawing its own text (Emacs,
    // gvim, Tk) shows none, and its Ctrl+V may be a command of its own.
    bool editable = false;
};

// What the accessibility interface tells about the focused element's selection.
struct SelectionProbe {
    enum class Kind {
        text,             // the selected text, non-empty
        confirmedEmpty,   // nothing is selected (or the element is a password field)
        rangeUnreadable,  // something is selected, but its text could not be read
        indeterminate,    // no focused element, or it does not tell
    };
    Kind kind = Kind::indeterminate;
    QString text;
};

class AccessibleText {
public:
    // The result of inserting text: 0 on success, `insertionUnconfirmed`, otherwise an error code of the
    // backend's own (the text was not inserted).
    using InsertResult = std::int32_t;
    // The insertion was asked for but its application did not answer in time, or answered while the field
    // does not show the text: it may still carry it out later, when it runs again.
    static constexpr InsertResult insertionUnconfirmed = -100;

    virtual ~AccessibleText() = default;

    // The element that has the keyboard focus now, as last reported; none when unknown.
    virtual std::optional<FocusedElement> focusedElement() const = 0;

    // Replaces the element's selection (or inserts at its caret when nothing is selected) with `text`. Once
    // the text is in, the call reports success also when the selection could not be removed after it.
    [[nodiscard]] virtual QCoro::Task<InsertResult> replaceSelection(AccessibleElement element,
                                                                     QString text) = 0;

    // Reads the selection of the element that has the focus now.
    [[nodiscard]] virtual QCoro::Task<SelectionProbe> probeSelection() = 0;
};

}  // namespace pelm
