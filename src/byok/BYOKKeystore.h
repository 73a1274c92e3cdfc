#pragma once
// The user's own provider keys, one Keychain item per provider ("byok.stt.<provider>",
// "byok.llm.<provider>"), stored trimmed as UTF-8. Whether a provider has a key is remembered after the
// first look, so readiness checks do not go to the Secret Service every time; every change made through
// this store updates that memory. Main thread.

#include <map>
#include <optional>
#include <stdexcept>

#include <QCoroTask>
#include <QString>

#include "auth/Keychain.h"
#include "storage/OwnKeyProviders.h"

namespace pelm {

// A key that cannot be stored: it holds control characters, which would end up inside an HTTP header.
class BYOKKeyRejected : public std::invalid_argument {
public:
    BYOKKeyRejected();
};

// Whether `key` (already trimmed) holds a control character (a line break or tab inside it, for example).
bool containsControlCharacters(const QString& key);

class BYOKKeystore {
public:
    explicit BYOKKeystore(Keychain keychain);
    BYOKKeystore(const BYOKKeystore&) = delete;
    BYOKKeystore& operator=(const BYOKKeystore&) = delete;

    // The stored key, untrimmed; nothing when there is no item, the read fails, the bytes are not UTF-8
    // or the text is empty.
    [[nodiscard]] QCoro::Task<std::optional<QString>> sttKey(BYOKSTTProvider provider);
    [[nodiscard]] QCoro::Task<std::optional<QString>> llmKey(BYOKLLMProvider provider);

    // Whether a key is stored, answered from memory after the first look.
    [[nodiscard]] QCoro::Task<bool> hasSTTKey(BYOKSTTProvider provider);
    [[nodiscard]] QCoro::Task<bool> hasLLMKey(BYOKLLMProvider provider);

    // Stores the key trimmed of white space; a blank key removes the item. Throws BYOKKeyRejected for a
    // key with control characters (the stored key stays) and KeychainError when the storage fails.
    [[nodiscard]] QCoro::Task<> setSTTKey(QString key, BYOKSTTProvider provider);
    [[nodiscard]] QCoro::Task<> setLLMKey(QString key, BYOKLLMProvider provider);

private:
    QCoro::Task<std::optional<QString>> read(QString account);
    QCoro::Task<bool> has(QString account);
    QCoro::Task<> write(QString key, QString account);

    Keychain keychain_;
    std::map<QString, bool> present_;  // by account; absent: not known yet
};

}  // namespace pelm
