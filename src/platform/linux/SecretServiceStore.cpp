/*
 * Offers the blocking Secret Service calls as coroutines. Each operation converts its Qt arguments
 * to standard strings, wraps the call in a PoolCall and awaits it: a pool thread does the work,
 * then posts the resumption back to the thread that awaited. The reply travels through a shared
 * object written before the post and read after it. After the await, the coroutines use only their
 * own locals, not the store's members.
 */
#include "platform/linux/SecretServiceStore.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "core/ThreadHandle.h"
#include "platform/linux/SecretServiceCalls.h"

namespace pelm {
namespace {

// Runs a blocking call on `pool` and resumes the awaiting coroutine on its own thread with the reply.
class PoolCall {
public:
    PoolCall(QThreadPool& pool, std::function<secretservice::Reply()> call)
        : pool_(pool), call_(std::move(call)) {}

    // Always suspends: the call blocks and must not run on the awaiting thread.
    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        // ThreadHandle::current() is evaluated in the capture list, hence still on the awaiting
        // thread; inside the body it would name the pool thread. The shared pointer keeps the
        // reply alive for the worker independently of this object. The call is moved out, so a
        // PoolCall can be awaited only once.
        pool_.start([call = std::move(call_), reply = reply_, handle, caller = ThreadHandle::current()] {
            *reply = call();
            caller.post([handle] { handle.resume(); });
        });
    }

    secretservice::Reply await_resume() { return std::move(*reply_); }

private:
    QThreadPool& pool_;
    std::function<secretservice::Reply()> call_;
    std::shared_ptr<secretservice::Reply> reply_ = std::make_shared<secretservice::Reply>();
};

QString detailOf(const secretservice::Reply& reply) {
    return QString::fromStdString(reply.detail);
}

// The closures are made here, outside the coroutines: g++ 12 mishandles a capturing lambda made inside a
// co_await expression (its captured strings end up pointing into the coroutine frame).
PoolCall readCall(QThreadPool& pool, std::string service, std::string account, bool mayUnlock,
                  std::chrono::milliseconds limit) {
    // The closure owns its strings because it runs later on another thread.
    return PoolCall(pool, [service = std::move(service), account = std::move(account), mayUnlock, limit] {
        return secretservice::readSecret(service, account, mayUnlock, limit);
    });
}

PoolCall storeCall(QThreadPool& pool, std::string service, std::string account, std::string secret,
                   std::chrono::milliseconds limit) {
    return PoolCall(pool,
                    [service = std::move(service), account = std::move(account), secret = std::move(secret),
                     limit] { return secretservice::storeSecret(service, account, secret, limit); });
}

PoolCall removeCall(QThreadPool& pool, std::string service, std::string account,
                    std::chrono::milliseconds limit) {
    return PoolCall(pool, [service = std::move(service), account = std::move(account), limit] {
        return secretservice::removeSecret(service, account, limit);
    });
}

}  // namespace

SecretServiceStore::SecretServiceStore(SecretServiceLimits limits) : limits_(limits) {
    // A fifth simultaneous call waits in the queue. Its time limit starts only when a thread picks
    // it up, so the caller may wait longer than the limit.
    pool_.setMaxThreadCount(4);
    pool_.setObjectName(QStringLiteral("SecretService"));
}

SecretServiceStore::~SecretServiceStore() {
    // Covers queued calls as well as running ones, so destruction can block for several limits in
    // a row.
    pool_.waitForDone();
}

QCoro::Task<SecretReadResult> SecretServiceStore::read(QString service, QString account,
                                                       SecretInteraction interaction) {
    // Decides both whether a prompt may appear and how long to wait, so a read that may prompt
    // gets the time a user needs to answer.
    const bool mayUnlock = interaction == SecretInteraction::allowed;
    PoolCall call = readCall(pool_, service.toStdString(), account.toStdString(), mayUnlock,
                             mayUnlock ? limits_.interactive : limits_.quiet);
    const secretservice::Reply reply = co_await call;
    co_return SecretReadResult{reply.status, QByteArray::fromStdString(reply.secret), detailOf(reply)};
}

QCoro::Task<SecretWriteResult> SecretServiceStore::write(QString service, QString account,
                                                         QByteArray secret) {
    // The secret is copied by size, not up to a zero byte, so binary content passes through
    // unchanged.
    PoolCall call = storeCall(pool_, service.toStdString(), account.toStdString(), secret.toStdString(),
                              limits_.interactive);
    const secretservice::Reply reply = co_await call;
    co_return SecretWriteResult{reply.status, detailOf(reply)};
}

QCoro::Task<SecretWriteResult> SecretServiceStore::remove(QString service, QString account) {
    PoolCall call = removeCall(pool_, service.toStdString(), account.toStdString(), limits_.interactive);
    const secretservice::Reply reply = co_await call;
    co_return SecretWriteResult{reply.status, detailOf(reply)};
}

}  // namespace pelm
