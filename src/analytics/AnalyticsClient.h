#pragma once
// The product-analytics client behind the Analytics facade: it takes named events with a few typed
// properties, tags them with the user's identity (or an anonymous one) and delivers them.
//
// Main-thread object: every call comes from the thread that made the client and returns at once;
// delivery happens in the background and its failures never reach the caller.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QString>

namespace pelm {

// A property's value: text, a signed 64-bit integer or a Boolean.
using AnalyticsValue = std::variant<QString, std::int64_t, bool>;

// An event's properties, in the order its operation takes them.
using AnalyticsProperties = std::vector<std::pair<QString, AnalyticsValue>>;

class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;

    // Later events carry `distinctId` as the user's identity.
    virtual void identify(const QString& distinctId) = 0;

    // Drops the identity: later events are anonymous again.
    virtual void reset() = 0;

    // Records the event `name`; an event without properties has none (not an empty set).
    virtual void capture(const QString& name, std::optional<AnalyticsProperties> properties) = 0;
};

}  // namespace pelm
