#pragma once
// The sign-in flows that ask the user (e-mail and password, account creation, the browser), which only
// the Firebase provider offers; the controller reaches them through this seam, so that tests script them.

#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "auth/AuthToken.h"

namespace pelm {

class InteractiveSignIn {
public:
    virtual ~InteractiveSignIn() = default;
    // Each throws AuthError (or TransportError) on failure; the browser flow throws
    // AuthError::userCanceled when the user closes the window or `cancel` is requested.
    virtual QCoro::Task<AuthToken> signInWithEmail(QString email, QString password) = 0;
    virtual QCoro::Task<AuthToken> createAccountWithEmail(QString email, QString password) = 0;
    virtual QCoro::Task<AuthToken> signInWithGoogle(std::stop_token cancel) = 0;
};

// The flows of a Firebase provider, which must outlive it. Header-only: only the application, which
// holds a Firebase provider, instantiates it.
template <typename Provider>
class ProviderSignIn final : public InteractiveSignIn {
public:
    explicit ProviderSignIn(Provider& provider) : provider_(provider) {}
    QCoro::Task<AuthToken> signInWithEmail(QString email, QString password) override {
        return provider_.signInWithEmail(std::move(email), std::move(password));
    }
    QCoro::Task<AuthToken> createAccountWithEmail(QString email, QString password) override {
        return provider_.createAccountWithEmail(std::move(email), std::move(password));
    }
    QCoro::Task<AuthToken> signInWithGoogle(std::stop_token cancel) override {
        return provider_.signInWithGoogle(std::move(cancel));
    }

private:
    Provider& provider_;
};

}  // namespace pelm
