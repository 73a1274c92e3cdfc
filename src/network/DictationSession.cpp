#include "network/DictationSession.h"

#include <QUuid>

#include "audio/AudioConstants.h"
#include "core/Logging.h"
#include "core/Sleep.h"
#include "core/TaskScope.h"
#include "network/GatewayError.h"
#include "network/NetworkLogging.h"
#include "network/SpeechResponseEvents.h"

namespace pelm {
namespace {

// What the user reads when the session gives up after `failure`: a code of the gateway's own vocabulary
// and a sentence, chosen by what went wrong.
transcript::ServerError giveUpNotice(const std::exception_ptr& failure) {
    const auto notice = [](const char* code, const char* message) {
        return transcript::ServerError{QString::fromLatin1(code), QString::fromUtf8(message)};
    };
    const auto unreachable = notice("upstreamUnavailable", "The speech gateway could not be reached.");
    const auto tooSlow = notice("sessionTimeout", "The speech gateway did not answer in time.");
    const auto failed = notice("internalError", "The speech gateway failed. Try again.");
    try {
        std::rethrow_exception(failure);
    } catch (const GatewayError& error) {
        switch (error.kind()) {
            case GatewayError::Kind::timeout:
                return tooSlow;
            case GatewayError::Kind::notStarted:
            case GatewayError::Kind::streamClosed:
                return unreachable;
        }
    } catch (const GatewayCallError& error) {
        switch (static_cast<grpc::StatusCode>(error.statusCode())) {
            case grpc::StatusCode::UNAVAILABLE:
                return unreachable;
            case grpc::StatusCode::DEADLINE_EXCEEDED:
                return tooSlow;
            case grpc::StatusCode::UNAUTHENTICATED:
            case grpc::StatusCode::PERMISSION_DENIED:
                return notice("authFailed", "The speech gateway did not accept your sign-in. Sign in again.");
            case grpc::StatusCode::RESOURCE_EXHAUSTED:
                return notice("rateLimited", "The speech gateway is busy. Try again in a moment.");
            default:
                return failed;
        }
    } catch (...) {
    }
    return failed;
}

// Whether the user has already been told how the dictation went: a final text to insert, or the
// gateway's own error.
bool toldTheUser(const TranscriptEvent& event) {
    if (const auto* chunk = std::get_if<transcript::LlmChunk>(&event)) {
        return chunk->isFinal;
    }
    return std::holds_alternative<transcript::Final>(event) ||
           std::holds_alternative<transcript::ServerError>(event);
}

// A new random UUID in upper case, without braces: 36 characters.
QString newSessionId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Every field the client never sets stays at its default, so it never reaches the wire.
gateway::AudioRequest startRequest(const DictationSession::Options& options, const QString& sessionId) {
    gateway::AudioRequest request;
    gateway::StartRequest& start = *request.mutable_start();
    start.set_session_id(sessionId.toStdString());
    start.set_language_code(options.languageCode.toStdString());
    gateway::AudioFormat& format = *start.mutable_audio_format();
    format.set_encoding(gateway::LINEAR16);
    format.set_sample_rate_hz(static_cast<std::int32_t>(AudioConstants::sampleRate));
    format.set_channels(static_cast<std::int32_t>(AudioConstants::channels));
    start.set_interim_results(options.interimResults);
    start.set_llm_mode(options.llmMode.toStdString());
    start.set_target_language(options.targetLanguage.toStdString());
    start.set_wand_context(options.wandContext.toStdString());
    start.set_is_wand_mode(options.isWandMode);
    for (const QString& word : options.dictionary) {
        start.add_dictionary_words(word.toStdString());
    }
    start.set_supports_local_tools(options.supportsLocalTools);
    return request;
}

// The frame's samples, number and start time; its duration is not sent.
gateway::AudioRequest audioRequest(const AudioFrame& frame) {
    gateway::AudioRequest request;
    gateway::AudioFrame& audio = *request.mutable_audio();
    audio.set_audio(frame.pcm().constData(), static_cast<std::size_t>(frame.pcm().size()));
    audio.set_seq(frame.seq());
    audio.set_audio_time_ms(frame.audioTimeMs());
    return request;
}

gateway::AudioRequest stopRequest() {
    gateway::AudioRequest request;
    request.mutable_stop();
    return request;
}

QString describeDelay(std::chrono::milliseconds delay) {
    return QString::number(static_cast<double>(delay.count()) / 1000.0, 'f', 1) + QStringLiteral(" seconds");
}

}  // namespace

// The attempt's error: the producer's own failure, the bounded wait after the stop request running out, or
// the call's status.
void DictationSession::throwUnlessCompleted(const grpc::Status& status, const ProducerOutcome& produced,
                                            std::chrono::milliseconds replyTimeout) {
    if (produced.failure) {
        std::rethrow_exception(produced.failure);
    }
    if (produced.replyTimedOut) {
        throw GatewayError::timeout("the gateway did not end the call within " +
                                    std::to_string(replyTimeout.count()) + " ms of the stop request");
    }
    if (!status.ok()) {
        throw GatewayCallError(static_cast<int>(status.error_code()), status.error_message());
    }
}

DictationSession::DictationSession(GatewayClient& gateway, Pacer& pacer, Options options, Clock& clock)
    : DictationSession(gateway, pacer, std::move(options), clock, AsyncStream<TranscriptEvent>::make()) {}

DictationSession::DictationSession(GatewayClient& gateway, Pacer& pacer, Options options, Clock& clock,
                                   IncomingChannel incoming)
    : gateway_(gateway)
    , pacer_(pacer)
    , options_(std::move(options))
    , clock_(clock)
    , incoming_(std::move(incoming.first))
    , incomingContinuation_(std::move(incoming.second)) {}

QCoro::Task<> DictationSession::run() {
    // A gateway that is back after an outage gets this dictation's first attempt.
    gateway_.reconnectIfFailed();
    std::size_t retries = 0;
    for (;;) {
        const std::exception_ptr failure = (co_await attempt()).failure;
        if (!failure) {
            co_return;  // `incoming` stays open: the consumer ends its reading itself
        }
        if (pacer_.isCaptureClosed()) {
            giveUp(failure);
            std::rethrow_exception(failure);
        }
        if (retries < kRetryDelays.size()) {
            const std::chrono::milliseconds delay = kRetryDelays[retries++];
            qCCritical(lcDictationSession).noquote()
                << QStringLiteral("session error (attempt %1): %2; retrying in %3")
                       .arg(retries)
                       .arg(describeException(failure), describeDelay(delay));
            publish(
                transcript::Event{QStringLiteral("RECONNECTING"), QStringLiteral("attempt %1").arg(retries)});
            co_await sleepFor(clock_, delay);
            continue;
        }
        qCCritical(lcDictationSession).noquote() << QStringLiteral("session failed after %1 retries: %2")
                                                        .arg(retries)
                                                        .arg(describeException(failure));
        giveUp(failure);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<DictationSession::AttemptOutcome> DictationSession::attempt() {
    attemptToldTheUser_ = false;
    try {
        co_await runOnce();
    } catch (...) {
        co_return AttemptOutcome{std::current_exception()};
    }
    co_return AttemptOutcome{};
}

QCoro::Task<> DictationSession::runOnce() {
    // 1. The started client, the request metadata and the call options; a connection within the deadline.
    std::shared_ptr<grpc::Channel> channel = gateway_.client();
    if (!channel) {
        throw GatewayError::notStarted();
    }
    const CallMetadata metadata = co_await gateway_.metadata();
    const CallOptions options = gateway_.callOptions();
    co_await gateway_.waitUntilConnected(channel);

    // 2. The call. The request producer (3) runs beside the response handler (4); the responses end with
    // the call, which then stops the producer.
    SpeechCall call = SpeechCall::open(channel, metadata, options);
    TaskScope producer(lcDictationSession());
    ProducerOutcome produced;
    producer.launch(sendRequests(call, produced, producer.stopToken()));
    co_await receiveResponses(call);
    co_await producer.stopAndWait();
    const grpc::Status status = co_await call.finished();
    throwUnlessCompleted(status, produced, gateway_.config().replyTimeoutAfterStop);
    if (!pacer_.isCaptureClosed()) {
        qCWarning(lcDictationSession) << "the gateway ended the call while audio was still being captured";
    }
}

// 3. The request producer. A write the call refuses means the call has ended: the producer stops there,
// and the call's status tells why. Any other failure ends the call, and the attempt fails with it.
QCoro::Task<> DictationSession::sendRequests(SpeechCall& call, ProducerOutcome& outcome,
                                             std::stop_token stop) {
    try {
        co_await produceRequests(call, outcome, stop);
    } catch (...) {
        outcome.failure = std::current_exception();
        call.cancel();
    }
}

QCoro::Task<> DictationSession::produceRequests(SpeechCall& call, ProducerOutcome& outcome,
                                                std::stop_token stop) {
    // 3.1 The start request, with a new session id for every attempt.
    const bool started = co_await call.write(startRequest(options_, newSessionId()));
    if (!started) {
        co_return;
    }
    // 3.2 The audio, at real-time pace, until the capture is closed and sent or the call has ended.
    Pacer::Send send = [&call](AudioFrame frame) {
        return sendFrame(call, std::move(frame));
    };
    try {
        co_await pacer_.drain(clock_, std::move(send), stop);
    } catch (const GatewayError& error) {
        if (error.kind() != GatewayError::Kind::streamClosed) {
            throw;
        }
        co_return;
    }
    // 3.3 The stop request.
    const bool stopped = co_await call.write(stopRequest());
    if (!stopped) {
        co_return;
    }
    // 3.4 The end of the requests.
    qCDebug(lcDictationSession) << "stop request sent";
    call.closeRequests();
    // The gateway now finishes its transcript and language-model output; a gateway that never ends the
    // call is cut off after a bounded wait.
    const bool waitedInVain = co_await sleepFor(clock_, gateway_.config().replyTimeoutAfterStop, stop);
    if (waitedInVain) {
        outcome.replyTimedOut = true;
        call.cancel();
    }
}

QCoro::Task<> DictationSession::sendFrame(SpeechCall& call, AudioFrame frame) {
    const bool taken = co_await call.write(audioRequest(frame));
    if (!taken) {
        throw GatewayError::streamClosed();
    }
}

// 4. The response handler: every response becomes its events, in order, until the call has ended.
QCoro::Task<> DictationSession::receiveResponses(SpeechCall& call) {
    for (;;) {
        const std::optional<gateway::SpeechResponse> response = co_await call.responses().next();
        if (!response) {
            co_return;
        }
        for (TranscriptEvent& event : transcriptEventsFor(*response)) {
            attemptToldTheUser_ = attemptToldTheUser_ || toldTheUser(event);
            publish(std::move(event));
        }
    }
}

void DictationSession::publish(TranscriptEvent event) {
    incomingContinuation_.yield(std::move(event));
}

void DictationSession::giveUp(const std::exception_ptr& failure) {
    // After a final text or the gateway's own error (such as the request to sign in again), a notice would
    // replace what the user needs to read, or mark a delivered dictation as failed.
    if (!attemptToldTheUser_) {
        publish(giveUpNotice(failure));
    }
    incomingContinuation_.finish();
}

}  // namespace pelm
