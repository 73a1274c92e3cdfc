/*
 * Checks the rules a dictation applies to plain values: whether it ended without audio, how many
 * words it has, which names end speech, how a float is written and where a text is cut. The
 * functions get everything as arguments, the current time included, so no clock or controller is
 * needed.
 */
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "app/controller/DictationRules.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

TEST(DictationRules, NoAudioNeedsSilenceNothingInjectedAndMoreThan800MsFromThePress) {
    const Clock::TimePoint press(1h);
    struct Case {
        float peak;
        bool injected;
        std::optional<Clock::Duration> sincePress;  // none: no press instant
        bool expected;
    };
    // Both limits are strict: a peak of 0.0019 is silence but 0.002 is not, and 810 ms is long
    // enough but 800 ms is not. Without a press instant the time condition falls away.
    const Case cases[] = {
        {0.0019F, false, 810ms, true},     {0.0019F, false, 790ms, false}, {0.0019F, false, 800ms, false},
        {0.002F, false, 810ms, false},     {0.0019F, true, 810ms, false},  {0.0F, false, std::nullopt, true},
        {0.0F, true, std::nullopt, false}, {0.5F, false, 10s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "peak " << c.peak << " injected " << c.injected << " after "
                     << (c.sincePress
                             ? std::chrono::duration_cast<std::chrono::milliseconds>(*c.sincePress).count()
                             : -1));
        const std::optional<Clock::TimePoint> pressInstant =
            c.sincePress ? std::optional<Clock::TimePoint>(press) : std::nullopt;
        const Clock::TimePoint now = press + c.sincePress.value_or(0ms);
        EXPECT_EQ(endsWithNoAudio(c.peak, c.injected, pressInstant, now), c.expected);
    }
}

TEST(DictationRules, CountsWordsBetweenAnyWhiteSpace) {
    EXPECT_EQ(wordCount(""), 0);
    EXPECT_EQ(wordCount(" \t\n "), 0);
    EXPECT_EQ(wordCount("one"), 1);
    EXPECT_EQ(wordCount("  one   two\tthree\nfour\r\n five  "), 5);
    // The no-break space separates words too.
    EXPECT_EQ(wordCount(QString::fromUtf8("naïve\u00a0café")), 2);
}

// The upper-case name also counts inside a longer one, while "endpointEnd" has to match whole.
// Case matters for both.
TEST(DictationRules, RecognisesTheEndOfSpeechByItsTwoNames) {
    EXPECT_TRUE(isEndOfSpeech("ENDPOINT_END"));
    EXPECT_TRUE(isEndOfSpeech("GATEWAY_ENDPOINT_END_V2"));
    EXPECT_TRUE(isEndOfSpeech("endpointEnd"));
    EXPECT_FALSE(isEndOfSpeech("endpoint_end"));
    EXPECT_FALSE(isEndOfSpeech("ENDPOINT_START"));
    EXPECT_FALSE(isEndOfSpeech("endpointEndX"));
    EXPECT_FALSE(isEndOfSpeech(""));
}

TEST(DictationRules, WritesTheShortestTextThatReadsBackAsTheSameFloat) {
    EXPECT_EQ(shortestText(0.0019F), "0.0019");
    EXPECT_EQ(shortestText(0.002F), "0.002");
    EXPECT_EQ(shortestText(0.0F), "0");
    EXPECT_EQ(shortestText(1.0F), "1");
    EXPECT_EQ(shortestText(0.1F), "0.1");
}

TEST(DictationRules, CutsTextAtUserPerceivedCharacters) {
    const QString family = QString::fromUtf8("👨‍👩‍👧");  // one character of five code points
    const QString accented = QString::fromUtf8("e\u0301");           // e and a combining acute accent
    const QString text = QString(38, QLatin1Char('a')) + family + accented + QStringLiteral("bcd");
    // 38 letters, the family, the accented e and "bcd" make 38 + 1 + 1 + 3 = 43, although the
    // string holds 51 UTF-16 units. A cut by units could split the family or lose the accent.
    EXPECT_EQ(characterCount(text), 43);
    EXPECT_EQ(leadingCharacters(text, 40), QString(38, QLatin1Char('a')) + family + accented);
    EXPECT_EQ(leadingCharacters(text, 39), QString(38, QLatin1Char('a')) + family);
    EXPECT_EQ(leadingCharacters(QStringLiteral("short"), 40), QStringLiteral("short"));
}

}  // namespace
}  // namespace pelm
