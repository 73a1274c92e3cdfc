// The update feed's parser and the version order, as tables; the crash-reporting hook's log lines.
#include <gmock/gmock.h>

#include "app/shell/Appcast.h"
#include "app/shell/CrashReporting.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

// Wraps the items in a complete document, so a test varies nothing but the items. The root
// declares the pelm prefix; without that declaration an item using pelm:version would break the
// XML namespace rules.
QByteArray feedOf(const char* items) {
    return QByteArray(
               R"(<?xml version="1.0" encoding="utf-8"?>)"
               R"(<rss version="2.0" xmlns:pelm="https://pelm.example/xml"><channel><title>Pelm</title>)") +
           items + "</channel></rss>";
}

// Two of the seven items survive. The version may be prefixed or plain, and the blanks and line
// break around 1.2.9 and its link are trimmed. The others are dropped without failing the feed:
// 1.4.0 has no link, one has a link but no version, and 1.5.0, 1.6.0 and 1.7.0 have links that are
// not https addresses.
TEST(Appcast, ReadsTheItemsWithAVersionAndASecureDownloadPage) {
    const auto parsed = parseAppcast(feedOf(R"(
        <item><title>Pelm 1.3</title><pelm:version>1.3.0</pelm:version>
              <link>https://pelm.example/download/1.3.0</link><description><![CDATA[<b>new</b>]]></description></item>
        <item><version> 1.2.9 </version><link>
              https://pelm.example/download/1.2.9</link></item>
        <item><version>1.4.0</version></item>
        <item><link>https://pelm.example/download/unknown</link></item>
        <item><version>1.5.0</version><link>http://pelm.example/download/1.5.0</link></item>
        <item><version>1.6.0</version><link>file:///tmp/pelm</link></item>
        <item><version>1.7.0</version><link>not a url</link></item>)"));
    // Stops the test on an error result, on which std::get would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<AppcastItem>>(parsed));
    EXPECT_THAT(
        std::get<std::vector<AppcastItem>>(parsed),
        ::testing::ElementsAre(
            AppcastItem{QStringLiteral("1.3.0"), QUrl(QStringLiteral("https://pelm.example/download/1.3.0"))},
            AppcastItem{QStringLiteral("1.2.9"),
                        QUrl(QStringLiteral("https://pelm.example/download/1.2.9"))}));
}

// An empty channel is a success with an empty list, which keeps "nothing new" apart from a feed
// that could not be read.
TEST(Appcast, AFeedWithoutItemsHasNoUpdates) {
    const auto parsed = parseAppcast(feedOf(""));
    ASSERT_TRUE(std::holds_alternative<std::vector<AppcastItem>>(parsed));
    EXPECT_TRUE(std::get<std::vector<AppcastItem>>(parsed).empty());
}

class DamagedAppcast : public ::testing::TestWithParam<const char*> {};

// The reason text must stay free of feed content. Two of the documents carry the marker
// "secret-page", one in its body and one in a link.
TEST_P(DamagedAppcast, IsAnErrorThatDoesNotQuoteTheDocument) {
    const auto parsed = parseAppcast(QByteArray(GetParam()));
    ASSERT_TRUE(std::holds_alternative<AppcastError>(parsed)) << GetParam();
    EXPECT_FALSE(std::get<AppcastError>(parsed).reason.contains(QStringLiteral("secret-page")));
}

// The HTML page is well-formed but is no feed. The fifth document breaks off after a complete
// version and link, so items read before the damage must not be returned as a result. The last one
// starts with a UTF-16 byte order mark followed by single-byte text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedAppcast,
    ::testing::Values("", "not xml at all", R"({"version":"9.9.9"})", "<html><body>secret-page</body></html>",
                      "<rss><channel><item><version>2.0</version><link>https://secret-page.example</link>",
                      "<rss><channel><item></channel></rss>", "\xff\xfe<rss/>"));

// The order is 1 when left is newer, -1 when it is older and 0 when both are equal.
struct VersionCase {
    const char* left;
    const char* right;
    int order;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

// Compares in both directions and with exact values, so the function has to return -1, 0 or 1 and
// must be antisymmetric.
TEST_P(VersionOrder, ComparesPartsByValue) {
    const auto& c = GetParam();
    const QString left = QString::fromUtf8(c.left);
    const QString right = QString::fromUtf8(c.right);
    EXPECT_EQ(compareVersions(left, right), c.order) << c.left << " vs " << c.right;
    EXPECT_EQ(compareVersions(right, left), -c.order) << c.right << " vs " << c.left;
}

// Parts compare as numbers: 1.2.10 is above 1.2.9 because 10 > 9, where a text comparison would
// say the opposite, and "010" counts as 10. Absent parts are zero, so "1.2" equals "1.2.0" and an
// empty text equals "0". A suffix puts 1.3.0-beta1 below 1.3.0 but still above 1.2.9.
INSTANTIATE_TEST_SUITE_P(Cases, VersionOrder,
                         ::testing::Values(VersionCase{"1.0.0", "1.0.0", 0}, VersionCase{"1.2", "1.2.0", 0},
                                           VersionCase{"v1.2.0", "1.2", 0}, VersionCase{" 1.2.0 ", "1.2", 0},
                                           VersionCase{"1.2.10", "1.2.9", 1}, VersionCase{"1.10", "1.9.9", 1},
                                           VersionCase{"2", "1.99.99", 1}, VersionCase{"1.2.1", "1.2", 1},
                                           VersionCase{"1.3.0-beta1", "1.3.0", -1},
                                           VersionCase{"1.3.0-beta2", "1.3.0-beta1", 1},
                                           VersionCase{"1.3.0-beta1", "1.2.9", 1}, VersionCase{"010", "9", 1},
                                           VersionCase{"", "0.0.1", -1}, VersionCase{"", "0", 0}));

TEST(NewestUpdate, PicksTheHighestVersionAboveTheCurrentOneWhateverTheOrder) {
    const auto item = [](const char* version) {
        return AppcastItem{QString::fromUtf8(version),
                           QUrl(QStringLiteral("https://pelm.example/") + version)};
    };
    // Neither the first nor the last entry is the answer, and 1.10.0 has to beat both 1.9.0 and
    // its own release candidate.
    const std::vector<AppcastItem> items = {item("1.2.9"), item("1.10.0"), item("1.9.0"), item("1.10.0-rc1")};
    EXPECT_EQ(newestUpdate(items, u"1.2.9"), item("1.10.0"));
    // The update must be strictly newer: the same version is no update, and 1.10.0-rc1 ranks below
    // it.
    EXPECT_EQ(newestUpdate(items, u"1.10.0"), std::nullopt);
    EXPECT_EQ(newestUpdate(items, u"2.0"), std::nullopt);
    EXPECT_EQ(newestUpdate({}, u"1.0"), std::nullopt);
}

TEST(CrashReportingHook, SaysOnlyWhetherAConnectionStringIsSet) {
    const QString dsn = QStringLiteral("https://public-key-4711@crash.example/42");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PELM_CRASH_DSN"), dsn);
    {
        testing::LogCapture logs;
        startCrashReportingIfConfigured(readLaunchEnvironment(environment, {}));
        // Asserted first, because the two absence checks below would also pass if nothing had been
        // logged.
        ASSERT_TRUE(
            logs.contains(QStringLiteral("com.pelm.mac.Integrations"), QStringLiteral("would start")));
        EXPECT_FALSE(logs.anyContains(QStringLiteral("public-key-4711")));
        EXPECT_FALSE(logs.anyContains(QStringLiteral("crash.example")));
    }
    // A variable set to an empty text must behave like one that is not set.
    for (const bool setButEmpty : {false, true}) {
        QProcessEnvironment unset;
        if (setButEmpty) {
            unset.insert(QStringLiteral("PELM_CRASH_DSN"), QString());
        }
        // A new capture for each round, so the count of exactly one message does not include the
        // round before.
        testing::LogCapture logs;
        startCrashReportingIfConfigured(readLaunchEnvironment(unset, {}));
        const auto messages = logs.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.front().type, QtDebugMsg);
        EXPECT_THAT(messages.front().text.toStdString(), ::testing::HasSubstr("is unset"));
    }
}

}  // namespace
}  // namespace pelm
