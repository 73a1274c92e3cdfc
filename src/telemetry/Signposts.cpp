/*
 * Times named intervals and writes them to the latency log category. begin() hands the caller a
 * state with an id, a start time and an open flag; end() closes that state and logs the time
 * since. The shared object keeps no list of open intervals, just a clock and an id counter, which
 * is why intervals can overlap freely. The name is not stored in the state, so the caller supplies
 * it again at the end.
 */
#include "telemetry/Signposts.h"

#include <array>
#include <chrono>
#include <utility>

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcLatency, PELM_SUBSYSTEM_LIBRARY, "latency")

namespace pelm {
namespace {

// Both lookups search this one table, so a new enumerator needs a row here and a larger array
// size; without a row its raw value is empty.
constexpr std::array<std::pair<SignpostName, std::string_view>, 5> kNames{{
    {SignpostName::pressToEngineStarted, "press_to_engine_started"},
    {SignpostName::pressToRpcOpened, "press_to_rpc_opened"},
    {SignpostName::pressToFirstFrameSent, "press_to_first_frame_sent"},
    {SignpostName::firstFrameSentToFirstInterim, "first_frame_sent_to_first_interim"},
    {SignpostName::firstInterimToInjected, "first_interim_to_injected"},
}};

// Wraps the table's text without copying it, which works because the literals live as long as the
// program.
QLatin1String traced(SignpostName name) {
    const auto raw = rawValue(name);
    return QLatin1String(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace

std::string_view rawValue(SignpostName name) {
    for (const auto& [candidate, raw] : kNames) {
        if (candidate == name) {
            return raw;
        }
    }
    return {};
}

std::optional<SignpostName> signpostNameFromRawValue(std::string_view text) {
    for (const auto& [name, raw] : kNames) {
        if (raw == text) {
            return name;
        }
    }
    return std::nullopt;
}

Signposts& Signposts::shared() {
    static Signposts instance(SteadyClock::instance());
    return instance;
}

SignpostIntervalState Signposts::begin(SignpostName name) {
    // Relaxed order is enough, since the counter has only to give out distinct numbers. The clock
    // is read even with tracing off, so an interval still has a true start if tracing is enabled
    // before it ends.
    SignpostIntervalState state{nextId_.fetch_add(1, std::memory_order_relaxed), clock_.now(), true};
    if (lcLatency().isDebugEnabled()) {
        qCDebug(lcLatency).noquote().nospace() << "interval begin " << traced(name) << " id=" << state.id;
    }
    return state;
}

void Signposts::end(SignpostName name, SignpostIntervalState& state) {
    // Clears the flag and tests its old value in one step. A state that never came from begin() is
    // also closed by default and gets this warning.
    if (!std::exchange(state.open, false)) {
        qCWarning(lcLatency).noquote().nospace()
            << "interval end " << traced(name) << " id=" << state.id << " [Error] Interval already ended";
        return;
    }
    if (lcLatency().isDebugEnabled()) {
        // Converts the clock's ticks to fractional milliseconds: 182406 microseconds prints as
        // 182.406.
        const std::chrono::duration<double, std::milli> elapsed = clock_.now() - state.began;
        qCDebug(lcLatency).noquote().nospace() << "interval end " << traced(name) << " id=" << state.id
                                               << " elapsed_ms=" << QString::number(elapsed.count(), 'f', 3);
    }
}

void Signposts::event(const QString& first, const QString& second) {
    qCInfo(lcLatency).noquote() << "signpost event:" << first << second;
}

}  // namespace pelm
