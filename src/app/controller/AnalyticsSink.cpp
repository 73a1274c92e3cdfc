/*
 * Passes the controller's events on to Analytics with their arguments unchanged and keeps no state
 * of its own. Identification is the one call with a condition: it sends a user id taken from the
 * token, or nothing.
 */
#include "app/controller/AnalyticsSink.h"

#include "analytics/Analytics.h"

namespace pelm {

// Mode, source and target language share one type, so the compiler won't notice two of them
// swapped; keep this order in step with Analytics.
void ProductAnalyticsSink::voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                                               const QString& targetLanguage) {
    Analytics::voiceSessionStarted(mode, source, isTranslation, targetLanguage);
}

// The word count comes before the duration in milliseconds, and both are 64-bit integers that
// would swap silently.
void ProductAnalyticsSink::voiceSessionEnded(const QString& mode, std::int64_t wordCount,
                                             std::int64_t durationMs, bool hadError) {
    Analytics::voiceSessionEnded(mode, wordCount, durationMs, hadError);
}

void ProductAnalyticsSink::voiceSessionError(const QString& errorType) {
    Analytics::voiceSessionError(errorType);
}

void ProductAnalyticsSink::modeSwitched(const QString& from, const QString& to) {
    Analytics::modeSwitched(from, to);
}

void ProductAnalyticsSink::languageSelected(const QString& languageCode) {
    Analytics::languageSelected(languageCode);
}

void ProductAnalyticsSink::identifyFromIDToken(const QString& idToken) {
    // Without an id in the token, identify is not called at all.
    if (const std::optional<QString> userId = Analytics::userID(idToken)) {
        Analytics::identify(*userId);
    }
}

void ProductAnalyticsSink::signInCompleted(const QString& method) {
    Analytics::signInCompleted(method);
}

void ProductAnalyticsSink::signInFailed(const QString& method, const QString& error) {
    Analytics::signInFailed(method, error);
}

void ProductAnalyticsSink::reset() {
    Analytics::reset();
}

void ProductAnalyticsSink::permissionGranted() {
    Analytics::permissionGranted();
}

void ProductAnalyticsSink::permissionDenied() {
    Analytics::permissionDenied();
}

void ProductAnalyticsSink::accessibilityEnabled() {
    Analytics::accessibilityEnabled();
}

}  // namespace pelm
