/*
 * Reads and writes provider keys through the keychain, with one account name per provider. The
 * public methods only pick the account; read, has and write do the work. They share a map of known
 * answers, which read and write fill and has consults before falling back to read.
 */
#include "byok/BYOKKeystore.h"

#include <algorithm>

#include <QStringDecoder>

namespace pelm {

BYOKKeyRejected::BYOKKeyRejected() : std::invalid_argument("The key contains control characters") {}

bool containsControlCharacters(const QString& key) {
    return std::any_of(key.begin(), key.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

BYOKKeystore::BYOKKeystore(Keychain keychain) : keychain_(std::move(keychain)) {}

QCoro::Task<std::optional<QString>> BYOKKeystore::sttKey(BYOKSTTProvider provider) {
    return read(keychainAccount(provider));
}

QCoro::Task<std::optional<QString>> BYOKKeystore::llmKey(BYOKLLMProvider provider) {
    return read(keychainAccount(provider));
}

QCoro::Task<bool> BYOKKeystore::hasSTTKey(BYOKSTTProvider provider) {
    return has(keychainAccount(provider));
}

QCoro::Task<bool> BYOKKeystore::hasLLMKey(BYOKLLMProvider provider) {
    return has(keychainAccount(provider));
}

QCoro::Task<> BYOKKeystore::setSTTKey(QString key, BYOKSTTProvider provider) {
    return write(std::move(key), keychainAccount(provider));
}

QCoro::Task<> BYOKKeystore::setLLMKey(QString key, BYOKLLMProvider provider) {
    return write(std::move(key), keychainAccount(provider));
}

QCoro::Task<std::optional<QString>> BYOKKeystore::read(QString account) {
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await keychain_.data(account, SecretInteraction::allowed);
    } catch (const KeychainError&) {
        // A failed read counts as no key; it is not remembered, so the next look tries again.
        co_return std::nullopt;
    }
    std::optional<QString> key;
    if (bytes) {
        // Stateless decoding reports a character cut off at the end as an error instead of holding
        // it for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(*bytes);
        if (!decoder.hasError() && !text.isEmpty()) {
            key = std::move(text);
        }
    }
    // An item that is empty or not UTF-8 is remembered as no key, just like a missing one.
    present_[account] = key.has_value();
    co_return key;
}

QCoro::Task<bool> BYOKKeystore::has(QString account) {
    // A remembered false is an answer too, so the test is for the entry, not its value.
    if (const auto known = present_.find(account); known != present_.end()) {
        co_return known->second;
    }
    const std::optional<QString> key = co_await read(account);
    co_return key.has_value();
}

QCoro::Task<> BYOKKeystore::write(QString key, QString account) {
    const QString trimmed = key.trimmed();
    // Trimming comes first: a line break after a pasted key is dropped, while one in the middle is
    // rejected before anything changes.
    if (containsControlCharacters(trimmed)) {
        throw BYOKKeyRejected();
    }
    // Forgotten first: if the storage fails half-way, the next look asks it again.
    present_.erase(account);
    if (trimmed.isEmpty()) {
        co_await keychain_.remove(account);
    } else {
        co_await keychain_.set(trimmed.toUtf8(), account);
    }
    // Reached only when the storage call did not throw.
    present_[account] = !trimmed.isEmpty();
}

}  // namespace pelm
