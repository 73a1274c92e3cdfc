#pragma once
// Clipboard: the desktop's clipboard (CLIPBOARD selection on X11), with the counters that let callers see
// when it changed and when someone fetched what we offered.
//
// Threads. Main thread only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace pelm {

// One clipboard item: each of its formats (a MIME type) with its bytes, in the clipboard's order.
using ClipboardItem = std::vector<std::pair<QString, QByteArray>>;
// Everything on the clipboard, item by item (an X11 clipboard has at most one item).
using ClipboardContents = std::vector<ClipboardItem>;

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The current contents, every format whose data can be read.
    virtual ClipboardContents save() const = 0;

    // Replaces the contents with `contents`; empty contents leave the clipboard cleared.
    virtual void restore(const ClipboardContents& contents) = 0;

    // Replaces the contents with `text` as plain text; every fetch of it by another application counts.
    virtual void offerText(const QString& text) = 0;

    // How many times another application has fetched text we offered, since the clipboard was made.
    virtual std::uint64_t fetchCount() const = 0;

    virtual void clear() = 0;

    // Moves on each time the clipboard's contents change, by us or by another application.
    virtual std::uint64_t changeCount() const = 0;

    // The plain text on the clipboard; none when it holds no text.
    virtual std::optional<QString> text() const = 0;

    // The process that owns the clipboard now; none when nobody does or it cannot be told.
    virtual std::optional<std::int32_t> ownerPid() const = 0;
};

}  // namespace pelm
