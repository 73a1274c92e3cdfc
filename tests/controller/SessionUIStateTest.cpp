/*
 * Pins down the value semantics of the controller's UI state, which other tests rely on when they
 * compare states and print them on failure.
 */
#include <gmock/gmock.h>

#include "app/controller/SessionUIState.h"

namespace pelm {
namespace {

using State = SessionUIState;

// Takes each pair in both orders, so a state equals just itself. The list includes the same source
// under different cases, different sources under one case, and an error with an empty message,
// which must still differ from idle.
TEST(SessionUIState, EqualOnlyForTheSameCaseWithTheSamePayload) {
    const State states[] = {
        State::idle(),
        State::preparing(SessionSource::ptt),
        State::preparing(SessionSource::handsFree),
        State::recording(SessionSource::ptt),
        State::recording(SessionSource::wand),
        State::finalizing(),
        State::error("No audio detected — check your microphone input"),
        State::error("Mic unavailable — is another app using it?"),
        State::error(""),
    };
    for (std::size_t a = 0; a < std::size(states); ++a) {
        for (std::size_t b = 0; b < std::size(states); ++b) {
            EXPECT_EQ(states[a] == states[b], a == b)
                << describe(states[a]).toStdString() << " vs " << describe(states[b]).toStdString();
        }
    }
    // A default-constructed state is idle, so a holder needs no explicit start value.
    EXPECT_EQ(State(), State::idle());
    // Messages are compared by content, however the string was built.
    EXPECT_EQ(State::error("Gateway connect failed"), State::error(QStringLiteral("Gateway connect failed")));
}

// Parentheses appear just for the cases that carry a source or a message.
TEST(SessionUIState, TextualFormIsTheCaseNameWithItsPayload) {
    const std::pair<State, const char*> cases[] = {
        {State::idle(), "idle"},
        {State::preparing(SessionSource::ptt), "preparing(ptt)"},
        {State::recording(SessionSource::handsFree), "recording(handsFree)"},
        {State::recording(SessionSource::wand), "recording(wand)"},
        {State::finalizing(), "finalizing"},
        {State::error("Model download failed"), "error(Model download failed)"},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(describe(state), text);
    }
}

}  // namespace
}  // namespace pelm
