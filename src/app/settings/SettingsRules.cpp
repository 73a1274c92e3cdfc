/*
 * Plain functions and constant tables that turn stored settings or typed text into what the
 * settings form shows or accepts, with no widget and no state to keep. The shortcuts section uses
 * the timing tables in both directions: nearestOption maps a stored value to an index to
 * highlight, and a picked index is looked up in the same table to get the value to store. The
 * position of an entry is therefore its identity.
 */
#include "app/settings/SettingsRules.h"

#include <algorithm>
#include <array>

#include <QLocale>

#include "byok/BYOKKeystore.h"
#include "hotkey/ModifierMask.h"

#ifndef PELM_VERSION
#define PELM_VERSION ""
#endif
#ifndef PELM_BUILD_NUMBER
#define PELM_BUILD_NUMBER ""
#endif

namespace pelm {

int settingsHorizontalMargin(int containerWidth) {
    // A width of 1200 gives (1200 - 980) / 2 = 110. A width of 1000 gives 10, which is raised to
    // 20, as is the negative result of a width below 980.
    return std::max((containerWidth - 980) / 2, 20);
}

std::span<const TimingOption> pttResponseOptions() {
    // Static, because the returned span only points at the array and must stay valid after the
    // call.
    static const std::array<TimingOption, 3> options{{
        {QStringLiteral("Quick"), 100},
        {QStringLiteral("Balanced"), 150},
        {QStringLiteral("Deliberate"), 250},
    }};
    return options;
}

std::span<const TimingOption> silenceOptions() {
    static const std::array<TimingOption, 3> options{{
        {QStringLiteral("2 seconds"), 2000},
        {QStringLiteral("3 seconds"), 3000},
        {QStringLiteral("5 seconds"), 5000},
    }};
    return options;
}

std::size_t nearestOption(std::span<const TimingOption> options, std::int64_t stored) {
    std::size_t best = 0;
    for (std::size_t index = 1; index < options.size(); ++index) {
        const auto distance = [stored](std::int64_t value) {
            return value > stored ? value - stored : stored - value;
        };
        // The strict comparison keeps the earlier option on a tie: 200 is 50 away from both 150
        // and 250, so index 1 stays.
        if (distance(options[index].value) < distance(options[best].value)) {
            best = index;
        }
    }
    return best;
}

QString appVersionString(const std::optional<QString>& version, const std::optional<QString>& build) {
    const auto part = [](const std::optional<QString>& value) {
        return value && !value->isEmpty() ? *value : QStringLiteral("—");
    };
    return part(version) + QStringLiteral(" (") + part(build) + QLatin1Char(')');
}

QString builtAppVersionString() {
    return appVersionString(QStringLiteral(PELM_VERSION), QStringLiteral(PELM_BUILD_NUMBER));
}

OutputNotice outputNotice(const StoredEngineSettings& settings) {
    // Engine limits come before the output mode, so a stored translate choice still gets the
    // warning when the engine cannot translate.
    if (settings.mode == EngineMode::local) {
        return {true, QStringLiteral("Translation needs Pelm Cloud or Your Keys mode.")};
    }
    if (settings.mode == EngineMode::byok && !settings.byokLLMEnabled) {
        return {true, QStringLiteral("Turn on AI cleanup in Your Keys mode to translate.")};
    }
    if (settings.outputMode == DictationOutputMode::translate) {
        return {false, QStringLiteral("Speak naturally in any language. Pelm will insert only the ") +
                           TranslationLanguages::language(settings.translationLanguageCode).name +
                           QStringLiteral(" translation.")};
    }
    return {false, QStringLiteral("Keep your dictation in the language you speak.")};
}

QString languageRowText(const TranslationLanguage& language) {
    return language.flag + QStringLiteral("  ") + language.name + QStringLiteral(" — ") + language.nativeName;
}

bool acceptsCombinationCapture(std::uint64_t modifierFlags) {
    return !ModifierMask::from(modifierFlags).isEmpty();
}

std::optional<QString> providerKeyProblem(const QString& typed) {
    // Length counts the text as typed, blanks included, while the next check trims first, so a
    // line break pasted at the end is not a problem.
    if (typed.size() > kLongestProviderKey) {
        return QStringLiteral("The key is longer than %1 characters")
            .arg(QLocale().toString(kLongestProviderKey));
    }
    if (containsControlCharacters(typed.trimmed())) {
        return QString::fromUtf8(BYOKKeyRejected().what());
    }
    return std::nullopt;
}

}  // namespace pelm
