// Where the keys that an active grab of ours brings to us go: kept, or given back to the application.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/X11GrabbedKeys.h"

namespace pelm {
namespace {

using Answer = X11GrabbedKeys::Answer;

constexpr std::uint8_t rightAlt = 108, leftCtrl = 37, keyD = 40, keyL = 46, keyQ = 24, keyE = 26;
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
    std::uint16_t state;
    Answer answer;
};

Step press(std::uint8_t keycode, std::uint16_t state, Answer answer) {
    return {true, keycode, state, answer};
}
Step release(std::uint8_t keycode, Answer answer) {
    return {false, keycode, 0, answer};
}

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

TEST(X11GrabbedKeys, KeepOurOwnKeysAndGiveOtherKeysBackWhilePushToTalkIsHeld) {
    const auto keep = Answer::keep;
    const auto replay = Answer::replay;
    const std::vector<Scenario> scenarios = {
        {"a plain hold stays ours", {press(rightAlt, 0, keep), release(rightAlt, keep)}},
        {"AltGr+Q: Q goes back, and the grab is over",
         {press(rightAlt, 0, keep), press(keyQ, mod1, replay), release(keyQ, keep), release(rightAlt, keep),
          press(rightAlt, 0, keep), release(rightAlt, keep)}},
        {"a repeated push-to-talk press stays ours",
         {press(rightAlt, 0, keep), press(rightAlt, mod1, keep), press(keyE, mod1, replay)}},
        {"our combination pressed during the hold stays ours with its release",
         {press(rightAlt, control, keep), press(keyD, control | mod1, keep), release(keyD, keep),
          release(rightAlt, keep)}},
        {"the combination also with Caps Lock on",
         {press(rightAlt, control | lock, keep), press(keyD, control | mod1 | lock, keep),
          release(keyD, keep), press(keyQ, control | mod1 | lock, replay)}},
        {"the release of a key held before the hold goes back",
         {press(rightAlt, control, keep), release(leftCtrl, replay)}},
        {"a combination's grab keeps every key until its key is released",
         {press(keyL, control, keep), press(keyQ, control, keep), release(keyQ, keep), release(keyL, keep),
          press(rightAlt, 0, keep), press(keyQ, mod1, replay)}},
    };
    for (const auto& scenario : scenarios) {
        X11GrabbedKeys grabbed;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const auto& step = scenario.steps[i];
            const auto answer = step.pressed ? grabbed.pressed(step.keycode, step.state, ownGrabs)
                                             : grabbed.released(step.keycode);
            EXPECT_EQ(answer, step.answer) << scenario.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace pelm
