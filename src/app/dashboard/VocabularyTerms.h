#pragma once
// What the Vocabulary screen derives from the terms and the user's input.

#include <QString>
#include <QStringList>

namespace pelm::vocabulary {

// Some stored term equals the whole trimmed input, case ignored.
bool isDuplicate(const QStringList& dictionary, const QString& input);

// The input split at commas and line feeds, each piece trimmed; empty pieces, pieces already stored
// (case ignored) and repeats of an earlier piece (case ignored) dropped; in input order.
QStringList newTerms(const QString& input, const QStringList& dictionary);

// "Added 1 term to your vocabulary.", "Added 3 terms to your vocabulary."
QString addedMessage(qsizetype count);
// When an add finds no new term.
QString nothingAddedMessage();
// "“Pelm” is already in your vocabulary."
QString duplicateWarning(const QString& input);
// "1 word", "2 words".
QString countText(qsizetype count);

// The terms sorted (localized, case-insensitive, stable) and, for a search that is not blank once
// trimmed, only those that contain it (case ignored).
QStringList filteredWords(const QStringList& dictionary, const QString& search);

}  // namespace pelm::vocabulary
