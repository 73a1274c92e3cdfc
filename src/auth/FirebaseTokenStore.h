#pragma once
// The signed-in user's items in the Keychain, each UTF-8 text without a terminator. Keychain failures
// never fail the sign-in: a read that fails counts as absent, and a write or delete that fails is logged
// (without its value) and skipped; a write tells whether it was kept.

#include <optional>

#include <QCoroTask>
#include <QString>

#include "auth/Keychain.h"

namespace pelm {

inline const QString kIdTokenAccount = QStringLiteral("firebase.id_token");
inline const QString kRefreshTokenAccount = QStringLiteral("firebase.refresh_token");
inline const QString kEmailAccount = QStringLiteral("firebase.email");
inline const QString kExpiresAtAccount = QStringLiteral("firebase.expires_at");

class FirebaseTokenStore {
public:
    explicit FirebaseTokenStore(Keychain keychain) : keychain_(std::move(keychain)) {}

    // The item's text; nothing when it is absent, cannot be read, or is not UTF-8.
    [[nodiscard]] QCoro::Task<std::optional<QString>> readText(QString account,
                                                               SecretInteraction interaction) const;
    [[nodiscard]] QCoro::Task<bool> writeText(QString account, QString text) const;
    [[nodiscard]] QCoro::Task<> remove(QString account) const;

private:
    Keychain keychain_;
};

}  // namespace pelm
