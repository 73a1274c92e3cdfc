/*
 * Builds the set of service addresses by starting from the defaults and replacing them one key at
 * a time. readFile() decides whether the file can be used at all and hands it to read(), which
 * walks the table of address keys, then the gateway's three settings, then the sign-in provider,
 * and last looks for keys it does not know. A value is checked before it is stored, so a refused
 * address leaves the default for its key and the rest is still read.
 */
#include "endpoints/ServiceEndpoints.h"

#include <functional>
#include <vector>

#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include "analytics/AnalyticsSettings.h"
#include "core/Logging.h"
#include "net/EndpointPolicy.h"
#include "network/GatewayClient.h"
#include "network/GatewayEndpoint.h"
#include "network/GatewayError.h"

PELM_LOGGING_CATEGORY(lcServiceEndpoints, PELM_SUBSYSTEM_APP, "ServiceEndpoints")

namespace pelm {
namespace {

// One address setting: its key, the protocol it is reached over, and where its value goes.
struct AddressKey {
    const char* key;
    EndpointProtocol protocol;
    std::function<void(ServiceEndpoints&, const QUrl&)> apply;
};

// One row per address is all a key needs: read() takes both the override and the key's place among
// the known names from this table. It is built on the first call and shared after that.
const std::vector<AddressKey>& addressKeys() {
    using P = EndpointProtocol;
    static const std::vector<AddressKey> keys = {
        {"signIn/identityToolkitURL", P::http,
         [](auto& e, const QUrl& u) {
             e.signIn.identityToolkit = u;
         }},
        {"signIn/secureTokenURL", P::http,
         [](auto& e, const QUrl& u) {
             e.signIn.secureToken = u;
         }},
        {"signIn/googleAuthorizationURL", P::http,
         [](auto& e, const QUrl& u) {
             e.signIn.googleAuthorization = u;
         }},
        {"signIn/googleTokenURL", P::http,
         [](auto& e, const QUrl& u) {
             e.signIn.googleToken = u;
         }},
        {"ownKey/openAIURL", P::http,
         [](auto& e, const QUrl& u) {
             e.ownKey.openAIBase = u.toString();
         }},
        {"ownKey/xAIURL", P::http,
         [](auto& e, const QUrl& u) {
             e.ownKey.xAIBase = u.toString();
         }},
        {"ownKey/openRouterURL", P::http,
         [](auto& e, const QUrl& u) {
             e.ownKey.openRouterBase = u.toString();
         }},
        {"ownKey/anthropicURL", P::http,
         [](auto& e, const QUrl& u) {
             e.ownKey.anthropicAPI = u;
         }},
        {"ownKey/deepgramStreamingURL", P::webSocket,
         [](auto& e, const QUrl& u) {
             e.ownKey.deepgramStreaming = u;
         }},
        {"ownKey/deepgramURL", P::http,
         [](auto& e, const QUrl& u) {
             e.ownKey.deepgramAPI = u;
         }},
        {"ownKey/elevenLabsRealtimeURL", P::webSocket,
         [](auto& e, const QUrl& u) {
             e.ownKey.elevenLabsRealtime = u;
         }},
        {"ownKey/cartesiaStreamingURL", P::webSocket,
         [](auto& e, const QUrl& u) {
             e.ownKey.cartesiaStreaming = u;
         }},
        {"ownKey/cartesiaURL", P::http,
         [](auto& e, const QUrl& u) {
             e.ownKey.cartesiaAPI = u;
         }},
        {"models/standardBaseURL", P::http,
         [](auto& e, const QUrl& u) {
             e.models.standardBase = u;
         }},
        {"models/tdrzBaseURL", P::http,
         [](auto& e, const QUrl& u) {
             e.models.tdrzBase = u;
         }},
        {"analytics/hostURL", P::http,
         [](auto& e, const QUrl& u) {
             e.analyticsHost = u;
         }},
        {"updates/feedURL", P::http,
         [](auto& e, const QUrl& u) {
             e.updateFeed = u;
         }},
    };
    return keys;
}

constexpr const char* kGatewayHost = "gateway/host";
constexpr const char* kGatewayPort = "gateway/port";
constexpr const char* kGatewayTLS = "gateway/tls";
constexpr const char* kGoogleProviderID = "signIn/googleProviderID";

// All three texts are filled in by one arg() call, so a "%2" inside a key or path is not taken for
// a placeholder.
void ignore(const QSettings& settings, const QString& key, const QString& why) {
    qCWarning(lcServiceEndpoints).noquote()
        << QStringLiteral("ignoring %1 in %2: %3; the default stays").arg(key, settings.fileName(), why);
}

// An empty result means the text was neither, which the caller keeps apart from false: " Yes "
// gives true, "0" gives false, "on" gives nothing.
std::optional<bool> parseSwitch(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == u"true" || value == u"yes" || value == u"1") {
        return true;
    }
    if (value == u"false" || value == u"no" || value == u"0") {
        return false;
    }
    return std::nullopt;
}

// The host is settled before the TLS switch because tls=false is judged against the host now in
// force, which is still the default when the configured one was refused.
void readGateway(const QSettings& settings, GatewayAddress& gateway) {
    const QString hostKey = QString::fromLatin1(kGatewayHost);
    if (settings.contains(hostKey)) {
        const QString host = settings.value(hostKey).toString().trimmed();
        try {
            // Called only for its check: the result is dropped, and a GatewayTargetError leaves
            // the host as it was. The port passed is still the default, as the port key is read
            // further down.
            gatewayTarget(host, gateway.port);
            gateway.host = host;
        } catch (const GatewayTargetError& error) {
            ignore(settings, hostKey, QString::fromUtf8(error.what()));
        }
    }
    const QString portKey = QString::fromLatin1(kGatewayPort);
    if (settings.contains(portKey)) {
        bool ok = false;
        // toLongLong() clears ok for text that is not a whole number, such as "443x" or an empty
        // value; "70000" converts but fails the range test.
        const qlonglong port = settings.value(portKey).toString().trimmed().toLongLong(&ok);
        if (ok && port >= 1 && port <= 65535) {
            gateway.port = port;
        } else {
            ignore(settings, portKey, QStringLiteral("not a TCP port (1 to 65535)"));
        }
    }
    const QString tlsKey = QString::fromLatin1(kGatewayTLS);
    if (settings.contains(tlsKey)) {
        const auto useTLS = parseSwitch(settings.value(tlsKey).toString());
        if (!useTLS) {
            ignore(settings, tlsKey, QStringLiteral("not true or false"));
        } else if (!*useTLS && !isLoopbackHost(gateway.host)) {
            ignore(settings, tlsKey, QStringLiteral("a connection without TLS may only go to this computer"));
        } else {
            gateway.useTLS = useTLS;
        }
    }
}

}  // namespace

ServiceEndpoints::ServiceEndpoints()
    : gateway{GatewayClient::defaultHost(), 443, std::nullopt}
    , analyticsHost(AnalyticsSettings::fromBuild().host)
    , updateFeed(QString::fromUtf8(PELM_UPDATE_FEED_DEFAULT_URL)) {}

QString ServiceEndpoints::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Pelm/endpoints.conf");
}

ServiceEndpoints ServiceEndpoints::read(const QSettings& settings) {
    ServiceEndpoints endpoints;
    QSet<QString> known = {QString::fromLatin1(kGatewayHost), QString::fromLatin1(kGatewayPort),
                           QString::fromLatin1(kGatewayTLS), QString::fromLatin1(kGoogleProviderID)};
    for (const AddressKey& address : addressKeys()) {
        const QString key = QString::fromLatin1(address.key);
        // Recorded before either continue, so a key whose value is refused gets that one warning
        // and is not also reported as unknown at the end.
        known.insert(key);
        if (!settings.contains(key)) {
            continue;
        }
        // StrictMode leaves a malformed address invalid, where the default tolerant mode would try
        // to repair it.
        const QUrl url(settings.value(key).toString().trimmed(), QUrl::StrictMode);
        if (!isSecureEndpoint(url, address.protocol)) {
            ignore(settings, key,
                   address.protocol == EndpointProtocol::http
                       ? QStringLiteral("not an https address (or http to this computer)")
                       : QStringLiteral("not a wss address (or ws to this computer)"));
            continue;
        }
        address.apply(endpoints, url);
    }
    readGateway(settings, endpoints.gateway);
    // A missing key reads as empty text, so missing and blank both keep the default provider ID.
    const QString provider = settings.value(QString::fromLatin1(kGoogleProviderID)).toString().trimmed();
    if (!provider.isEmpty()) {
        endpoints.signIn.googleProviderID = provider;
    }
    // Runs last, when known holds the four fixed keys and every table row; a misspelt name such as
    // "gateway/prot" is reported here and has no other effect.
    for (const QString& key : settings.allKeys()) {
        if (!known.contains(key)) {
            ignore(settings, key, QStringLiteral("not a known key"));
        }
    }
    return endpoints;
}

ServiceEndpoints ServiceEndpoints::readFile(const QString& path) {
    const QFileInfo file(path);
    // exists() follows links, so a link whose target is gone looks like no file; the isSymLink()
    // test sends it on to the warning below instead of letting it pass silently as a missing file.
    if (!file.exists() && !file.isSymLink()) {
        return {};
    }
    // A FIFO or a device would block or never end: only a regular file is read.
    if (!file.isFile() || !file.isReadable()) {
        qCWarning(lcServiceEndpoints).noquote() << "cannot read the endpoints file" << path
                                                << "(not a readable regular file); using the defaults";
        return {};
    }
    const QSettings settings(path, QSettings::IniFormat);
    // The file is parsed when the QSettings object is made, so a syntax error shows here, before
    // any value is read, and no part of such a file is used.
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcServiceEndpoints).noquote()
            << QStringLiteral("cannot parse the endpoints file %1; using the defaults").arg(path);
        return {};
    }
    return read(settings);
}

}  // namespace pelm
