#pragma once
// The visible dictation state: idle, preparing(source), recording(source), finalizing, error(message).
// A value; two states are equal when they are the same case with the same payload.

#include <iosfwd>
#include <optional>

#include <QString>

#include "hotkey/HotkeyEvents.h"

namespace pelm {

class SessionUIState {
public:
    enum class Kind { idle, preparing, recording, finalizing, error };

    // No dictation; a start is accepted.
    static SessionUIState idle() { return SessionUIState(Kind::idle, std::nullopt, {}); }
    // A start from `source` is being checked and set up.
    static SessionUIState preparing(SessionSource source) {
        return SessionUIState(Kind::preparing, source, {});
    }
    // Audio from `source` is being captured.
    static SessionUIState recording(SessionSource source) {
        return SessionUIState(Kind::recording, source, {});
    }
    // The dictation has stopped and the engine is finishing.
    static SessionUIState finalizing() { return SessionUIState(Kind::finalizing, std::nullopt, {}); }
    // `message` is shown; a start is rejected while it stands.
    static SessionUIState error(QString message) {
        return SessionUIState(Kind::error, std::nullopt, std::move(message));
    }

    SessionUIState() = default;  // idle

    Kind kind() const noexcept { return kind_; }
    bool isIdle() const noexcept { return kind_ == Kind::idle; }
    // The gesture of a preparing or recording state; nothing for the others.
    std::optional<SessionSource> source() const noexcept { return source_; }
    // The text of an error state; empty for the others.
    const QString& message() const noexcept { return message_; }

    friend bool operator==(const SessionUIState&, const SessionUIState&) = default;

private:
    SessionUIState(Kind kind, std::optional<SessionSource> source, QString message)
        : kind_(kind), source_(source), message_(std::move(message)) {}

    Kind kind_ = Kind::idle;
    std::optional<SessionSource> source_;
    QString message_;
};

// The case name, then the payload in parentheses: "idle", "recording(handsFree)", "error(Mic unavailable)".
// For traces; the source reads as the history records it ("ptt", "handsFree", "wand").
QString describe(const SessionUIState& state);

// Printing for test failures.
void PrintTo(const SessionUIState& state, std::ostream* out);

}  // namespace pelm
