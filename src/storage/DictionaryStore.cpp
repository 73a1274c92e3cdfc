/*
 * Turns the vocabulary into a JSON array and back, and changes the stored list through callbacks
 * handed to JsonStore::edit(). Each callback works on the list it is given, so the duplicate check
 * and the append see the same terms. Adding and removing share sameTerm() as their idea of
 * equality.
 */
#include "storage/DictionaryStore.h"

#include <algorithm>

#include "core/Logging.h"
#include "storage/JsonFields.h"

PELM_LOGGING_CATEGORY(lcDictionaryStore, PELM_SUBSYSTEM_LIBRARY, "DictionaryStore")

namespace pelm {

bool sameTerm(const QString& a, const QString& b) {
    // "é" as one code point (U+00E9) and as "e" plus U+0301 both normalize to the former, so they
    // match; "E" and "e" do not. Identical texts skip the normalization.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

std::optional<QStringList> decodeVocabulary(const QByteArray& bytes) {
    const auto json = parseJson(bytes);
    if (!json.is_array()) {
        return std::nullopt;
    }
    QStringList terms;
    terms.reserve(static_cast<qsizetype>(json.size()));
    for (const auto& term : json) {
        if (!term.is_string()) {
            // One element that is not a string rejects the whole array, so a partial list is never
            // returned.
            return std::nullopt;
        }
        terms.append(QString::fromStdString(term.get_ref<const std::string&>()));
    }
    return terms;
}

QByteArray encodeVocabulary(const QStringList& terms) {
    auto array = nlohmann::json::array();
    for (const QString& term : terms) {
        array.push_back(term.toStdString());
    }
    return dumpJson(array, /*pretty=*/true);
}

DictionaryStore::DictionaryStore(const StorageLocation& location, std::string_view filename)
    : store_(location, filename, {}, {decodeVocabulary, encodeVocabulary}, lcDictionaryStore()) {}

QCoro::Task<QStringList> DictionaryStore::all() {
    co_return co_await store_.read();
}

QCoro::Task<> DictionaryStore::add(QString term) {
    // QString::trimmed removes exactly the Unicode white space and line breaks: Zs, tab, U+000A-000D,
    // U+0085, U+2028 and U+2029.
    auto addIfNew = [trimmed = term.trimmed()](QStringList& terms) {
        // Returning false reports that the list was not changed, here and for a known term.
        if (trimmed.isEmpty()) {
            return false;
        }
        const bool known = std::any_of(terms.begin(), terms.end(),
                                       [&](const QString& stored) { return sameTerm(stored, trimmed); });
        if (known) {
            return false;
        }
        terms.append(trimmed);
        return true;
    };
    co_await store_.edit(std::move(addIfNew));
}

QCoro::Task<> DictionaryStore::remove(QString term) {
    auto removeAll = [term = std::move(term)](QStringList& terms) {
        // Removes all matches, since a file may hold equivalent terms that add() would have
        // refused.
        terms.removeIf([&](const QString& stored) { return sameTerm(stored, term); });
        return true;  // written even when nothing was removed
    };
    co_await store_.edit(std::move(removeAll));
}

}  // namespace pelm
