#pragma once
// Latency signposts: named intervals of a dictation (from the key press to the running engine, to the
// first audio sent, to the first transcript, to the inserted text) traced on the logging category
// "com.pelm.mac.latency", so that their durations can be read from the log.
//
// Tracing is off unless that category's debug messages are enabled (for example
// QT_LOGGING_RULES="com.pelm.mac.latency.debug=true"); while it is off, begin() and end() only read the
// clock and format nothing. Each interval gets its own id, so intervals of one name may overlap:
//
//     interval begin press_to_engine_started id=7
//     interval end press_to_engine_started id=7 elapsed_ms=182.406
//
// Ending an interval that has already ended is reported as a warning, whether tracing is on or not:
//
//     interval end press_to_engine_started id=7 [Error] Interval already ended
//
// Every operation may be called from any thread at the same time.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include <QString>

#include "core/Clock.h"

namespace pelm {

enum class SignpostName {
    pressToEngineStarted,
    pressToRpcOpened,
    pressToFirstFrameSent,
    firstFrameSentToFirstInterim,
    firstInterimToInjected,
};

// "press_to_engine_started", ...: the name an interval is traced under.
std::string_view rawValue(SignpostName name);
// The name for one of the five texts; nullopt for any other text.
std::optional<SignpostName> signpostNameFromRawValue(std::string_view text);

// An interval between begin() and its end(); kept by the caller.
struct SignpostIntervalState {
    std::uint64_t id = 0;
    Clock::TimePoint began;
    bool open = false;
};

class Signposts {
public:
    // The one instance of the application, on the system's steady clock.
    static Signposts& shared();

    explicit Signposts(Clock& clock) : clock_(clock) {}

    SignpostIntervalState begin(SignpostName name);
    // `name` must be the one the interval was begun with.
    void end(SignpostName name, SignpostIntervalState& state);

    // An information line "signpost event: <first> <second>". Keep user text out of it.
    void event(const QString& first, const QString& second);

private:
    Clock& clock_;
    std::atomic<std::uint64_t> nextId_{1};
};

}  // namespace pelm
