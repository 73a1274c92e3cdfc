#pragma once
// How one call of the secret store ended. Plain C++ (no Qt), so that the Secret Service backend's GLib
// code can share it.

namespace pelm {

enum class SecretStatus {
    ok,           // done; a read found the item and its secret
    notFound,     // no item of that service and account
    locked,       // the item exists but its collection is locked, and the call was not allowed to unlock it
                  // (or the user dismissed the unlock prompt)
    timedOut,     // no answer within the call's time limit; the call was cancelled
    unavailable,  // no Secret Service to talk to (no session bus, nobody owns the service)
    failed,       // the Secret Service refused or failed the call
};

// A short English name of the status for messages.
constexpr const char* describeSecretStatus(SecretStatus status) noexcept {
    switch (status) {
        case SecretStatus::ok:
            return "ok";
        case SecretStatus::notFound:
            return "not found";
        case SecretStatus::locked:
            return "locked";
        case SecretStatus::timedOut:
            return "timed out";
        case SecretStatus::unavailable:
            return "Secret Service unavailable";
        case SecretStatus::failed:
            break;
    }
    return "failed";
}

}  // namespace pelm
