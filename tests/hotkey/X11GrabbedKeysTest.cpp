// Which keys that an active grab of ours brings to us stay ours, and when the grab ends.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/X11GrabbedKeys.h"

namespace pelm {
namespace {

using Answer = X11GrabbedKeys::Answer;

constexpr std::uint8_t rightAlt = 108, leftCtrl = 37, keyD = 40, keyL = 46, keyQ = 24;
constexpr std::uint16_t control = 4, mod1 = 8, lock = 2;

// The default bindings' grabs on a US map (a few lock variants are enough here): Right Alt with any
// modifiers, Ctrl+L and Ctrl+Alt+D.
const std::vector<X11Grab> ownGrabs = [] {
    std::vector<X11Grab> grabs = {{rightAlt, X11KeyboardLayout::anyModifier},
                                  {keyL, control},
                                  {keyL, control | lock},
                                  {keyD, control | mod1},
                                  {keyD, control | mod1 | lock}};
    std::sort(grabs.begin(), grabs.end());
    return grabs;
}();

struct Step {
    bool pressed;
    std::uint8_t keycode;
    Answer answer;
};

Step press(std::uint8_t keycode, Answer answer) {
    return {true, keycode, answer};
}
Step release(std::uint8_t keycode, Answer answer) {
    return {false, keycode, answer};
}

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// The push-to-talk key's grab ends at its press, so that the focused window sees no focus change for the
// seconds the key is held; a combination's grab keeps every key until its own key is released.
TEST(X11GrabbedKeys, APushToTalkPressEndsItsGrabAtOnceAndACombinationKeepsEveryKeyUntilItsRelease) {
    const auto keep = Answer::keep;
    const auto end = Answer::keepAndEnd;
    const std::vector<Scenario> scenarios = {
        {"a push-to-talk press stays ours and ends its grab", {press(rightAlt, end)}},
        {"a repeated push-to-talk press does the same", {press(rightAlt, end), press(rightAlt, end)}},
        {"our combination pressed during the hold is a grab of its own",
         {press(rightAlt, end), press(keyD, keep), press(keyQ, keep), release(keyD, keep),
          press(rightAlt, end)}},
        {"a combination's grab keeps every key until its key is released",
         {press(keyL, keep), press(keyQ, keep), release(keyQ, keep), release(keyL, keep),
          press(rightAlt, end)}},
        {"push-to-talk pressed inside a combination's grab stays in it",
         {press(keyL, keep), press(rightAlt, keep), release(rightAlt, keep), release(keyL, keep),
          press(rightAlt, end)}},
        {"a release that ends no grab of ours", {release(leftCtrl, keep), press(rightAlt, end)}},
    };
    for (const auto& scenario : scenarios) {
        X11GrabbedKeys grabbed;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const auto& step = scenario.steps[i];
            const auto answer =
                step.pressed ? grabbed.pressed(step.keycode, ownGrabs) : grabbed.released(step.keycode);
            EXPECT_EQ(answer, step.answer) << scenario.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace pelm
