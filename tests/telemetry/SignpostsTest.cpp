/*
 * Checks interval and event tracing by advancing a manual clock and comparing the log lines that
 * come out. The fixture captures the log, and lines() keeps the latency category and puts a type
 * letter before each text, so one comparison covers both severity and wording. begin hands back a
 * state with an id and an open flag, and the same state must go to end. The last two tests need no
 * fixture: they check the shared instance and the mapping between interval names and their texts.
 */
#include <QLoggingCategory>
#include <QRegularExpression>
#include <gmock/gmock.h>

#include "core/Clock.h"
#include "support/LogCapture.h"
#include "telemetry/Signposts.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QString kLatency = QStringLiteral("com.pelm.mac.latency");

class SignpostsTest : public ::testing::Test {
protected:
    // The latency lines, "<type letter> <text>" (d debug, i info, w warning).
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& message : log.messages()) {
            if (message.category == kLatency) {
                // Whatever is neither debug nor info falls through to "w ", so a critical message
                // would read as a warning here.
                const char* type = message.type == QtDebugMsg  ? "d "
                                   : message.type == QtInfoMsg ? "i "
                                                               : "w ";
                result.push_back(type + message.text.toStdString());
            }
        }
        return result;
    }

    testing::LogCapture log;  // turns debug output, and so tracing, on
    // Declared ahead of signposts because members are built in order and the clock goes into its
    // initializer.
    ManualClock clock;
    Signposts signposts{clock};
};

TEST_F(SignpostsTest, AnIntervalIsTracedWithItsNameIdAndDuration) {
    auto state = signposts.begin(SignpostName::pressToEngineStarted);
    // 182406 microseconds are 182.406 ms, so a lost or rounded digit in elapsed_ms would show.
    clock.advance(182406us);
    signposts.end(SignpostName::pressToEngineStarted, state);

    const auto id = std::to_string(state.id);
    EXPECT_THAT(lines(),
                ElementsAre("d interval begin press_to_engine_started id=" + id,
                            "d interval end press_to_engine_started id=" + id + " elapsed_ms=182.406"));
    EXPECT_FALSE(state.open);
}

TEST_F(SignpostsTest, OverlappingIntervalsOfOneNameHaveTheirOwnIds) {
    auto first = signposts.begin(SignpostName::pressToRpcOpened);
    auto second = signposts.begin(SignpostName::pressToRpcOpened);
    EXPECT_NE(first.id, second.id);
    signposts.end(SignpostName::pressToRpcOpened, first);
    signposts.end(SignpostName::pressToRpcOpened, second);
    EXPECT_EQ(lines().size(), 4u);
    EXPECT_THAT(lines()[2], ::testing::HasSubstr("id=" + std::to_string(first.id) + " "));
    EXPECT_THAT(lines()[3], ::testing::HasSubstr("id=" + std::to_string(second.id) + " "));
}

TEST_F(SignpostsTest, EndingAnIntervalTwiceIsReportedAsAnError) {
    auto state = signposts.begin(SignpostName::firstInterimToInjected);
    signposts.end(SignpostName::firstInterimToInjected, state);
    // The first end has closed the state, so this one logs a warning without an elapsed time.
    signposts.end(SignpostName::firstInterimToInjected, state);
    EXPECT_EQ(lines().back(), "w interval end first_interim_to_injected id=" + std::to_string(state.id) +
                                  " [Error] Interval already ended");
}

TEST_F(SignpostsTest, WithTracingOffNothingIsTracedButIntervalsStillWork) {
    // Set in the test body, after the log member has turned debug on, so this rule has the last
    // word.
    QLoggingCategory::setFilterRules(QStringLiteral("com.pelm.mac.latency.debug=false"));
    auto state = signposts.begin(SignpostName::pressToFirstFrameSent);
    EXPECT_TRUE(state.open);
    signposts.end(SignpostName::pressToFirstFrameSent, state);
    EXPECT_FALSE(state.open);
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(SignpostsTest, AnEventIsAnInformationLine) {
    signposts.event(QStringLiteral("first"), QStringLiteral("second"));
    EXPECT_THAT(lines(), ElementsAre("i signpost event: first second"));
}

TEST(SignpostsShared, IsOneInstance) {
    EXPECT_EQ(&Signposts::shared(), &Signposts::shared());
}

TEST(SignpostNames, EachTextNamesItsIntervalAndNothingElseDoes) {
    const std::vector<std::pair<SignpostName, std::string_view>> table{
        {SignpostName::pressToEngineStarted, "press_to_engine_started"},
        {SignpostName::pressToRpcOpened, "press_to_rpc_opened"},
        {SignpostName::pressToFirstFrameSent, "press_to_first_frame_sent"},
        {SignpostName::firstFrameSentToFirstInterim, "first_frame_sent_to_first_interim"},
        {SignpostName::firstInterimToInjected, "first_interim_to_injected"},
    };
    for (const auto& [name, text] : table) {
        EXPECT_EQ(rawValue(name), text);
        EXPECT_EQ(signpostNameFromRawValue(text), name) << text;
    }
    // Near misses must fail: empty, a prefix, other letter case, a trailing space and the
    // enumerator's own spelling.
    for (std::string_view other :
         {"", "press_to", "Press_To_Engine_Started", "press_to_engine_started ", "pressToEngineStarted"}) {
        EXPECT_EQ(signpostNameFromRawValue(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace pelm
