#pragma once
// Where Pelm reaches every outside service: the speech gateway, the sign-in services, the own-key
// providers, the model downloads, the analytics ingest and the update feed. Each address has the real service
// as its default (the modules' own defaults, and the build's for the gateway host and the analytics host);
// the endpoints file, an INI file read once at start-up, may point any of them elsewhere (a local server, a
// mirror). The modules receive these values and read no settings themselves. The keys are listed in the
// README ("For developers").
//
// A value that is not a secure address (https or wss, or plain http or ws only to this computer; see
// isSecureEndpoint), not of its key's protocol, or not a valid port, is ignored with a warning, and so
// are unknown keys; the default stays.

#include <cstdint>
#include <optional>

#include <QSettings>
#include <QString>
#include <QUrl>

#include "auth/SignInEndpoints.h"
#include "byok/BYOKEndpoints.h"
#include "whisper/WhisperDownloadBases.h"

namespace pelm {

struct GatewayAddress {
    QString host;             // host name or address
    std::int64_t port = 443;  // TCP port
    // Whether the channel uses TLS; unset: TLS unless the host is exactly "localhost" or "127.0.0.1".
    // Plaintext is accepted only to this computer.
    std::optional<bool> useTLS;
};

struct ServiceEndpoints {
    GatewayAddress gateway;  // the build's production gateway host by default
    SignInEndpoints signIn;
    BYOKEndpoints ownKey;
    WhisperDownloadBases models;
    QUrl analyticsHost;  // the build's ingest host by default (none: analytics stays off)
    QUrl updateFeed;     // the build's update feed by default (none: no update checks)

    // Every default.
    ServiceEndpoints();

    // $XDG_CONFIG_HOME/Pelm/endpoints.conf
    static QString defaultPath();

    // The defaults with the overrides in `settings`.
    static ServiceEndpoints read(const QSettings& settings);

    // The defaults with the overrides in the INI file at `path`. A missing file gives the defaults; a file
    // that is not a regular file, or that cannot be read or parsed, too, with a warning.
    static ServiceEndpoints readFile(const QString& path = defaultPath());
};

}  // namespace pelm
