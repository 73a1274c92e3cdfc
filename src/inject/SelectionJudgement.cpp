#include "inject/SelectionJudgement.h"

namespace pelm {

PrimaryState judgeSelection(const PressesSince& since) {
    PrimaryState state = since.complete ? PrimaryState::current : PrimaryState::unknown;
    for (const Press& press : since.presses) {
        switch (press.effect) {
            case PressEffect::ends:
                state = PrimaryState::ended;
                break;
            case PressEffect::extends:
                // Grown from the selection taken, it is still that one; grown from a caret, it is a new
                // selection the application did not take.
                if (state == PrimaryState::ended) {
                    state = PrimaryState::unknown;
                }
                break;
            case PressEffect::mayChange:
                // After an end, a selection made by a click or a shortcut is taken anew by an application
                // that holds the desktop's selection; the one that ended stays ended.
                if (state == PrimaryState::current) {
                    state = PrimaryState::unknown;
                }
                break;
        }
    }
    return state;
}

}  // namespace pelm
