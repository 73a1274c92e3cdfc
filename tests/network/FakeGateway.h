#pragma once
// An in-process speech gateway on 127.0.0.1 (grpc++ callback service) that scripts its replies and records
// every call it receives: the metadata, the deadline, each request, and how the call ended. It speaks bytes
// on the wire, so a script can also send a reply that does not decode.
//
// Each call follows a CallScript: on the start request, on the n-th audio frame or on the stop request it
// sends the script's replies, in order, and may then end the call with a status. Unless told otherwise it
// ends the call with OK once the client has closed its requests. Replies are written one at a time, and
// a call ends only after its replies have been written.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include "gateway.grpc.pb.h"
#include "gateway.pb.h"

namespace pelm::testing {

// One reply: a response in the schema's binary form, or raw bytes sent as they are.
class Reply {
public:
    Reply(const gateway::SpeechResponse& response);  // NOLINT: scripts list responses
    // Bytes that need not decode as a response (a garbled reply).
    static Reply raw(std::string bytes);

    const std::string& bytes() const noexcept { return bytes_; }

private:
    Reply() = default;
    std::string bytes_;
};

class CallScript {
public:
    using Replies = std::vector<Reply>;

    // After the start request.
    CallScript& onStart(Replies replies, std::optional<grpc::Status> end = std::nullopt);
    // After the `frame`-th audio frame of the call (1 for the first).
    CallScript& onFrame(std::size_t frame, Replies replies, std::optional<grpc::Status> end = std::nullopt);
    // After the stop request; `after` later, as a gateway that cleans the text up takes its time.
    CallScript& onStop(Replies replies, std::optional<grpc::Status> end = std::nullopt,
                       std::chrono::milliseconds after = std::chrono::milliseconds(0));
    // Never ends the call by itself: only the client's cancellation or deadline ends it.
    CallScript& neverEnd();

private:
    friend class FakeGateway;
    enum class Trigger { start, frame, stop };
    struct Step {
        Trigger trigger;
        std::size_t frame;
        Replies replies;
        std::optional<grpc::Status> end;
        std::chrono::milliseconds after{0};
    };

    std::vector<Step> steps_;
    bool endsWhenRequestsClose_ = true;
};

struct CallRecord {
    std::vector<std::string> authorization;  // every "authorization" value the call carried
    std::chrono::system_clock::time_point deadline;
    std::vector<gateway::AudioRequest> requests;
    bool requestsClosed = false;  // the client closed its side
    bool cancelled = false;       // the client cancelled, or the deadline passed
    bool ended = false;
    std::vector<std::chrono::steady_clock::time_point> replyTimes;  // when each reply went to gRPC

    std::vector<std::uint64_t> frameSeqs() const;
};

class FakeGateway {
public:
    struct Tls {
        std::string certificateChainPem;
        std::string privateKeyPem;
    };

    // Listens on 127.0.0.1:`port`, a free port when 0; throws std::runtime_error when it cannot.
    explicit FakeGateway(std::optional<Tls> tls = std::nullopt, int port = 0);
    ~FakeGateway();  // cancels the calls still open
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    int port() const noexcept { return port_; }

    // The script of the call numbered `index` (0 for the first); calls without one follow the default.
    void setScript(std::size_t index, CallScript script);
    void setDefaultScript(CallScript script);

    std::vector<CallRecord> calls() const;
    std::size_t callCount() const;

private:
    class Service;
    class CallReactor;
    struct Shared {
        mutable std::mutex mutex;
        std::map<std::size_t, CallScript> scripts;
        CallScript defaultScript;
        std::vector<CallRecord> calls;
    };

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

// Replies, for scripts.
gateway::SpeechResponse transcriptReply(const std::string& text, bool isFinal, std::int32_t stability = 0);
gateway::SpeechResponse eventReply(int type, const std::string& details = {});
gateway::SpeechResponse errorReply(int code, const std::string& message);
gateway::SpeechResponse llmChunkReply(const std::string& text, bool isFinal, const std::string& fullText);

}  // namespace pelm::testing
