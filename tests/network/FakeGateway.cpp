/*
 * Runs a gRPC server whose calls are each driven by a reactor following a copy of a script.
 * Incoming bytes are parsed and recorded, matched against the script's steps, and the matching
 * replies are queued and written one by one until a final status closes the call. Scripts and
 * records sit in one Shared object used by the gateway, the service and the reactors. Tests set
 * scripts before the calls that should follow them, since a reactor picks its script when its call
 * arrives.
 */
#include "network/FakeGateway.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

#include <grpcpp/alarm.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

namespace pelm::testing {

Reply::Reply(const gateway::SpeechResponse& response) : bytes_(response.SerializeAsString()) {}

Reply Reply::raw(std::string bytes) {
    Reply reply;
    reply.bytes_ = std::move(bytes);
    return reply;
}

// Each call appends a step rather than replacing an earlier one, so two onStart calls queue both
// sets of replies in the order they were added. The 0 is a filler, as the frame number is compared
// only for frame steps.
CallScript& CallScript::onStart(Replies replies, std::optional<grpc::Status> end) {
    steps_.push_back({Trigger::start, 0, std::move(replies), std::move(end)});
    return *this;
}

// Frame 0 never matches, because the reactor has already counted the arriving frame when it
// compares.
CallScript& CallScript::onFrame(std::size_t frame, Replies replies, std::optional<grpc::Status> end) {
    steps_.push_back({Trigger::frame, frame, std::move(replies), std::move(end)});
    return *this;
}

CallScript& CallScript::onStop(Replies replies, std::optional<grpc::Status> end,
                               std::chrono::milliseconds after) {
    steps_.push_back({Trigger::stop, 0, std::move(replies), std::move(end), after});
    return *this;
}

// Switches off only the OK that follows the client closing its requests; a step with its own
// status still ends the call.
CallScript& CallScript::neverEnd() {
    endsWhenRequestsClose_ = false;
    return *this;
}

// Sequence numbers come in order of arrival, with gaps and duplicates kept: start, audio 7, audio
// 9, stop gives {7, 9}.
std::vector<std::uint64_t> CallRecord::frameSeqs() const {
    std::vector<std::uint64_t> seqs;
    for (const auto& request : requests) {
        if (request.has_audio()) {
            seqs.push_back(request.audio().seq());
        }
    }
    return seqs;
}

// One call. Reactions may run on several gRPC threads at once: the state is guarded by a mutex, and gRPC
// is called outside it.
class FakeGateway::CallReactor final : public grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
public:
    CallReactor(std::shared_ptr<Shared> shared, grpc::CallbackServerContext* context)
        : shared_(std::move(shared)), context_(context) {
        CallRecord record;
        const auto& metadata = context->client_metadata();
        for (auto [entry, end] = metadata.equal_range("authorization"); entry != end; ++entry) {
            // The metadata value is a view that need not end in a null, so it is copied by its
            // length.
            record.authorization.emplace_back(entry->second.data(), entry->second.size());
        }
        record.deadline = context->deadline();
        {
            std::lock_guard lock(shared_->mutex);
            // Number and record are taken under one lock, so simultaneous calls cannot share an
            // index. Records are never removed, which keeps the index valid for the whole call.
            index_ = shared_->calls.size();
            shared_->calls.push_back(std::move(record));
            const auto script = shared_->scripts.find(index_);
            script_ = script != shared_->scripts.end() ? script->second : shared_->defaultScript;
        }
        // Comes after index_ and script_ are set, because handling the first request needs both.
        StartRead(&received_);
    }

    void OnReadDone(bool ok) override {
        Actions actions;
        {
            std::lock_guard lock(mutex_);
            if (ok) {
                takeRequest();
                // Read after takeRequest, which may have ended the call; once it has, no further
                // request is read.
                actions.readAgain = !ending_;
            } else if (!context_->IsCancelled()) {
                // A read also fails on cancellation, so only a failure without one counts as the
                // client closing its side.
                updateRecord([](CallRecord& record) { record.requestsClosed = true; });
                if (script_.endsWhenRequestsClose_) {
                    endAfterReplies(grpc::Status::OK);
                }
            }
            actions.next = nextAction();
        }
        perform(actions);
    }

    void OnWriteDone(bool /*ok*/) override {
        Actions actions;
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
            // The buffer has to stay in the queue until its write is over, since StartWrite was
            // given a pointer to it.
            outbox_.pop_front();
            actions.next = nextAction();
        }
        perform(actions);
    }

    void OnCancel() override {
        Actions actions;
        bool cancelDelayed = false;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            cancelDelayed = delayedPending_;
            updateRecord([](CallRecord& record) { record.cancelled = true; });
            // Replies not yet on their way are dropped; the one being written fails by itself.
            outbox_.resize(writing_ ? 1 : 0);
            ending_ = true;
            // Replaces any status the script had chosen, which endAfterReplies would have kept.
            end_ = grpc::Status::CANCELLED;
            actions.next = nextAction();
        }
        if (cancelDelayed) {
            delayed_.Cancel();  // its callback lets the call finish
        }
        perform(actions);
    }

    // The last reaction of a call. The reactor was created with new and frees itself here, so
    // nothing may touch it afterwards.
    void OnDone() override {
        updateRecord([](CallRecord& record) { record.ended = true; });
        delete this;
    }

private:
    // Holds either a write or a finish; with both empty there is nothing to start.
    struct Action {
        const grpc::ByteBuffer* write = nullptr;
        std::optional<grpc::Status> finish;
    };
    // What was decided under mutex_, carried out by perform once the lock is released.
    struct Actions {
        bool readAgain = false;
        Action next;
    };

    // Called under mutex_. Every request is recorded, even when the call is already ending, but
    // then no step runs. Matching steps run in script order until one ends the call or is delayed;
    // later matches are then skipped.
    void takeRequest() {
        gateway::AudioRequest request;
        grpc::SerializationTraits<gateway::AudioRequest>::Deserialize(&received_, &request);
        std::optional<CallScript::Trigger> trigger;
        if (request.has_start()) {
            trigger = CallScript::Trigger::start;
        } else if (request.has_audio()) {
            trigger = CallScript::Trigger::frame;
            // Counted before the steps are compared, so onFrame(3, ...) matches when the third
            // audio request raises this to 3.
            ++frames_;
        } else if (request.has_stop()) {
            trigger = CallScript::Trigger::stop;
        }
        updateRecord([&request](CallRecord& record) { record.requests.push_back(std::move(request)); });
        if (!trigger || ending_) {
            return;
        }
        for (const CallScript::Step& step : script_.steps_) {
            if (step.trigger != *trigger ||
                (step.trigger == CallScript::Trigger::frame && step.frame != frames_)) {
                continue;
            }
            if (step.after > std::chrono::milliseconds(0)) {
                delayStep(step);
                return;
            }
            if (queueStep(step)) {
                return;
            }
        }
    }

    // Queues the step's replies; whether it ends the call.
    bool queueStep(const CallScript::Step& step) {
        for (const Reply& reply : step.replies) {
            grpc::Slice slice(reply.bytes());
            outbox_.emplace_back(&slice, 1);
        }
        if (step.end) {
            endAfterReplies(*step.end);
            return true;
        }
        return false;
    }

    // Under the mutex: the step's replies go out `after` from now; the call does not end before.
    void delayStep(const CallScript::Step& step) {
        delayedPending_ = true;
        // The step is copied into the callback. If the client closes its requests 10 ms after a
        // stop with a 200 ms delay, OK is stored at 10 ms but held back; at 200 ms the reply is
        // queued, written, and only then is the call finished.
        delayed_.Set(std::chrono::system_clock::now() + step.after, [this, step](bool fired) {
            Actions actions;
            {
                std::lock_guard lock(mutex_);
                delayedPending_ = false;
                // The alarm may expire just before OnCancel takes the mutex, so cancelled_ is
                // checked as well as fired.
                if (fired && !cancelled_) {
                    queueStep(step);
                }
                actions.next = nextAction();
            }
            perform(actions);
        });
    }

    // The first status wins: a delayed step's own status is ignored if the client's close has
    // already set OK.
    void endAfterReplies(grpc::Status status) {
        if (!ending_) {
            ending_ = true;
            end_ = std::move(status);
        }
    }

    // Under the mutex: the one thing to start now, a write or the end of the call.
    Action nextAction() {
        // Allows one write at a time and a single Finish; OnWriteDone asks again for whatever
        // comes next.
        if (writing_ || finished_) {
            return {};
        }
        if (!outbox_.empty()) {
            writing_ = true;
            const auto now = std::chrono::steady_clock::now();
            updateRecord([now](CallRecord& record) { record.replyTimes.push_back(now); });
            // The pointer survives later replies being queued, as adding at the end of a deque
            // does not move its other elements.
            return {&outbox_.front(), std::nullopt};
        }
        if (ending_ && end_ && !delayedPending_) {
            finished_ = true;
            return {nullptr, end_};
        }
        return {};
    }

    // Must be called without mutex_. A finish and another read never come together: the first
    // needs ending_ set, the second needs it clear.
    void perform(const Actions& actions) {
        if (actions.next.write != nullptr) {
            StartWrite(actions.next.write);
        } else if (actions.next.finish) {
            Finish(*actions.next.finish);
        }
        if (actions.readAgain) {
            StartRead(&received_);
        }
    }

    // May be called with mutex_ held, so the lock order is mutex_ first, then the shared mutex;
    // taking them the other way round could deadlock. The record is looked up by index because a
    // new call can reallocate the vector.
    void updateRecord(const std::function<void(CallRecord&)>& update) {
        std::lock_guard lock(shared_->mutex);
        update(shared_->calls[index_]);
    }

    const std::shared_ptr<Shared> shared_;
    grpc::CallbackServerContext* const context_;
    std::size_t index_ = 0;
    CallScript script_;
    grpc::ByteBuffer received_;

    std::mutex mutex_;
    std::size_t frames_ = 0;
    std::deque<grpc::ByteBuffer> outbox_;  // the front one is being written while writing_
    bool writing_ = false;
    bool ending_ = false;  // the script has ended the call: no more replies
    bool cancelled_ = false;
    grpc::Alarm delayed_;  // a step whose replies wait (at most one per call: the stop's)
    // Holds back Finish, and with it OnDone's delete, while the alarm's callback still needs the
    // reactor.
    bool delayedPending_ = false;
    std::optional<grpc::Status> end_;
    bool finished_ = false;
};

// The service with its one method taking and giving bytes.
class FakeGateway::Service final
    : public gateway::SpeechGateway::WithRawCallbackMethod_StreamingSpeech<gateway::SpeechGateway::Service> {
public:
    explicit Service(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* StreamingSpeech(
        grpc::CallbackServerContext* context) override {
        // Not leaked: the reactor deletes itself in OnDone.
        return new CallReactor(shared_, context);
    }

private:
    std::shared_ptr<Shared> shared_;
};

FakeGateway::FakeGateway(std::optional<Tls> tls, int port)
    : shared_(std::make_shared<Shared>()), service_(std::make_unique<Service>(shared_)) {
    std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
    if (tls) {
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back({tls->privateKeyPem, tls->certificateChainPem});
        credentials = grpc::SslServerCredentials(options);
    }
    grpc::ServerBuilder builder;
    // A port another server holds is an error, not a port shared with it.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &port_);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    // port_ receives the port actually bound, so asking for 0 yields the chosen one; it stays 0 if
    // binding fails.
    if (server_ == nullptr || port_ == 0) {
        throw std::runtime_error("the fake gateway cannot listen on 127.0.0.1:" + std::to_string(port));
    }
}

FakeGateway::~FakeGateway() {
    // A deadline of now cancels open calls instead of waiting for them, which matters for scripts
    // that never end. server_ is declared after service_, so it is destroyed first, while the
    // service it uses still exists.
    server_->Shutdown(std::chrono::system_clock::now());
}

// Affects only a call that has not arrived yet, since a running call holds its own copy.
void FakeGateway::setScript(std::size_t index, CallScript script) {
    std::lock_guard lock(shared_->mutex);
    shared_->scripts[index] = std::move(script);
}

void FakeGateway::setDefaultScript(CallScript script) {
    std::lock_guard lock(shared_->mutex);
    shared_->defaultScript = std::move(script);
}

// Returns a snapshot; calls in progress keep changing the originals, so tests waiting for
// something must ask again.
std::vector<CallRecord> FakeGateway::calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls;
}

std::size_t FakeGateway::callCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls.size();
}

gateway::SpeechResponse transcriptReply(const std::string& text, bool isFinal, std::int32_t stability) {
    gateway::SpeechResponse response;
    response.mutable_transcript()->set_text(text);
    response.mutable_transcript()->set_is_final(isFinal);
    response.mutable_transcript()->set_stability(stability);
    return response;
}

// The number is cast without checking that it names a listed event type.
gateway::SpeechResponse eventReply(int type, const std::string& details) {
    gateway::SpeechResponse response;
    response.mutable_event()->set_type(static_cast<gateway::EventType>(type));
    response.mutable_event()->set_details(details);
    return response;
}

gateway::SpeechResponse errorReply(int code, const std::string& message) {
    gateway::SpeechResponse response;
    response.mutable_error()->set_code(static_cast<gateway::ErrorCode>(code));
    response.mutable_error()->set_message(message);
    return response;
}

// fullText is sent as given and not built from the chunks, so the script has to keep the two
// consistent.
gateway::SpeechResponse llmChunkReply(const std::string& text, bool isFinal, const std::string& fullText) {
    gateway::SpeechResponse response;
    response.mutable_llm_chunk()->set_text(text);
    response.mutable_llm_chunk()->set_is_final(isFinal);
    response.mutable_llm_chunk()->set_full_text(fullText);
    return response;
}

}  // namespace pelm::testing
