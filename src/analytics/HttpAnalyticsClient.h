#pragma once
// The analytics client that uploads events in batches over HTTP.
//
// Events wait in memory (at most `maxQueuedEvents`; the oldest go first when more arrive) and leave as
// one batch once `batchSize` of them wait, or `maxDelay` after the oldest of them was captured. A batch
// is a POST of gzip-compressed JSON to "<host>/batch/":
//
//     {"api_key": "<project token>",
//      "batch": [{"event": "voice_session_ended", "distinct_id": "<user or anonymous id>",
//                 "properties": {"word_count": 12, ...}, "timestamp": "2026-12-16T09:05:03.250Z"}, ...]}
//
// A batch the service does not take (a network failure, no answer within `requestTimeout`, a 5xx, 408
// or 429 answer; a redirect is not followed and counts as a refusal) is tried again after `retryDelay`,
// doubled for each further try, at most `maxAttempts` times in all; a batch it refuses outright (another 4xx)
// or that ran out of tries is dropped with a warning. One batch is in flight at a time. Nothing blocks the
// caller and nothing is kept on disk: what is still queued when the client goes away is lost. All timing is
// on the injected clock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <stop_token>

#include <QByteArray>
#include <QCoroTask>

#include "analytics/AnalyticsClient.h"
#include "analytics/AnalyticsSettings.h"
#include "core/Clock.h"
#include "core/TaskScope.h"
#include "net/HttpExchange.h"

namespace pelm {

struct AnalyticsDelivery {
    std::size_t batchSize = 20;
    Clock::Duration maxDelay = std::chrono::seconds(30);
    int maxAttempts = 3;
    Clock::Duration retryDelay = std::chrono::seconds(5);
    Clock::Duration requestTimeout = std::chrono::seconds(15);
    std::size_t maxQueuedEvents = 1000;
};

// One captured event as it waits for delivery.
struct AnalyticsEvent {
    QString name;
    std::optional<AnalyticsProperties> properties;
    QString distinctId;
    std::chrono::system_clock::time_point time;  // when it was captured
};

// The JSON of one batch, uncompressed.
QByteArray encodeAnalyticsBatch(const QString& projectToken, const std::vector<AnalyticsEvent>& events);

class HttpAnalyticsClient final : public AnalyticsClient {
public:
    // `settings` must be usable (AnalyticsSettings::problem() is empty); `clock` must outlive the client.
    HttpAnalyticsClient(AnalyticsSettings settings, Clock& clock, AnalyticsDelivery delivery = {});
    ~HttpAnalyticsClient() override;

    void identify(const QString& distinctId) override;
    void reset() override;
    void capture(const QString& name, std::optional<AnalyticsProperties> properties) override;

    std::size_t queuedEvents() const noexcept { return queue_.size(); }

private:
    struct Queued {
        AnalyticsEvent event;
        Clock::TimePoint queuedAt;
    };
    enum class Outcome { delivered, refused, failed };

    void schedule();
    std::vector<AnalyticsEvent> takeBatch();
    QCoro::Task<> deliver(std::stop_token stop);
    QCoro::Task<Outcome> post(QByteArray body, std::stop_token stop);

    AnalyticsSettings settings_;
    Clock& clock_;
    AnalyticsDelivery delivery_;
    QString distinctId_;
    std::deque<Queued> queue_;
    bool overflowReported_ = false;
    bool delivering_ = false;
    std::unique_ptr<Clock::Alarm> dueAlarm_;
    HttpExchange exchange_;
    TaskScope scope_;  // last: stopping it ends the delivery while everything else is still there
};

}  // namespace pelm
