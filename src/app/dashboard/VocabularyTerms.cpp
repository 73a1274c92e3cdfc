/*
 * Works out what the vocabulary page shows and adds from the term list and the typed text,
 * changing neither. Terms match regardless of case but are returned in their own spelling. Typed
 * text is trimmed before it is compared, while dictionary terms are taken as stored.
 */
#include "app/dashboard/VocabularyTerms.h"

#include <algorithm>
#include <set>

#include <QCollator>
#include <QRegularExpression>

namespace pelm::vocabulary {

// Compares the whole input as one term: with "Pelm" stored, " pelm " is a duplicate, but "pelm,
// Qt" is not, since only newTerms splits at commas.
bool isDuplicate(const QStringList& dictionary, const QString& input) {
    const QString trimmed = input.trimmed();
    return std::any_of(dictionary.begin(), dictionary.end(),
                       [&](const QString& term) { return term.toLower() == trimmed.toLower(); });
}

// Keeps input order and the first spelling of each term: "Qt, pelm,,qt" against a dictionary
// holding "Pelm" gives just "Qt".
QStringList newTerms(const QString& input, const QStringList& dictionary) {
    std::set<QString> known;
    for (const QString& term : dictionary) {
        known.insert(term.toLower());
    }
    QStringList terms;
    static const QRegularExpression separators(QStringLiteral("[,\\n]"));
    for (const QString& piece : input.split(separators)) {
        const QString term = piece.trimmed();
        if (term.isEmpty()) {
            continue;
        }
        // Seen now: a repeat later in the same input is dropped too.
        if (known.insert(term.toLower()).second) {
            terms.append(term);
        }
    }
    return terms;
}

QString addedMessage(qsizetype count) {
    return QStringLiteral("Added %1 %2 to your vocabulary.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("term") : QStringLiteral("terms"));
}

QString nothingAddedMessage() {
    return QStringLiteral("Those terms are already in your vocabulary.");
}

QString duplicateWarning(const QString& input) {
    return QStringLiteral("\u201C%1\u201D is already in your vocabulary.").arg(input.trimmed());
}

QString countText(qsizetype count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("word")
                                                             : QStringLiteral("words"));
}

QStringList filteredWords(const QStringList& dictionary, const QString& search) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList sorted = dictionary;
    // Stable, so terms the collator ranks as equal keep their dictionary order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    const QString query = search.trimmed();
    // A blank search filters nothing out.
    if (query.isEmpty()) {
        return sorted;
    }
    QStringList kept;
    for (const QString& term : sorted) {
        // Matches anywhere in a term, so "net" finds "Kubernetes".
        if (term.contains(query, Qt::CaseInsensitive)) {
            kept.append(term);
        }
    }
    return kept;
}

}  // namespace pelm::vocabulary
