#pragma once
// The 47 languages a dictation can be translated into, in the order the screens list them.

#include <span>

#include <QString>

namespace pelm {

struct TranslationLanguage {
    QString code;        // as stored in "engine.json": "de", "fil", "en-US"
    QString name;        // in English, as shown and as handed to the engines
    QString nativeName;  // in its own language and script
    QString flag;        // one flag emoji

    const QString& id() const noexcept { return code; }
    friend bool operator==(const TranslationLanguage&, const TranslationLanguage&) = default;
};

namespace TranslationLanguages {

// German: the default target, and the answer for a code in no row.
inline const QString defaultCode = QStringLiteral("de");

// The table, built once on first use.
std::span<const TranslationLanguage> all();

// The row whose code equals `code` exactly (letter case included); German when none does.
const TranslationLanguage& language(const QString& code);

}  // namespace TranslationLanguages
}  // namespace pelm
