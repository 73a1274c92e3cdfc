#pragma once
// FOR TESTS ONLY. The Analytics facade keeps process-wide state that the application never resets; a
// test installs this hook to choose the settings and the client that start() uses, and gets the facade
// back to "not started" (client gone, posted calls run) when the hook goes away. One at a time; on the
// main thread.

#include <functional>
#include <memory>

#include "analytics/AnalyticsClient.h"
#include "analytics/AnalyticsSettings.h"

namespace pelm {

class AnalyticsTestHook {
public:
    using MakeClient = std::function<std::unique_ptr<AnalyticsClient>(const AnalyticsSettings&)>;

    AnalyticsTestHook(AnalyticsSettings settings, MakeClient makeClient);
    ~AnalyticsTestHook();
    AnalyticsTestHook(const AnalyticsTestHook&) = delete;
    AnalyticsTestHook& operator=(const AnalyticsTestHook&) = delete;
};

}  // namespace pelm
