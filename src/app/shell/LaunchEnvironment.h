#pragma once
// What the process environment says at launch, read once from one snapshot and laid over the endpoints
// file's gateway address (a variable that is set wins). Pure: no logging here; the shell logs `warnings`,
// which never quote the fixed ID token.
//
//   PELM_GATEWAY_HOST      the gateway host, unchanged (also empty)
//   PELM_GATEWAY_PORT      decimal: an optional sign and digits that fit 64 bits, else 443; a port outside
//                          1-65535 is replaced by 443 with a warning
//   PELM_GATEWAY_TLS       boolean text (see parseBooleanText); unset: the file's setting for the file's
//                          host, else off only for exactly "localhost" or "127.0.0.1"
//   PELM_ID_TOKEN          a fixed ID token for the gateway, unchanged (also empty)
//   PELM_INJECT            boolean text; unset: on
//   PELM_ANALYTICS         exactly "0" turns analytics off
//   PELM_UPDATE_FEED_URL   a non-empty value replaces the update feed's address
//   PELM_CRASH_DSN         a non-empty value is a crash-reporting connection string (only ever mentioned)

#include <cstdint>
#include <optional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "endpoints/ServiceEndpoints.h"

namespace pelm {

struct LaunchEnvironment {
    QString gatewayHost;
    std::int64_t gatewayPort = 443;
    bool gatewayUsesTLS = true;
    std::optional<QString> fixedIdToken;
    bool injectionEnabled = true;
    bool analyticsEnabled = true;
    std::optional<QUrl> updateFeedOverride;
    bool crashReportingConfigured = false;
    QStringList warnings;  // mended values and unsafe choices, for the log
};

// The platform's text-to-boolean rule: after leading white space, an optional sign and leading zeros,
// true when the next character is Y, y, T, t or a digit 1-9; false otherwise (also for an empty text).
bool parseBooleanText(const QString& text);

// An optional "+" or "-" and one or more decimal digits, nothing else, fitting a signed 64-bit integer.
std::optional<std::int64_t> parseDecimalInteger(const QString& text);

LaunchEnvironment readLaunchEnvironment(const QProcessEnvironment& environment,
                                        const GatewayAddress& fromFile);

}  // namespace pelm
