#pragma once
// Keychain: the system's one access to secure storage, for the items of one service addressed by account
// name, holding raw bytes. The sign-in provider keeps its "firebase." items here and the own-key key store
// its "byok." items, both under the service "com.pelm.app". A thin value over the platform's SecretStore:
// copies are interchangeable, and every call runs off the calling thread.

#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "platform/SecretStore.h"

namespace pelm {

// The application's identifier, and the service of every item Pelm keeps.
inline constexpr const char* kPelmKeychainService = "com.pelm.app";

// An unexpected answer of the secure storage; the status is the platform's, unchanged.
class KeychainError : public std::runtime_error {
public:
    KeychainError(SecretStatus status, const QString& detail);
    SecretStatus status() const noexcept { return status_; }

private:
    SecretStatus status_;
};

class Keychain {
public:
    explicit Keychain(std::shared_ptr<SecretStore> store,
                      QString service = QString::fromLatin1(kPelmKeychainService));

    const QString& service() const noexcept { return service_; }

    // The item's bytes, or nothing when there is no usable item: none stored, or one that cannot be read
    // without a prompt that `interaction` forbids (or that the user dismissed). Other failures throw
    // KeychainError.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> data(QString account,
                                                              SecretInteraction interaction) const;

    // Afterwards the account holds exactly `bytes`. The item is replaced in place, so a failed write (which
    // throws KeychainError) leaves the old bytes.
    [[nodiscard]] QCoro::Task<> set(QByteArray bytes, QString account) const;

    // Afterwards the account holds no item; an account without one succeeds. Failures throw KeychainError.
    [[nodiscard]] QCoro::Task<> remove(QString account) const;

private:
    std::shared_ptr<SecretStore> store_;
    QString service_;
};

}  // namespace pelm
