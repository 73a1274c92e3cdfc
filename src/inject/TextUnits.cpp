/*
 * Splits text into grapheme clusters, filters its control characters and cuts it to a UTF-8 byte
 * limit. The cut builds on the split, so a character of several code units is kept or dropped
 * whole.
 */
#include "inject/TextUnits.h"

#include <QTextBoundaryFinder>

namespace pelm {

QStringList userCharacters(const QString& text) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) {
            characters.append(text.mid(start, end - start));
        }
        start = end;
    }
    return characters;
}

QString withoutControlCharacters(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar unit : text) {
        // Surrogates have a category of their own, so both halves of a pair are kept.
        if (unit.category() == QChar::Other_Control && unit != u'\n' && unit != u'\t') {
            continue;
        }
        kept.append(unit);
    }
    return kept;
}

QString truncateToUtf8Bytes(const QString& text, qsizetype maxBytes) {
    if (text.toUtf8().size() <= maxBytes) {
        return text;
    }
    QString kept;
    qsizetype total = 0;
    for (const QString& character : userCharacters(text)) {
        total += character.toUtf8().size();
        // With maxBytes 4, "aéé" (1 + 2 + 2 bytes) reaches 5 and keeps "aé".
        if (total > maxBytes) {
            break;
        }
        kept.append(character);
    }
    return kept;
}

}  // namespace pelm
