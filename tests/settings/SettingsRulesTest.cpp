/*
 * Checks the rules behind the settings page as plain functions, without building a page or a
 * controller. Most tests walk a table of inputs and expected results, and many add the failing
 * input or text to the message so that the broken row can be found. The tables concentrate on
 * limits, ties and missing values.
 */
#include <optional>

#include <QLocale>
#include <gtest/gtest.h>

#include "app/settings/SettingsRules.h"

namespace pelm {
namespace {

// The margin is half of what a 980 wide column leaves over, but at least 20. Both rules give 20 at
// 1020; below that the minimum takes over, even at width 0, while 1980 gives (1980 - 980) / 2 =
// 500.
TEST(SettingsRules, MarginCentresAtMost980AndKeepsTwentyFromTheEdges) {
    for (const auto& [width, margin] :
         {std::pair{1100, 60}, {1020, 20}, {980, 20}, {600, 20}, {0, 20}, {1980, 500}}) {
        EXPECT_EQ(settingsHorizontalMargin(width), margin) << width;
    }
}

TEST(SettingsRules, TimingsSnapToTheNearestOptionAndTheEarlierWinsATie) {
    struct Case {
        std::int64_t stored;
        const char* shown;
    };
    // Values beyond either end take the end option: -50 reads as Quick and 1000 as Deliberate. The
    // neighbours 200 and 201 fall on different sides of a switch, which pins down where it lies.
    for (const Case& c : {Case{125, "Quick"},
                          {200, "Balanced"},
                          {0, "Quick"},
                          {1000, "Deliberate"},
                          {150, "Balanced"},
                          {-50, "Quick"},
                          {201, "Deliberate"}}) {
        // nearestOption() returns an index into the list it was given, so the same list must be
        // used for the lookup.
        EXPECT_EQ(pttResponseOptions()[nearestOption(pttResponseOptions(), c.stored)].label,
                  QString::fromUtf8(c.shown))
            << c.stored;
    }
    // 2500 lies halfway between 2 and 3 seconds, and 4000 halfway between 3 and 5; both take the
    // shorter one.
    for (const Case& c :
         {Case{2500, "2 seconds"}, {4000, "3 seconds"}, {60000, "5 seconds"}, {0, "2 seconds"}}) {
        EXPECT_EQ(silenceOptions()[nearestOption(silenceOptions(), c.stored)].label,
                  QString::fromUtf8(c.shown))
            << c.stored;
    }
}

// A null string counts as missing just like nullopt. The built version is only checked for not
// being empty, so a new version number does not break the test.
TEST(SettingsRules, VersionShowsAnEmDashForEachMissingPart) {
    EXPECT_EQ(appVersionString(QStringLiteral("1.4"), QStringLiteral("57")), QStringLiteral("1.4 (57)"));
    EXPECT_EQ(appVersionString(QStringLiteral("1.4"), std::nullopt), QStringLiteral("1.4 (—)"));
    EXPECT_EQ(appVersionString(QStringLiteral("1.4"), QString()), QStringLiteral("1.4 (—)"));
    EXPECT_EQ(appVersionString(std::nullopt, std::nullopt), QStringLiteral("— (—)"));
    EXPECT_FALSE(builtAppVersionString().isEmpty());
}

TEST(SettingsRules, OutputNoticeFollowsModeCleanUpAndOutput) {
    struct Case {
        EngineMode mode;
        bool cleanUp;
        DictationOutputMode output;
        QString code;
        bool warning;
        QString text;
    };
    const QString keep = QStringLiteral("Keep your dictation in the language you speak.");
    const QString needs = QStringLiteral("Translation needs Pelm Cloud or Your Keys mode.");
    const QString turnOn = QStringLiteral("Turn on AI cleanup in Your Keys mode to translate.");
    const auto into = [](const char* name) {
        return QStringLiteral("Speak naturally in any language. Pelm will insert only the ") +
               QString::fromUtf8(name) + QStringLiteral(" translation.");
    };
    // The mode is judged before the output: Local warns even when the output is plain typing, and
    // so does Your Keys with cleanup off. In server mode cleanup being off brings no warning. The
    // unknown code "xx" falls back to German.
    const QList<Case> cases{
        {EngineMode::local, true, DictationOutputMode::translate, QStringLiteral("fr"), true, needs},
        {EngineMode::local, true, DictationOutputMode::type, QStringLiteral("fr"), true, needs},
        {EngineMode::byok, false, DictationOutputMode::type, QStringLiteral("fr"), true, turnOn},
        {EngineMode::byok, true, DictationOutputMode::translate, QStringLiteral("fr"), false, into("French")},
        {EngineMode::server, false, DictationOutputMode::type, QStringLiteral("fr"), false, keep},
        {EngineMode::server, true, DictationOutputMode::translate, QStringLiteral("fr"), false,
         into("French")},
        {EngineMode::server, true, DictationOutputMode::translate, QStringLiteral("xx"), false,
         into("German")},
    };
    for (const Case& c : cases) {
        StoredEngineSettings settings;
        settings.mode = c.mode;
        // The table's cleanup column feeds the Your Keys setting, also in rows for the other
        // modes, to show that it does not matter there.
        settings.byokLLMEnabled = c.cleanUp;
        settings.outputMode = c.output;
        settings.translationLanguageCode = c.code;
        const OutputNotice notice = outputNotice(settings);
        EXPECT_EQ(notice.warning, c.warning) << c.text.toStdString();
        EXPECT_EQ(notice.text, c.text);
    }
}

// The flag is taken from the language table, so the test fixes only the two spaces, the dash and
// the order of the names.
TEST(SettingsRules, LanguageRowsReadFlagNameAndNativeName) {
    EXPECT_EQ(
        languageRowText(TranslationLanguages::language(QStringLiteral("de"))),
        TranslationLanguages::language(QStringLiteral("de")).flag + QStringLiteral("  German — Deutsch"));
}

// Flags that are merely non-zero are not enough, as the Caps Lock case shows. One accepted value
// has a single bit set, so one modifier will do.
TEST(SettingsRules, CombinationRowsRefuseCapturesWithoutModifiers) {
    EXPECT_FALSE(acceptsCombinationCapture(0));
    EXPECT_FALSE(acceptsCombinationCapture(0x10000));  // Caps Lock alone
    EXPECT_TRUE(acceptsCombinationCapture(0xC0000));
    EXPECT_TRUE(acceptsCombinationCapture(0x800000));
}

// A key field's text as the key store would take it: trimmed, so line breaks around a key are fine.
TEST(SettingsRules, AProviderKeyIsRefusedWhenTooLongOrWithControlCharactersInside) {
    // The limit is written with the default locale's digit grouping, so the expected text matches
    // on machines with other number formats.
    const QString tooLong =
        QStringLiteral("The key is longer than %1 characters").arg(QLocale().toString(kLongestProviderKey));
    const QString control = QStringLiteral("The key contains control characters");
    // No problem means the key is accepted, and an empty field counts as that. A key of exactly
    // the longest length passes and one more character fails. Line breaks at the ends are trimmed
    // away but refused in the middle, and a control character that is not white space is refused
    // even at the end.
    const struct {
        QString typed;
        std::optional<QString> problem;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("sk-abc"), std::nullopt},
        {QStringLiteral("\n sk-abc\r\n"), std::nullopt},
        {QString(kLongestProviderKey, QLatin1Char('k')), std::nullopt},
        {QString(kLongestProviderKey + 1, QLatin1Char('k')), tooLong},
        {QStringLiteral("sk-ab\ncd"), control},
        {QStringLiteral("sk\u0007"), control},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters are printed, which keeps the message short for the
        // over-long keys.
        EXPECT_EQ(providerKeyProblem(c.typed), c.problem) << c.typed.left(20).toStdString();
    }
}

}  // namespace
}  // namespace pelm
