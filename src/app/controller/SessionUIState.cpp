/*
 * Turns a visible dictation state into short text for traces and test output, with printing built
 * on the same description.
 */
#include "app/controller/SessionUIState.h"

#include <ostream>

namespace pelm {

QString describe(const SessionUIState& state) {
    switch (state.kind()) {
        case SessionUIState::Kind::idle:
            return QStringLiteral("idle");
        case SessionUIState::Kind::preparing:
            // The dereference is sound because the factories for preparing and recording set a
            // source.
            return QStringLiteral("preparing(%1)").arg(toString(*state.source()));
        case SessionUIState::Kind::recording:
            return QStringLiteral("recording(%1)").arg(toString(*state.source()));
        case SessionUIState::Kind::finalizing:
            return QStringLiteral("finalizing");
        case SessionUIState::Kind::error:
            return QStringLiteral("error(%1)").arg(state.message());
    }
    // Reached only by a kind outside the enumerators.
    return {};
}

void PrintTo(const SessionUIState& state, std::ostream* out) {
    *out << describe(state).toStdString();
}

}  // namespace pelm
