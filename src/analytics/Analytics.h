#pragma once
// The application's one door to product analytics: a static facade that starts the client once at
// launch, records the named events below with their typed properties, attaches the signed-in user's
// identity and drops it at sign-out.
//
// Until start() has set the client up, and for the whole process when the environment variable
// PELM_ANALYTICS is exactly "0" or the build has no project token, every call does nothing: events are
// dropped, never queued for later. No call blocks, throws or reports a failure. Call from the main
// thread; a call from another thread is handed to the thread that ran start().

#include <cstdint>
#include <optional>

#include <QString>
#include <QUrl>

#include "analytics/AnalyticsClient.h"
#include "analytics/AnalyticsSettings.h"

namespace pelm {

class Analytics {
public:
    Analytics() = delete;

    // Sets the client up once per process, sending to the ingest service at `host` (the application passes
    // the one its endpoints file names); later calls do nothing.
    static void start(const QUrl& host = AnalyticsSettings::fromBuild().host);

    // Later events carry `userId`; an empty id does nothing.
    static void identify(const QString& userId);
    // Drops the identity: later events are anonymous again.
    static void reset();

    // The subject ("sub") of a sign-in ID token, read without checking the token (the answer only labels
    // events and grants nothing); nullopt for anything that is not a token with a text subject.
    static std::optional<QString> userID(const QString& idToken);

    static void onboardingStarted();
    static void onboardingStepViewed(const QString& step);
    static void permissionGranted();
    static void permissionDenied();
    static void accessibilityEnabled();
    static void signInCompleted(const QString& method);
    static void signInFailed(const QString& method, const QString& error);
    static void languageSelected(const QString& languageCode);
    static void onboardingCompleted();
    static void voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                                    const QString& targetLanguage);
    static void voiceSessionEnded(const QString& mode, std::int64_t wordCount, std::int64_t durationMs,
                                  bool hadError);
    static void voiceSessionError(const QString& errorType);
    static void modeSwitched(const QString& from, const QString& to);

private:
    friend class AnalyticsTestHook;
    static void capture(const char* name, std::optional<AnalyticsProperties> properties = std::nullopt);
};

}  // namespace pelm
