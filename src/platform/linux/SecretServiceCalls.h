#pragma once
// Blocking calls to the Secret Service through libsecret, each bounded by a time limit. They block the
// calling thread (never call them on the GUI thread): each call runs libsecret's asynchronous API on a
// private GLib main context of the calling thread and cancels it when the limit has passed.
//
// Plain C++ on purpose: GLib's headers and Qt's keywords do not mix, so Qt stays out of this pair.

#include <chrono>
#include <string>

#include "platform/SecretStatus.h"

namespace pelm::secretservice {

// Items carry this schema name (attribute "xdg:schema") beside the attributes "service" and "account".
inline constexpr const char* kItemSchemaName = "com.pelm.app.Password";

struct Reply {
    SecretStatus status = SecretStatus::failed;
    std::string secret;  // read: the item's bytes when status is ok
    std::string detail;  // the Secret Service's message on failure
};

// Finds the item and loads its secret. Unless `mayUnlock`, a locked item answers `locked` and nothing is
// unlocked or prompted for; with it, a locked collection is unlocked, which may show the user a prompt.
Reply readSecret(const std::string& service, const std::string& account, bool mayUnlock,
                 std::chrono::milliseconds limit);

// Stores the secret in the default collection, replacing the secret of an existing item in place.
Reply storeSecret(const std::string& service, const std::string& account, const std::string& secret,
                  std::chrono::milliseconds limit);

// Deletes every item of the service and account (unlocking them first, which may prompt); `notFound` when
// there was none.
Reply removeSecret(const std::string& service, const std::string& account, std::chrono::milliseconds limit);

}  // namespace pelm::secretservice
