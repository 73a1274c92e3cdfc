// The pure helpers of the Home, History and Vocabulary pages.
#include <chrono>

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "app/dashboard/DashboardSection.h"
#include "app/dashboard/HistoryFilter.h"
#include "app/dashboard/HomeText.h"
#include "app/dashboard/VocabularyTerms.h"
#include "app/design/PelmTheme.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

// ---- Sections ----

TEST(DashboardSectionTest, RawValuesLabelsAndSymbolsInSidebarOrder) {
    // The lists run parallel to kDashboardSections, so a new or moved section needs its entry at
    // the same index in each of them. Raw value and label can differ: the third section is stored
    // as "dictionary" and shown as "Vocabulary".
    const QStringList raw{"home", "history", "dictionary", "settings"};
    const QStringList labels{"Home", "History", "Vocabulary", "Settings"};
    const QStringList symbols{"house", "clock", "book.closed", "gear"};
    for (std::size_t i = 0; i < kDashboardSections.size(); ++i) {
        const DashboardSection section = kDashboardSections[i];
        EXPECT_EQ(rawValue(section), raw[static_cast<qsizetype>(i)]);
        EXPECT_EQ(sidebarLabel(section), labels[static_cast<qsizetype>(i)]);
        EXPECT_EQ(sidebarSymbol(section), symbols[static_cast<qsizetype>(i)]);
        EXPECT_EQ(dashboardSectionFrom(raw[static_cast<qsizetype>(i)]), section);
    }
    // Neither a label nor another letter case is accepted as a raw value, and both give an empty
    // result, not a fallback section.
    EXPECT_FALSE(dashboardSectionFrom(QStringLiteral("vocabulary")));
    EXPECT_FALSE(dashboardSectionFrom(QStringLiteral("Home")));
}

// ---- Home ----

TEST(HomeTextTest, GreetingByHour) {
    // The hours are the first and last of each part of the day, so a bound moved by one fails: 0
    // to 11, 12 to 17, 18 to 23.
    const std::pair<int, const char*> cases[] = {{0, "Good morning"},    {11, "Good morning"},
                                                 {12, "Good afternoon"}, {17, "Good afternoon"},
                                                 {18, "Good evening"},   {23, "Good evening"}};
    for (const auto& [hour, expected] : cases) {
        EXPECT_EQ(home::greeting(hour), QString::fromUtf8(expected)) << hour;
    }
}

TEST(HomeTextTest, WordsAreRunsBetweenWhiteSpace) {
    // Blank text has no run and counts 0, and two blanks in a row separate words once, so the next
    // text has 3 words and not 4.
    EXPECT_EQ(home::countWords(QStringLiteral("  \n\t ")), 0);
    EXPECT_EQ(home::countWords(QStringLiteral("one  two\nthree")), 3);
    EXPECT_EQ(home::countWords(QStringLiteral(" lead and trail ")), 3);
    // A no-break space and an ideographic space separate words too.
    EXPECT_EQ(home::countWords(QStringLiteral("a\u00A0b\u3000c")), 3);
    QList<HistoryEntry> history(2);
    history[0].text = QStringLiteral("one two");
    history[1].text = QStringLiteral("three");
    EXPECT_EQ(home::totalWords(history), 3);
}

// Under a German default locale a locale-aware formatter would write a decimal comma and group
// thousands with points.
class HomeFormatTest : public ::testing::TestWithParam<QLocale::Language> {
protected:
    // The default locale is shared by the whole process. saved_ is built with the fixture, before
    // SetUp runs, so it holds the earlier default and TearDown can put it back; without that,
    // later tests would format under German rules.
    void SetUp() override { QLocale::setDefault(QLocale(GetParam())); }
    void TearDown() override { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

TEST_P(HomeFormatTest, WordCountAndTimeSavedIgnoreTheLocale) {
    // Counts below 1000 are written as they are; from 1000 on they are divided by 1000 and given
    // one decimal, so 1234 becomes 1.2k. No larger unit follows and digits are not grouped:
    // 1234567 gives 1234.6k.
    const std::pair<std::int64_t, const char*> words[] = {
        {0, "0"}, {999, "999"}, {1000, "1.0k"}, {1234, "1.2k"}, {12345, "12.3k"}, {1234567, "1234.6k"}};
    for (const auto& [count, expected] : words) {
        EXPECT_EQ(home::formattedWordCount(count), QString::fromLatin1(expected)) << count;
    }
    // These values fit one minute per 40 words, rounded down: 2399 / 40 = 59.975 gives 59m. From
    // 60 minutes on, hours are split off and a zero minute part stays: 5000 words are 125 minutes,
    // or 2h 5m, and 48000 are 1200 minutes, or 20h 0m.
    const std::pair<std::int64_t, const char*> saved[] = {{0, "0m"},        {39, "0m"},      {40, "1m"},
                                                          {2399, "59m"},    {2400, "1h 0m"}, {5000, "2h 5m"},
                                                          {48000, "20h 0m"}};
    for (const auto& [count, expected] : saved) {
        EXPECT_EQ(home::estimatedTimeSaved(count), QString::fromLatin1(expected)) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, HomeFormatTest, ::testing::Values(QLocale::C, QLocale::German));

// The first four fields go into the view, the last three are the expected results. Rows fill the
// struct by position, so the field order matters.
struct ReadinessCase {
    bool mic;
    bool engine;
    bool accessibility;
    SessionUIState state;
    const char* text;
    const char* symbol;
    QColor color;
};

TEST(HomeTextTest, ReadinessRowsAndColours) {
    const auto error = SessionUIState::error(QStringLiteral("Mic unavailable"));
    const auto recording = SessionUIState::recording(SessionSource::handsFree);
    // The rows go from the highest rank down. A missing microphone wins even while recording, and
    // a missing engine hides missing accessibility; both take the warning colour instead of the
    // state's. Missing accessibility replaces the text and symbol but leaves the colour to the
    // state. With all three present the state decides, and an error shows its own message.
    const ReadinessCase cases[] = {
        {false, true, true, recording, "Microphone access needed", "mic.slash", PelmTheme::warning()},
        {true, false, false, SessionUIState::idle(), "Transcription setup needed", "gear.badge.xmark",
         PelmTheme::warning()},
        // Accessibility missing: its row, in the colour of the state.
        {true, true, false, SessionUIState::idle(), "Ready inside Pelm only", "exclamationmark.shield",
         PelmTheme::success()},
        {true, true, false, recording, "Ready inside Pelm only", "exclamationmark.shield",
         PelmTheme::error()},
        {true, true, true, SessionUIState::preparing(SessionSource::ptt), "Starting\u2026", "hourglass",
         PelmTheme::warning()},
        {true, true, true, recording, "Listening", "waveform", PelmTheme::error()},
        {true, true, true, SessionUIState::finalizing(), "Finishing your transcript", "sparkles",
         PelmTheme::warning()},
        {true, true, true, error, "Mic unavailable", "exclamationmark", PelmTheme::error()},
        {true, true, true, SessionUIState::idle(), "Ready to dictate", "checkmark", PelmTheme::success()},
    };
    for (const auto& c : cases) {
        const home::ReadinessView view{c.mic, c.engine, c.accessibility, c.state, {}};
        const auto status = home::status(view);
        EXPECT_EQ(status.text, QString::fromUtf8(c.text));
        EXPECT_EQ(status.symbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(home::statusColor(view), c.color) << c.text;
    }
}

TEST(HomeTextTest, ListeningShowsTheInterimTextOnceThereIsOne) {
    // While the interim text is empty the detail is a prompt; later the text takes its place,
    // unfinished words such as "wor" included.
    home::ReadinessView view{true, true, true, SessionUIState::recording(SessionSource::ptt), {}};
    EXPECT_EQ(home::status(view).detail, QStringLiteral("Speak naturally\u2014Pelm is listening."));
    view.interimText = QStringLiteral("hello wor");
    EXPECT_EQ(home::status(view).detail, QStringLiteral("hello wor"));
}

TEST(HomeTextTest, SetupBannerTexts) {
    EXPECT_EQ(home::setupHeadline(1), QStringLiteral("1 setup item remaining"));
    EXPECT_EQ(home::setupHeadline(2), QStringLiteral("2 setup items remaining"));
    const PelmSetupIssue mic{PelmSetupIssue::Kind::microphone, QStringLiteral("Microphone access"),
                             QStringLiteral("Required to hear your dictation.")};
    EXPECT_EQ(home::setupLine(mic),
              QStringLiteral("\u2022 Microphone access: Required to hear your dictation."));
    const PelmSetupIssue accessibility{PelmSetupIssue::Kind::accessibility, {}, {}};
    EXPECT_FALSE(home::needsSettings({mic, accessibility}));
    // One issue of these kinds is enough for true, whatever stands beside it. The kind decides, so
    // the texts can stay empty.
    for (auto kind :
         {PelmSetupIssue::Kind::engine, PelmSetupIssue::Kind::account, PelmSetupIssue::Kind::credentials}) {
        EXPECT_TRUE(home::needsSettings({mic, PelmSetupIssue{kind, {}, {}}}));
    }
}

TEST(HomeTextTest, HandsFreeActionAndBadge) {
    // An error offers start, just as idle does. A session under way gives stop, even one that
    // push-to-talk is still preparing or that is already finalizing.
    EXPECT_EQ(home::handsFreeAction(SessionUIState::idle()), home::HandsFreeAction::start);
    EXPECT_EQ(home::handsFreeAction(SessionUIState::error(QStringLiteral("x"))),
              home::HandsFreeAction::start);
    EXPECT_EQ(home::handsFreeAction(SessionUIState::preparing(SessionSource::ptt)),
              home::HandsFreeAction::stop);
    EXPECT_EQ(home::handsFreeAction(SessionUIState::finalizing()), home::HandsFreeAction::stop);
    EXPECT_EQ(home::engineBadge(EngineMode::local).text, QStringLiteral("On-device"));
    EXPECT_EQ(home::engineBadge(EngineMode::byok).text, QStringLiteral("Pelm Cloud"));
    EXPECT_EQ(home::engineBadge(EngineMode::byok).symbol, QStringLiteral("cloud"));
}

TEST(HomeTextTest, RelativeTime) {
    const HistoryTime now(1'800'000'000s);
    EXPECT_EQ(home::relativeTime(now - 30s, now), QStringLiteral("just now"));
    // A time ahead of `now`, as a changed clock could leave behind, reads "just now" and not as a
    // negative age.
    EXPECT_EQ(home::relativeTime(now + 5min, now), QStringLiteral("just now"));
    EXPECT_EQ(home::relativeTime(now - 5min, now), QStringLiteral("5 min ago"));
    EXPECT_EQ(home::relativeTime(now - 3h, now), QStringLiteral("3 hr ago"));
    // Units round down: 25 hours are one whole day, and the remaining hour is dropped.
    EXPECT_EQ(home::relativeTime(now - 25h, now), QStringLiteral("1 day ago"));
    EXPECT_EQ(home::relativeTime(now - 24h * 4, now), QStringLiteral("4 days ago"));
    // Dates the file may hold however far from today: 1 January of year 1 is 739,995 days before `now`.
    EXPECT_EQ(home::relativeTime(parseHistoryDate(QStringLiteral("0001-01-01T08:00:00Z")).value(), now),
              QStringLiteral("739995 days ago"));
    EXPECT_EQ(home::relativeTime(parseHistoryDate(QStringLiteral("4048-01-02T03:04:05Z")).value(), now),
              QStringLiteral("just now"));
}

// ---- History ----

HistoryEntry entry(const char* text, const char* source, std::optional<QString> app = std::nullopt,
                   bool audio = false, HistoryTime at = {}) {
    // Without an application the name is an empty optional, not an empty string. The default time
    // is the epoch, for tests in which dates do not matter.
    HistoryEntry e;
    e.id = QUuid::createUuid();
    e.text = QString::fromUtf8(text);
    e.source = QString::fromLatin1(source);
    e.appName = std::move(app);
    if (audio) {
        // The file name is derived from the id, so the id has to be set first.
        e.audioFilename = recordingFilename(e.id);
    }
    e.createdAt = at;
    return e;
}

QStringList texts(const QList<HistoryEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) {
        out << e.text;
    }
    return out;
}

TEST(HistoryFilterTest, SearchAndFilters) {
    const QList<HistoryEntry> history{
        entry("Meeting notes", "ptt", QStringLiteral("Editor"), true),
        entry("ship it", "handsFree", QStringLiteral("Terminal")),
        entry("Push-to-talk in prose", "wand"),
        entry("hello", "ptt", QStringLiteral("Browser Hands")),
    };
    struct Case {
        history::Filter filter;
        QStringList expected;
    };
    // A filter is given as search, source, application and audioOnly, and the conditions are
    // combined: in the last row "hello" matches by text and source but has no audio, so nothing
    // remains. The search is trimmed and ignores case, and a blank one lets all entries through.
    // The application must match exactly, so "terminal" does not find "Terminal".
    const Case cases[] = {
        {{}, texts(history)},
        {{QStringLiteral("   "), history::kAll, history::kAll, false}, texts(history)},
        {{QStringLiteral("  meeting "), history::kAll, history::kAll, false}, {"Meeting notes"}},
        // The stored source word matches, and so does an application name.
        {{QStringLiteral("hands"), history::kAll, history::kAll, false}, {"ship it", "hello"}},
        // The label is not searched, only the text that holds it.
        {{QStringLiteral("push-to-talk"), history::kAll, history::kAll, false}, {"Push-to-talk in prose"}},
        {{{}, QStringLiteral("ptt"), history::kAll, false}, {"Meeting notes", "hello"}},
        {{{}, history::kAll, QStringLiteral("Terminal"), false}, {"ship it"}},
        {{{}, history::kAll, QStringLiteral("terminal"), false}, {}},
        {{{}, history::kAll, history::kAll, true}, {"Meeting notes"}},
        {{QStringLiteral("hello"), QStringLiteral("ptt"), history::kAll, true}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(history::filtered(history, c.filter)), c.expected) << c.filter.search.toStdString();
    }
}

TEST(HistoryFilterTest, FilterCountLabelAndTooltip) {
    history::Filter filter;
    // Source and search are both set here and the count stays 0; the application and audioOnly
    // then raise it to 1 and 2.
    filter.source = QStringLiteral("wand");
    filter.search = QStringLiteral("x");
    EXPECT_EQ(history::activeFilterCount(filter), 0);
    EXPECT_EQ(history::filterMenuLabel(0), QStringLiteral("Filter"));
    EXPECT_EQ(history::filterMenuTooltip(0), QStringLiteral("Filter history"));
    filter.app = QStringLiteral("Editor");
    EXPECT_EQ(history::activeFilterCount(filter), 1);
    EXPECT_EQ(history::filterMenuTooltip(1), QStringLiteral("1 active filters"));
    filter.audioOnly = true;
    EXPECT_EQ(history::activeFilterCount(filter), 2);
    EXPECT_EQ(history::filterMenuLabel(2), QStringLiteral("Filters (2)"));
    EXPECT_EQ(history::filterMenuTooltip(2), QStringLiteral("2 active filters"));
}

TEST(HistoryFilterTest, ApplicationsOfTheWholeHistoryInCodePointOrder) {
    // "b" has no application and adds no name, and the repeated "alpha" is listed once. Code point
    // order puts Z (U+005A) before a (U+0061) and the accented E (U+00C9) last; a locale-aware
    // sort would start with alpha.
    const QList<HistoryEntry> history{entry("a", "ptt", QStringLiteral("alpha")), entry("b", "ptt"),
                                      entry("c", "ptt", QStringLiteral("Zed")),
                                      entry("d", "ptt", QStringLiteral("alpha")),
                                      entry("e", "ptt", QStringLiteral("\u00C9diteur"))};
    EXPECT_EQ(history::availableApps(history),
              (QStringList{QStringLiteral("Zed"), QStringLiteral("alpha"), QStringLiteral("\u00C9diteur")}));
}

TEST(HistoryFilterTest, BlankTranscriptsAndInitials) {
    // The trimmed text must be empty or be the marker as a whole, in any letter case. Words after
    // the marker make it a transcript, and a lone full stop counts as content.
    for (const char* blank : {"", "   ", "\n", " [blank_audio] ", "[BLANK_AUDIO]"}) {
        EXPECT_TRUE(history::isBlankAudio(QString::fromLatin1(blank))) << blank;
    }
    for (const char* spoken : {"[BLANK_AUDIO] and more", "blank", "."}) {
        EXPECT_FALSE(history::isBlankAudio(QString::fromLatin1(spoken))) << spoken;
    }
    // The initial is the first letter or digit, upper-cased, so "&" and leading blanks are passed
    // over. With no such character, or no name at all, it is "P".
    EXPECT_EQ(history::appInitial(QStringLiteral("&Co")), QStringLiteral("C"));
    EXPECT_EQ(history::appInitial(QStringLiteral("%%")), QStringLiteral("P"));
    EXPECT_EQ(history::appInitial(std::nullopt), QStringLiteral("P"));
    EXPECT_EQ(history::appInitial(QStringLiteral(" 2do")), QStringLiteral("2"));
    EXPECT_EQ(history::appInitial(QStringLiteral("\u00E9crit")), QStringLiteral("\u00C9"));
    EXPECT_EQ(history::sourceLabel(QStringLiteral("ptt")), QStringLiteral("Push-to-talk"));
    EXPECT_EQ(history::sourceLabel(QStringLiteral("handsFree")), QStringLiteral("Hands-free"));
    EXPECT_EQ(history::sourceLabel(QStringLiteral("wand")), QStringLiteral("Magic Wand"));
    // A source word without a label of its own is shown as it is stored.
    EXPECT_EQ(history::sourceLabel(QStringLiteral("menu")), QStringLiteral("menu"));
}

// Turns a local date and time into an instant. The zone is lost in doing so, which is why
// grouped() and timeOfDay() take one as an argument.
HistoryTime at(const QDateTime& local) {
    return HistoryTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

TEST(HistoryFilterTest, GroupsTodayYesterdayThenDaysNewestFirst) {
    const QTimeZone berlin("Europe/Berlin");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Sunday 29 March 2026 is the day the clocks go forward: it has 23 hours.
    const QDateTime now(QDate(2026, 3, 30), QTime(0, 30), berlin);
    // `now` is half past midnight, and because the day before had 23 hours, "before" at 23:30 on
    // the 28th lies exactly 24 hours back. Taking 24 hours for a day would put it under Yesterday,
    // so the grouping has to compare calendar days in the given zone.
    const QList<HistoryEntry> entries{
        entry("future", "ptt", {}, false, at(QDateTime(QDate(2026, 4, 2), QTime(9, 0), berlin))),
        entry("today", "ptt", {}, false, at(QDateTime(QDate(2026, 3, 30), QTime(0, 10), berlin))),
        entry("late yesterday", "ptt", {}, false, at(QDateTime(QDate(2026, 3, 29), QTime(23, 59), berlin))),
        entry("early yesterday", "ptt", {}, false, at(QDateTime(QDate(2026, 3, 29), QTime(0, 5), berlin))),
        entry("before", "ptt", {}, false, at(QDateTime(QDate(2026, 3, 28), QTime(23, 30), berlin))),
        entry("older", "ptt", {}, false, at(QDateTime(QDate(2026, 3, 1), QTime(12, 0), berlin))),
    };
    const auto groups = history::grouped(entries, now, berlin, english);
    ASSERT_EQ(groups.size(), 5);
    EXPECT_EQ(groups[0].title, QStringLiteral("Today"));
    EXPECT_EQ(texts(groups[0].entries), QStringList{"today"});
    EXPECT_EQ(groups[1].title, QStringLiteral("Yesterday"));
    EXPECT_EQ(texts(groups[1].entries), (QStringList{"late yesterday", "early yesterday"}));
    // An entry dated ahead of `now` gets a dated group behind Today and Yesterday, where the
    // newest day comes first. The expected title uses the same Qt formatter, so the next check
    // adds a fixed word: 2 April 2026 is a Thursday.
    EXPECT_EQ(groups[2].title, english.toString(QDate(2026, 4, 2), QLocale::LongFormat));
    EXPECT_TRUE(groups[2].title.contains(QStringLiteral("Thursday"))) << groups[2].title.toStdString();
    EXPECT_EQ(texts(groups[2].entries), QStringList{"future"});
    EXPECT_EQ(texts(groups[3].entries), QStringList{"before"});
    EXPECT_EQ(texts(groups[4].entries), QStringList{"older"});

    // Without entries of today or yesterday those groups are left out.
    const auto older = history::grouped(entries.mid(4), now, berlin, english);
    ASSERT_EQ(older.size(), 2);
    EXPECT_EQ(texts(older[0].entries), QStringList{"before"});
}

TEST(HistoryFilterTest, TimeOfDayHasNoSeconds) {
    const QTimeZone utc = QTimeZone::utc();
    const auto time = at(QDateTime(QDate(2026, 12, 16), QTime(16, 2, 17), utc));
    EXPECT_EQ(history::timeOfDay(time, utc, QLocale::c()), QStringLiteral("16:02"));
    EXPECT_EQ(history::timeOfDay(time, utc, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("16:02"));
    // The 12-hour form is checked at its two ends, because the kind of space before PM depends on
    // Qt's locale data.
    const QString american = history::timeOfDay(time, utc, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(american.startsWith(QStringLiteral("4:02")) && american.endsWith(QStringLiteral("PM")))
        << american.toStdString();
}

// Both years lie outside what 64-bit nanoseconds since 1970 can hold, roughly 1677 to 2262, so a
// conversion through such a clock type would not keep these dates.
TEST(HistoryFilterTest, DatesFarFromTodayKeepTheirDayAndTime) {
    const QTimeZone utc = QTimeZone::utc();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // value() throws on a date that does not parse, so a mistyped one fails the test.
    const auto dated = [](const char* text, const char* date) {
        return entry(text, "ptt", {}, false, parseHistoryDate(QString::fromLatin1(date)).value());
    };
    const QList<HistoryEntry> entries{dated("far future", "4048-01-02T03:04:05Z"),
                                      dated("far past", "1600-02-29T06:00:00Z")};
    const auto groups =
        history::grouped(entries, QDateTime(QDate(2026, 12, 16), QTime(9, 0), utc), utc, english);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].title, english.toString(QDate(4048, 1, 2), QLocale::LongFormat));
    EXPECT_EQ(texts(groups[0].entries), QStringList{"far future"});
    EXPECT_EQ(groups[1].title, english.toString(QDate(1600, 2, 29), QLocale::LongFormat));
    EXPECT_EQ(history::timeOfDay(entries[0].createdAt, utc, QLocale::c()), QStringLiteral("03:04"));
    EXPECT_EQ(history::timeOfDay(entries[1].createdAt, utc, QLocale::c()), QStringLiteral("06:00"));
}

// ---- Vocabulary ----

TEST(VocabularyTermsTest, NewTermsSplitTrimAndDropKnownTerms) {
    const QStringList stored{QStringLiteral("OpenAI"), QStringLiteral("Pelm")};
    struct Case {
        const char* input;
        QStringList expected;
    };
    // In the first row the pieces are "openai", an empty one and "Kubernetes": the first is stored
    // in another letter case and the second has no text, so one term is left. Input order is kept,
    // and the first spelling of a repeat wins.
    const Case cases[] = {
        {" openai , , Kubernetes", {"Kubernetes"}},
        {"OPENAI,pelm", {}},
        {"Ada\nGrace, Linus\n\n", {"Ada", "Grace", "Linus"}},
        // A repeat within one input, in any letter case, is passed on once.
        {"Foo, foo, FOO,Bar", {"Foo", "Bar"}},
        {" , \n ,", {}},
        // Only commas and line feeds separate: blanks inside a term stay.
        {"New York;Boston", {"New York;Boston"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vocabulary::newTerms(QString::fromUtf8(c.input), stored), c.expected) << c.input;
    }
}

TEST(VocabularyTermsTest, DuplicateComparesTheWholeTrimmedInput) {
    const QStringList stored{QStringLiteral("OpenAI"), QStringLiteral("Stra\u00DFe")};
    EXPECT_TRUE(vocabulary::isDuplicate(stored, QStringLiteral("  openai ")));
    // The input is not split here, unlike in newTerms(): with its comma the whole text equals no
    // stored term, although its first part does.
    EXPECT_FALSE(vocabulary::isDuplicate(stored, QStringLiteral("openai, Pelm")));
    EXPECT_TRUE(vocabulary::isDuplicate(stored, QStringLiteral("STRA\u00DFE")));
    // The warning quotes the trimmed input as typed, not the stored spelling "OpenAI".
    EXPECT_EQ(vocabulary::duplicateWarning(QStringLiteral(" openai ")),
              QStringLiteral("\u201Copenai\u201D is already in your vocabulary."));
    EXPECT_EQ(vocabulary::addedMessage(1), QStringLiteral("Added 1 term to your vocabulary."));
    EXPECT_EQ(vocabulary::addedMessage(3), QStringLiteral("Added 3 terms to your vocabulary."));
    EXPECT_EQ(vocabulary::countText(1), QStringLiteral("1 word"));
    EXPECT_EQ(vocabulary::countText(0), QStringLiteral("0 words"));
}

TEST(VocabularyTermsTest, SortedStableAndFiltered) {
    // "Pelm" and "pelm" are equal when case is ignored, so they must keep their stored order. A
    // case-sensitive sort would put Beta and Pelm before alpha.
    const QStringList stored{QStringLiteral("zeta"), QStringLiteral("Pelm"), QStringLiteral("alpha"),
                             QStringLiteral("pelm"), QStringLiteral("Beta")};
    EXPECT_EQ(vocabulary::filteredWords(stored, {}), (QStringList{"alpha", "Beta", "Pelm", "pelm", "zeta"}));
    EXPECT_EQ(vocabulary::filteredWords(stored, QStringLiteral("   ")),
              vocabulary::filteredWords(stored, {}));
    // The search is trimmed and matches inside a term, so "ELM" is found in both spellings.
    EXPECT_EQ(vocabulary::filteredWords(stored, QStringLiteral("  ELM ")), (QStringList{"Pelm", "pelm"}));
    EXPECT_TRUE(vocabulary::filteredWords(stored, QStringLiteral("nothing")).isEmpty());
}

}  // namespace
}  // namespace pelm
