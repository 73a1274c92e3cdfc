#pragma once
// Where analytics events go and the project they belong to. Both are settings of the build
// (PELM_ANALYTICS_HOST and PELM_ANALYTICS_TOKEN when configuring; the endpoints file may name another
// host); there is no built-in token, and without one analytics stays off.

#include <optional>

#include <QString>
#include <QUrl>

namespace pelm {

struct AnalyticsSettings {
    QUrl host;             // the ingest service's base address
    QString projectToken;  // identifies the project to the ingest service; not a secret of the user's

    // The values this build was configured with.
    static AnalyticsSettings fromBuild();

    // Why these settings cannot be used (no token, no host, or a host that is neither HTTPS nor on this
    // machine), or nullopt when they can.
    std::optional<QString> problem() const;
};

}  // namespace pelm
