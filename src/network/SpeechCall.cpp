#include "network/SpeechCall.h"

#include <stdexcept>

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>

#include "gateway.grpc.pb.h"

namespace pelm {
namespace {

// The call's path on the wire: the service's full name and the method.
std::string streamingSpeechPath() {
    return std::string("/") + gateway::SpeechGateway::service_full_name() + "/StreamingSpeech";
}

}  // namespace

// What the handle and the reactor share. The call's context lives here rather than in the reactor, so
// that the handle can cancel the call at any moment without racing the reactor's end.
struct SpeechCall::Link {
    Link(AsyncStream<gateway::SpeechResponse>::Continuation responses,
         AsyncStream<bool>::Continuation writeResults, AsyncStream<grpc::Status>::Continuation status)
        : responses(std::move(responses)), writeResults(std::move(writeResults)), status(std::move(status)) {}

    const ThreadHandle owner = ThreadHandle::current();
    grpc::ClientContext context;
    const AsyncStream<gateway::SpeechResponse>::Continuation responses;
    const AsyncStream<bool>::Continuation writeResults;
    const AsyncStream<grpc::Status>::Continuation status;
};

// Runs on gRPC's threads (or inline in a call of the handle); only hands values over, and deletes itself
// once gRPC reports the call done. It decodes the responses itself: grpc++ reports a response it cannot
// decode exactly like the end of the stream, so a garbled reply would end the call as if it had succeeded.
class SpeechCall::Reactor final : public grpc::ClientBidiReactor<gateway::AudioRequest, grpc::ByteBuffer> {
public:
    explicit Reactor(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    void begin() {
        AddHold();
        StartRead(&received_);
        StartCall();
    }

    void startWrite(gateway::AudioRequest request) {
        pendingWrite_ = std::move(request);
        StartWrite(&pendingWrite_);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            // The call is over (its status has arrived, or it was cancelled): no response follows.
            link_->responses.finish();
            return;
        }
        gateway::SpeechResponse response;
        if (!grpc::SerializationTraits<gateway::SpeechResponse>::Deserialize(&received_, &response).ok()) {
            // A failure of the call, which ends here.
            undecodable_ = true;
            link_->context.TryCancel();
            link_->responses.finish();
            return;
        }
        link_->responses.yield(std::move(response));
        StartRead(&received_);
    }

    void OnWriteDone(bool ok) override { link_->writeResults.yield(ok); }

    void OnDone(const grpc::Status& status) override {
        // Every other reaction has run by now, so `undecodable_` is settled.
        link_->status.yield(undecodable_
                                ? grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                               "the gateway sent a response that could not be decoded")
                                : status);
        link_->responses.finish();
        link_->writeResults.finish();
        // The call's context holds the channel: let go of it on the thread that opened the call. A channel
        // torn down on one of gRPC's own callback threads can make gRPC 1.51 free its shared callback queue
        // twice.
        const ThreadHandle owner = link_->owner;
        owner.post([link = std::move(link_)] {});
        delete this;
    }

private:
    std::shared_ptr<Link> link_;
    gateway::AudioRequest pendingWrite_;
    grpc::ByteBuffer received_;
    bool undecodable_ = false;
};

SpeechCall SpeechCall::open(const std::shared_ptr<grpc::Channel>& channel, const CallMetadata& metadata,
                            const CallOptions& options) {
    auto [responses, responsesIn] = AsyncStream<gateway::SpeechResponse>::make();
    auto [writeResults, writeResultsIn] = AsyncStream<bool>::make();
    auto [status, statusIn] = AsyncStream<grpc::Status>::make();
    auto link =
        std::make_shared<Link>(std::move(responsesIn), std::move(writeResultsIn), std::move(statusIn));
    for (const auto& [key, value] : metadata) {
        link->context.AddMetadata(key, value);
    }
    link->context.set_deadline(std::chrono::system_clock::now() + options.timeout);

    auto* reactor = new Reactor(link);
    // The stub only starts the call: the context keeps the channel for as long as the call runs. Requests
    // go out in the schema's binary form; responses arrive as bytes, which the reactor decodes.
    grpc::TemplatedGenericStub<gateway::AudioRequest, grpc::ByteBuffer> stub(channel);
    stub.PrepareBidiStreamingCall(&link->context, streamingSpeechPath(), grpc::StubOptions(), reactor);
    reactor->begin();
    return SpeechCall(std::move(link), reactor, std::move(responses), std::move(writeResults),
                      std::move(status));
}

SpeechCall::SpeechCall(std::shared_ptr<Link> link, Reactor* reactor,
                       AsyncStream<gateway::SpeechResponse> responses, AsyncStream<bool> writeResults,
                       AsyncStream<grpc::Status> status)
    : link_(std::move(link))
    , heldReactor_(reactor)
    , responses_(std::move(responses))
    , writeResults_(std::move(writeResults))
    , status_(std::move(status)) {}

SpeechCall::SpeechCall(SpeechCall&& other) noexcept
    : link_(std::move(other.link_))
    , heldReactor_(std::exchange(other.heldReactor_, nullptr))
    , responses_(std::move(other.responses_))
    , writeResults_(std::move(other.writeResults_))
    , status_(std::move(other.status_))
    , writing_(other.writing_) {}

SpeechCall::~SpeechCall() {
    if (link_) {
        cancel();
    }
}

QCoro::Task<bool> SpeechCall::write(gateway::AudioRequest request) {
    if (heldReactor_ == nullptr) {
        co_return false;
    }
    if (writing_) {
        throw std::logic_error("SpeechCall: a write is already in progress");
    }
    writing_ = true;
    heldReactor_->startWrite(std::move(request));
    const std::optional<bool> taken = co_await writeResults_.next();
    writing_ = false;
    co_return taken.value_or(false);
}

void SpeechCall::closeRequests() {
    if (heldReactor_ == nullptr) {
        return;
    }
    if (writing_) {
        throw std::logic_error("SpeechCall: requests closed while a write is in progress");
    }
    heldReactor_->StartWritesDone();
    releaseHold();
}

void SpeechCall::cancel() {
    link_->context.TryCancel();
    releaseHold();
}

QCoro::Task<grpc::Status> SpeechCall::finished() {
    releaseHold();
    std::optional<grpc::Status> status = co_await status_.next();
    co_return status.value_or(grpc::Status(grpc::StatusCode::CANCELLED, "the call ended without a status"));
}

void SpeechCall::releaseHold() {
    // The reactor may be gone as soon as the hold is released: touch it no more.
    if (Reactor* reactor = std::exchange(heldReactor_, nullptr)) {
        reactor->RemoveHold();
    }
}

}  // namespace pelm
