#pragma once
// A local HTTP server that plays the sign-in service, the token service and Google's token endpoint:
// scripted replies per path, the requests it received, and replies held back until the test lets them go.

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QUrl>
#include <httplib.h>

namespace pelm::testing {

class FakeAuthServer {
public:
    struct Request {
        std::string path;
        std::string query;  // as sent, still encoded
        std::string contentType;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };

    FakeAuthServer();
    ~FakeAuthServer();  // lets held replies go, then stops
    FakeAuthServer(const FakeAuthServer&) = delete;
    FakeAuthServer& operator=(const FakeAuthServer&) = delete;

    QUrl baseUrl() const;

    // Every later POST to `path` gets `reply`; a path without one gets 404.
    void reply(const std::string& path, Reply reply);
    // Requests to `path` wait (after being recorded) until release().
    void hold(const std::string& path);
    void release();

    std::vector<Request> requests(const std::string& path) const;
    std::size_t requestCount(const std::string& path) const { return requests(path).size(); }

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, Reply> replies_;
    std::set<std::string> held_;
    std::vector<Request> requests_;
};

}  // namespace pelm::testing
