/*
 * Runs a sign-in in the user's browser and waits for the redirect that brings its result back.
 * start() ends any attempt still waiting, subscribes a new one to the listener's redirects and
 * then opens the page. Matching redirects go through a stream to completion(), which waits for the
 * first of them. Cancellation, the deadline and a newer start() all meet in one shared Ending,
 * whose stop token wakes that wait and whose reason picks the error text.
 */
#include "platform/linux/BrowserWebAuthSession.h"

#include <atomic>
#include <optional>
#include <stop_token>

#include <QDesktopServices>
#include <QLoggingCategory>

#include "core/AsyncStream.h"
#include "core/Logging.h"
#include "platform/linux/RedirectChannel.h"
#include "platform/linux/SchemeHandlerEntry.h"

PELM_LOGGING_CATEGORY(lcWebAuthSession, PELM_SUBSYSTEM_APP, "WebAuthSession")

namespace pelm {

// Why an attempt ended without a redirect; the first reason wins. Shared with stop callbacks, which may
// run on any thread.
struct BrowserWebAuthSession::Ending {
    enum Reason { none, cancelled, timedOut, replaced };

    std::stop_source stop;
    std::atomic<Reason> reason{none};

    // The reason is stored before the stop is requested, so whoever the stop wakes already finds
    // it. The exchange succeeds only while the reason is still none: if a cancel is followed by
    // the time limit, the second call leaves cancelled in place and its stop request changes
    // nothing.
    void end(Reason why) {
        Reason expected = none;
        reason.compare_exchange_strong(expected, why);
        stop.request_stop();
    }

    QString description() const {
        switch (reason.load()) {
            case timedOut:
                return QStringLiteral("The sign-in timed out.");
            case replaced:
                return QStringLiteral("A newer sign-in replaced this one.");
            case none:
            case cancelled:
                break;
        }
        return QStringLiteral("The sign-in was cancelled.");
    }
};

class BrowserWebAuthSession::BrowserAttempt final : public WebAuthSession::Attempt {
public:
    BrowserAttempt(RedirectListener& listener, Clock& clock, Clock::TimePoint deadline, const QString& scheme)
        : clock_(clock), deadline_(deadline), redirects_(AsyncStream<QUrl>::make()) {
        auto feed = redirects_.second;
        // The handler holds its own copies of the stream's feed and the scheme, not the attempt
        // itself. The listener is the context object, so Qt also drops the connection if the
        // listener is destroyed first.
        connection_ = QObject::connect(&listener, &RedirectListener::redirectReceived, &listener,
                                       [feed, scheme](const QUrl& url) {
                                           // QUrl stores schemes in lower case, so a callback
                                           // scheme given as "MyApp" arrives as "myapp" and an
                                           // exact comparison would miss it.
                                           if (url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) {
                                               feed.yield(url);
                                           }
                                       });
    }
    ~BrowserAttempt() override { QObject::disconnect(connection_); }

    std::shared_ptr<Ending> ending() const { return ending_; }

    QCoro::Task<WebAuthOutcome> completion(std::stop_token stop) override {
        // If the token was already stopped, this callback runs at once, and the wait below starts
        // with its own token stopped. Both callbacks share ownership of the Ending rather than
        // pointing at the attempt.
        const std::stop_callback onCancel(stop, [ending = ending_] { ending->end(Ending::cancelled); });
        const auto alarm = clock_.setAlarm(deadline_, [ending = ending_] { ending->end(Ending::timedOut); });
        std::optional<QUrl> redirect = co_await redirects_.first.next(ending_->stop.get_token());
        // A redirect that was delivered wins even if an ending was recorded meanwhile; the reason
        // is read only when there is none.
        if (redirect) {
            co_return WebAuthOutcome{std::move(redirect), std::nullopt};
        }
        co_return WebAuthOutcome{std::nullopt, WebAuthError{.description = ending_->description()}};
    }

private:
    Clock& clock_;
    Clock::TimePoint deadline_;
    std::pair<AsyncStream<QUrl>, AsyncStream<QUrl>::Continuation> redirects_;
    std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
    QMetaObject::Connection connection_;
};

BrowserWebAuthSession::BrowserWebAuthSession(RedirectListener& listener, Clock& clock,
                                             BrowserWebAuthOptions options)
    : listener_(listener), clock_(clock), options_(std::move(options)) {
    if (!options_.registerScheme) {
        options_.registerScheme = [](const QString& scheme) {
            return registerSchemeHandler(SchemeHandlerRegistration::forThisProgram(), scheme);
        };
    }
    if (!options_.openPage) {
        options_.openPage = [](const QUrl& page) {
            return QDesktopServices::openUrl(page);
        };
    }
}

BrowserWebAuthSession::~BrowserWebAuthSession() = default;

std::unique_ptr<WebAuthSession::Attempt> BrowserWebAuthSession::start(const QUrl& page,
                                                                      const QString& callbackScheme) {
    if (const auto waiting = current_.lock()) {
        waiting->end(Ending::replaced);
    }
    if (!listener_.isListening()) {
        qCWarning(lcWebAuthSession) << "no redirect listener: the sign-in could not come back to Pelm";
        return nullptr;
    }
    if (!options_.registerScheme(callbackScheme)) {
        qCWarning(lcWebAuthSession) << "could not register Pelm as the handler of the sign-in redirect";
        return nullptr;
    }
    // Taking redirects before the browser opens, so that a quick one is not missed.
    auto attempt = std::make_unique<BrowserAttempt>(listener_, clock_, clock_.now() + options_.timeLimit,
                                                    callbackScheme);
    // On failure the attempt is destroyed on return, which disconnects it from the listener.
    if (!options_.openPage(page)) {
        qCWarning(lcWebAuthSession) << "could not open the sign-in page in a browser";
        return nullptr;
    }
    // Held weakly: the session can end an attempt but does not keep its state alive, and lock()
    // gives nothing once its owners are gone.
    current_ = attempt->ending();
    return attempt;
}

}  // namespace pelm
