#pragma once
// SpeechCall: one StreamingSpeech call of the gateway (a bidirectional stream of gateway::AudioRequest
// and gateway::SpeechResponse), adapted from grpc++'s callback API to coroutines and the core channel.
//
// gRPC runs the call's reactions on its own threads; they only hand values over, through AsyncStreams
// whose consumers resume on the thread that opened the call: each response, each write's completion, and
// the final status. The reactor owns itself and lives until gRPC reports the call done, however the
// handle is dropped. The handle holds the call open (a gRPC "hold") until it has closed its request side
// or cancelled, so its writes never race the end of the call. At most one write and one read are
// outstanding at any time.
//
// Like the generated stub, it adds nothing to the call: no retries, no headers of its own; the metadata and
// the deadline are the caller's. It decodes the responses itself, so that one that cannot be decoded ends
// the call with the status INVALID_ARGUMENT (grpc++'s own decoding would end the response stream as if the
// call had finished normally). Confined to the thread that opened it.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include "core/AsyncStream.h"
#include "core/ThreadHandle.h"
#include "gateway.pb.h"

namespace pelm {

// Request metadata of one call: (key, value) entries.
using CallMetadata = std::vector<std::pair<std::string, std::string>>;

// How long one call may run in all, from its opening.
struct CallOptions {
    std::chrono::milliseconds timeout;
};

class SpeechCall {
public:
    // Opens the call on `channel` with the metadata and the deadline of `options`.
    static SpeechCall open(const std::shared_ptr<grpc::Channel>& channel, const CallMetadata& metadata,
                           const CallOptions& options);

    SpeechCall(SpeechCall&& other) noexcept;
    SpeechCall& operator=(SpeechCall&&) = delete;
    SpeechCall(const SpeechCall&) = delete;
    ~SpeechCall();  // cancels the call unless it has ended

    // Writes one request and resumes once the call has taken it. False when the call has ended or the
    // request side is closed: nothing more can be written. One write at a time.
    [[nodiscard]] QCoro::Task<bool> write(gateway::AudioRequest request);

    // Tells the gateway that no more requests will come. No write may follow; calling it again does nothing.
    void closeRequests();

    // Ends the call at once on both sides; its status becomes CANCELLED unless it had already ended.
    void cancel();

    // The gateway's responses in order; the stream finishes when the call has ended.
    AsyncStream<gateway::SpeechResponse>& responses() { return responses_; }

    // The call's final status, once it has ended. Gives up the handle's hold (no write may follow), so
    // await it after the last write.
    [[nodiscard]] QCoro::Task<grpc::Status> finished();

private:
    class Reactor;
    struct Link;

    SpeechCall(std::shared_ptr<Link> link, Reactor* reactor, AsyncStream<gateway::SpeechResponse> responses,
               AsyncStream<bool> writeResults, AsyncStream<grpc::Status> status);
    void releaseHold();

    std::shared_ptr<Link> link_;
    Reactor* heldReactor_;  // non-null while this handle holds the call: the reactor cannot end meanwhile
    AsyncStream<gateway::SpeechResponse> responses_;
    AsyncStream<bool> writeResults_;
    AsyncStream<grpc::Status> status_;
    bool writing_ = false;
};

}  // namespace pelm
