#pragma once
// SecretStore over the freedesktop Secret Service (gnome-keyring, KWallet's bridge, KeePassXC), through
// libsecret. Each call runs on a thread of the store's own pool, so that a call waiting for an unlock
// prompt never holds up Qt's global pool, and is cancelled when its time limit passes.

#include <chrono>

#include <QThreadPool>

#include "platform/SecretStore.h"

namespace pelm {

struct SecretServiceLimits {
    // Reads that may not prompt: the Secret Service answers these at once (or is activated first).
    std::chrono::milliseconds quiet{std::chrono::seconds(10)};
    // Calls that may wait for the user to type the keyring's password: reads with interaction, writes
    // and deletes.
    std::chrono::milliseconds interactive{std::chrono::minutes(2)};
};

class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(SecretServiceLimits limits = {});
    ~SecretServiceStore() override;  // waits for the calls that are running (each ends within its limit)

    QCoro::Task<SecretReadResult> read(QString service, QString account,
                                       SecretInteraction interaction) override;
    QCoro::Task<SecretWriteResult> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<SecretWriteResult> remove(QString service, QString account) override;

private:
    SecretServiceLimits limits_;
    QThreadPool pool_;
};

}  // namespace pelm
