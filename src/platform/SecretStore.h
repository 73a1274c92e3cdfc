#pragma once
// SecretStore: the desktop's secure storage for passwords and tokens (the Secret Service on Linux).
//
// An item is a generic password addressed by the pair (service, account) and holds raw bytes; two
// services never see each other's items. Callers are coroutines on a thread that runs a Qt event loop
// (the GUI thread); the store does the work elsewhere and resumes them on their own thread, so the GUI
// never waits for the Secret Service. Every call ends within its time limit.
//
// - read(): with SecretInteraction::never the call never unlocks a collection and never shows a prompt:
//   an item in a locked collection answers `locked`. With SecretInteraction::allowed the store may ask
//   the user to unlock (a prompt), and a dismissed prompt answers `locked`.
// - write(): replaces the item's secret in place, or creates the item. It never deletes first: when a
//   write fails, the item still holds its old secret.
// - remove(): deletes the item; `notFound` when there was none. May ask the user to unlock.
//
// There is no fallback: when the Secret Service cannot be reached, calls fail (`unavailable`); nothing is
// ever kept in a plain file. A store must outlive the calls it is running.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "platform/SecretStatus.h"

namespace pelm {

enum class SecretInteraction { never, allowed };

struct SecretReadResult {
    SecretStatus status = SecretStatus::failed;
    QByteArray secret;  // the item's bytes when status is ok
    QString detail;     // what the Secret Service said on failure (never a secret)
};

struct SecretWriteResult {
    SecretStatus status = SecretStatus::failed;
    QString detail;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<SecretReadResult> read(QString service, QString account,
                                               SecretInteraction interaction) = 0;
    virtual QCoro::Task<SecretWriteResult> write(QString service, QString account, QByteArray secret) = 0;
    virtual QCoro::Task<SecretWriteResult> remove(QString service, QString account) = 0;
};

}  // namespace pelm
