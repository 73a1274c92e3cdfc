/*
 * Queues captured events in memory and uploads them from a coroutine. capture() stamps an event
 * with the identity of that moment and calls schedule(), which either launches deliver() or sets
 * an alarm for the oldest event's deadline. deliver() takes a batch off the queue for good, sends
 * it through post() until it is delivered, refused or out of tries, and then calls schedule() for
 * what arrived meanwhile. The delivering_ flag keeps a second delivery from starting.
 */
#include "analytics/HttpAnalyticsClient.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include <QUuid>

#include "analytics/Gzip.h"
#include "core/Logging.h"
#include "core/Sleep.h"

PELM_LOGGING_CATEGORY(lcAnalytics, PELM_SUBSYSTEM_LIBRARY, "Analytics")

namespace pelm {
namespace {

QString anonymousId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// "2026-12-16T09:05:03.250Z"
std::string formatEventTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Both values are rounded down so that they agree before 1970 too: -250 ms gives second -1,
    // and the remainder below becomes 750, so the text ends in 23:59:59.750Z.
    const auto milliseconds = floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    const std::time_t seconds = floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    const auto fraction = static_cast<int>(((milliseconds % 1000) + 1000) % 1000);
    char withFraction[48];
    std::snprintf(withFraction, sizeof withFraction, "%.*s.%03dZ", static_cast<int>(length), text, fraction);
    return withFraction;
}

nlohmann::json toJson(const AnalyticsValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, QString>) {
                return v.toStdString();
            } else {
                return v;
            }
        },
        value);
}

bool isWorthRetrying(int status) {
    return status <= 0 || status == 408 || status == 429 || status >= 500;
}

}  // namespace

QByteArray encodeAnalyticsBatch(const QString& projectToken, const std::vector<AnalyticsEvent>& events) {
    auto batch = nlohmann::json::array();
    for (const auto& event : events) {
        nlohmann::json item = {
            {"event", event.name.toStdString()},
            {"distinct_id", event.distinctId.toStdString()},
            {"timestamp", formatEventTime(event.time)},
        };
        // Without properties the key is left out; an empty set is written as {}.
        if (event.properties) {
            auto properties = nlohmann::json::object();
            for (const auto& [key, value] : *event.properties) {
                properties[key.toStdString()] = toJson(value);
            }
            item["properties"] = std::move(properties);
        }
        batch.push_back(std::move(item));
    }
    const nlohmann::json body = {{"api_key", projectToken.toStdString()}, {"batch", std::move(batch)}};
    // The replace handler writes invalid UTF-8 as U+FFFD, where the default one would throw.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

HttpAnalyticsClient::HttpAnalyticsClient(AnalyticsSettings settings, Clock& clock, AnalyticsDelivery delivery)
    : settings_(std::move(settings))
    , clock_(clock)
    , delivery_(delivery)
    , distinctId_(anonymousId())
    , exchange_(clock, delivery.requestTimeout)
    , scope_(lcAnalytics()) {}

HttpAnalyticsClient::~HttpAnalyticsClient() {
    if (!queue_.empty()) {
        qCInfo(lcAnalytics) << queue_.size() << "analytics events were not delivered before the end";
    }
}

void HttpAnalyticsClient::identify(const QString& distinctId) {
    distinctId_ = distinctId;
}

// A new random id, not the one used before sign-in; events already queued keep the id they were
// captured with.
void HttpAnalyticsClient::reset() {
    distinctId_ = anonymousId();
}

void HttpAnalyticsClient::capture(const QString& name, std::optional<AnalyticsProperties> properties) {
    // A limit of 0 counts as 1, so pop_front() never meets an empty queue.
    if (queue_.size() >= std::max<std::size_t>(delivery_.maxQueuedEvents, 1)) {
        queue_.pop_front();
        if (!std::exchange(overflowReported_, true)) {
            qCWarning(lcAnalytics) << "too many analytics events are waiting; dropping the oldest";
        }
    }
    // The wall clock gives the time reported to the service; the injected clock measures how long
    // the event has waited.
    queue_.push_back(
        {{name, std::move(properties), distinctId_, std::chrono::system_clock::now()}, clock_.now()});
    schedule();
}

void HttpAnalyticsClient::schedule() {
    if (delivering_ || queue_.empty()) {
        return;
    }
    const auto due = queue_.front().queuedAt + delivery_.maxDelay;
    if (queue_.size() >= delivery_.batchSize || clock_.now() >= due) {
        dueAlarm_.reset();
        // Set before the launch: a QCoro task starts running as soon as it is called, and
        // deliver() clears the flag at its end, which a later assignment could overwrite.
        delivering_ = true;
        scope_.launch(deliver(scope_.stopToken()));
        return;
    }
    // An alarm already set is never later than the front event's deadline. If overflow has dropped
    // the event it was set for, it fires early and schedule() sets a new one.
    if (!dueAlarm_) {
        dueAlarm_ = clock_.setAlarm(due, [this] {
            // Cleared first, or schedule() would take this spent alarm for a pending one.
            dueAlarm_.reset();
            schedule();
        });
    }
}

// With 45 events waiting and a batch size of 20, this takes 20; the next delivery follows at once
// with 20 more, and the last 5 wait for their deadline or more events.
std::vector<AnalyticsEvent> HttpAnalyticsClient::takeBatch() {
    const auto count = std::min(queue_.size(), std::max<std::size_t>(delivery_.batchSize, 1));
    std::vector<AnalyticsEvent> batch;
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(queue_.front().event));
        queue_.pop_front();
    }
    return batch;
}

QCoro::Task<> HttpAnalyticsClient::deliver(std::stop_token stop) {
    // 1. The oldest waiting events, as one compressed batch.
    const auto batch = takeBatch();
    const QByteArray body = gzipCompress(encodeAnalyticsBatch(settings_.projectToken, batch));
    // 2. Send it, trying again after a passing failure.
    auto pause = delivery_.retryDelay;
    for (int attempt = 1;; ++attempt) {
        const Outcome outcome = co_await post(body, stop);
        // Tested before the outcome, because post() reports a cancelled request as failed.
        // delivering_ stays true on this way out, so schedule() starts nothing more.
        if (stop.stop_requested()) {
            co_return;
        }
        if (outcome == Outcome::delivered) {
            overflowReported_ = false;
            break;
        }
        if (outcome == Outcome::refused || attempt >= delivery_.maxAttempts) {
            qCWarning(lcAnalytics) << "dropped" << batch.size() << "analytics events after" << attempt
                                   << (attempt == 1 ? "try" : "tries");
            break;
        }
        const bool waited = co_await sleepFor(clock_, pause, stop);
        if (!waited) {
            co_return;
        }
        // With the defaults the pauses are 5 s and 10 s; a third failure leaves the loop before
        // another pause.
        pause *= 2;
    }
    // 3. What arrived meanwhile leaves as usual.
    delivering_ = false;
    // Needs delivering_ to be false already, or it would return at once and the waiting events
    // would have neither a delivery nor an alarm.
    schedule();
}

QCoro::Task<HttpAnalyticsClient::Outcome> HttpAnalyticsClient::post(QByteArray body, std::stop_token stop) {
    QUrl url = settings_.host;
    QString path = url.path();
    // A host path of "/ingest" becomes "/ingest/batch/", and an empty one "/batch/".
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    url.setPath(path + QStringLiteral("batch/"));
    HttpRequest request{std::move(url),
                        QByteArrayLiteral("POST"),
                        {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                        std::move(body)};
    HttpResult result = co_await exchange_.send(std::move(request), stop);
    if (const auto* response = std::get_if<HttpResponse>(&result)) {
        if (response->status >= 200 && response->status < 300) {
            co_return Outcome::delivered;
        }
        qCInfo(lcAnalytics).noquote() << "analytics upload failed: HTTP" << response->status;
        co_return isWorthRetrying(response->status) ? Outcome::failed : Outcome::refused;
    }
    const auto& failure = std::get<HttpFailure>(result);
    if (failure.reason == HttpFailure::Reason::cancelled) {
        co_return Outcome::failed;
    }
    // Refused, not failed: the host stays the same for the client's life, so another try would end
    // the same way.
    if (failure.reason == HttpFailure::Reason::insecureAddress) {
        qCWarning(lcAnalytics)
            << "analytics upload refused: the ingest host is neither HTTPS nor on this computer";
        co_return Outcome::refused;
    }
    qCInfo(lcAnalytics).noquote() << "analytics upload failed:"
                                  << (failure.reason == HttpFailure::Reason::timedOut
                                          ? QStringLiteral("timed out")
                                          : describeNetworkError(failure.error));
    co_return Outcome::failed;
}

}  // namespace pelm
