/*
 * Merges one snapshot of environment variables with the gateway address from the endpoints file
 * into a filled LaunchEnvironment. The host is settled first, because both the TLS default and the
 * encryption warning are decided from the final host. Each variable is read through valueOf, which
 * keeps an unset variable apart from an empty one, so an empty value can still override the file.
 * A port that cannot be used falls back to a default instead of stopping the launch.
 */
#include "app/shell/LaunchEnvironment.h"

#include <limits>

#include "net/EndpointPolicy.h"

namespace pelm {
namespace {

constexpr std::int64_t kDefaultPort = 443;

bool tlsByDefaultFor(const QString& host) {
    return host != u"localhost" && host != u"127.0.0.1";
}

std::optional<QString> valueOf(const QProcessEnvironment& environment, const char* name) {
    const QString key = QString::fromLatin1(name);
    if (!environment.contains(key)) {
        return std::nullopt;
    }
    return environment.value(key);
}

}  // namespace

// Only the first character after the skipped prefix counts. " +007" skips the space, the sign and
// two zeros and is true by its 7; "0" runs off the end and is false; "on" is false because o is
// not in the list.
bool parseBooleanText(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace()) {
        ++at;
    }
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        ++at;
    }
    while (at < text.size() && text.at(at) == u'0') {
        ++at;
    }
    if (at >= text.size()) {
        return false;
    }
    const QChar next = text.at(at);
    return next == u'Y' || next == u'y' || next == u'T' || next == u't' || (next >= u'1' && next <= u'9');
}

std::optional<std::int64_t> parseDecimalInteger(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        negative = text.at(at) == u'-';
        ++at;
    }
    if (at >= text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range holds the minimum too.
    std::int64_t value = 0;
    // The most negative value has no positive counterpart in 64 bits, so building downwards lets
    // "-9223372036854775808" parse without overflow.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, a next digit 8 gives exactly the minimum and passes, while for 9
        // the bound is -922337203685477579 and the text is rejected.
        if (value < (lowest + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // Without a minus sign the minimum would stand for 9223372036854775808, one more than the
        // type holds, and negating it would overflow.
        if (value == lowest) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

LaunchEnvironment readLaunchEnvironment(const QProcessEnvironment& environment,
                                        const GatewayAddress& fromFile) {
    LaunchEnvironment launch;

    const auto host = valueOf(environment, "PELM_GATEWAY_HOST");
    launch.gatewayHost = host.value_or(fromFile.host);

    launch.gatewayPort = fromFile.port;
    if (const auto port = valueOf(environment, "PELM_GATEWAY_PORT")) {
        // Text that is no number becomes 443 here and so passes the range check without a warning;
        // "70000" parses, fails the check and is reported before it is replaced.
        launch.gatewayPort = parseDecimalInteger(*port).value_or(kDefaultPort);
        if (launch.gatewayPort < 1 || launch.gatewayPort > 65535) {
            launch.warnings << QStringLiteral("PELM_GATEWAY_PORT %1 is not a TCP port; using %2")
                                   .arg(launch.gatewayPort)
                                   .arg(kDefaultPort);
            launch.gatewayPort = kDefaultPort;
        }
    }

    // The file's TLS setting belongs to the file's host; a host from the environment gets its own default.
    if (const auto tls = valueOf(environment, "PELM_GATEWAY_TLS")) {
        // A variable that is set but empty parses as false, so it turns TLS off instead of
        // counting as unset.
        launch.gatewayUsesTLS = parseBooleanText(*tls);
    } else if (!host && fromFile.useTLS) {
        launch.gatewayUsesTLS = *fromFile.useTLS;
    } else {
        launch.gatewayUsesTLS = tlsByDefaultFor(launch.gatewayHost);
    }
    if (!launch.gatewayUsesTLS && !isLoopbackHost(launch.gatewayHost)) {
        launch.warnings << QStringLiteral(
                               "the gateway connection to %1 is not encrypted; no token is sent over it")
                               .arg(launch.gatewayHost);
    }

    launch.fixedIdToken = valueOf(environment, "PELM_ID_TOKEN");

    if (const auto inject = valueOf(environment, "PELM_INJECT")) {
        launch.injectionEnabled = parseBooleanText(*inject);
    }
    // An unset variable is an empty optional, which differs from every string, so analytics stays
    // on.
    launch.analyticsEnabled = valueOf(environment, "PELM_ANALYTICS") != QStringLiteral("0");

    if (const auto feed = valueOf(environment, "PELM_UPDATE_FEED_URL"); feed && !feed->isEmpty()) {
        launch.updateFeedOverride = QUrl(*feed);
    }
    const auto crash = valueOf(environment, "PELM_CRASH_DSN");
    launch.crashReportingConfigured = crash && !crash->isEmpty();
    return launch;
}

}  // namespace pelm
