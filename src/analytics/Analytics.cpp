/*
 * Passes analytics events from the calling thread to a single client that is used on one home
 * thread. start() makes the client and records its own thread as home; until it has succeeded,
 * calls are dropped, not queued. The event methods go through capture() to withClient(), which
 * runs the call at once or posts it to the home thread. They share one process-wide Facade,
 * published through its atomic flag, whose setup AnalyticsTestHook replaces and later restores.
 * userID() stands apart: it reads an id out of a token and touches none of this state.
 */
#include "analytics/Analytics.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QStringList>

#include "analytics/AnalyticsTestHook.h"
#include "analytics/HttpAnalyticsClient.h"
#include "core/Logging.h"
#include "core/ThreadHandle.h"

Q_DECLARE_LOGGING_CATEGORY(lcAnalytics)

namespace pelm {
namespace {

// How start() finds its settings and makes its client: the given host with the build's token, and the HTTP
// client, unless a test hook says otherwise.
struct ClientSetup {
    std::function<AnalyticsSettings(const QUrl& host)> settings = [](const QUrl& host) {
        return AnalyticsSettings{host, AnalyticsSettings::fromBuild().projectToken};
    };
    AnalyticsTestHook::MakeClient makeClient = [](const AnalyticsSettings& settings) {
        return std::make_unique<HttpAnalyticsClient>(settings, SteadyClock::instance());
    };
};

// The facade's process-wide state.
struct Facade {
    std::mutex startedLock;
    std::atomic<bool> started{false};
    // Written under startedLock before `started` becomes true (release), read after seeing it (acquire).
    std::unique_ptr<AnalyticsClient> client;
    std::optional<ThreadHandle> home;
    ClientSetup setup;
};

// Never destroyed: the client must not outlive the Qt application at exit, and calls may come until then.
Facade& facade() {
    static Facade& state = *new Facade;
    return state;
}

// Runs `call` with the client on its own thread, when analytics has started.
void withClient(std::function<void(AnalyticsClient&)> call) {
    Facade& state = facade();
    // Pairs with the release store that ends start(): a caller that sees true also sees client and
    // home fully written, without taking the lock.
    if (!state.started.load(std::memory_order_acquire)) {
        return;
    }
    // Runs synchronously, so a call made on the home thread can overtake calls that other threads
    // have posted but that have not run yet.
    if (state.home->isCurrent()) {
        call(*state.client);
        return;
    }
    state.home->post([call = std::move(call)] {
        // Tested again because AnalyticsTestHook's destructor may have cleared the client between
        // the post and this run.
        if (facade().started.load(std::memory_order_acquire)) {
            call(*facade().client);
        }
    });
}

bool turnedOffByEnvironment() {
    // The value has to be exactly 0; an empty variable or "false" leaves analytics on.
    return qEnvironmentVariableIsSet("PELM_ANALYTICS") && qgetenv("PELM_ANALYTICS") == "0";
}

}  // namespace

void Analytics::start(const QUrl& host) {
    Facade& state = facade();
    std::lock_guard lock(state.startedLock);
    // Relaxed is enough here because the flag is written under the same lock. After a successful
    // start, another call changes nothing, not even the host.
    if (state.started.load(std::memory_order_relaxed) || turnedOffByEnvironment()) {
        return;
    }
    const AnalyticsSettings settings = state.setup.settings(host);
    // The flag stays false on this path, so a later start() with usable settings can still
    // succeed.
    if (const auto problem = settings.problem()) {
        qCInfo(lcAnalytics).noquote() << "analytics stays off:" << *problem;
        return;
    }
    state.client = state.setup.makeClient(settings);
    state.home = ThreadHandle::current();
    state.started.store(true, std::memory_order_release);
}

void Analytics::identify(const QString& userId) {
    if (userId.isEmpty()) {
        return;
    }
    withClient([userId](AnalyticsClient& client) { client.identify(userId); });
}

void Analytics::reset() {
    withClient([](AnalyticsClient& client) { client.reset(); });
}

void Analytics::capture(const char* name, std::optional<AnalyticsProperties> properties) {
    // The name is copied into a QString, so the caller's pointer need not outlive a call that is
    // posted.
    withClient([name = QString::fromLatin1(name), properties = std::move(properties)](
                   AnalyticsClient& client) { client.capture(name, properties); });
}

std::optional<QString> Analytics::userID(const QString& idToken) {
    // 1-2. The payload: the second of the non-empty pieces.
    const QStringList pieces = idToken.split(u'.', Qt::SkipEmptyParts);
    // For "aa.bb.cc" the payload is bb. Empty pieces are dropped before counting, so "aa.." has
    // one piece and gives no id.
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    // 3-4. base64url to padded standard base64.
    QByteArray base64 = pieces[1].toLatin1().replace('-', '+').replace('_', '/');
    // A length of 6 gets two '=' and 7 gets one; a multiple of 4 stays as it is.
    while (base64.size() % 4 != 0) {
        base64.append('=');
    }
    // 5. Decoded strictly: a character outside the alphabet fails rather than being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    // 6-7. A JSON object whose "sub" is a non-empty text.
    const auto payload =
        nlohmann::json::parse(decoded.decoded.begin(), decoded.decoded.end(), nullptr, false);
    // With exceptions turned off, parse() returns a discarded value for bad JSON. That is not an
    // object either, so this test covers it along with arrays and plain values.
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto subject = payload.find("sub");
    if (subject == payload.end() || !subject->is_string() || subject->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(subject->get<std::string>());
}

// This and the event methods below just fix an event name and its property keys; capture() decides
// nothing about them and leaves delivery, or dropping, to withClient().
void Analytics::onboardingStarted() {
    capture("onboarding_started");
}

void Analytics::onboardingStepViewed(const QString& step) {
    capture("onboarding_step_viewed", AnalyticsProperties{{"step", step}});
}

void Analytics::permissionGranted() {
    capture("permission_granted");
}

void Analytics::permissionDenied() {
    capture("permission_denied");
}

void Analytics::accessibilityEnabled() {
    capture("accessibility_enabled");
}

void Analytics::signInCompleted(const QString& method) {
    capture("signin_completed", AnalyticsProperties{{"method", method}});
}

void Analytics::signInFailed(const QString& method, const QString& error) {
    capture("signin_failed", AnalyticsProperties{{"method", method}, {"error", error}});
}

void Analytics::languageSelected(const QString& languageCode) {
    capture("language_selected", AnalyticsProperties{{"language_code", languageCode}});
}

void Analytics::onboardingCompleted() {
    capture("onboarding_completed");
}

void Analytics::voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                                    const QString& targetLanguage) {
    capture("voice_session_started", AnalyticsProperties{{"mode", mode},
                                                         {"source", source},
                                                         {"is_translation", isTranslation},
                                                         {"target_language", targetLanguage}});
}

void Analytics::voiceSessionEnded(const QString& mode, std::int64_t wordCount, std::int64_t durationMs,
                                  bool hadError) {
    capture(
        "voice_session_ended",
        AnalyticsProperties{
            {"mode", mode}, {"word_count", wordCount}, {"duration_ms", durationMs}, {"had_error", hadError}});
}

void Analytics::voiceSessionError(const QString& errorType) {
    capture("voice_session_error", AnalyticsProperties{{"error_type", errorType}});
}

void Analytics::modeSwitched(const QString& from, const QString& to) {
    capture("mode_switched", AnalyticsProperties{{"from_mode", from}, {"to_mode", to}});
}

// Changes only what the next start() will use. A client that is already running stays in place, so
// the hook has to exist before start() is called.
AnalyticsTestHook::AnalyticsTestHook(AnalyticsSettings settings, MakeClient makeClient) {
    Facade& state = facade();
    std::lock_guard lock(state.startedLock);
    state.setup.settings = [settings = std::move(settings)](const QUrl&) {
        return settings;
    };
    state.setup.makeClient = std::move(makeClient);
}

AnalyticsTestHook::~AnalyticsTestHook() {
    // Comes while the client still exists, so pending calls run here can reach it, and before the
    // lock is taken, because one that calls start() would block on startedLock.
    ThreadHandle::runPending();
    Facade& state = facade();
    std::lock_guard lock(state.startedLock);
    state.started.store(false, std::memory_order_release);
    state.client.reset();
    state.home.reset();
    state.setup = ClientSetup();
}

}  // namespace pelm
