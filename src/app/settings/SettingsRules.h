#pragma once
// The settings page's rules that need no widget: the page margin, the timing pickers' snapping, the
// version text, the output notice, the shortcut captures a combination row accepts and what a key field
// says about its text.

#include <cstdint>
#include <optional>
#include <span>

#include <QString>

#include "storage/StoredEngineSettings.h"
#include "storage/TranslationLanguages.h"

namespace pelm {

// The sections are at most 980 wide and centred, never closer than 20 to the page's edges.
int settingsHorizontalMargin(int containerWidth);

struct TimingOption {
    QString label;
    std::int64_t value;
};

// "Quick" 100, "Balanced" 150, "Deliberate" 250 (push-to-talk response, milliseconds).
std::span<const TimingOption> pttResponseOptions();
// "2 seconds" 2000, "3 seconds" 3000, "5 seconds" 5000 (hands-free silence, milliseconds).
std::span<const TimingOption> silenceOptions();

// The index of the option nearest to `stored`; on a tie the earlier option. `options` is not empty.
std::size_t nearestOption(std::span<const TimingOption> options, std::int64_t stored);

// "<version> (<build>)", each part "—" when missing or empty.
QString appVersionString(const std::optional<QString>& version, const std::optional<QString>& build);

// The version and build number this program was built with.
QString builtAppVersionString();

// The line under the output picker.
struct OutputNotice {
    bool warning;  // a warning with the "info.circle" symbol, else a plain explanation
    QString text;
};
OutputNotice outputNotice(const StoredEngineSettings& settings);

// A language menu row: flag, two blanks, English name, " — ", native name.
QString languageRowText(const TranslationLanguage& language);

// Whether a combination row (Magic Wand, hands-free) takes a capture. A capture without any modifier
// (the recorder lets Caps Lock through as "no flags") would make the keyboard tap swallow a bare key
// everywhere, so it is refused.
bool acceptsCombinationCapture(std::uint64_t modifierFlags);

// The longest provider key a key field takes, in UTF-16 code units.
inline constexpr int kLongestProviderKey = 32767;

// Why the text in a provider key field cannot be stored as a key (too long, or control characters inside
// it once trimmed, as the key store refuses them); none when it can.
std::optional<QString> providerKeyProblem(const QString& typed);

}  // namespace pelm
