/*
 * Moves text items between callers and the Keychain, encoding to UTF-8 on the way in and decoding
 * strictly on the way out. The member functions are thin: each hands a copy of the Keychain to a
 * free coroutine, which turns a KeychainError into an absent value, a false result or a log entry.
 * Because those coroutines own all their arguments, a pending call does not depend on the store
 * object staying alive.
 */
#include "auth/FirebaseTokenStore.h"

#include <QStringDecoder>

#include "auth/AuthLogging.h"

namespace pelm {
namespace {

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless treats the bytes as one complete input, with nothing carried over to a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder call is lazy: the conversion to QString does the decoding. hasError() is
    // therefore meaningful only after this line. Empty bytes give an empty text, not an absent
    // one.
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QCoro::Task<std::optional<QString>> readItemText(Keychain keychain, QString account,
                                                 SecretInteraction interaction) {
    try {
        const std::optional<QByteArray> bytes = co_await keychain.data(std::move(account), interaction);
        co_return bytes ? strictUtf8(*bytes) : std::nullopt;
    } catch (const KeychainError&) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> writeItemText(Keychain keychain, QString account, QString text) {
    try {
        // The account is copied here, not moved, because the handler below still names it in the
        // log.
        co_await keychain.set(text.toUtf8(), account);
    } catch (const KeychainError& error) {
        qCWarning(lcFirebaseAuth).noquote() << "could not store" << account << "-" << error.what();
        co_return false;
    }
    co_return true;
}

QCoro::Task<> removeItem(Keychain keychain, QString account) {
    try {
        co_await keychain.remove(account);
    } catch (const KeychainError& error) {
        qCWarning(lcFirebaseAuth).noquote() << "could not delete" << account << "-" << error.what();
    }
}

}  // namespace

QCoro::Task<std::optional<QString>> FirebaseTokenStore::readText(QString account,
                                                                 SecretInteraction interaction) const {
    return readItemText(keychain_, std::move(account), interaction);
}

QCoro::Task<bool> FirebaseTokenStore::writeText(QString account, QString text) const {
    return writeItemText(keychain_, std::move(account), std::move(text));
}

QCoro::Task<> FirebaseTokenStore::remove(QString account) const {
    return removeItem(keychain_, std::move(account));
}

}  // namespace pelm
