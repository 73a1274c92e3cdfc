#pragma once
// An in-memory clipboard with the real one's counters; `fetch()` plays another application pasting what
// we offered, `copyFrom()` another application copying.

#include <functional>

#include "platform/Clipboard.h"

namespace pelm {

class FakeClipboard final : public Clipboard {
public:
    ClipboardContents contents;
    std::optional<std::int32_t> owner;
    std::uint64_t changes = 0;
    std::uint64_t fetches = 0;
    std::int32_t ownPid = 1;        // our process, the owner of what we offer or restore
    std::function<void()> onOffer;  // called once text is offered (a clipboard manager fetching it)

    ClipboardContents save() const override { return contents; }

    void restore(const ClipboardContents& saved) override {
        contents = saved;
        owner = saved.empty() ? std::nullopt : std::optional(ownPid);
        ++changes;
    }

    void offerText(const QString& text) override {
        contents = {ClipboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}};
        owner = ownPid;
        ++changes;
        if (onOffer) {
            onOffer();
        }
    }

    std::uint64_t fetchCount() const override { return fetches; }

    void clear() override {
        contents.clear();
        owner.reset();
        ++changes;
    }

    std::uint64_t changeCount() const override { return changes; }

    std::optional<QString> text() const override {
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

    // Another application fetches our text: the text it receives.
    QString fetch() {
        ++fetches;
        return text().value_or(QString());
    }

    // Another application (`pid`) takes the clipboard with `items`.
    void copyFrom(std::int32_t pid, ClipboardContents items) {
        contents = std::move(items);
        owner = pid;
        ++changes;
    }
};

}  // namespace pelm
