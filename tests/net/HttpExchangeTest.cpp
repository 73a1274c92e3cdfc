// The shared HTTP exchange against a server on 127.0.0.1, on a manual clock: what is sent, a redirect
// answered and never followed, the time limit, the stop token, refused and insecure addresses.
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include <QTcpServer>
#include <gmock/gmock.h>
#include <httplib.h>

#include "core/Clock.h"
#include "net/HttpExchange.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

// Answers "/echo" with the method, a header and the body; "/moved" with a redirect to "/secret";
// "/held" not at all until the server stops. Counts the requests per path.
class LocalServer {
public:
    LocalServer() {
        // One request per connection, so that no idle keep-alive connection occupies a worker when
        // the server is stopped.
        server_.set_keep_alive_max_count(1);
        auto echo = [this](const httplib::Request& request, httplib::Response& response) {
            count(request.path);
            // Differs from the default 200, so the test can tell that the status comes from the
            // response.
            response.status = 201;
            response.set_content(
                request.method + " " + request.get_header_value("X-Key") + " " + request.body, "text/plain");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        server_.Get("/moved", [this](const httplib::Request& request, httplib::Response& response) {
            count(request.path);
            response.set_redirect("/secret", 302);
        });
        server_.Get("/secret", [this](const httplib::Request& request, httplib::Response& response) {
            count(request.path);
            response.set_content("followed", "text/plain");
        });
        server_.Get("/held", [this](const httplib::Request& request, httplib::Response&) {
            count(request.path);
            // count() has released mutex_ by now. The mutex is not recursive, so counting under
            // this lock would deadlock.
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return stopping_; });
        });
        // Binding before the thread starts makes port_ known to url() and leaves the choice of a
        // free port to the system.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Returns once the accept loop runs, so the destructor has a running server to stop even
        // if a test sends nothing.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // The order matters: a handler parked in "/held" has to be released first, because the
    // listening thread ends after its workers do and join() would otherwise wait forever.
    ~LocalServer() {
        {
            // Setting the flag under the lock keeps the wake-up from falling between the handler's
            // check of stopping_ and its wait.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    QUrl url(const char* path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)));
    }
    // A path without requests reads as 0, because operator[] inserts a zero; that is also why this
    // method is not const.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }

private:
    void count(const std::string& path) {
        std::lock_guard lock(mutex_);
        ++counts_[path];
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards counts_ and stopping_, which the server's threads and the test's thread share.
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, int> counts_;
};

HttpRequest get(QUrl url) {
    return HttpRequest{std::move(url), "GET", {}, {}};
}

class HttpExchangeTest : public ::testing::Test {
protected:
    // Runs `send` as a detached coroutine, so that the test can move the clock while it waits.
    void start(HttpRequest request, std::stop_token stop = {}) {
        // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame,
        // while captures would go away with the temporary lambda at the end of this statement.
        // QCoro starts a task at once, so dropping the returned task leaves it running.
        [](HttpExchange& exchange, HttpRequest request, std::stop_token stop,
           std::optional<HttpResult>& result) -> QCoro::Task<> {
            result = co_await exchange.send(std::move(request), std::move(stop));
        }(exchange, std::move(request), std::move(stop), result);
    }
    // Call it after `result` has been filled; std::get throws if the exchange ended with a
    // response instead.
    const HttpFailure& failure() const { return std::get<HttpFailure>(*result); }

    // Members go away in reverse order, so `exchange` is destroyed before the clock and the server
    // it works with.
    LocalServer server;
    ManualClock clock;
    HttpExchange exchange{clock, 30s};
    std::optional<HttpResult> result;
};

TEST_F(HttpExchangeTest, SendsTheMethodHeadersAndBodyAndAnswersAnyStatus) {
    HttpRequest request{server.url("/echo"), "POST", {{"X-Key", "k-123"}}, "payload"};
    const HttpResult answer = runTask(exchange.send(std::move(request)));
    const auto& response = std::get<HttpResponse>(answer);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "POST k-123 payload");
}

TEST_F(HttpExchangeTest, AnswersARedirectWithoutFollowingIt) {
    const HttpResult answer =
        runTask(exchange.send(HttpRequest{server.url("/moved"), "GET", {{"X-Key", "k"}}, {}}));
    EXPECT_EQ(std::get<HttpResponse>(answer).status, 302);
    // Counted at the server, so a followed redirect shows even if the exchange still answered 302.
    EXPECT_EQ(server.requests("/secret"), 0) << "the key followed the redirect";
}

TEST_F(HttpExchangeTest, EndsAtTheTimeLimitOnTheInjectedClock) {
    start(get(server.url("/held")));
    // The request has reached the handler, so the exchange is under way before the clock moves.
    runUntil([&] { return server.requests("/held") == 1; });
    clock.advance(29s);
    // Real time for the event loop, with the manual clock at 29 of 30 seconds: an early end would
    // show up here. The next second reaches the limit exactly.
    testing::runFor(50ms);
    EXPECT_FALSE(result.has_value());
    clock.advance(1s);
    runUntil([&] { return result.has_value(); });
    EXPECT_EQ(failure().reason, HttpFailure::Reason::timedOut);
}

TEST_F(HttpExchangeTest, EndsWhenStopIsRequestedFromAnotherThread) {
    std::stop_source stop;
    start(get(server.url("/held")), stop.get_token());
    runUntil([&] { return server.requests("/held") == 1; });
    // The join ends the other thread before the wait, so the result has to arrive through the
    // test's own event loop.
    std::thread([&] { stop.request_stop(); }).join();
    runUntil([&] { return result.has_value(); });
    EXPECT_EQ(failure().reason, HttpFailure::Reason::cancelled);
    // The alarm of the time limit must be withdrawn too, not left on the clock after the exchange
    // has ended.
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(HttpExchangeTest, RefusesInsecureAddressesAndReportsUnreachableOnes) {
    // Plain HTTP to a host that is not loopback is refused as an address, a different reason from
    // a failed connection.
    const HttpResult insecure = runTask(exchange.send(get(QUrl(QStringLiteral("http://192.0.2.1/echo")))));
    EXPECT_EQ(std::get<HttpFailure>(insecure).reason, HttpFailure::Reason::insecureAddress);

    // A port nobody listens on: bound and closed again.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    const HttpResult refused =
        runTask(exchange.send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)))));
    const auto& failure = std::get<HttpFailure>(refused);
    EXPECT_EQ(failure.reason, HttpFailure::Reason::network);
    // The manual clock stands still here, so the answer comes from the refused connection and not
    // from the time limit.
    EXPECT_EQ(failure.error, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(describeNetworkError(failure.error), QStringLiteral("connection refused"));
}

}  // namespace
}  // namespace pelm
