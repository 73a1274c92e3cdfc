/*
 * Supplies the analytics host and token compiled into the build and tells whether they can be
 * used, naming the first obstacle found.
 */
#include "analytics/AnalyticsSettings.h"

#include "net/EndpointPolicy.h"

namespace pelm {

AnalyticsSettings AnalyticsSettings::fromBuild() {
    return {QUrl(QStringLiteral(PELM_ANALYTICS_HOST)), QStringLiteral(PELM_ANALYTICS_TOKEN)};
}

std::optional<QString> AnalyticsSettings::problem() const {
    if (projectToken.isEmpty()) {
        return QStringLiteral("no project token is configured");
    }
    // Both tests are needed: a bare path such as "/ingest" is a valid QUrl but has no host.
    if (!host.isValid() || host.host().isEmpty()) {
        return QStringLiteral("no ingest host is configured");
    }
    if (!isSecureEndpoint(host)) {
        return QStringLiteral("the ingest host must use HTTPS");
    }
    return std::nullopt;
}

}  // namespace pelm
