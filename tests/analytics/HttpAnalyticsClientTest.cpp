// The HTTP client against a local ingest server, on a manual clock: batching by size and by time,
// gzip bodies, bounded retries, the queue's cap, and identities.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <httplib.h>

#include "analytics/HttpAnalyticsClient.h"
#include "core/Clock.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Sends events through a real HttpAnalyticsClient to an HTTP server on the loopback interface,
// while a manual clock decides when its batching, retry and deadline timers fire. The server's
// handlers record each request under a mutex, and the test thread polls copies of that record. A
// typical test scripts the answers, captures events, waits for a request or a logged failure, and
// only then advances the clock. That order matters because the network runs in real time:
// advancing before the client has seen a failure would pass the moment its retry alarm is meant to
// be set.
struct ReceivedRequest {
    std::string path;
    std::string contentType;
    std::string contentEncoding;
    nlohmann::json body;  // as the server decompressed it
};

// An ingest service on 127.0.0.1: records every batch and answers with the statuses it is told, one per
// request (200 once they run out). A status of 0 holds the request unanswered until the server stops.
class LocalIngestServer {
public:
    // Returns only once the server is running, so url() can be used at once and the destructor's
    // stop() meets a running server. The system picks a free port, which lets several runs share a
    // machine.
    LocalIngestServer() {
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            int status = 200;
            {
                // One lock covers both recording the request and taking its status, so the n-th
                // recorded request gets the n-th scripted answer even if handlers overlap.
                std::unique_lock lock(mutex_);
                // The last argument to parse turns exceptions off: a malformed body is recorded as
                // a discarded JSON value instead of throwing inside the handler.
                received_.push_back({request.path, request.get_header_value("Content-Type"),
                                     request.get_header_value("Content-Encoding"),
                                     nlohmann::json::parse(request.body, nullptr, false)});
                if (!statuses_.empty()) {
                    status = statuses_.front();
                    statuses_.pop_front();
                }
                if (status == 0) {
                    // Waiting releases the mutex, so received(), answer() and other handlers keep
                    // working while this request hangs. The predicate also covers a stop that came
                    // first and spurious wakeups.
                    released_.wait(lock, [this] { return stopping_; });
                    return;
                }
            }
            response.status = status;
            response.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Held handlers must be released before the join, because the listening thread cannot finish
    // while one of them still blocks. Setting the flag under the mutex keeps a handler that is
    // about to wait from missing the notification.
    ~LocalIngestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/ingest").arg(port_)); }
    // Appends to the statuses still waiting. Call it before the captures that trigger the upload,
    // or the request may already have been answered with 200.
    void answer(std::initializer_list<int> statuses) {
        std::lock_guard lock(mutex_);
        statuses_.insert(statuses_.end(), statuses);
    }
    // Returns a copy, so the tests can inspect it without the lock while handlers go on recording.
    std::vector<ReceivedRequest> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t count() const { return received().size(); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::deque<int> statuses_;
    std::vector<ReceivedRequest> received_;
};

// With these values the third event fills a batch, and a failing batch is sent at 0 s, 5 s and 15
// s: the pauses are 5 s and then 10 s.
constexpr AnalyticsDelivery kDelivery{.batchSize = 3,
                                      .maxDelay = 30s,
                                      .maxAttempts = 3,
                                      .retryDelay = 5s,
                                      .requestTimeout = 15s,
                                      .maxQueuedEvents = 10};

// Keeps the order of the batch. A missing "batch" or "event" key throws and so fails the test,
// rather than giving a shorter list.
std::vector<std::string> eventNames(const nlohmann::json& body) {
    std::vector<std::string> names;
    for (const auto& event : body.at("batch")) {
        names.push_back(event.at("event").get<std::string>());
    }
    return names;
}

class HttpAnalyticsClientTest : public ::testing::Test {
protected:
    std::unique_ptr<HttpAnalyticsClient> makeClient(AnalyticsDelivery delivery = kDelivery) {
        return std::make_unique<HttpAnalyticsClient>(
            AnalyticsSettings{server.url(), QStringLiteral("project-token")}, clock, delivery);
    }
    void capture(const char* name) { client->capture(QString::fromLatin1(name), std::nullopt); }
    // Shows only that the server has the request; the client may not have handled the answer yet.
    // Tests that depend on the outcome also wait for a failure, a log line or the alarms to clear.
    void waitForRequests(std::size_t count) {
        testing::runUntil([&] { return server.count() >= count; });
    }
    // The client has seen `count` failed tries (each then either waits to try again or gives up).
    void waitForFailures(int count) {
        testing::runUntil([&] {
            // Recounted from the whole log on each poll, so `count` is the total since the test
            // began, not the number since the last call.
            int failures = 0;
            for (const auto& message : log.messages()) {
                failures += message.text.startsWith(QStringLiteral("analytics upload failed")) ? 1 : 0;
            }
            return failures >= count;
        });
    }

    // The order of these members matters: makeClient() reads the server's URL and the clock, so
    // both must exist before `client`. Destruction runs in reverse, so the client goes first,
    // while both are still alive.
    LocalIngestServer server;
    ManualClock clock;
    testing::LogCapture log;
    std::unique_ptr<HttpAnalyticsClient> client = makeClient();
};

TEST_F(HttpAnalyticsClientTest, AFullBatchLeavesAtOnceAsGzipJson) {
    client->capture(QStringLiteral("voice_session_ended"),
                    AnalyticsProperties{{QStringLiteral("mode"), QStringLiteral("local")},
                                        {QStringLiteral("word_count"), std::int64_t{12}},
                                        {QStringLiteral("had_error"), false}});
    capture("permission_granted");
    EXPECT_EQ(client->queuedEvents(), 2u);

    // The third event reaches batchSize, so the upload starts without any move of the clock.
    capture("permission_denied");
    waitForRequests(1);

    const auto request = server.received().front();
    EXPECT_EQ(request.path, "/ingest/batch/");
    EXPECT_EQ(request.contentEncoding, "gzip");
    EXPECT_EQ(request.contentType, "application/json");
    EXPECT_EQ(request.body.at("api_key"), "project-token");
    EXPECT_THAT(eventNames(request.body),
                ElementsAre("voice_session_ended", "permission_granted", "permission_denied"));
    const auto& first = request.body.at("batch").at(0);
    EXPECT_EQ(first.at("properties"),
              nlohmann::json::parse(R"({"mode": "local", "word_count": 12, "had_error": false})"));
    // An event captured with std::nullopt leaves the key out instead of sending an empty object.
    EXPECT_FALSE(request.body.at("batch").at(1).contains("properties"));
    EXPECT_THAT(
        first.at("timestamp").get<std::string>(),
        ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)"));
    EXPECT_EQ(client->queuedEvents(), 0u);
}

TEST_F(HttpAnalyticsClientTest, AnIncompleteBatchLeavesWhenItsOldestEventHasWaitedLongEnough) {
    capture("onboarding_started");
    clock.advance(10s);
    capture("onboarding_step_viewed");
    clock.advance(19s);
    EXPECT_EQ(client->queuedEvents(), 2u) << "29 s after the first event nothing has left";

    // At 30 s the second event has waited only 20 s, so the delay runs from the oldest event and a
    // later capture does not restart it.
    clock.advance(1s);
    waitForRequests(1);
    EXPECT_THAT(eventNames(server.received().front().body),
                ElementsAre("onboarding_started", "onboarding_step_viewed"));
}

TEST_F(HttpAnalyticsClientTest, AFailedBatchIsTriedAgainAfterAGrowingPause) {
    server.answer({500, 503});
    for (const char* name : {"a", "b", "c"}) {
        capture(name);
    }
    waitForFailures(1);
    clock.advance(5s - 1ms);
    EXPECT_EQ(server.count(), 1u);
    clock.advance(1ms);
    // The second failure must be seen before the clock moves again, since the 10 s pause starts
    // from there.
    waitForFailures(2);
    EXPECT_EQ(server.count(), 2u);

    clock.advance(10s - 1ms);
    EXPECT_EQ(server.count(), 2u) << "the second pause is twice the first";
    clock.advance(1ms);
    // The two scripted statuses are used up, so the third try gets 200.
    waitForRequests(3);

    const auto requests = server.received();
    // The bodies include timestamps and identities, so equality also shows that a retry does not
    // stamp the events afresh.
    EXPECT_EQ(requests[2].body, requests[0].body) << "the same batch each time";
    // Arrival at the server comes before the client's handling of the 200. Having no alarms left
    // means that neither a deadline nor a retry is pending.
    testing::runUntil([&] { return clock.pendingAlarms() == 0; });
    EXPECT_EQ(client->queuedEvents(), 0u);
}

TEST_F(HttpAnalyticsClientTest, ABatchIsDroppedAfterItsLastTryAndLaterEventsStillLeave) {
    server.answer({500, 500, 500});
    for (const char* name : {"a", "b", "c"}) {
        capture(name);
    }
    waitForFailures(1);
    clock.advance(5s);
    waitForFailures(2);
    clock.advance(10s);
    waitForFailures(3);
    testing::runUntil(
        [&] { return log.contains(QStringLiteral("com.pelm.mac.Analytics"), QStringLiteral("dropped 3")); });
    // An hour is far beyond any pause here, so a leftover retry alarm would fire now.
    clock.advance(1h);
    EXPECT_EQ(server.count(), 3u) << "no fourth try";

    for (const char* name : {"d", "e", "f"}) {
        capture(name);
    }
    waitForRequests(4);
    EXPECT_THAT(eventNames(server.received().back().body), ElementsAre("d", "e", "f"));
}

// The drop is logged without the clock moving, so a 400 ends the batch on its first answer, where
// a 500 or 503 leads to a retry.
TEST_F(HttpAnalyticsClientTest, ABatchTheServiceRefusesIsNotTriedAgain) {
    server.answer({400});
    for (const char* name : {"a", "b", "c"}) {
        capture(name);
    }
    testing::runUntil(
        [&] { return log.contains(QStringLiteral("com.pelm.mac.Analytics"), QStringLiteral("dropped 3")); });
    clock.advance(1h);
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(HttpAnalyticsClientTest, AnUnansweredRequestIsAbandonedAtItsDeadlineAndTriedAgain) {
    server.answer({0});  // the first request hangs
    for (const char* name : {"a", "b", "c"}) {
        capture(name);
    }
    // The request has to be out before the clock moves, so that the 15 s count against its
    // deadline. The hung handler stays blocked until teardown while the retry is answered with
    // 200.
    waitForRequests(1);
    clock.advance(15s);
    waitForFailures(1);
    clock.advance(5s);
    waitForRequests(2);
    testing::runUntil([&] { return clock.pendingAlarms() == 0; });
    EXPECT_EQ(client->queuedEvents(), 0u);
}

TEST_F(HttpAnalyticsClientTest, TheQueueKeepsTheNewestEventsWithinItsCap) {
    // A batch size of 100 keeps eight captures from triggering an upload by size, leaving only the
    // cap and the delay at work. Eight events against a cap of five push out e0, e1 and e2.
    client = makeClient({.batchSize = 100, .maxDelay = 30s, .maxQueuedEvents = 5});
    for (const char* name : {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}) {
        capture(name);
    }
    EXPECT_EQ(client->queuedEvents(), 5u);
    EXPECT_TRUE(
        log.contains(QStringLiteral("com.pelm.mac.Analytics"), QStringLiteral("dropping the oldest")));

    clock.advance(30s);
    waitForRequests(1);
    EXPECT_THAT(eventNames(server.received().front().body), ElementsAre("e3", "e4", "e5", "e6", "e7"));
}

// All three events leave in one request after both identity changes, so their differing ids can
// only have been fixed at capture time.
TEST_F(HttpAnalyticsClientTest, EventsCarryTheIdentityThatHeldWhenTheyWereCaptured) {
    capture("anonymous-before");
    client->identify(QStringLiteral("user-1"));
    capture("identified");
    client->reset();
    capture("anonymous-after");
    waitForRequests(1);

    const auto batch = server.received().front().body.at("batch");
    const auto before = batch.at(0).at("distinct_id").get<std::string>();
    const auto after = batch.at(2).at("distinct_id").get<std::string>();
    EXPECT_EQ(batch.at(1).at("distinct_id"), "user-1");
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(after.empty());
    EXPECT_NE(before, after) << "a reset starts a new anonymous identity";
    EXPECT_NE(before, "user-1");
}

TEST_F(HttpAnalyticsClientTest, AClientMayGoAwayWhileARequestIsInFlight) {
    server.answer({0});
    for (const char* name : {"a", "b", "c"}) {
        capture(name);
    }
    waitForRequests(1);
    client.reset();
    // Gives late network callbacks a chance to run against the destroyed client. The alarm count
    // then shows that the request's deadline went away with it.
    testing::runFor(50ms);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(HttpAnalyticsClientTest, AnUnreachableServiceCostsTheCallerNothing) {
    // Relies on nothing listening on port 1 of the loopback interface. A failed connection follows
    // the same 5 s and 10 s pauses as an error status, and the third failure drops the batch.
    client = std::make_unique<HttpAnalyticsClient>(
        AnalyticsSettings{QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("project-token")}, clock,
        kDelivery);
    for (const char* name : {"a", "b", "c"}) {
        capture(name);
    }
    waitForFailures(1);
    clock.advance(5s);
    waitForFailures(2);
    clock.advance(10s);
    testing::runUntil(
        [&] { return log.contains(QStringLiteral("com.pelm.mac.Analytics"), QStringLiteral("dropped 3")); });
    EXPECT_EQ(client->queuedEvents(), 0u);
}

}  // namespace
}  // namespace pelm
