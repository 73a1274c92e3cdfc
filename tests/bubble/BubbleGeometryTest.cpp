/*
 * Checks the bubble's pure layout arithmetic as tables of inputs and expected results, with no
 * window, event loop or screen involved. The meter tests feed a bar index, a time and a level to
 * levelBarHeight, first at time zero against fixed rows and then over two seconds at a present-day
 * time. The other tests cover the pill's size for a state, the panel's starting position, and
 * where a released panel snaps to. Both position functions take the available area as an optional
 * and answer with no position when there is none.
 */
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/bubble/BubbleGeometry.h"

namespace pelm {
namespace {

// Expected heights at time zero, indexed by bar. Silence is not flat: the bars still differ from
// one another, so the idle wave has a shape of its own.
constexpr std::array<double, 9> kSilentAtZero{3.14, 3.28, 3.48, 3.96, 4.46, 4.47, 3.86, 3.03, 2.46};
constexpr std::array<double, 9> kFullAtZero{7.275, 9.08, 10.62, 11.64, 12, 11.64, 10.62, 9.08, 7.275};

// One level and the row it must produce. The pointer refers to one of the two constants above, so
// several levels can share a row.
struct MeterCase {
    const char* name;
    float level;
    const std::array<double, 9>* heights;
};

class MeterHeights : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterHeights, MatchTheRowsAtTimeZero) {
    const MeterCase& row = GetParam();
    for (int index = 0; index < kMeterBarCount; ++index) {
        // The tolerance covers the rounding of the table, whose values mostly have two decimals.
        // The index also reads the nine-entry row, so a larger kMeterBarCount needs longer rows.
        EXPECT_NEAR(levelBarHeight(index, 0.0, row.level), (*row.heights)[static_cast<std::size_t>(index)],
                    0.006)
            << "bar " << index;
    }
}

// Negative levels, NaN and minus infinity must give the silent row. The meter is already full at
// 2/9, so 1, 7 and infinity must give the same heights as 2/9. The names become part of the test
// names, where GoogleTest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Levels, MeterHeights,
    ::testing::Values(MeterCase{"silence", 0.0f, &kSilentAtZero},
                      MeterCase{"negative", -0.5f, &kSilentAtZero},
                      MeterCase{"notANumber", std::numeric_limits<float>::quiet_NaN(), &kSilentAtZero},
                      MeterCase{"minusInfinity", -std::numeric_limits<float>::infinity(), &kSilentAtZero},
                      MeterCase{"full", 1.0f, &kFullAtZero},
                      MeterCase{"twoNinths", 2.0f / 9.0f, &kFullAtZero},
                      MeterCase{"aboveOne", 7.0f, &kFullAtZero},
                      MeterCase{"infinity", std::numeric_limits<float>::infinity(), &kFullAtZero}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeterHeights, TheWaveMovesFromFrameToFrameAtTodaysTime) {
    // About 2026 in seconds since 2001: a float time would hold still for a whole minute here.
    const double today = 8.19e8 + 0.123;
    // At this size neighbouring doubles are about 0.0000001 s apart, so a step of 1/30 s survives
    // the addition.
    const double nextFrame = today + 1.0 / 30;
    EXPECT_GT(std::abs(levelBarHeight(4, today, 0) - levelBarHeight(4, nextFrame, 0)), 0.01);
    for (double t = today; t < today + 2; t += 0.01) {
        for (int index = 0; index < kMeterBarCount; ++index) {
            // Level 0.1 lies between silence and full, so the bounds are checked on a partly
            // raised wave.
            const double height = levelBarHeight(index, t, 0.1f);
            ASSERT_GE(height, kMeterMinBarHeight);
            ASSERT_LE(height, kMeterMaxBarHeight);
        }
    }
}

// Translating widens the 20-high pill by 18, from 64 to 82. The idle circle and the error pill
// keep their size whether translating or not.
TEST(PillSize, ByStateAndTranslation) {
    struct Row {
        SessionUIState state;
        bool translating;
        QSizeF size;
    };
    const Row rows[] = {
        {SessionUIState::idle(), false, {32, 32}},
        {SessionUIState::idle(), true, {32, 32}},
        {SessionUIState::preparing(SessionSource::ptt), false, {64, 20}},
        {SessionUIState::preparing(SessionSource::ptt), true, {82, 20}},
        {SessionUIState::recording(SessionSource::handsFree), false, {64, 20}},
        {SessionUIState::recording(SessionSource::wand), true, {82, 20}},
        {SessionUIState::finalizing(), false, {64, 20}},
        {SessionUIState::finalizing(), true, {82, 20}},
        {SessionUIState::error(QStringLiteral("x")), false, {280, 20}},
        {SessionUIState::error(QStringLiteral("x")), true, {280, 20}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pillSize(row.state, row.translating), row.size)
            << describe(row.state).toStdString() << " translating=" << row.translating;
    }
}

// The panel is 360 by 64 and sits 24 above the area's bottom: x = (1280 - 360) / 2 = 460, y = 1000
// - 64 - 24 = 912. In the 300 by 50 area centring would give x = -30, but the right edges are
// aligned instead, 300 - 360 = -60, and y stops at the top, 0.
TEST(PanelPlacement, BottomCentreOfTheAvailableArea) {
    struct Row {
        const char* name;
        std::optional<QRect> available;
        std::optional<QPoint> origin;
    };
    const Row rows[] = {
        {"main screen", QRect(0, 0, 1280, 1000), QPoint(460, 912)},
        {"second screen keeps it there", QRect(1280, 30, 1920, 1050), QPoint(2060, 992)},
        {"area smaller than the panel: right and top edges win", QRect(0, 0, 300, 50), QPoint(-60, 0)},
        {"no screen", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bottomCentreOrigin(row.available, kPanelSize), row.origin) << row.name;
    }
}

// Only x snaps; y stays where it was released, held between 16 and 1000 - 64 - 16 = 920. A tie
// goes to the candidate further left: 238 is 222 from both 16 and 460 and gives 16, while 239
// gives 460.
TEST(PanelSnap, NearestOfLeftCentreRight) {
    const QRect area(0, 0, 1280, 1000);  // candidates x = 16, 460, 904
    struct Row {
        const char* name;
        std::optional<QRect> available;
        QPoint released;
        std::optional<QPoint> snapped;
    };
    const Row rows[] = {
        {"halfway between left and centre: left", area, QPoint(238, 500), QPoint(16, 500)},
        {"just past halfway: centre", area, QPoint(239, 500), QPoint(460, 500)},
        {"halfway between centre and right: centre", area, QPoint(682, 500), QPoint(460, 500)},
        {"far right", area, QPoint(1200, 500), QPoint(904, 500)},
        {"too high: top 16 below the area's top", area, QPoint(460, -40), QPoint(460, 16)},
        {"too low: bottom 16 above the area's bottom", area, QPoint(460, 990), QPoint(460, 920)},
        {"second screen", QRect(1280, 0, 1920, 1080), QPoint(1300, 300), QPoint(1296, 300)},
        {"no screen", std::nullopt, QPoint(100, 100), std::nullopt},
    };
    for (const Row& row : rows) {
        // The released point is the panel's top-left corner, not the pointer's position.
        EXPECT_EQ(snappedOrigin(row.available, QRect(row.released, kPanelSize)), row.snapped) << row.name;
    }
}

}  // namespace
}  // namespace pelm
