// SessionController: sign-in, sign-out and the text of a failed sign-in.

#include <exception>
#include <utility>

#include "app/controller/AccountErrors.h"
#include "app/controller/ControllerLogging.h"
#include "app/controller/SessionController.h"
#include "auth/AuthError.h"

namespace pelm {
namespace {

const QString kEmailMethod = QStringLiteral("email");
const QString kGoogleMethod = QStringLiteral("google");

// A failed attempt, taken out of its exception while that still exists.
struct SignInFailure {
    QString text;
    SignInFault fault = SignInFault::service;
    QString label;
    QString logText;
    bool canceled = false;

    // Reads the error through the reference the catch block holds and stores each result as a
    // value of its own, so the struct can be used after the handler has ended.
    static SignInFailure from(const std::exception& error) {
        // The pointer form of dynamic_cast gives null for an exception that is no AuthError, where
        // the reference form would throw; such a failure then counts as not canceled.
        const auto* auth = dynamic_cast<const AuthError*>(&error);
        return {friendlyAuthError(error), signInFault(error), analyticsErrorLabel(error),
                QString::fromUtf8(error.what()),
                auth != nullptr && auth->kind() == AuthError::Kind::userCanceled};
    }
};

}  // namespace

void SessionController::clearAuthError() {
    setAuthError(std::nullopt);
}

// Both sign-in methods end here on success, once they know that the controller still exists. The
// email comes apart from the token because the callers differ when the token has none: one falls
// back to the typed address, the other passes on the empty value.
void SessionController::completeSignIn(const AuthToken& token, std::optional<QString> email,
                                       const QString& method) {
    setIsSignedIn(true);
    setSignedInEmail(std::move(email));
    setSignInKept(token.keptForNextStart);
    deps_.analytics.identifyFromIDToken(token.idToken);
    deps_.analytics.signInCompleted(method);
}

QCoro::Task<> SessionController::signInWithEmail(QString email, QString password, bool createIfMissing) {
    // The controller can be destroyed while the sign-in is waiting. The QPointer then turns null,
    // and it is tested after the wait before a member is touched.
    const QPointer<SessionController> self(this);
    setAuthError(std::nullopt);
    InteractiveSignIn* interactive = deps_.interactiveSignIn;
    std::optional<AuthToken> token;
    // After the try block one of the two is set: a result fills token, a std::exception fills
    // failure. The failure path below dereferences failure without a test and rests on this.
    std::optional<SignInFailure> failure;
    try {
        if (interactive != nullptr && createIfMissing) {
            token = co_await interactive->createAccountWithEmail(email, std::move(password));
        } else if (interactive != nullptr) {
            token = co_await interactive->signInWithEmail(email, std::move(password));
        } else {
            token = co_await deps_.auth.signIn();
        }
    } catch (const std::exception& error) {
        failure = SignInFailure::from(error);
    }
    if (!self) {
        co_return;
    }
    if (token) {
        // The address typed stands in when the token carries none.
        completeSignIn(*token, token->userEmail ? token->userEmail : std::optional<QString>(email),
                       kEmailMethod);
        co_return;
    }
    setAuthError(failure->text, failure->fault);
    deps_.analytics.signInFailed(kEmailMethod, failure->label);
    qCCritical(lcSessionController, "sign-in failed: %s", qUtf8Printable(failure->logText));
}

QCoro::Task<> SessionController::signInWithGoogle() {
    const QPointer<SessionController> self(this);
    setAuthError(std::nullopt);
    InteractiveSignIn* interactive = deps_.interactiveSignIn;
    if (interactive == nullptr) {
        setAuthError(QStringLiteral("Google sign-in requires Firebase"));
        deps_.analytics.signInFailed(kGoogleMethod, QStringLiteral("not_configured"));
        co_return;
    }
    std::optional<AuthToken> token;
    std::optional<SignInFailure> failure;
    try {
        // The destructor requests this stop, so a sign-in still waiting for the browser is told
        // that its controller is going away.
        token = co_await interactive->signInWithGoogle(lifetimeStop_.get_token());
    } catch (const std::exception& error) {
        failure = SignInFailure::from(error);
    }
    if (!self) {
        co_return;
    }
    if (token) {
        completeSignIn(*token, token->userEmail, kGoogleMethod);
        co_return;
    }
    // A cancel shows no error and sends no failure event; the error text was cleared when the
    // attempt began and stays so.
    if (failure->canceled) {
        co_return;  // the user closed the browser window
    }
    setAuthError(failure->text, failure->fault);
    deps_.analytics.signInFailed(kGoogleMethod, failure->label);
    qCCritical(lcSessionController, "google sign-in failed: %s", qUtf8Printable(failure->logText));
}

QCoro::Task<> SessionController::signOut() {
    const QPointer<SessionController> self(this);
    // The signed-in state changes only after this returns; an exception here leaves the coroutine
    // with that state as it was.
    co_await deps_.auth.signOut();
    if (!self) {
        co_return;
    }
    setIsSignedIn(false);
    setSignedInEmail(std::nullopt);
    setSignInKept(true);
    deps_.analytics.reset();
}

}  // namespace pelm
