#pragma once
// The record of the running dictation: what started it, its microphone capture, its engine, the
// accumulator of its saved recording, and the tasks that feed and drain the engine. The start creates it
// and launches the tasks; the stop closes the capture side, waits for the run and drains the events.
//
// Main thread. Every task holds the record, so the engine outlives its own run even when the stop has
// stopped waiting for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include <QCoroTask>

#include "app/controller/AudioAccumulator.h"
#include "app/controller/Completion.h"
#include "app/controller/SessionEngine.h"
#include "audio/AudioCapture.h"
#include "audio/TranscriptEvent.h"
#include "core/TaskScope.h"
#include "hotkey/HotkeyEvents.h"

namespace pelm {

// What stopped a dictation: the user (a key, the menu) or the dictation itself (silence, the gateway's end
// of speech, the no-audio watchdog, a lost microphone), perhaps unseen by the user.
enum class StopCause { user, byItself };

class ActiveSession {
public:
    using EventHandler = std::function<void(const TranscriptEvent&)>;

    // `recorder` only when recordings are saved; `gesture` is the key press that started it (none from the
    // menu).
    ActiveSession(SessionSource source, GestureId gesture, std::unique_ptr<AudioCapture> capture,
                  std::unique_ptr<SessionEngine> engine, std::shared_ptr<AudioAccumulator> recorder);
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    SessionSource source() const noexcept { return source_; }
    GestureId gesture() const noexcept { return gesture_; }
    SessionEngine& engine() noexcept { return *engine_; }
    AudioCapture& capture() noexcept { return *capture_; }
    const std::shared_ptr<AudioAccumulator>& recorder() const noexcept { return recorder_; }

    // The tasks, launched by the start in this order (its level watcher goes between pump and run) into
    // the owner's scope, whose end finishes them after abandon().
    // Hands every event of the engine to `onEvent`, in order, until the stop ends the consumption.
    static void startEventConsumer(TaskScope& scope, const std::shared_ptr<ActiveSession>& session,
                                   EventHandler onEvent);
    // Hands each captured frame to the engine and then to the recorder.
    static void startFramePump(TaskScope& scope, const std::shared_ptr<ActiveSession>& session);
    static void startRun(TaskScope& scope, const std::shared_ptr<ActiveSession>& session);

    // Closes the capture side: stops the capture, cancels the frame pump and closes the engine's input.
    // Does not wait for the run. Only the first call does anything.
    [[nodiscard]] QCoro::Task<> stop();

    // Completes when the engine's run has returned or thrown; every stop waiting for it is woken.
    Completion& runEnded() noexcept { return runEnded_; }
    bool runFailed() const noexcept { return runFailed_; }

    // Ends the consumption of events once those already delivered are handled; `consumerEnded()`
    // completes then (also when the engine finished its stream first).
    void endEventConsumption() { consumerStop_.request_stop(); }
    Completion& consumerEnded() noexcept { return consumerEnded_; }

    // Completes once the dictation is over and no longer the controller's running one: the next may start.
    Completion& ended() noexcept { return ended_; }

    // Whether a stop has taken this dictation in hand; a second stop leaves it to the first.
    bool stopping = false;
    // What made the first stop.
    StopCause stopCause = StopCause::user;
    // The pacer's peak queue depth, set by the stop.
    std::int64_t peakDepthMs = 0;
    // Ends the controller's level watcher of this dictation.
    std::stop_source levelWatcherStop;

    // For an owner going away with the dictation still running: ends every task without waiting; the
    // events not yet handled are dropped.
    void abandon();

private:
    static QCoro::Task<> consume(std::shared_ptr<ActiveSession> session, EventHandler onEvent);
    static QCoro::Task<> pump(std::shared_ptr<ActiveSession> session);
    static QCoro::Task<> run(std::shared_ptr<ActiveSession> session);

    const SessionSource source_;
    const GestureId gesture_;
    std::unique_ptr<AudioCapture> capture_;
    std::unique_ptr<SessionEngine> engine_;
    const std::shared_ptr<AudioAccumulator> recorder_;
    std::stop_source pumpStop_;
    std::stop_source consumerStop_;
    Completion runEnded_;
    Completion consumerEnded_;
    Completion ended_;
    bool runFailed_ = false;
    bool inputClosed_ = false;
    bool abandoned_ = false;
};

}  // namespace pelm
