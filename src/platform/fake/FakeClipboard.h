#pragma once
// An in-memory clipboard with the real one's counter; `fetch()` plays another application pasting,
// `copyFrom()` another application copying. `contents` is what everyone gets; a paste's target gets the
// paste's text of its own (empty text once given up, also after `offerText()`) until the test calls
// `userActs()` once the paste was judged. The target's fetch counts as its paste only once the paste key
// went out; `answeredUntold` plays a fetch the clipboard's server answered but has not told of yet.

#include <functional>

#include "platform/Clipboard.h"

namespace pelm {

class FakeClipboard final : public Clipboard {
public:
    ClipboardContents contents;
    std::optional<std::int32_t> owner;
    std::uint64_t changes = 0;
    std::int32_t ownPid = 1;              // our process, the owner of what we offer or restore
    std::function<void()> onOffer;        // called once we take the clipboard (a clipboard manager fetching)
    std::optional<SelectedText> primary;  // the desktop's current selection
    // The paste offered last, while its target gets something of its own.
    struct Paste {
        std::int32_t pid = 0;
        QString text;  // what its target gets
        bool keySent = false;
        bool given = false;
        bool answeredUntold = false;
        std::optional<PasteEnd> end;
    };
    std::optional<Paste> paste;
    bool managerRunning = false;                  // a clipboard manager takes what we hand over
    std::optional<ClipboardContents> handedOver;  // what the manager took

    QCoro::Task<ClipboardContents> save() override { co_return ClipboardContents(contents); }

    void restore(const ClipboardContents& saved) override {
        paste.reset();
        contents = saved;
        owner = saved.empty() ? std::nullopt : std::optional(ownPid);
        ++changes;
    }

    void offerText(const QString& text) override {
        if (!paste || paste->end != PasteEnd::givenUp) {
            paste.reset();
        }
        take({ClipboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}});
    }

    // The paste is offered before `onOffer` is told: a target that reads each new content gets its text.
    void offerPaste(const QString& text, std::int32_t pid, ClipboardContents saved) override {
        paste = Paste{pid, text, false, false, false, std::nullopt};
        take(std::move(saved));
    }

    void pasteKeyGoesOut() override {
        if (paste && !paste->end) {
            paste->keySent = true;
        }
    }

    bool pasteGiven() const override { return paste && paste->given; }

    bool pasteGivenByNow() override {
        if (paste && paste->answeredUntold && !paste->end) {
            paste->given = true;
        }
        return pasteGiven();
    }

    void endPaste(PasteEnd end) override {
        if (paste && !paste->end) {
            paste->end = end;
            if (end == PasteEnd::givenUp) {
                paste->text.clear();
            }
        }
    }

    // The user acted after the judged paste's key: its target gets what everyone gets.
    void userActs() {
        if (paste && paste->end) {
            paste.reset();
        }
    }

    QCoro::Task<bool> handOverToManager(std::chrono::milliseconds) override {
        if (!managerRunning || owner != ownPid) {
            co_return false;
        }
        handedOver = contents;
        co_return true;
    }

    void clear() override {
        paste.reset();
        contents.clear();
        owner.reset();
        ++changes;
    }

    std::uint64_t changeCount() const override { return changes; }

    QCoro::Task<std::optional<QString>> text() override { co_return plainText(); }

    std::optional<QString> plainText() const {
        for (const auto& item : contents) {
            for (const auto& [format, bytes] : item) {
                if (format == QStringLiteral("text/plain")) {
                    return QString::fromUtf8(bytes);
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::int32_t> ownerPid() const override { return owner; }

    QCoro::Task<std::optional<SelectedText>> primarySelection(std::chrono::milliseconds) override {
        co_return std::optional<SelectedText>(primary);
    }

    // The process `pid` pastes: the text it receives.
    QString fetch(std::int32_t pid) {
        if (paste && paste->pid == pid) {
            paste->given = paste->given || (!paste->end && paste->keySent);
            return paste->text;
        }
        return plainText().value_or(QString());
    }

    // Another application (`pid`) takes the clipboard with `items`.
    void copyFrom(std::int32_t pid, ClipboardContents items) {
        paste.reset();
        contents = std::move(items);
        owner = pid;
        ++changes;
    }

private:
    void take(ClipboardContents items) {
        contents = std::move(items);
        owner = ownPid;
        ++changes;
        if (onOffer) {
            onOffer();
        }
    }
};

}  // namespace pelm
