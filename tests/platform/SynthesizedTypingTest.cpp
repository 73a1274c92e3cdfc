// Which synthesized key events the keyboard tap takes for our injector's: exactly those our typing noted,
// in order, whatever the user synthesizes amid them.
#include <gtest/gtest.h>

#include "platform/SynthesizedTyping.h"

namespace pelm {
namespace {

using Key = SynthesizedTyping::Key;

constexpr std::uint8_t letterA = 38, shift = 50, rightAlt = 108;

class OurTyping : public ::testing::Test {
protected:
    void SetUp() override {
        typing.setListener([this] { ++wakeUps; });
    }

    SynthesizedTyping typing;
    int wakeUps = 0;
};

TEST_F(OurTyping, OnlyTheKeysItSentAreOursAndTheUsersAmidThemAreTheirs) {
    auto scope = typing.begin();
    scope.sends({letterA, true});
    scope.sends({letterA, false});
    EXPECT_FALSE(typing.takeIfOurs({rightAlt, true}));
    EXPECT_TRUE(typing.takeIfOurs({letterA, true}));
    EXPECT_FALSE(typing.takeIfOurs({rightAlt, false}));
    EXPECT_TRUE(typing.takeIfOurs({letterA, false}));
    // Each key of ours counts once: the same key again is the user's.
    EXPECT_FALSE(typing.takeIfOurs({letterA, true}));
}

// A key of ours the server made no event of is passed over, and a key the user makes later is theirs.
TEST_F(OurTyping, AKeyOfOursThatNeverCameIsForgottenOnceALaterOneComes) {
    auto scope = typing.begin();
    for (const Key key : {Key{shift, true}, Key{letterA, true}, Key{letterA, false}, Key{shift, false}}) {
        scope.sends(key);
    }
    EXPECT_TRUE(typing.takeIfOurs({letterA, true}));
    EXPECT_TRUE(typing.takeIfOurs({letterA, false}));
    EXPECT_TRUE(typing.takeIfOurs({shift, false}));
    EXPECT_FALSE(typing.takeIfOurs({shift, true}));
}

TEST_F(OurTyping, TheUnseenKeysOfConfirmedTypingsAreForgottenAndThoseOfLaterOnesKept) {
    {
        auto first = typing.begin();
        first.sends({letterA, true});
    }
    EXPECT_EQ(wakeUps, 1);
    auto second = typing.begin();
    second.sends({shift, true});
    typing.forgetEnded(typing.state().endedScopes);
    EXPECT_FALSE(typing.takeIfOurs({letterA, true}));
    EXPECT_TRUE(typing.takeIfOurs({shift, true}));
}

// With no tap to take them, keys are not kept at all, and those kept go when the tap stops listening.
TEST_F(OurTyping, WithoutATapNothingIsKept) {
    auto scope = typing.begin();
    scope.sends({letterA, true});
    typing.setListener({});
    scope.sends({shift, true});
    typing.setListener([] {});
    EXPECT_FALSE(typing.takeIfOurs({letterA, true}));
    EXPECT_FALSE(typing.takeIfOurs({shift, true}));
}

}  // namespace
}  // namespace pelm
