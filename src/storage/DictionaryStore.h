#pragma once
// The user's custom vocabulary: terms in the order they were added, kept in their file
// ("dictionary.json" as the controller names it) as a JSON array of strings.

#include <string_view>

#include <QCoroTask>
#include <QStringList>

#include "storage/JsonStore.h"

namespace pelm {

class DictionaryStore {
public:
    DictionaryStore(const StorageLocation& location, std::string_view filename);

    QCoro::Task<QStringList> all();

    // Adds `term` without its surrounding white space, unless that leaves nothing or the list already
    // holds it (compared exactly, letter case included, composed and decomposed letters alike).
    QCoro::Task<> add(QString term);

    // Removes every entry equal to `term` as given (not trimmed), and writes the list.
    QCoro::Task<> remove(QString term);

private:
    JsonStore<QStringList> store_;
};

// Vocabulary equality: exact, except that canonically equivalent texts count as equal.
bool sameTerm(const QString& a, const QString& b);

std::optional<QStringList> decodeVocabulary(const QByteArray& bytes);
QByteArray encodeVocabulary(const QStringList& terms);

}  // namespace pelm
