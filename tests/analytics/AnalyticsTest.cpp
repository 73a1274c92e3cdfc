// The facade with a recording client: which calls reach the client, when, and with what.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>
#include <vector>

#include <QByteArray>
#include <gmock/gmock.h>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsTestHook.h"
#include "analytics/HttpAnalyticsClient.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What reached the client, in order: "capture <name>", "identify <id>", "reset".
struct ClientCall {
    // The kind of call and its argument in one text, such as "capture permission_denied", so a
    // test can compare a whole sequence with a single ElementsAre.
    QString what;
    // Empty for identify and reset, and for an event sent without properties; an empty set of
    // properties would be a different value.
    std::optional<AnalyticsProperties> properties;
    // The thread the client was called on, which need not be the thread that called the facade.
    std::thread::id thread;
};

// Writes to a vector the fixture owns, because the client itself is handed over to the facade and
// a test keeps no pointer to it. The vector must therefore outlive the client.
class RecordingClient final : public AnalyticsClient {
public:
    explicit RecordingClient(std::vector<ClientCall>& calls) : calls_(calls) {}
    void identify(const QString& distinctId) override { record(QStringLiteral("identify ") + distinctId); }
    void reset() override { record(QStringLiteral("reset")); }
    void capture(const QString& name, std::optional<AnalyticsProperties> properties) override {
        record(QStringLiteral("capture ") + name, std::move(properties));
    }

private:
    // The default lets identify and reset record no properties. There is no lock: the tests rely
    // on the facade calling the client on the thread that started it, which is also the thread
    // that reads the vector.
    void record(QString what, std::optional<AnalyticsProperties> properties = std::nullopt) {
        // The thread id is read here, inside the client call, so it shows where the call was
        // delivered and not where it came from.
        calls_.push_back({std::move(what), std::move(properties), std::this_thread::get_id()});
    }
    std::vector<ClientCall>& calls_;
};

using testing::ScopedEnvironment;

// Passes the settings check, with an HTTPS host and a token that is not empty. Names under
// .invalid are reserved and do not resolve, so the address leads to no real machine.
const AnalyticsSettings kUsableSettings{QUrl(QStringLiteral("https://ingest.invalid")),
                                        QStringLiteral("token")};

// Puts a factory for recording clients in place of the real one and leaves start() to the test, so
// that each test decides what happens before and after it. The derived fixtures add a table of
// cases, and one of them its own settings.
class AnalyticsFacade : public ::testing::Test {
protected:
    // The factory captures this and writes to the members below. They are declared before hook_
    // and so already exist when the hook receives it.
    explicit AnalyticsFacade(AnalyticsSettings settings = kUsableSettings)
        : hook_(std::move(settings), [this](const AnalyticsSettings& settings) {
            // Counts factory runs, not start() calls: a start that is refused or repeated leaves
            // the number as it was.
            ++clientsMade;
            madeWith = settings;
            return std::make_unique<RecordingClient>(calls);
        }) {}

    // The texts of the calls without properties and threads, in the order they arrived.
    std::vector<QString> what() const {
        std::vector<QString> result;
        for (const auto& call : calls) {
            result.push_back(call.what);
        }
        return result;
    }

    // Takes the variable out of the environment for the test, so a value set in the developer's
    // shell cannot turn analytics off here. It comes first so that this holds before the hook is
    // set up and until after it has gone.
    ScopedEnvironment environment_{"PELM_ANALYTICS", std::nullopt};
    std::vector<ClientCall> calls;
    // Atomic because one test calls start() from eight threads, and the factory runs on whichever
    // of them sets the client up.
    std::atomic<int> clientsMade{0};
    AnalyticsSettings madeWith;
    AnalyticsTestHook hook_;  // last: it ends the client before `calls` goes
};

// ---- the events

struct EventCase {
    const char* name;
    // A function and not a result, because the table is built before any test runs, while the
    // event has to be sent after start().
    std::function<void()> send;
    // nullopt means the client must be given no properties at all.
    std::optional<AnalyticsProperties> properties;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EventCase. A failure then prints the name instead of the bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* out) {
    *out << c.name;
}

class AnalyticsEvents : public AnalyticsFacade, public ::testing::WithParamInterface<EventCase> {};

// Nothing waits between send() and the checks: a call made on the thread that started the client
// must have reached it by the time it returns.
TEST_P(AnalyticsEvents, EachOperationSendsItsNameAndTypedPropertiesInOrder) {
    const auto& [name, send, properties] = GetParam();
    Analytics::start();
    send();
    // Demands exactly one call. It is an ASSERT because the next line reads calls[0], which an
    // empty vector does not have.
    ASSERT_THAT(what(), ElementsAre(QStringLiteral("capture ") + name));
    EXPECT_EQ(calls[0].properties, properties) << "an event without properties passes none, not an empty set";
}

// Makes a QString from a literal. The length is ignored and the text is read up to its terminating
// zero, so a literal with a zero inside would be cut short there.
QString operator""_q(const char* text, std::size_t) {
    return QString::fromUtf8(text);
}

// One row for each operation. Counts and durations are written as std::int64_t and flags as bool,
// so the comparison covers the type of a value too: a word count sent as the text "12" would fail.
// A new event needs a row here with its exact name and keys.
INSTANTIATE_TEST_SUITE_P(
    Table, AnalyticsEvents,
    ::testing::Values(
        EventCase{"onboarding_started", [] { Analytics::onboardingStarted(); }, std::nullopt},
        EventCase{"onboarding_step_viewed", [] { Analytics::onboardingStepViewed("microphone"_q); },
                  AnalyticsProperties{{"step"_q, "microphone"_q}}},
        EventCase{"permission_granted", [] { Analytics::permissionGranted(); }, std::nullopt},
        EventCase{"permission_denied", [] { Analytics::permissionDenied(); }, std::nullopt},
        EventCase{"accessibility_enabled", [] { Analytics::accessibilityEnabled(); }, std::nullopt},
        EventCase{"signin_completed", [] { Analytics::signInCompleted("google"_q); },
                  AnalyticsProperties{{"method"_q, "google"_q}}},
        EventCase{"signin_failed", [] { Analytics::signInFailed("email"_q, "invalid_password"_q); },
                  AnalyticsProperties{{"method"_q, "email"_q}, {"error"_q, "invalid_password"_q}}},
        EventCase{"language_selected", [] { Analytics::languageSelected("en-US"_q); },
                  AnalyticsProperties{{"language_code"_q, "en-US"_q}}},
        EventCase{"onboarding_completed", [] { Analytics::onboardingCompleted(); }, std::nullopt},
        EventCase{"voice_session_started",
                  [] { Analytics::voiceSessionStarted("server"_q, "ptt"_q, true, "de"_q); },
                  AnalyticsProperties{{"mode"_q, "server"_q},
                                      {"source"_q, "ptt"_q},
                                      {"is_translation"_q, true},
                                      {"target_language"_q, "de"_q}}},
        EventCase{"voice_session_ended", [] { Analytics::voiceSessionEnded("local"_q, 12, 3400, false); },
                  AnalyticsProperties{{"mode"_q, "local"_q},
                                      {"word_count"_q, std::int64_t{12}},
                                      {"duration_ms"_q, std::int64_t{3400}},
                                      {"had_error"_q, false}}},
        EventCase{"voice_session_error", [] { Analytics::voiceSessionError("gateway_authFailed"_q); },
                  AnalyticsProperties{{"error_type"_q, "gateway_authFailed"_q}}},
        EventCase{"mode_switched", [] { Analytics::modeSwitched("server"_q, "byok"_q); },
                  AnalyticsProperties{{"from_mode"_q, "server"_q}, {"to_mode"_q, "byok"_q}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- starting

TEST_F(AnalyticsFacade, CallsBeforeStartAreDroppedNotQueued) {
    // One call of each kind, capture, identify and reset, since each must be dropped on its own
    // account.
    Analytics::permissionGranted();
    Analytics::identify("user-1"_q);
    Analytics::reset();
    Analytics::start();
    EXPECT_THAT(calls, IsEmpty());

    // Shows that the empty list above came from dropping and not from a client that never records:
    // the same facade delivers once it has started.
    Analytics::permissionDenied();
    EXPECT_THAT(what(), ElementsAre("capture permission_denied"_q));
}

TEST_F(AnalyticsFacade, TheClientIsSetUpOnceWithTheConfiguredSettings) {
    Analytics::start();
    Analytics::start();
    EXPECT_EQ(clientsMade, 1);
    EXPECT_EQ(madeWith.host, kUsableSettings.host);
    EXPECT_EQ(madeWith.projectToken, kUsableSettings.projectToken);
}

// Sends no event, since the client may belong to any of the eight threads and they have all ended
// by the time of the check.
TEST_F(AnalyticsFacade, ConcurrentStartsSetTheClientUpOnce) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { Analytics::start(); });
    }
    // Destroying a jthread joins it, so all eight starts have returned before the count is read.
    threads.clear();
    EXPECT_EQ(clientsMade, 1);
}

struct EnvironmentCase {
    const char* what;
    // nullopt leaves the variable unset, which is a different case from a variable set to an empty
    // text.
    std::optional<QByteArray> value;
    bool starts;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << c.what;
}

class AnalyticsEnvironment : public AnalyticsFacade, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(AnalyticsEnvironment, OnlyExactlyZeroTurnsAnalyticsOffForTheProcess) {
    // The binding called what hides the fixture's what(), so this test counts the entries of calls
    // instead of comparing their texts.
    const auto& [what, value, starts] = GetParam();
    // Must come before the first start(). It lies inside the fixture's own setting of the same
    // variable and ends before it.
    ScopedEnvironment variable("PELM_ANALYTICS", value);
    Analytics::start();
    // The second start must change nothing either way: no second client when analytics is on, and
    // no late one when it is off.
    Analytics::start();
    Analytics::identify("user-1"_q);
    Analytics::onboardingStarted();
    Analytics::reset();
    EXPECT_EQ(clientsMade, starts ? 1 : 0) << what;
    // Three when on: the identify, the capture and the reset. When off, none of them may arrive.
    EXPECT_EQ(calls.size(), starts ? 3u : 0u) << what;
}

// The rows around "0" rule out looser readings: "00" and "0 " would both be zero as numbers, and
// "false" and the empty text would count as off in a truth test, yet all four must leave analytics
// on.
INSTANTIATE_TEST_SUITE_P(Table, AnalyticsEnvironment,
                         ::testing::Values(EnvironmentCase{"unset", std::nullopt, true},
                                           EnvironmentCase{"zero", QByteArray("0"), false},
                                           EnvironmentCase{"false", QByteArray("false"), true},
                                           EnvironmentCase{"empty", QByteArray(""), true},
                                           EnvironmentCase{"two zeros", QByteArray("00"), true},
                                           EnvironmentCase{"zero with a blank", QByteArray("0 "), true}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "two zeros" becomes "two_zeros".
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

struct SettingsCase {
    const char* what;
    AnalyticsSettings settings;
    bool starts;
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.what;
}

class AnalyticsSettingsCheck : public AnalyticsFacade, public ::testing::WithParamInterface<SettingsCase> {
protected:
    // The settings must be known when the hook is built, before the test body runs. GetParam() is
    // static and GoogleTest sets it before it creates the fixture, so it can be used this early.
    AnalyticsSettingsCheck() : AnalyticsFacade(GetParam().settings) {}
};

TEST_P(AnalyticsSettingsCheck, WithoutAUsableTokenAndHostAnalyticsStaysOff) {
    const auto& [what, settings, starts] = GetParam();
    // Installed before start(), so that a message logged during the start is caught.
    testing::LogCapture log;
    Analytics::start();
    Analytics::onboardingStarted();
    EXPECT_EQ(clientsMade, starts ? 1 : 0) << what;
    EXPECT_EQ(calls.size(), starts ? 1u : 0u) << what;
    // Works in both directions: a refused start must say so in the log, and a successful one must
    // not.
    EXPECT_EQ(log.contains("com.pelm.mac.Analytics"_q, "analytics stays off"_q), !starts) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnalyticsSettingsCheck,
    ::testing::Values(
        SettingsCase{"no token", {QUrl("https://ingest.invalid"_q), QString()}, false},
        SettingsCase{"no host", {QUrl(), "token"_q}, false},
        SettingsCase{"plain HTTP to another machine", {QUrl("http://ingest.invalid"_q), "token"_q}, false},
        SettingsCase{"plain HTTP to this machine", {QUrl("http://127.0.0.1:8080"_q), "token"_q}, true},
        SettingsCase{"plain HTTP to localhost", {QUrl("http://localhost:8080"_q), "token"_q}, true},
        SettingsCase{"HTTPS", {QUrl("https://ingest.invalid/base"_q), "token"_q}, true}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Uses no fixture, so no hook replaces the settings, and what is judged is what fromBuild() itself
// returns.
TEST(AnalyticsBuildSettings, TheBuildCarriesNoToken) {
    EXPECT_TRUE(AnalyticsSettings::fromBuild().problem().has_value())
        << "a token is configured per build (PELM_ANALYTICS_TOKEN), never built in";
}

// ---- identity

TEST_F(AnalyticsFacade, IdentifyPassesNonEmptyIdsAndResetDropsTheIdentity) {
    Analytics::start();
    // Leaves no trace: four calls are made here and three are expected at the client.
    Analytics::identify(QString());
    Analytics::identify("user-1"_q);
    Analytics::signInCompleted("email"_q);
    Analytics::reset();
    EXPECT_THAT(what(), ElementsAre("identify user-1"_q, "capture signin_completed"_q, "reset"_q));
}

TEST_F(AnalyticsFacade, ACallFromAnotherThreadReachesTheClientOnTheThreadThatStartedIt) {
    Analytics::start();
    // The join means the call has returned before the wait starts, so the wait below is for the
    // delivery alone.
    std::jthread([] { Analytics::voiceSessionError("mic_permission"_q); }).join();
    // Runs this thread's event loop, which a call from another thread needs to be delivered here.
    // A plain check after the join could come too early.
    testing::runUntil([&] { return !calls.empty(); });
    EXPECT_THAT(what(), ElementsAre("capture voice_session_error"_q));
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// ---- the user id of an ID token

QString base64url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Header, payload and signature joined by dots, with only the payload varying. The last piece is
// plain text, and rows built with it still expect an id, so the answer does not depend on the
// signature.
QString tokenWith(const QByteArray& payload) {
    return base64url(R"({"alg":"RS256"})") + "."_q + base64url(payload) + ".signature"_q;
}

struct TokenCase {
    const char* what;
    QString token;
    // nullopt where no id may be given. An empty subject belongs there as well and must not come
    // back as an empty text.
    std::optional<QString> userId;
};

void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.what;
}

// Needs neither the hook nor a started client, because the id is worked out from the token alone.
class AnalyticsUserId : public ::testing::TestWithParam<TokenCase> {};

TEST_P(AnalyticsUserId, OnlyATokenWithATextSubjectAnswers) {
    const auto& [what, token, userId] = GetParam();
    EXPECT_EQ(Analytics::userID(token), userId) << what;
}

// Empty pieces are skipped and the second of those left is decoded. In "e30..<payload>" that is
// the piece after both dots, while ".<payload>" leaves one piece and so no answer. The row with *
// would give u123 to a decoder that skips foreign characters, so it shows that decoding is strict.
// "eyJzd" has five characters: the fifth carries six bits, less than a byte, whatever padding is
// added.
INSTANTIATE_TEST_SUITE_P(
    Table, AnalyticsUserId,
    ::testing::Values(
        TokenCase{"a plain token", tokenWith(R"({"sub":"u123","iss":"x"})"), "u123"_q},
        TokenCase{"no dot", base64url(R"({"sub":"u123"})"), std::nullopt},
        TokenCase{"only a payload piece after a dot", "." + base64url(R"({"sub":"u123"})"), std::nullopt},
        TokenCase{"a payload that needs padding", tokenWith(R"({"sub":"abc"})"), "abc"_q},  // 18 characters
        TokenCase{"a payload with - and _", tokenWith(R"({"sub":"?>?>?>"})"), "?>?>?>"_q},
        TokenCase{"an empty payload piece takes the signature's place",
                  base64url("{}") + ".." + base64url(R"({"sub":"from-the-third"})"), "from-the-third"_q},
        TokenCase{"no subject", tokenWith(R"({"iss":"x"})"), std::nullopt},
        TokenCase{"a numeric subject", tokenWith(R"({"sub":42})"), std::nullopt},
        TokenCase{"an empty subject", tokenWith(R"({"sub":""})"), std::nullopt},
        TokenCase{"a null subject", tokenWith(R"({"sub":null})"), std::nullopt},
        TokenCase{"a payload that is an array", tokenWith(R"([{"sub":"u123"}])"), std::nullopt},
        TokenCase{"a payload that is not JSON", tokenWith("sub=u123"), std::nullopt},
        TokenCase{"a character outside base64url",
                  "h." + base64url(R"({"sub":"u123"})").insert(4, u'*') + ".s", std::nullopt},
        TokenCase{"a length no padding can mend", "h.eyJzd.s"_q, std::nullopt}),
    [](const auto& info) {
        // These names also hold an apostrophe and dashes, so everything but letters and digits is
        // replaced: "a payload with - and _" becomes "a_payload_with___and__". Names that differ
        // only in such characters would collide, and GoogleTest requires them to be unique.
        std::string name = info.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// Guards the table row with the same payload, which would prove nothing if its encoding held
// neither character. Here ? ends the third group of three bytes and its low six bits are 63,
// written _; > ends the fourth with 62, written -.
TEST(AnalyticsUserIdCases, TheDashAndUnderscoreCaseReallyHasThem) {
    const QString payload = base64url(R"({"sub":"?>?>?>"})");
    EXPECT_TRUE(payload.contains(u'-') && payload.contains(u'_')) << payload.toStdString();
}

// ---- what a batch holds

TEST(AnalyticsBatch, EventsCarryNameDistinctIdTimeAndTypedProperties) {
    using namespace std::chrono;
    // sys_days counts in UTC, which is why the expected text ends in Z. The 250 ms must appear as
    // .250 and not be rounded away.
    const auto time = sys_days{year{2026} / 12 / 16} + 9h + 5min + 3s + 250ms;
    // One event with properties of three types and one with none, one second apart and with
    // different ids, so that a value carried over from the first to the second would show.
    const std::vector<AnalyticsEvent> events{
        {"voice_session_ended"_q,
         AnalyticsProperties{
             {"mode"_q, "local"_q}, {"word_count"_q, std::int64_t{12}}, {"had_error"_q, false}},
         "user-1"_q, time},
        {"permission_granted"_q, std::nullopt, "anonymous"_q, time + 1s},
    };
    // Both sides are parsed before they are compared, so the order of keys and the spacing are
    // free, while the order of the events in the array is not.
    const auto body = nlohmann::json::parse(encodeAnalyticsBatch("token"_q, events).toStdString());
    // The second event has no "properties" key at all: null or an empty object in its place would
    // fail. The numbers and flags stand without quotes, so they must not be sent as text.
    EXPECT_EQ(body, nlohmann::json::parse(R"({
        "api_key": "token",
        "batch": [
            {"event": "voice_session_ended", "distinct_id": "user-1", "timestamp": "2026-12-16T09:05:03.250Z",
             "properties": {"mode": "local", "word_count": 12, "had_error": false}},
            {"event": "permission_granted", "distinct_id": "anonymous", "timestamp": "2026-12-16T09:05:04.250Z"}
        ]})"));
}

}  // namespace
}  // namespace pelm
