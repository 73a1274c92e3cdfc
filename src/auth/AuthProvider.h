#pragma once
// AuthProvider: the interface of the sign-in back ends. The application holds one provider for the life
// of the process: the Firebase provider, or the inert StubAuthProvider when there is no sign-in
// configuration. Providers are confined to the main thread; their operations are coroutines that several
// callers may run at the same time, and the provider must outlive them.
//
// Interactive sign-in (e-mail and password, account creation, Google) is not part of this interface: it
// belongs to FirebaseAuthProvider alone.

#include <optional>

#include <QCoroTask>

#include "auth/AuthToken.h"

namespace pelm {

class AuthProvider {
public:
    virtual ~AuthProvider() = default;

    // Whether this provider can sign anyone in at all; never changes.
    virtual bool isConfigured() const = 0;

    // The current token, or nothing when no user is signed in. Never fails; may read secure storage and
    // renew an expiring token on the way.
    virtual QCoro::Task<std::optional<AuthToken>> cachedToken() = 0;

    // The token of the user already signed in on this computer; AuthError::notConfigured when there is
    // none. Never shows anything to the user.
    virtual QCoro::Task<AuthToken> signIn() = 0;

    // A freshly issued token, bought with the stored refresh token.
    virtual QCoro::Task<AuthToken> refresh() = 0;

    // Forgets the signed-in user in memory and in secure storage. Never fails.
    virtual QCoro::Task<> signOut() = 0;
};

}  // namespace pelm
