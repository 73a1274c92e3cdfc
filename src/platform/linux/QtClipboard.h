#pragma once
// The clipboard through QClipboard (the CLIPBOARD selection on X11), counting changes and the fetches of
// the text we offer. Main thread.

#include <memory>

#include <QMetaObject>

#include "platform/Clipboard.h"

namespace pelm {

class QtClipboard final : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;

    ClipboardContents save() const override;
    void restore(const ClipboardContents& contents) override;
    void offerText(const QString& text) override;
    std::uint64_t fetchCount() const override { return *fetches_; }
    void clear() override;
    std::uint64_t changeCount() const override { return changes_; }
    std::optional<QString> text() const override;
    std::optional<std::int32_t> ownerPid() const override;

private:
    std::shared_ptr<std::uint64_t> fetches_ = std::make_shared<std::uint64_t>(0);
    std::uint64_t changes_ = 0;
    QMetaObject::Connection changed_;
};

}  // namespace pelm
