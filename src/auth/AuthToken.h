#pragma once
// AuthToken: what the system knows of the signed-in user's sign-in, as one immutable value.

#include <chrono>
#include <optional>

#include <QString>

namespace pelm {

// A token counts as expiring this long before its expiry.
inline constexpr std::chrono::seconds kTokenExpiryMargin{60};

struct AuthToken {
    using TimePoint = std::chrono::system_clock::time_point;

    QString idToken;                      // the identity token the gateway receives as "Bearer " + token
    std::optional<QString> refreshToken;  // buys a new identity token
    std::optional<TimePoint> expiresAt;   // when idToken stops being valid
    std::optional<QString> userEmail;     // for display and analytics identity
    bool keptForNextStart = true;         // false when the keychain refused it: the next start asks again

    // Whether the token expires within the margin from `now` (or has expired). A token without a known
    // expiry never does.
    bool isExpiringSoon(TimePoint now = std::chrono::system_clock::now()) const {
        return expiresAt.has_value() && now + kTokenExpiryMargin >= *expiresAt;
    }

    friend bool operator==(const AuthToken&, const AuthToken&) = default;
};

}  // namespace pelm
