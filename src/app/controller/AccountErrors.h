#pragma once
// What a failed sign-in shows on the sign-in sheet and what it reports to analytics.

#include <exception>

#include <QString>

#include "auth/AuthError.h"

namespace pelm {

// A readable text of its own for every sign-in error (AuthError and TransportError give theirs); any
// other error is shown by the first sentence of its description (up to the first ". ").
QString friendlyAuthError(const std::exception& error);

// What the error is about (AuthError and TransportError tell; any other error is the service's).
SignInFault signInFault(const std::exception& error);

// The analytics label: the provider's own message, "network", "not_configured", "invalid_token", or
// else the name of the error's type ("AuthError" for a cancelled sign-in).
QString analyticsErrorLabel(const std::exception& error);

// The first sentence of `description`: the text before the first ". ", or all of it.
QString firstSentence(const QString& description);

}  // namespace pelm
