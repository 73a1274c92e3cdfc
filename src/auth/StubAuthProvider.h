#pragma once
// The provider installed when there is no sign-in configuration: nobody can sign in.

#include "auth/AuthProvider.h"

namespace pelm {

class StubAuthProvider final : public AuthProvider {
public:
    bool isConfigured() const override { return false; }
    QCoro::Task<std::optional<AuthToken>> cachedToken() override;  // nothing
    QCoro::Task<AuthToken> signIn() override;                      // AuthError::notConfigured
    QCoro::Task<AuthToken> refresh() override;                     // AuthError::notConfigured
    QCoro::Task<> signOut() override;                              // does nothing
};

}  // namespace pelm
