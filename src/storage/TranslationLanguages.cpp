/*
 * Holds the fixed list of translation languages and looks rows up by code. The list is written as
 * plain character rows, converted once into Qt strings with a computed flag, and then shared:
 * all() and language() both hand out views of that one table, so nothing is copied per call. A
 * lookup has no failure result, because an unmatched code is answered with the default row.
 */
#include "storage/TranslationLanguages.h"

#include <algorithm>
#include <vector>

namespace pelm::TranslationLanguages {
namespace {

struct Row {
    const char* code;
    const char* name;
    const char* nativeName;
    // Two letters and the terminating null; both must be capitals A to Z for flagOf() to compute a
    // valid symbol.
    char region[3];  // the flag's two region letters
};

// The flag emoji of a region: its two letters as regional-indicator symbols.
QString flagOf(const char* region) {
    // The regional indicators run in alphabetical order from U+1F1E6 for A, so a letter's distance
    // from 'A' selects its symbol: "DE" gives offsets 3 and 4, hence U+1F1E9 and U+1F1EA, which
    // are drawn together as one flag.
    const char32_t symbols[] = {U'\U0001F1E6' + static_cast<char32_t>(region[0] - 'A'),
                                U'\U0001F1E6' + static_cast<char32_t>(region[1] - 'A')};
    // The array has no terminator, so its length is passed explicitly.
    return QString::fromUcs4(symbols, 2);
}

std::vector<TranslationLanguage> buildTable() {
    // Rows keep this order in all(), so a new language appears where it is inserted. Codes should
    // stay unique: a lookup stops at the first match.
    static constexpr Row rows[] = {
        {"ar", "Arabic", "العربية", "SA"},
        {"bn", "Bengali", "বাংলা", "BD"},
        {"bg", "Bulgarian", "Български", "BG"},
        {"ca", "Catalan", "Català", "ES"},
        {"cs", "Czech", "Čeština", "CZ"},
        {"da", "Danish", "Dansk", "DK"},
        {"nl", "Dutch", "Nederlands", "NL"},
        {"en", "English (UK)", "English", "GB"},
        {"en-US", "English (US)", "English", "US"},
        {"et", "Estonian", "Eesti", "EE"},
        {"fil", "Filipino", "Filipino", "PH"},
        {"fi", "Finnish", "Suomi", "FI"},
        {"fr", "French", "Français", "FR"},
        {"de", "German", "Deutsch", "DE"},
        {"el", "Greek", "Ελληνικά", "GR"},
        {"he", "Hebrew", "עברית", "IL"},
        {"hi", "Hindi", "हिन्दी", "IN"},
        {"hr", "Croatian", "Hrvatski", "HR"},
        {"hu", "Hungarian", "Magyar", "HU"},
        {"id", "Indonesian", "Bahasa Indonesia", "ID"},
        {"it", "Italian", "Italiano", "IT"},
        {"ja", "Japanese", "日本語", "JP"},
        {"ko", "Korean", "한국어", "KR"},
        {"lv", "Latvian", "Latviešu", "LV"},
        {"lt", "Lithuanian", "Lietuvių", "LT"},
        {"zh", "Mandarin Chinese", "中文", "CN"},
        {"mr", "Marathi", "मराठी", "IN"},
        {"ms", "Malay", "Bahasa Melayu", "MY"},
        {"no", "Norwegian", "Norsk", "NO"},
        {"pl", "Polish", "Polski", "PL"},
        {"pt", "Portuguese", "Português", "BR"},
        {"pa", "Punjabi", "ਪੰਜਾਬੀ", "IN"},
        {"ro", "Romanian", "Română", "RO"},
        {"ru", "Russian", "Русский", "RU"},
        {"sr", "Serbian", "Српски", "RS"},
        {"sk", "Slovak", "Slovenčina", "SK"},
        {"sl", "Slovenian", "Slovenščina", "SI"},
        {"es", "Spanish", "Español", "ES"},
        {"sw", "Swahili", "Kiswahili", "KE"},
        {"sv", "Swedish", "Svenska", "SE"},
        {"ta", "Tamil", "தமிழ்", "IN"},
        {"te", "Telugu", "తెలుగు", "IN"},
        {"th", "Thai", "ไทย", "TH"},
        {"tr", "Turkish", "Türkçe", "TR"},
        {"uk", "Ukrainian", "Українська", "UA"},
        {"ur", "Urdu", "اردو", "PK"},
        {"vi", "Vietnamese", "Tiếng Việt", "VN"},
    };
    std::vector<TranslationLanguage> table;
    table.reserve(std::size(rows));
    for (const Row& row : rows) {
        table.push_back({QString::fromUtf8(row.code), QString::fromUtf8(row.name),
                         QString::fromUtf8(row.nativeName), flagOf(row.region)});
    }
    return table;
}

const std::vector<TranslationLanguage>& table() {
    // Initialised by the first caller, with concurrent callers waiting for it, and not changed
    // afterwards; references and spans into it therefore stay valid until the program's static
    // objects are destroyed.
    static const std::vector<TranslationLanguage> languages = buildTable();
    return languages;
}

}  // namespace

std::span<const TranslationLanguage> all() {
    return table();
}

const TranslationLanguage& language(const QString& code) {
    const auto& languages = table();
    const auto byCode = [](const QString& wanted) {
        // Captures the caller's string by reference, so the predicate must not outlive it; both
        // searches below finish while their string is alive.
        return [&wanted](const TranslationLanguage& row) {
            return row.code == wanted;
        };
    };
    const auto found = std::find_if(languages.begin(), languages.end(), byCode(code));
    if (found != languages.end()) {
        return *found;
    }
    // Dereferenced without a check, which relies on the table having a row for defaultCode. Keep
    // the "de" row, or change both together.
    return *std::find_if(languages.begin(), languages.end(), byCode(defaultCode));
}

}  // namespace pelm::TranslationLanguages
