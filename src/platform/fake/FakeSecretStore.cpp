/*
 * Keeps secrets in a map keyed by service and account, and answers each request without
 * suspending. A request is logged first, then meets its forced failure, and only then touches the
 * items. The lock matters to read() alone: write() and remove() work while the store is locked.
 */
#include "platform/fake/FakeSecretStore.h"

namespace pelm {
namespace {

QString failureDetail(SecretStatus status) {
    return QStringLiteral("fake store: %1").arg(QString::fromLatin1(describeSecretStatus(status)));
}

}  // namespace

QCoro::Task<SecretReadResult> FakeSecretStore::read(QString service, QString account,
                                                    SecretInteraction interaction) {
    // Logged before the failure check, so calls() also shows the requests that were made to fail.
    calls_.push_back({Operation::read, service, account, interaction});
    if (readFailure_ != SecretStatus::ok) {
        co_return SecretReadResult{readFailure_, {}, failureDetail(readFailure_)};
    }
    const auto item = items_.find({service, account});
    // Looked up before the lock is considered: a missing item answers notFound even while locked,
    // and asking for it never unlocks the store.
    if (item == items_.end()) {
        co_return SecretReadResult{SecretStatus::notFound, {}, {}};
    }
    if (locked_ && interaction == SecretInteraction::allowed && unlockOnPrompt_) {
        // The unlock lasts beyond this read: later reads without interaction succeed too, until
        // setLocked(true) is called again.
        locked_ = false;
    }
    if (locked_) {
        co_return SecretReadResult{SecretStatus::locked, {}, {}};
    }
    co_return SecretReadResult{SecretStatus::ok, item->second, {}};
}

QCoro::Task<SecretWriteResult> FakeSecretStore::write(QString service, QString account, QByteArray secret) {
    calls_.push_back({Operation::write, service, account});
    if (writeFailure_ != SecretStatus::ok) {
        co_return SecretWriteResult{writeFailure_, failureDetail(writeFailure_)};
    }
    items_[{service, account}] = secret;
    co_return SecretWriteResult{SecretStatus::ok, {}};
}

QCoro::Task<SecretWriteResult> FakeSecretStore::remove(QString service, QString account) {
    calls_.push_back({Operation::remove, service, account});
    if (removeFailure_ != SecretStatus::ok) {
        co_return SecretWriteResult{removeFailure_, failureDetail(removeFailure_)};
    }
    // erase() returns how many entries went, 0 or 1 here, so removing the same item twice answers
    // ok and then notFound.
    const bool removed = items_.erase({service, account}) > 0;
    co_return SecretWriteResult{removed ? SecretStatus::ok : SecretStatus::notFound, {}};
}

void FakeSecretStore::put(const QString& service, const QString& account, const QByteArray& secret) {
    items_[{service, account}] = secret;
}

std::optional<QByteArray> FakeSecretStore::peek(const QString& service, const QString& account) const {
    const auto item = items_.find({service, account});
    if (item == items_.end()) {
        return std::nullopt;
    }
    return item->second;
}

void FakeSecretStore::setLocked(bool locked, bool unlockOnPrompt) {
    locked_ = locked;
    unlockOnPrompt_ = unlockOnPrompt;
}

}  // namespace pelm
