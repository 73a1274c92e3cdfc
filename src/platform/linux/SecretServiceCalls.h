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

// Pelm's items carry this schema name (attribute "xdg:schema") beside the attributes "service" and
// "account". Items are found by those two attributes alone, so an item another client wrote with them
// (under another schema name, or none) is read, replaced and deleted as Pelm's own.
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

// Replaces the secret of the existing items in place (unlocking them first, which may prompt), or stores
// a new item in the default collection when there is none.
Reply storeSecret(const std::string& service, const std::string& account, const std::string& secret,
                  std::chrono::milliseconds limit);

// Deletes every item of the service and account (unlocking them first, which may prompt); `notFound` when
// there was none.
Reply removeSecret(const std::string& service, const std::string& account, std::chrono::milliseconds limit);

}  // namespace pelm::secretservice
