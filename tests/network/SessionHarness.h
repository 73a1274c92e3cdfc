#pragma once
// Runs a dictation engine the way the controller does, for the gateway tests: one task consumes its
// events, another awaits run(). Also: made-up audio frames and a driver for the manual clock.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include "audio/AudioConstants.h"
#include "audio/AudioFrame.h"
#include "audio/DictationEngine.h"
#include "audio/TranscriptEvent.h"
#include "core/Clock.h"
#include "core/TaskScope.h"
#include "support/EventLoop.h"

Q_DECLARE_LOGGING_CATEGORY(lcSessionHarness)

QT_BEGIN_NAMESPACE
// Texts in assertion messages, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace pelm::testing {

class EngineRun {
public:
    explicit EngineRun(DictationEngine& engine)
        : state_(std::make_shared<State>()), scope_(lcSessionHarness()) {
        scope_.launch(consume(engine.incoming(), state_, scope_.stopToken()));
        scope_.launch(runToEnd(engine, state_));
    }

    bool ended() const { return state_->ended; }
    std::exception_ptr error() const { return state_->error; }
    bool incomingFinished() const { return state_->incomingFinished; }
    const std::vector<TranscriptEvent>& events() const { return state_->events; }

    // The events in their generic text form, such as `final(text: "hello")`.
    QStringList described() const {
        QStringList texts;
        for (const auto& event : state_->events) {
            texts << describe(event);
        }
        return texts;
    }

    // How many events equal `text` in that form.
    qsizetype count(const QString& text) const { return described().count(text); }

private:
    struct State {
        std::vector<TranscriptEvent> events;
        bool incomingFinished = false;
        bool ended = false;
        std::exception_ptr error;
    };

    static QCoro::Task<> consume(AsyncStream<TranscriptEvent>& incoming, std::shared_ptr<State> state,
                                 std::stop_token stop) {
        for (;;) {
            std::optional<TranscriptEvent> event = co_await incoming.next(stop);
            if (!event) {
                break;
            }
            state->events.push_back(std::move(*event));
        }
        state->incomingFinished = !stop.stop_requested();
    }

    static QCoro::Task<> runToEnd(DictationEngine& engine, std::shared_ptr<State> state) {
        try {
            co_await engine.run();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->ended = true;
    }

    std::shared_ptr<State> state_;
    TaskScope scope_;
};

// Frame `seq` of a capture, its samples all `seq & 0xFF`.
inline AudioFrame testFrame(std::uint64_t seq) {
    return AudioFrame(QByteArray(AudioConstants::bytesPerFrame, static_cast<char>(seq & 0xFF)), seq,
                      AudioConstants::frameDurationMs * static_cast<std::int64_t>(seq - 1),
                      AudioConstants::frameDurationMs);
}

// Runs the event loop until `condition` holds, moving the manual clock on by one frame duration whenever
// something waits on it (the pacer's schedule). Throws WaitTimedOut after `limit` of real time.
inline void driveUntil(ManualClock& clock, const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (std::chrono::milliseconds(elapsed.elapsed()) > limit) {
            throw WaitTimedOut("the awaited condition did not hold within the test's limit");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (clock.pendingAlarms() > 0) {
            clock.advance(std::chrono::milliseconds(AudioConstants::frameDurationMs));
        }
    }
}

}  // namespace pelm::testing
