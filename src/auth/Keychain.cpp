/*
 * Translates the SecretStore's status results into the Keychain's contract of optional values and
 * exceptions. Each member function copies the shared store pointer and the service name into a
 * free coroutine, which awaits the store and then judges the status. Which statuses count as
 * normal differs by operation: reading tolerates a missing or locked item, deleting tolerates a
 * missing one, and writing accepts nothing but ok.
 */
#include "auth/Keychain.h"

namespace pelm {
namespace {

// Becomes the exception's what() text; the parenthesised detail is added only when there is one.
std::string describe(SecretStatus status, const QString& detail) {
    std::string text = std::string("secure storage: ") + describeSecretStatus(status);
    if (!detail.isEmpty()) {
        text += " (" + detail.toStdString() + ")";
    }
    return text;
}

// Free coroutines that own their arguments: a Keychain value may be gone before the call completes.
QCoro::Task<std::optional<QByteArray>> readItem(std::shared_ptr<SecretStore> store, QString service,
                                                QString account, SecretInteraction interaction) {
    const SecretReadResult result = co_await store->read(std::move(service), std::move(account), interaction);
    switch (result.status) {
        case SecretStatus::ok:
            co_return result.secret;
        case SecretStatus::notFound:
        // A locked item looks the same as a missing one to the caller, so an absent result does
        // not prove that nothing is stored.
        case SecretStatus::locked:
            co_return std::nullopt;
        default:
            throw KeychainError(result.status, result.detail);
    }
}

QCoro::Task<> writeItem(std::shared_ptr<SecretStore> store, QString service, QString account,
                        QByteArray bytes) {
    const SecretWriteResult result =
        co_await store->write(std::move(service), std::move(account), std::move(bytes));
    if (result.status != SecretStatus::ok) {
        throw KeychainError(result.status, result.detail);
    }
}

QCoro::Task<> removeItem(std::shared_ptr<SecretStore> store, QString service, QString account) {
    const SecretWriteResult result = co_await store->remove(std::move(service), std::move(account));
    // A missing item already satisfies the request, which makes deleting the same account twice
    // succeed.
    if (result.status != SecretStatus::ok && result.status != SecretStatus::notFound) {
        throw KeychainError(result.status, result.detail);
    }
}

}  // namespace

KeychainError::KeychainError(SecretStatus status, const QString& detail)
    : std::runtime_error(describe(status, detail)), status_(status) {}

// The store must not be null, because the coroutines above dereference it without a check.
Keychain::Keychain(std::shared_ptr<SecretStore> store, QString service)
    : store_(std::move(store)), service_(std::move(service)) {}

QCoro::Task<std::optional<QByteArray>> Keychain::data(QString account, SecretInteraction interaction) const {
    return readItem(store_, service_, std::move(account), interaction);
}

// The argument order turns around here: callers pass bytes first, while the store takes service,
// account, then bytes.
QCoro::Task<> Keychain::set(QByteArray bytes, QString account) const {
    return writeItem(store_, service_, std::move(account), std::move(bytes));
}

QCoro::Task<> Keychain::remove(QString account) const {
    return removeItem(store_, service_, std::move(account));
}

}  // namespace pelm
