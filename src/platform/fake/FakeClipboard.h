#pragma once
// An in-memory clipboard with the real one's counters; `fetch()` plays another application pasting what
// we offered, `copyFrom()` another application copying. A withdrawn text's saved contents come back at
// the withdrawing process's next fetch, or when the test calls `endWithdrawal()` (the limit).

#include <functional>
#include <map>
#include <set>

#include "platform/Clipboard.h"

namespace pelm {

class FakeClipboard final : public Clipboard {
public:
    ClipboardContents contents;
    std::optional<std::int32_t> owner;
    std::uint64_t changes = 0;
    std::map<std::int32_t, std::uint64_t> fetches;  // by the fetching process
    std::set<std::int32_t> underway;                // processes given the text that have yet to take it
    std::int32_t ownPid = 1;                        // our process, the owner of what we offer or restore
    std::function<void()> onOffer;        // called once text is offered (a clipboard manager fetching it)
    std::optional<SelectedText> primary;  // the desktop's current selection
    struct Withdrawal {
        std::int32_t pid = 0;
        ClipboardContents saved;
        std::chrono::milliseconds limit{0};
        std::uint64_t changesAt = 0;
    };
    std::optional<Withdrawal> withdrawal;         // the pending withdrawal
    bool managerRunning = false;                  // a clipboard manager takes what we hand over
    std::optional<ClipboardContents> handedOver;  // what the manager took

    QCoro::Task<ClipboardContents> save() override {
        if (withdrawal && withdrawal->changesAt == changes) {
            co_return ClipboardContents(withdrawal->saved);
        }
        co_return ClipboardContents(contents);
    }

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

    std::uint64_t fetchCount(std::int32_t pid) const override {
        const auto found = fetches.find(pid);
        return found == fetches.end() ? 0 : found->second;
    }

    bool fetchUnderway(std::int32_t pid) const override { return underway.contains(pid); }

    void withdrawText(std::int32_t pid, ClipboardContents saved, std::chrono::milliseconds limit) override {
        contents = {ClipboardItem{{QStringLiteral("text/plain"), QByteArray()}}};
        withdrawal = Withdrawal{pid, std::move(saved), limit, changes};
    }

    void endWithdrawal() {
        if (withdrawal && withdrawal->changesAt == changes) {
            restore(withdrawal->saved);
        }
        withdrawal.reset();
    }

    QCoro::Task<bool> handOverToManager(std::chrono::milliseconds) override {
        if (withdrawal) {
            endWithdrawal();
        }
        if (!managerRunning || owner != ownPid) {
            co_return false;
        }
        handedOver = contents;
        co_return true;
    }

    void clear() override {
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

    // The process `pid` fetches our text: the text it receives.
    QString fetch(std::int32_t pid) {
        ++fetches[pid];
        underway.erase(pid);
        QString text = plainText().value_or(QString());
        if (withdrawal && withdrawal->pid == pid) {
            endWithdrawal();
        }
        return text;
    }

    // Another application (`pid`) takes the clipboard with `items`.
    void copyFrom(std::int32_t pid, ClipboardContents items) {
        contents = std::move(items);
        owner = pid;
        ++changes;
    }
};

}  // namespace pelm
