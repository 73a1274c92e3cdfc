// The launch environment over the endpoints file's gateway address: every parsing case of the port and
// boolean texts, the TLS default by host, the mended port, the warning for plaintext off this computer,
// and a token that never reaches a warning.
#include <gmock/gmock.h>

#include "app/shell/LaunchEnvironment.h"

namespace pelm {
namespace {

// Values are decoded as UTF-8 so that a case can hold characters beyond ASCII, such as the
// full-width digits among the ports. A variable given as "" is inserted and so counts as set,
// which differs from leaving it out. A name listed twice keeps its last value.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char*, const char*>> variables) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables) {
        environment.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return environment;
}

// The last member is the file's TLS setting; nullopt means that the file says nothing about it, so
// the default by host applies.
GatewayAddress productionFile() {
    return {QStringLiteral("gateway.example.com"), 443, std::nullopt};
}

struct PortCase {
    const char* text;
    std::int64_t port;
    bool warned;
};

class GatewayPort : public ::testing::TestWithParam<PortCase> {};

// The file's port is 7000 here, so a result of 443 proves that a bad text falls back to 443 and
// not to the file's port. The host is remote but TLS stays on by default, so no plaintext warning
// can be mistaken for one about the port.
TEST_P(GatewayPort, ParsesTheDecimalTextAndMendsPortsOutsideTheRange) {
    const auto launch = readLaunchEnvironment(environmentOf({{"PELM_GATEWAY_PORT", GetParam().text}}),
                                              {QStringLiteral("gateway.example.com"), 7000, std::nullopt});
    EXPECT_EQ(launch.gatewayPort, GetParam().port);
    EXPECT_EQ(!launch.warnings.isEmpty(), GetParam().warned) << launch.warnings.join(u'|').toStdString();
}

// The valid range is 1 to 65535, and the two outcomes for bad texts differ. A number that fits 64
// signed bits but lies outside the range becomes 443 with a warning; 9223372036854775807 is the
// largest such text. One more no longer parses and becomes 443 silently, like blanks, a lone sign,
// hexadecimal or full-width digits. Leading zeros do not mean octal: "00050051" is 50051.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayPort,
    ::testing::Values(PortCase{"8080", 8080, false}, PortCase{"+8080", 8080, false},
                      PortCase{"00050051", 50051, false}, PortCase{"65535", 65535, false},
                      PortCase{"1", 1, false}, PortCase{"-1", 443, true}, PortCase{"0", 443, true},
                      PortCase{"65536", 443, true}, PortCase{"9223372036854775807", 443, true},
                      PortCase{"-9223372036854775808", 443, true},
                      // Does not parse: 443 without a warning, as when the text is 443.
                      PortCase{"9223372036854775808", 443, false},
                      PortCase{"99999999999999999999", 443, false}, PortCase{" 8080", 443, false},
                      PortCase{"8080 ", 443, false}, PortCase{"localhost:1", 443, false},
                      PortCase{"", 443, false}, PortCase{"+", 443, false}, PortCase{"-", 443, false},
                      PortCase{"0x50", 443, false}, PortCase{"８０", 443, false}));

// Counterpart of the empty text in the table above: a variable set to "" gives 443, while one that
// is not set leaves the file's 7000 in place.
TEST(GatewayPortUnset, KeepsTheFilesPort) {
    const auto launch =
        readLaunchEnvironment({}, {QStringLiteral("gateway.example.com"), 7000, std::nullopt});
    EXPECT_EQ(launch.gatewayPort, 7000);
}

struct BooleanCase {
    const char* text;
    bool value;
};

class BooleanText : public ::testing::TestWithParam<BooleanCase> {};

// As the cases show, leading blanks, one sign and then zeros are skipped, and the next character
// decides: y, t in either case or a digit from 1 to 9 means true.
TEST_P(BooleanText, FollowsThePlatformRule) {
    EXPECT_EQ(parseBooleanText(QString::fromUtf8(GetParam().text)), GetParam().value) << GetParam().text;
}

// In "-0009x" the sign and zeros are skipped and the 9 decides, so the x does not matter. In "+-1"
// the second sign is the deciding character, and in "0.5" it is the point, so both are false. "on"
// is false too, since it starts with neither y nor t.
INSTANTIATE_TEST_SUITE_P(
    Cases, BooleanText,
    ::testing::Values(BooleanCase{"yes", true}, BooleanCase{"YES", true}, BooleanCase{"TRUE", true},
                      BooleanCase{"t", true}, BooleanCase{"1", true}, BooleanCase{"007", true},
                      BooleanCase{"9", true}, BooleanCase{"  \ttrue", true}, BooleanCase{"+1", true},
                      BooleanCase{"-1", true}, BooleanCase{"-0009x", true}, BooleanCase{"Yikes", true},
                      BooleanCase{"no", false}, BooleanCase{"false", false}, BooleanCase{"FALSE", false},
                      BooleanCase{"0", false}, BooleanCase{"000", false}, BooleanCase{"off", false},
                      BooleanCase{"on", false}, BooleanCase{"", false}, BooleanCase{"   ", false},
                      BooleanCase{"+", false}, BooleanCase{"+-1", false}, BooleanCase{"0.5", false}));

// For the two texts, nullopt leaves the variable out of the environment, while "" sets it to an
// empty value; the table expects different results for the two.
struct TlsCase {
    std::optional<const char*> host;  // PELM_GATEWAY_HOST
    std::optional<const char*> tls;   // PELM_GATEWAY_TLS
    std::optional<bool> fileTLS;      // the endpoints file's setting for its own host
    bool usesTLS;
    bool warned;
};

class GatewayTls : public ::testing::TestWithParam<TlsCase> {};

// A warning is expected only when TLS ends up off and the host is not this computer. The port is a
// valid 443 throughout, so it adds no warning of its own.
TEST_P(GatewayTls, DefaultsByHostAndWarnsAboutPlaintextOffThisComputer) {
    const auto& c = GetParam();
    QProcessEnvironment environment;
    if (c.host) {
        environment.insert(QStringLiteral("PELM_GATEWAY_HOST"), QString::fromUtf8(*c.host));
    }
    if (c.tls) {
        environment.insert(QStringLiteral("PELM_GATEWAY_TLS"), QString::fromUtf8(*c.tls));
    }
    const auto launch =
        readLaunchEnvironment(environment, {QStringLiteral("gateway.example.com"), 443, c.fileTLS});
    EXPECT_EQ(launch.gatewayUsesTLS, c.usesTLS);
    EXPECT_EQ(!launch.warnings.isEmpty(), c.warned) << launch.warnings.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayTls,
    ::testing::Values(TlsCase{std::nullopt, std::nullopt, std::nullopt, true, false},
                      TlsCase{"localhost", std::nullopt, std::nullopt, false, false},
                      TlsCase{"127.0.0.1", std::nullopt, std::nullopt, false, false},
                      // Exactly those two texts: other spellings of this computer keep TLS.
                      TlsCase{"LOCALHOST", std::nullopt, std::nullopt, true, false},
                      TlsCase{"127.0.0.2", std::nullopt, std::nullopt, true, false},
                      TlsCase{"::1", std::nullopt, std::nullopt, true, false},
                      TlsCase{"", std::nullopt, std::nullopt, true, false},
                      TlsCase{"localhost", "yes", std::nullopt, true, false},
                      TlsCase{"LOCALHOST", "false", std::nullopt, false, false},
                      TlsCase{"127.0.0.2", "0", std::nullopt, false, false},
                      TlsCase{"gateway.test", "no", std::nullopt, false, true},
                      TlsCase{std::nullopt, "", std::nullopt, false, true},
                      // The file's setting holds for the file's host, not for a host from the environment.
                      TlsCase{std::nullopt, std::nullopt, false, false, true},
                      TlsCase{"gateway.test", std::nullopt, false, true, false},
                      TlsCase{std::nullopt, "1", false, true, false}));

TEST(LaunchEnvironment, UnsetVariablesKeepTheFileAndTheDefaults) {
    const auto launch = readLaunchEnvironment({}, productionFile());
    EXPECT_EQ(launch.gatewayHost, QStringLiteral("gateway.example.com"));
    EXPECT_EQ(launch.gatewayPort, 443);
    EXPECT_TRUE(launch.gatewayUsesTLS);
    // No token is nullopt, which differs from the empty token that a variable set to "" yields.
    EXPECT_EQ(launch.fixedIdToken, std::nullopt);
    EXPECT_TRUE(launch.injectionEnabled);
    EXPECT_TRUE(launch.analyticsEnabled);
    EXPECT_EQ(launch.updateFeedOverride, std::nullopt);
    EXPECT_FALSE(launch.crashReportingConfigured);
    EXPECT_TRUE(launch.warnings.isEmpty());
}

TEST(LaunchEnvironment, SetVariablesAreTakenUnchangedEvenWhenEmpty) {
    const auto launch = readLaunchEnvironment(environmentOf({{"PELM_GATEWAY_HOST", ""},
                                                             {"PELM_ID_TOKEN", ""},
                                                             {"PELM_INJECT", ""},
                                                             {"PELM_UPDATE_FEED_URL", ""},
                                                             {"PELM_CRASH_DSN", ""},
                                                             {"PELM_ANALYTICS", ""}}),
                                              productionFile());
    EXPECT_EQ(launch.gatewayHost, QString());
    // An optional equals a QString only when it holds a value, so this proves that the empty token
    // was taken over and not treated as unset.
    EXPECT_EQ(launch.fixedIdToken, QString());
    EXPECT_FALSE(launch.injectionEnabled);  // an empty PELM_INJECT is false by the boolean rule
    // Unlike PELM_INJECT, an empty text does not switch this off; the value "0" does, as the next
    // test shows.
    EXPECT_TRUE(launch.analyticsEnabled);
    EXPECT_EQ(launch.updateFeedOverride, std::nullopt);  // empty: no override
    EXPECT_FALSE(launch.crashReportingConfigured);
}

// Sets the whole group of variables at once, with values that differ from the file's address and
// from most defaults, so a variable that was ignored would show up in the checks.
TEST(LaunchEnvironment, ReadsTheLocalTestGateway) {
    const auto launch =
        readLaunchEnvironment(environmentOf({{"PELM_GATEWAY_HOST", "127.0.0.1"},
                                             {"PELM_GATEWAY_PORT", "50051"},
                                             {"PELM_GATEWAY_TLS", "false"},
                                             {"PELM_ID_TOKEN", "token-4711"},
                                             {"PELM_INJECT", "Yes"},
                                             {"PELM_ANALYTICS", "0"},
                                             {"PELM_UPDATE_FEED_URL", "https://updates.test/feed"},
                                             {"PELM_CRASH_DSN", "https://key@crash.test/1"}}),
                              productionFile());
    EXPECT_EQ(launch.gatewayHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(launch.gatewayPort, 50051);
    EXPECT_FALSE(launch.gatewayUsesTLS);
    EXPECT_EQ(launch.fixedIdToken, QStringLiteral("token-4711"));
    EXPECT_TRUE(launch.injectionEnabled);
    EXPECT_FALSE(launch.analyticsEnabled);
    EXPECT_EQ(launch.updateFeedOverride, QUrl(QStringLiteral("https://updates.test/feed")));
    EXPECT_TRUE(launch.crashReportingConfigured);
    EXPECT_TRUE(launch.warnings.isEmpty());
}

// Provokes both kinds of warning while a token is set: port -1 is mended to 443, and "no" turns
// TLS off for a host that is not this computer.
TEST(LaunchEnvironment, WarningsNeverQuoteTheToken) {
    const auto launch = readLaunchEnvironment(environmentOf({{"PELM_GATEWAY_HOST", "gateway.test"},
                                                             {"PELM_GATEWAY_PORT", "-1"},
                                                             {"PELM_GATEWAY_TLS", "no"},
                                                             {"PELM_ID_TOKEN", "secret-token-4711"}}),
                                              productionFile());
    // The exact count comes first, since an empty list would pass the check below without showing
    // anything.
    ASSERT_EQ(launch.warnings.size(), 2);
    EXPECT_FALSE(launch.warnings.join(u'|').contains(QStringLiteral("secret-token-4711")));
}

}  // namespace
}  // namespace pelm
