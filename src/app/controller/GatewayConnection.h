#pragma once
// The cloud gateway's client as the controller starts and stops it: a seam, so that tests script a
// start that fails or a stop that never returns.

#include <QCoroTask>

namespace pelm {

class GatewayConnection {
public:
    virtual ~GatewayConnection() = default;
    // Throws when the client cannot be started.
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
};

// The connection of a client with start() and stop() coroutines, which must outlive it.
template <typename Client>
class ClientConnection final : public GatewayConnection {
public:
    explicit ClientConnection(Client& client) : client_(client) {}
    QCoro::Task<> start() override { return client_.start(); }
    QCoro::Task<> stop() override { return client_.stop(); }

private:
    Client& client_;
};

}  // namespace pelm
