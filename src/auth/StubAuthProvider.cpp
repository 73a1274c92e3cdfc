/*
 * Each call completes without waiting on anything.
 */
#include "auth/StubAuthProvider.h"

#include "auth/AuthError.h"

namespace pelm {

QCoro::Task<std::optional<AuthToken>> StubAuthProvider::cachedToken() {
    co_return std::nullopt;
}

QCoro::Task<AuthToken> StubAuthProvider::signIn() {
    throw AuthError::notConfigured();
    // Unreachable, but co_return makes this a coroutine, so the error surfaces when the task is
    // awaited.
    co_return AuthToken{};
}

QCoro::Task<AuthToken> StubAuthProvider::refresh() {
    throw AuthError::notConfigured();
    co_return AuthToken{};
}

QCoro::Task<> StubAuthProvider::signOut() {
    co_return;
}

}  // namespace pelm
