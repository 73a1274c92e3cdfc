#include "app/controller/ActiveSession.h"

#include <exception>
#include <utility>

#include "app/controller/ControllerLogging.h"
#include "core/TaskScope.h"

namespace pelm {

ActiveSession::ActiveSession(SessionSource source, GestureId gesture, std::unique_ptr<AudioCapture> capture,
                             std::unique_ptr<SessionEngine> engine,
                             std::shared_ptr<AudioAccumulator> recorder)
    : source_(source)
    , gesture_(gesture)
    , capture_(std::move(capture))
    , engine_(std::move(engine))
    , recorder_(std::move(recorder)) {}

void ActiveSession::startEventConsumer(TaskScope& scope, const std::shared_ptr<ActiveSession>& session,
                                       EventHandler onEvent) {
    scope.launch(consume(session, std::move(onEvent)));
}

void ActiveSession::startFramePump(TaskScope& scope, const std::shared_ptr<ActiveSession>& session) {
    scope.launch(pump(session));
}

void ActiveSession::startRun(TaskScope& scope, const std::shared_ptr<ActiveSession>& session) {
    scope.launch(run(session));
}

QCoro::Task<> ActiveSession::consume(std::shared_ptr<ActiveSession> session, EventHandler onEvent) {
    // A stop request ends the loop only once the buffered events are taken: next() prefers the buffer,
    // so a final text queued as the run returned is still handled.
    const std::stop_token stop = session->consumerStop_.get_token();
    while (auto event = co_await session->engine_->engine().incoming().next(stop)) {
        if (session->abandoned_) {
            break;  // its owner is going away
        }
        onEvent(*event);
    }
    session->consumerEnded_.complete();
}

QCoro::Task<> ActiveSession::pump(std::shared_ptr<ActiveSession> session) {
    const std::stop_token stop = session->pumpStop_.get_token();
    while (auto frame = co_await session->capture_->frameStream().next(stop)) {
        if (stop.stop_requested()) {
            break;  // the engine's input is being closed: a frame now would come after its end
        }
        session->engine_->accept(*frame);
        if (session->recorder_) {
            session->recorder_->append(*frame);
        }
    }
}

QCoro::Task<> ActiveSession::run(std::shared_ptr<ActiveSession> session) {
    try {
        co_await session->engine_->engine().run();
    } catch (...) {
        session->runFailed_ = true;
        // The failure's text may quote a peer's answer; the kind of failure is enough here.
        qCWarning(lcSessionController) << "engine run failed";
    }
    session->runEnded_.complete();
}

QCoro::Task<> ActiveSession::stop() {
    // A quit during a stop finds the input closed already; the run's end is what both wait for.
    if (std::exchange(inputClosed_, true)) {
        co_return;
    }
    capture_->stop();
    pumpStop_.request_stop();
    co_await engine_->closeInput();
}

void ActiveSession::abandon() {
    abandoned_ = true;
    capture_->stop();
    pumpStop_.request_stop();
    consumerStop_.request_stop();
    if (!runEnded_.isComplete()) {
        engine_->cancel();
    }
}

}  // namespace pelm
