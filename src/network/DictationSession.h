#pragma once
// DictationSession: the cloud engine. For one dictation it opens the gateway's StreamingSpeech call,
// sends a start request, the captured audio from the dictation's pacer at real-time pace and a stop
// request, and turns every response into transcript events on `incoming()`.
//
// While the capture is open, a failed call is retried up to three times (after 0.1, 0.3 and 1.0 s), each
// retry announced by a "RECONNECTING" event with "attempt <n>"; the frames captured meanwhile wait in the
// pacer and go out on the next call. When the session gives up it says so before it finishes its stream,
// unless the last attempt has told the user already (a final text, or the gateway's own error): a
// serverError whose code and message follow from the failure ("upstreamUnavailable" for a gateway that
// cannot be reached, "authFailed" for a refused sign-in, ...). After the stop request the gateway gets a
// bounded time (GatewayClient::Config::replyTimeoutAfterStop) to end the call, after which it is cancelled.
// A response that cannot be decoded fails the call like any other failure.
//
// Confined to the main thread. The gateway client and the pacer must outlive run(), and so must the
// session itself.

#include <array>
#include <chrono>
#include <exception>
#include <stop_token>
#include <utility>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "audio/AudioFrame.h"
#include "audio/DictationEngine.h"
#include "audio/Pacer.h"
#include "audio/TranscriptEvent.h"
#include "core/AsyncStream.h"
#include "core/Clock.h"
#include "network/GatewayClient.h"
#include "network/SpeechCall.h"

namespace pelm {

class DictationSession final : public DictationEngine {
public:
    struct Options {
        QString languageCode;         // spoken language, such as "en-US"
        bool interimResults = false;  // whether the gateway sends interim transcripts
        QString llmMode;              // language-model mode of the gateway ("MY_STYLE", "WAND")
        QString targetLanguage;       // target of a translating dictation
        QStringList dictionary;       // the user's custom vocabulary, in order
        bool supportsLocalTools = false;
        bool isWandMode = false;
        QString wandContext;  // the selected text captured for the wand
    };

    // The pauses before the first, second and third retry.
    static constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays = {
        std::chrono::milliseconds(100), std::chrono::milliseconds(300), std::chrono::milliseconds(1000)};

    // Opens nothing. `clock` paces the audio and times the retries and the wait after the stop request.
    DictationSession(GatewayClient& gateway, Pacer& pacer, Options options,
                     Clock& clock = SteadyClock::instance());

    // Unbounded: no event is ever dropped. Finished only when the session gives up.
    AsyncStream<TranscriptEvent>& incoming() override { return incoming_; }

    // Runs attempts until one ends normally (returns) or the session gives up (rethrows the last
    // attempt's error). Called once.
    QCoro::Task<> run() override;

private:
    using IncomingChannel =
        std::pair<AsyncStream<TranscriptEvent>, AsyncStream<TranscriptEvent>::Continuation>;

    DictationSession(GatewayClient& gateway, Pacer& pacer, Options options, Clock& clock,
                     IncomingChannel incoming);
    // The error of a failed attempt; null when the attempt ended normally.
    struct AttemptOutcome {
        std::exception_ptr failure;
    };

    QCoro::Task<AttemptOutcome> attempt();
    QCoro::Task<> runOnce();
    // What the request producer of one attempt reports.
    struct ProducerOutcome {
        bool replyTimedOut =
            false;  // the gateway did not end the call within the wait after the stop request
        std::exception_ptr failure;  // a failure of the producer's own
    };

    QCoro::Task<> sendRequests(SpeechCall& call, ProducerOutcome& outcome, std::stop_token stop);
    QCoro::Task<> produceRequests(SpeechCall& call, ProducerOutcome& outcome, std::stop_token stop);
    static void throwUnlessCompleted(const grpc::Status& status, const ProducerOutcome& produced,
                                     std::chrono::milliseconds replyTimeout);
    QCoro::Task<> receiveResponses(SpeechCall& call);
    static QCoro::Task<> sendFrame(SpeechCall& call, AudioFrame frame);
    void publish(TranscriptEvent event);
    void giveUp(const std::exception_ptr& failure);

    GatewayClient& gateway_;
    Pacer& pacer_;
    const Options options_;
    Clock& clock_;
    AsyncStream<TranscriptEvent> incoming_;
    AsyncStream<TranscriptEvent>::Continuation incomingContinuation_;
    bool attemptToldTheUser_ = false;  // the current attempt delivered a final text or a gateway error
};

}  // namespace pelm
