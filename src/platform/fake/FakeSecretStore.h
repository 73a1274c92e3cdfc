#pragma once
// An in-memory SecretStore for unit tests: answers at once, and can act locked or fail on demand.

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/SecretStore.h"

namespace pelm {

class FakeSecretStore final : public SecretStore {
public:
    enum class Operation { read, write, remove };
    struct Call {
        Operation operation;
        QString service;
        QString account;
        SecretInteraction interaction = SecretInteraction::allowed;  // reads only
    };

    QCoro::Task<SecretReadResult> read(QString service, QString account,
                                       SecretInteraction interaction) override;
    QCoro::Task<SecretWriteResult> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<SecretWriteResult> remove(QString service, QString account) override;

    // Direct access to the items, bypassing locks and failures (for arranging and checking tests).
    void put(const QString& service, const QString& account, const QByteArray& secret);
    std::optional<QByteArray> peek(const QString& service, const QString& account) const;
    std::size_t itemCount() const { return items_.size(); }

    // While locked, reads without interaction answer `locked`; a read with interaction unlocks the store
    // when `unlockOnPrompt` (the user typed the password), else answers `locked` (the prompt was dismissed).
    void setLocked(bool locked, bool unlockOnPrompt = true);
    // Every later call of that kind fails with `status` (ok restores normal behaviour).
    void failReads(SecretStatus status) { readFailure_ = status; }
    void failWrites(SecretStatus status) { writeFailure_ = status; }
    void failRemoves(SecretStatus status) { removeFailure_ = status; }

    const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

private:
    using Key = std::pair<QString, QString>;

    std::map<Key, QByteArray> items_;
    std::vector<Call> calls_;
    bool locked_ = false;
    bool unlockOnPrompt_ = true;
    SecretStatus readFailure_ = SecretStatus::ok;
    SecretStatus writeFailure_ = SecretStatus::ok;
    SecretStatus removeFailure_ = SecretStatus::ok;
};

}  // namespace pelm
