/*
 * Pins down the text helpers on characters as a user sees them: cutting a text to a byte limit,
 * dropping control characters and splitting into graphemes. A base with its combining mark, or an
 * emoji with its modifier, counts as one unit that is kept or dropped whole.
 */
#include <gtest/gtest.h>

#include "inject/TextUnits.h"

namespace pelm {
namespace {

struct TruncationCase {
    const char* name;
    QString text;
    // Counts UTF-8 bytes, not the UTF-16 units QString::size() gives.
    qsizetype maxBytes;
    QString expected;
};

class Truncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(Truncation, KeepsWholeCharactersWithinTheLimit) {
    const TruncationCase& testCase = GetParam();
    const QString result = truncateToUtf8Bytes(testCase.text, testCase.maxBytes);
    EXPECT_EQ(result, testCase.expected);
    // Also guards the table: a row whose expected text exceeds its own limit fails here.
    EXPECT_LE(result.toUtf8().size(), testCase.maxBytes);
}

// The thumb with its modifier takes 4 + 4 bytes, so "a" plus the emoji needs 9 and a limit of 8
// leaves "a". The family is three 4-byte emoji and two 3-byte joiners, 18 bytes, so 17 leaves
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Truncation,
    ::testing::Values(
        TruncationCase{"fits", QStringLiteral("hello"), 5, QStringLiteral("hello")},
        TruncationCase{"ascii", QStringLiteral("hello"), 3, QStringLiteral("hel")},
        TruncationCase{"twoByteCharacterNotSplit", QStringLiteral("héllo"), 2, QStringLiteral("h")},
        TruncationCase{"threeByteCharacters", QString(2000, QChar(0x2713)), 4000,
                       QString(1333, QChar(0x2713))},
        TruncationCase{"emojiWithModifierKeptWhole", QStringLiteral("a👍🏽b"), 8, QStringLiteral("a")},
        TruncationCase{"emojiWithModifierFits", QStringLiteral("a👍🏽b"), 9, QStringLiteral("a👍🏽")},
        TruncationCase{"combiningMarkStaysWithItsBase", QStringLiteral("xe\u0301"), 3, QStringLiteral("x")},
        TruncationCase{"familyEmojiIsOneCharacter", QStringLiteral("👨‍👩‍👧z"), 17, QString()},
        TruncationCase{"zeroLimit", QStringLiteral("abc"), 0, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlCharacters, DropsAllButLineFeedAndTab) {
    // QString carries its length, so the NUL does not end the text and what follows it must
    // survive.
    const QString text = QStringLiteral("a\rb") + QChar(0x1b) + QStringLiteral("c\td\ne") + QChar(0x7f) +
                         QChar(0x85) + QChar(0) + QStringLiteral("é✓");
    EXPECT_EQ(withoutControlCharacters(text), QStringLiteral("abc\td\neé✓"));
}

TEST(UserCharacters, SplitsIntoGraphemes) {
    EXPECT_EQ(userCharacters(QStringLiteral("ae\u0301👍🏽\n")),
              (QStringList{QStringLiteral("a"), QStringLiteral("e\u0301"), QStringLiteral("👍🏽"),
                           QStringLiteral("\n")}));
}

}  // namespace
}  // namespace pelm
