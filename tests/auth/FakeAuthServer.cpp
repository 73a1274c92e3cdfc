/*
 * Answers HTTP POSTs on a loopback port from a table of replies keyed by path, and records each
 * request before answering it. The server listens on its own thread, so the replies, the held
 * paths and the record are shared with the test under one mutex. A request to a held path waits on
 * a condition variable until release() empties the set.
 */
#include "FakeAuthServer.h"

#include <chrono>
#include <stdexcept>

namespace pelm::testing {

FakeAuthServer::FakeAuthServer() {
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    // One request per connection, so that stopping never waits for an idle client's connection.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake sign-in server found no port");
    }
    // The port is bound before this thread starts, so baseUrl() is valid as soon as the
    // constructor returns.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeAuthServer::~FakeAuthServer() {
    // Must come first: a handler still waiting on a held path would keep the join below from
    // returning.
    release();
    server_.stop();
    thread_.join();
}

QUrl FakeAuthServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

void FakeAuthServer::reply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void FakeAuthServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
}

void FakeAuthServer::release() {
    {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    released_.notify_all();
}

std::vector<FakeAuthServer::Request> FakeAuthServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> matching;
    for (const Request& request : requests_) {
        if (request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

void FakeAuthServer::handle(const httplib::Request& request, httplib::Response& response) {
    // The raw query, as the client encoded it.
    const std::string& target = request.target;
    const auto question = target.find('?');
    const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);

    std::unique_lock lock(mutex_);
    requests_.push_back({request.path, query, request.get_header_value("Content-Type"), request.body});
    // The wait gives up the mutex, so the test can count requests meanwhile. The reply is looked
    // up afterwards, so one scripted during the hold is used.
    released_.wait(lock, [&] { return held_.count(request.path) == 0; });
    const auto scripted = replies_.find(request.path);
    if (scripted == replies_.end()) {
        response.status = 404;
        return;
    }
    response.status = scripted->second.status;
    response.set_content(scripted->second.body, scripted->second.contentType.c_str());
}

}  // namespace pelm::testing
